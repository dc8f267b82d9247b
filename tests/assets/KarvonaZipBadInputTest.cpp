// Archives from outside: every fault raises EZipException and writes
// nothing outside the target folder.
#include "ZipTestSupport.h"

#include <algorithm>
#include <functional>

using namespace ziptest;

namespace
{

// Opens the archive and reads one entry, giving the message of the EZipException or "" when both
// steps succeed. The result does not tell which step raised. Exceptions of other types pass
// through and fail the test.
std::string ReadError(const TBytes& archive, int index = 0)
{
  try
  {
    TBytesStream stream(archive);
    TKarvonaZipFile zip;
    zip.Open(stream, TZipMode::zmRead);
    TBytes bytes;
    zip.Read(index, bytes);
  }
  catch (const EZipException& e)
  {
    return e.Message();
  }
  return "";
}

// Sets a 32-bit field of the first central header.
TBytes WithCentral32(TBytes archive, size_t field, uint32_t value)
{
  // The field is a byte offset from the central signature: 20 is the compressed size, 24 the
  // uncompressed size and 42 the local header offset. The archive is taken by value, so the
  // caller's copy stays intact for further cases.
  Put32(archive, FindNth(archive, kCentralSig, 0) + field, value);
  return archive;
}

using KarvonaZipBadInput = ZipTest;

}  // namespace

TEST_F(KarvonaZipBadInput, RefusesNamesLeavingTheTarget)
{
  for (const std::string name : {"../x", "/abs/x", "a/../../x", "..\\x", "C:/x"})
  {
    TempFolder dir;
    // The target lies one level below the temporary folder, so a file written by "../x" would
    // still land where the count at the end sees it.
    const std::string target = dir / "out";
    fs::create_directories(target);
    // A harmless entry first: nothing at all may be written.
    TBytesStream stream(MakeArchive({{"fine.txt", Bytes("f")}, {name, Bytes("evil")}}));
    TKarvonaZipFile zip;
    zip.Open(stream, TZipMode::zmRead);
    std::string expected = name;
    // Messages show names with forward slashes, so "..\x" is reported as "../x".
    std::replace(expected.begin(), expected.end(), '\\', '/');
    try
    {
      zip.ExtractAll(target);
      ADD_FAILURE() << name << " extracted";
    }
    catch (const EZipException& e)
    {
      EXPECT_EQ(e.Message(), "Ungültiger Dateiname im Archiv: " + expected);
    }
    EXPECT_THROW(zip.Extract(1, target, true), EZipException) << name;
    // With false the folders of a name are dropped on extraction, but a name such as "a/../../x"
    // must be refused even then, not shortened to "x".
    EXPECT_THROW(zip.Extract(1, target, false), EZipException) << name;
    // The one item allowed is the folder "out" itself. A written "fine.txt" would make it two, so
    // the names must be checked before the first entry is extracted.
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir.Path()), {}), 1) << name;
  }
}

TEST_F(KarvonaZipBadInput, ChecksDataAgainstCRCAndDeclaredSize)
{
  const TBytes text = Bytes("The quick brown fox jumps over the lazy dog");
  const TBytes stored = MakeArchive({{"a.txt", text, zcStored}});
  const TBytes deflated = MakeArchive({{"a.txt", text, zcDeflate}});
  TBytes flipped = stored;
  // The local header takes 30 bytes and the name "a.txt" 5, so this hits the fourth data byte. It
  // turns the space after "The" into a zero byte and leaves the length unchanged, so only the CRC
  // can notice.
  flipped[30 + 5 + 3] ^= 0x20;
  const uint32_t size = static_cast<uint32_t>(text.size());
  const struct
  {
    const char* What;
    TBytes Archive;
    const char* Message;
  } cases[] = {
    {"flipped byte", flipped, "CRC-Fehler in Zip-Datei: a.txt"},
    {"stored, declared longer", WithCentral32(stored, 24, size + 1), "Fehler beim Lesen der Zip-Datei"},
    {"stored, declared shorter", WithCentral32(stored, 24, size - 1), "Fehler beim Lesen der Zip-Datei"},
    {"deflated, declared longer", WithCentral32(deflated, 24, size + 1), "Fehler beim Lesen der Zip-Datei"},
    {"deflated, declared shorter", WithCentral32(deflated, 24, size - 1), "Fehler beim Lesen der Zip-Datei"},
    {"deflated, data cut", WithCentral32(deflated, 20, 5), "Fehler beim Lesen der Zip-Datei"},
    {"encrypted", [&] {
       TBytes a = stored;
       // Offset 8 holds the flags: bit 0 marks encryption and bit 11 (0x0800) a UTF-8 name. Only
       // the central header is changed.
       Put16(a, FindNth(a, kCentralSig, 0) + 8, 0x0801);
       return a;
     }(),
     "Verschlüsselte Zip-Einträge werden nicht unterstützt"},
    {"local signature", [&] {
       TBytes a = stored;
       // The central directory stays intact, so the damage is met only when the entry's local
       // header is read.
       a[0] = 'X';
       return a;
     }(),
     "Ungültige Signatur des lokalen Zip-Headers"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadError(c.Archive), c.Message) << c.What;
  // The unedited archive must read without error, which ties the failures above to the edits.
  EXPECT_EQ(ReadError(deflated), "");
}

TEST_F(KarvonaZipBadInput, InflationStopsAtTheDeclaredSize)
{
  // 64 MiB of zeros declared as 1 KiB.
  const TBytes archive = WithCentral32(MakeArchive({{"bomb", TBytes(64 << 20, 0)}}), 24, 1024);
  TBytesStream stream(archive);
  TKarvonaZipFile zip;
  zip.Open(stream, TZipMode::zmRead);
  std::unique_ptr<TStream> entry;
  TZipHeader local;
  // This form hands out a stream instead of filling memory, so the test decides how much is
  // inflated.
  zip.Read(0, entry, local);
  // The buffer of 1 MiB is larger than the declared 1024 bytes but smaller than the real data, so
  // the limit cannot come from the buffer or from the data running out.
  TBytes buffer(1 << 20);
  EXPECT_THROW(entry->Read(buffer.data(), static_cast<int64_t>(buffer.size())), EZipException);
  EXPECT_EQ(entry->Position(), 1024);

  // Reads into memory refuse what they are not allowed to hold.
  const int64_t previous = TKarvonaZipFile::MaxReadSize();
  // The limit is static and shared by all archives in the process, so it has to be put back before
  // the test ends. At 1000 it lies just below the declared 1024.
  TKarvonaZipFile::SetMaxReadSize(1000);
  TBytes bytes;
  EXPECT_THROW(zip.Read(0, bytes), EZipException);
  TMemoryStream memory;
  EXPECT_THROW(zip.Extract(0, memory), EZipException);
  TKarvonaZipFile::SetMaxReadSize(previous);
}

TEST_F(KarvonaZipBadInput, RefusesAnEntryDeclaringFourGiB)
{
  // Both headers agree, so only the size itself can stop the read, and it
  // must do so before anything of that size is allocated.
  TBytes archive = MakeArchive({{"a.txt", Bytes("small"), zcDeflate}});
  // The uncompressed size sits at offset 22 of the local header, and the first local header starts
  // at byte 0 of the archive.
  Put32(archive, 22, 0xFFFFFFFFu);
  archive = WithCentral32(archive, 24, 0xFFFFFFFFu);
  EXPECT_EQ(ReadError(archive), "Fehler beim Lesen der Zip-Datei");
}

TEST_F(KarvonaZipBadInput, RefusesBrokenStructure)
{
  const TBytes two = MakeArchive({{"a", Bytes("alpha")}, {"b", Bytes("beta")}}, "note");
  // The end record has 22 fixed bytes, followed here by the 4 bytes of "note". Keeping only 17
  // cuts into the fixed part, while dropping the last byte leaves a comment shorter than its
  // stated length.
  const size_t end = FindLast(two, kEndSig);
  const size_t second = FindNth(two, kCentralSig, 1);
  const struct
  {
    const char* What;
    TBytes Archive;
    const char* Message;
  } cases[] = {
    {"end record cut to 17 bytes", TBytes(two.begin(), two.begin() + end + 17), "Fehler beim Lesen der Zip-Datei"},
    {"comment past the end", TBytes(two.begin(), two.end() - 1),
     "Fehler beim Lesen der Zip-Datei"},
    {"directory past the end", [&] {
       TBytes a = two;
       // Offset 16 is where the directory starts. Moved to the end record, a directory of
       // unchanged size would run into that record and beyond.
       Put32(a, end + 16, static_cast<uint32_t>(end));
       return a;
     }(),
     "Fehler beim Lesen der Zip-Datei"},
    {"directory longer than declared entries", [&] {
       TBytes a = two;
       // Offset 10 is the total entry count, so 3 stands against the two central headers present.
       Put16(a, end + 10, 3);
       return a;
     }(),
     "Fehler beim Lesen der Zip-Datei"},
    {"central signature", [&] {
       TBytes a = two;
       // The first central header stays valid, so the check has to be made for later headers too.
       a[second] = 'X';
       return a;
     }(),
     "Ungültige Signatur des zentralen Zip-Headers"},
    {"entries overlapping", [&] {
       TBytes a = two;
       // Both entries now point to the local header at offset 0 and so claim the same bytes.
       Put32(a, second + 42, 0);
       return a;
     }(),
     "Fehler beim Lesen der Zip-Datei"},
    {"data running into the next entry", WithCentral32(two, 20, 200), "Fehler beim Lesen der Zip-Datei"},
    {"header inside the directory", WithCentral32(two, 42, static_cast<uint32_t>(FindNth(two, kCentralSig, 0) - 10)),
     "Fehler beim Lesen der Zip-Datei"},
  };
  for (const auto& c : cases)
  {
    TBytesStream stream(c.Archive);
    TKarvonaZipFile zip;
    try
    {
      zip.Open(stream, TZipMode::zmRead);
      ADD_FAILURE() << c.What << ": opened";
    }
    catch (const EZipException& e)
    {
      EXPECT_EQ(e.Message(), c.Message) << c.What;
      // A failed Open must leave the archive closed, not half open with some entries loaded.
      EXPECT_EQ(zip.Mode(), TZipMode::zmClosed);
    }
  }
}

TEST_F(KarvonaZipBadInput, EveryCutOfAnArchiveFailsCleanly)
{
  const TBytes full = MakeArchive({{"a.txt", Bytes("some text some text")}, {"b", TBytes(3000, 'b')}});
  // The end record comes last and there is no comment behind it, so even the longest cut, one byte
  // short, damages it. Opening and reading share one check because either may be the step that
  // raises.
  for (size_t size = 1; size < full.size(); ++size)
  {
    TBytesStream stream(TBytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(size)));
    TKarvonaZipFile zip;
    EXPECT_THROW(
      {
        zip.Open(stream, TZipMode::zmRead);
        TBytes bytes;
        for (int i = 0; i < zip.FileCount(); ++i)
          zip.Read(i, bytes);
      },
      EZipException)
      << size;
  }
}
