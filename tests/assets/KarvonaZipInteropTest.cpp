// Archives exchanged with other zip tools: unzip, zip and Python's zipfile.
#include "ZipTestSupport.h"

#include <map>

using namespace ziptest;

namespace
{

// The text as one shell word.
std::string Quote(const std::string& text)
{
  // In single quotes the shell leaves each character alone except the quote itself, so that one
  // closes the word, adds an escaped quote and opens the word again: it's becomes 'it'\''s'.
  std::string quoted = "'";
  for (const char c : text)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What Python's zipfile reads: each name, then its bytes as hex, one line
// each.
std::map<std::string, TBytes> PythonRead(const std::string& archive)
{
  // Names are encoded to UTF-8 and written to the raw output buffer, so Python's locale cannot
  // change them. The hex keeps line breaks in the data from being taken for the end of a record.
  const std::string script =
    "import sys, zipfile\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "for i in z.infolist():\n"
    "    sys.stdout.buffer.write(i.filename.encode('utf-8') + b'\\n' + z.read(i).hex().encode() + b'\\n')\n";
  std::map<std::string, TBytes> entries;
  const std::string all = RunCommand("python3 -c " + Quote(script) + " " + Quote(archive)).Output;
  for (size_t pos = 0; pos < all.size();)
  {
    // Without a further line break nameEnd is npos, and npos + 1 wraps to 0, so the second search
    // is harmless and the check below ends the loop.
    const size_t nameEnd = all.find('\n', pos);
    const size_t hexEnd = all.find('\n', nameEnd + 1);
    if (nameEnd == std::string::npos || hexEnd == std::string::npos)
      break;
    TBytes data;
    // Two hex digits make one byte: "616c" gives 0x61 and 0x6C. An empty entry has an empty hex
    // line, so i starts at hexEnd and the data stays empty.
    for (size_t i = nameEnd + 1; i + 1 < hexEnd; i += 2)
      data.push_back(static_cast<uint8_t>(std::stoi(all.substr(i, 2), nullptr, 16)));
    entries[all.substr(pos, nameEnd - pos)] = data;
    pos = hexEnd + 1;
  }
  return entries;
}

// Returns the same shape as PythonRead, so the two results compare directly with ==.
std::map<std::string, TBytes> OurRead(const std::string& archive)
{
  std::map<std::string, TBytes> entries;
  TKarvonaZipFile zip;
  zip.Open(archive, TZipMode::zmRead);
  // The index creates the map element, and Read fills it in place. Entries are taken by number,
  // but the result is keyed by name.
  for (int i = 0; i < zip.FileCount(); ++i)
    zip.Read(i, entries[zip.FileName(i)]);
  return entries;
}

TBytes Lines(int count)
{
  std::string text;
  for (int i = 0; i < count; ++i)
    text += "line " + std::to_string(i) + "\n";
  return Bytes(text);
}

using KarvonaZipInterop = ZipTest;

}  // namespace

TEST_F(KarvonaZipInterop, ArchivesWrittenHerePassOtherTools)
{
  if (!HaveTool("unzip") || !HaveTool("python3"))
    GTEST_SKIP() << "unzip or python3 missing";
  TempFolder dir;
  const std::string name = dir / "ours.zip";
  // Covers both methods, a name with a folder, an entry without data and a name outside ASCII. The
  // map is sorted, so entries are added in name order, not in the order written here.
  const std::map<std::string, TBytes> expected = {
    {"stored.txt", Lines(100)}, {"dir/deflated.txt", Lines(20000)}, {"empty", {}}, {"ä.txt", Bytes("umlaut")}};
  {
    // The block ends the archive's life before another tool opens the file. Nothing calls Close
    // here, so the test also depends on the destructor finishing the archive.
    TKarvonaZipFile zip;
    zip.Open(name, TZipMode::zmWrite);
    for (const auto& [entry, data] : expected)
      zip.Add(data, entry, entry == "stored.txt" ? zcStored : zcDeflate);
    zip.SetComment("archive comment");
  }
  EXPECT_EQ(RunCommand("unzip -tq " + Quote(name) + " >/dev/null").ExitStatus, 0);
  // testzip returns None when every entry reads back with the right checksum, so the expression is
  // False and the exit status 0. A bad entry or a Python exception gives a status other than 0.
  EXPECT_EQ(RunCommand("python3 -c 'import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' " +
                Quote(name)).ExitStatus,
            0);
  EXPECT_EQ(PythonRead(name), expected);
}

TEST_F(KarvonaZipInterop, ReadsArchivesOfZip)
{
  if (!HaveTool("zip") || !HaveTool("python3"))
    GTEST_SKIP() << "zip or python3 missing";
  TempFolder dir;
  WriteFile(dir / "a.txt", Bytes("alpha"));
  WriteFile(dir / "ä.txt", Bytes("umlaut"));
  WriteFile(dir / "big.txt", Lines(30000));
  // Running zip inside the folder makes it store bare names such as "a.txt", which the lookups
  // below expect.
  const std::string cd = "cd " + Quote(dir.Path()) + " && ";
  const std::string files = " a.txt ä.txt big.txt";
  ASSERT_EQ(RunCommand(cd + "zip -q deflated.zip" + files).ExitStatus, 0);
  ASSERT_EQ(RunCommand(cd + "zip -q -0 stored.zip" + files).ExitStatus, 0);
  // Written to a pipe, zip cannot seek back: sizes follow in data descriptors.
  ASSERT_EQ(RunCommand(cd + "zip -q -" + files + " | cat > piped.zip").ExitStatus, 0);
  for (const char* archive : {"deflated.zip", "stored.zip", "piped.zip"})
  {
    const auto ours = OurRead(dir / archive);
    // Agreement with Python alone would also hold for two empty results, so known entries are
    // checked against their bytes as well.
    EXPECT_EQ(ours, PythonRead(dir / archive)) << archive;
    EXPECT_EQ(ours.at("a.txt"), Bytes("alpha")) << archive;
    EXPECT_EQ(ours.at("big.txt"), Lines(30000)) << archive;
  }
}

TEST_F(KarvonaZipInterop, ReadsArchivesOfPython)
{
  if (!HaveTool("python3"))
    GTEST_SKIP() << "python3 missing";
  TempFolder dir;
  // "a.txt" plain, "ä.txt" with the UTF-8 flag; to a pipe, with data
  // descriptors and zeros in the local sizes.
  const std::string script =
    "import sys, zipfile\n"
    "big = ''.join('line %d\\n' % i for i in range(30000)).encode()\n"
    "out = sys.stdout.buffer if sys.argv[2] == 'pipe' else open(sys.argv[1], 'wb')\n"
    "with zipfile.ZipFile(out, 'w') as z:\n"
    "    z.writestr('a.txt', b'alpha', zipfile.ZIP_STORED)\n"
    "    z.writestr('\\u00e4.txt', b'umlaut', zipfile.ZIP_DEFLATED)\n"
    "    z.writestr('big.txt', big, zipfile.ZIP_DEFLATED)\n"
    "    z.writestr('big-stored.txt', big, zipfile.ZIP_STORED)\n";
  ASSERT_EQ(RunCommand("python3 -c " + Quote(script) + " " + Quote(dir / "file.zip") + " file").ExitStatus, 0);
  // The script's first argument is only used for a file, so "x" merely fills its place. The pipe
  // to cat gives Python an output it cannot seek in.
  ASSERT_EQ(RunCommand("python3 -c " + Quote(script) + " x pipe | cat > " + Quote(dir / "piped.zip")).ExitStatus, 0);
  for (const char* archive : {"file.zip", "piped.zip"})
  {
    const std::map<std::string, TBytes> expected = {
      {"a.txt", Bytes("alpha")}, {"ä.txt", Bytes("umlaut")}, {"big.txt", Lines(30000)}, {"big-stored.txt", Lines(30000)}};
    EXPECT_EQ(OurRead(dir / archive), expected) << archive;
  }
  TKarvonaZipFile zip;
  zip.Open(dir / "piped.zip", TZipMode::zmRead);
  // Bit 3 of the flags marks sizes that follow the data. Without this check the piped case could
  // pass without having tested such an entry.
  EXPECT_TRUE(zip.FileInfo(0).Flag & 0x0008) << "the piped archive has data descriptors";
}
