/*
 * Checks TKarvonaZipFile by writing archives to memory streams or temporary folders, reading them
 * back and comparing names, bytes, dates and error messages. Several tests patch header fields at
 * fixed offsets to get archives the writer would not make itself. Where a test writes through its
 * own archive object and reads the result back, that object often sits in an inner block, since
 * its destruction closes the archive and writes the directory that the later Open needs. Entries
 * are numbered from 0 in the order they were added.
 */
#include "ZipTestSupport.h"

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/ZLib.h"

#include <functional>

using namespace ziptest;

namespace
{

// The message of the EZipException the action raises; "" when none.
std::string ZipError(const std::function<void()>& action)
{
  // Only EZipException is turned into text. Any other exception passes through and fails the test,
  // so "" means the action ran to its end.
  try
  {
    action();
  }
  catch (const EZipException& e)
  {
    return e.Message();
  }
  return "";
}

// Gives the same bytes for the same size, so a test can call it again to get the expected content.
// Byte 33, for example, is 231 ^ 1 = 230. The sequence repeats after 8192 bytes, which is within
// the reach of Deflate, so large patterns shrink well.
TBytes Pattern(size_t size)
{
  TBytes bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
  return bytes;
}

// A stream that claims more bytes than 32 bits can count.
class THugeStream : public TStream
{
public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  // 5 GiB is 5368709120, above the 32-bit limit of 4294967295. Since Read gives no data, only the
  // claimed size can cause a refusal.
  int64_t GetSize() override { return int64_t{5} << 30; }
};

using KarvonaZipFile = ZipTest;

}  // namespace

TEST_F(KarvonaZipFile, RoundTripsStoredDeflatedAndEmptyEntries)
{
  const TBytes big = Pattern(300000);
  const TBytes archive = MakeArchive({{"stored.bin", big, zcStored},
                                      {"dir/deflated.bin", big, zcDeflate},
                                      {"empty.txt", {}, zcDeflate},
                                      {"ä.txt", Bytes("umlaut"), zcStored}});
  TBytesStream stream(archive);
  TKarvonaZipFile zip;
  zip.Open(stream, TZipMode::zmRead);
  EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"stored.bin", "dir/deflated.bin", "empty.txt", "ä.txt"}));
  // True here because every entry carries the UTF-8 flag. A single entry without it would make
  // this false.
  EXPECT_TRUE(zip.UTF8Support());
  // A stored entry keeps its length, while the deflated one below must be smaller. The CRC is that
  // of the uncompressed data in either case.
  EXPECT_EQ(zip.FileInfo(0).CompressedSize, big.size());
  EXPECT_LT(zip.FileInfo(1).CompressedSize, big.size());
  EXPECT_EQ(zip.FileInfo(1).CRC32, crc32(big));
  TBytes bytes;
  zip.Read("STORED.BIN", bytes);
  EXPECT_EQ(bytes, big);
  TMemoryStream out;
  zip.Extract("dir/Deflated.bin", out);
  // Memory points to the first byte whatever the stream position is, so no rewind is needed after
  // extracting.
  EXPECT_EQ(TBytes(static_cast<uint8_t*>(out.Memory()), static_cast<uint8_t*>(out.Memory()) + out.Size()), big);
  // The array still holds the 300000 bytes of the earlier read, so this also shows that an empty
  // entry clears it.
  zip.Read(2, bytes);
  EXPECT_TRUE(bytes.empty());
  zip.Read("ä.txt", bytes);
  EXPECT_EQ(bytes, Bytes("umlaut"));
}

TEST_F(KarvonaZipFile, FindsOnlyWholeNamesIgnoringCase)
{
  TBytesStream stream(MakeArchive({{"model.dae", Bytes("m")}, {"Scene.DAE", Bytes("s")}}));
  TKarvonaZipFile zip;
  zip.Open(stream, TZipMode::zmRead);
  EXPECT_EQ(zip.IndexOf("scene.dae"), 1);
  // ".dae" is the end of both names, so a search by suffix or part would wrongly find one.
  EXPECT_EQ(zip.IndexOf(".dae"), -1);
  TMemoryStream out;
  EXPECT_EQ(ZipError([&] { zip.Extract(".dae", out); }), "Die angegebene Datei wurde nicht gefunden");
}

TEST_F(KarvonaZipFile, StoresDosDateTimesOfTheClock)
{
  const struct
  {
    TDateTime Now;
    // The date is in the high word and the time in the low word. For 2024-05-17 the date is 44 *
    // 512 + 5 * 32 + 17 = 0x58B1, with years counted from 1980. For 13:45:30 the time is 13 * 2048
    // + 45 * 32 + 15 = 0x6DAF, with seconds halved. A moment before 1980 cannot be expressed and
    // is stored as 0.
    uint32_t Stored;
  } cases[] = {
    {EncodeDateTime(2024, 5, 17, 13, 45, 30, 0), 0x58B16DAF},
    {EncodeDateTime(1979, 12, 31, 23, 59, 58, 0), 0},
  };
  for (const auto& c : cases)
  {
    // The override must be in place before MakeArchive runs, because the entry takes its date from
    // the clock while it is added.
    TClockOverride clock([&] { return c.Now; });
    const TBytes archive = MakeArchive({{"a", Bytes("x")}});
    TBytesStream stream(archive);
    TKarvonaZipFile zip;
    zip.Open(stream, TZipMode::zmRead);
    EXPECT_EQ(zip.FileInfo(0).ModifiedDateTime, c.Stored);
    EXPECT_EQ(Get32(archive, 10), c.Stored) << "local header";
  }
}

TEST_F(KarvonaZipFile, StoresTheDateOfAnAddedFile)
{
  TempFolder dir;
  const std::string file = dir / "old.txt";
  WriteFile(file, Bytes("old"));
  // A year before 1980 is stored as 0, which a date taken from the current clock would not be.
  // That tells the two sources apart.
  ASSERT_TRUE(FileSetDate(file, EncodeDateTime(1979, 6, 1, 12, 0, 0, 0)));
  TBytesStream stream;
  TKarvonaZipFile zip;
  zip.Open(stream, TZipMode::zmWrite);
  zip.Add(file);
  // Without a name of its own the entry gets the file name alone, not the path of the temporary
  // folder.
  EXPECT_EQ(zip.FileName(0), "old.txt");
  EXPECT_EQ(zip.FileInfo(0).ModifiedDateTime, 0u);
}

TEST_F(KarvonaZipFile, FindsTheEndRecordWithin65535BytesOfTheEnd)
{
  const std::string comment(60000, 'c');
  TBytesStream commented(MakeArchive({{"a", Bytes("x")}}, comment));
  TKarvonaZipFile zip;
  zip.Open(commented, TZipMode::zmRead);
  EXPECT_EQ(zip.Comment(), comment);
  zip.Close();

  // Trailing bytes push the record's start back from the end.
  for (const auto& [distance, found] : {std::pair{65535, true}, std::pair{65536, false}})
  {
    TBytes archive = MakeArchive({{"a", Bytes("x")}});
    // The archive ends with an end record of 22 bytes, so adding distance - 22 bytes puts the
    // start of that record exactly distance bytes before the end. For 65535 that means 65513 zero
    // bytes.
    archive.resize(archive.size() + distance - 22, 0);
    TBytesStream stream(archive);
    EXPECT_EQ(ZipError([&] { zip.Open(stream, TZipMode::zmRead); }), found ? "" : "Fehler beim Lesen der Zip-Datei")
      << distance;
  }
}

TEST_F(KarvonaZipFile, RefusesMethodsWithoutHandler)
{
  // One method number has a known name and one has none, which covers both forms of the message.
  for (const auto& [method, message] : {std::pair<TZipCompression, std::string>{12, "zip encoding not supported: BZIP2"},
                                        {200, "zip encoding not supported: Unknown"}})
  {
    TBytesStream stream;
    TKarvonaZipFile zip;
    zip.Open(stream, TZipMode::zmWrite);
    // clang 14 cannot capture a structured binding.
    const TZipCompression added = method;
    EXPECT_EQ(ZipError([&] { zip.Add(Bytes("x"), "a", added); }), message);
    // A refused Add must leave no entry behind, or the directory would list data that was not
    // written.
    EXPECT_EQ(zip.FileCount(), 0);

    // The same method found on reading.
    TBytes archive = MakeArchive({{"a", Bytes("x"), zcStored}});
    Put16(archive, 8, method);
    // The method stands at offset 8 in the local header and at offset 10 in the central one. Both
    // are changed so that the headers still agree and only the missing handler can stop the read.
    Put16(archive, FindLast(archive, kCentralSig) + 10, method);
    TBytesStream in(archive);
    // The archive object is still open for writing on the other stream. Open may be called again
    // without a Close in between.
    zip.Open(in, TZipMode::zmRead);
    TBytes bytes;
    EXPECT_EQ(ZipError([&] { zip.Read(0, bytes); }), message);
  }
}

TEST_F(KarvonaZipFile, FolderEntryMakesOnlyAFolder)
{
  TempFolder dir;
  TBytesStream stream(MakeArchive({{"dir/", {}}, {"dir/sub/", {}}}));
  TKarvonaZipFile zip;
  zip.Open(stream, TZipMode::zmRead);
  zip.ExtractAll(dir.Path());
  EXPECT_TRUE(fs::is_directory(dir / "dir/sub"));
  // The two items are "dir" and "dir/sub". A name ending in a slash must not also produce an empty
  // file.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir.Path()), {}), 2);
}

TEST_F(KarvonaZipFile, ExtractsFilesWithTimeAndReadOnlyFlag)
{
  TempFolder dir;
  // A fixed clock makes the stored time known in advance. The seconds are even because the format
  // keeps them in steps of two.
  TClockOverride clock([] { return EncodeDateTime(2020, 2, 3, 4, 5, 6, 0); });
  TBytes archive = MakeArchive({{"a/b.txt", Bytes("bee")}, {"ro.txt", Bytes("r")}});
  // Only the second entry is marked, so "a/b.txt" shows below that files without the flag stay
  // writable.
  Put32(archive, FindNth(archive, kCentralSig, 1) + 38, 0x01);  // read-only, made on DOS
  TBytesStream stream(archive);
  TKarvonaZipFile zip;
  zip.Open(stream, TZipMode::zmRead);
  zip.ExtractAll(dir.Path());
  EXPECT_EQ(ReadFile(dir / "a/b.txt"), Bytes("bee"));
  TDateTime age;
  ASSERT_TRUE(FileAge(dir / "a/b.txt", age));
  // Times are counted in days, so 1e-6 allows for a difference of about 0.09 seconds.
  EXPECT_NEAR(age, EncodeDateTime(2020, 2, 3, 4, 5, 6, 0), 1e-6);
  EXPECT_EQ(fs::status(dir / "ro.txt").permissions() & fs::perms::owner_write, fs::perms::none);
  EXPECT_NE(fs::status(dir / "a/b.txt").permissions() & fs::perms::owner_write, fs::perms::none);

  fs::create_directories(dir / "flat");
  // With false the entry's own folder is dropped, so "a/b.txt" becomes "flat/b.txt".
  zip.Extract(0, dir / "flat", false);
  EXPECT_EQ(ReadFile(dir / "flat/b.txt"), Bytes("bee"));
}

TEST_F(KarvonaZipFile, OffsetsCountFromThePositionAtOpen)
{
  TBytesStream stream(TBytes(100, 0xEE));
  // The archive starts behind 100 foreign bytes, so an offset counted from the start of the stream
  // would differ from one counted from the archive.
  stream.SetPosition(100);
  {
    TKarvonaZipFile zip;
    zip.Open(stream, TZipMode::zmWrite);
    zip.Add(Bytes("first"), "a");
    zip.Add(Bytes("second"), "b", zcStored);
  }
  EXPECT_EQ(Get32(stream.Bytes(), 100), kLocalSig);
  // Open takes the current position as the base for offsets. It has to be the same 100 as on
  // writing, or the stored offsets would point to the wrong bytes.
  stream.SetPosition(100);
  TKarvonaZipFile zip;
  zip.Open(stream, TZipMode::zmRead);
  EXPECT_EQ(zip.FileInfo(0).LocalHeaderOffset, 0u);
  TBytes bytes;
  // The second entry has an offset other than 0, so reading it shows that the base is added when
  // data is fetched.
  zip.Read(1, bytes);
  EXPECT_EQ(bytes, Bytes("second"));
}

TEST_F(KarvonaZipFile, ReadWriteAppendsAndCloseCutsWhatFollows)
{
  TBytes original = MakeArchive({{"a", Bytes("alpha")}});
  original.resize(original.size() + 5000, 0x55);  // stale bytes after the end record
  TBytesStream stream(original);
  {
    TKarvonaZipFile zip;
    zip.Open(stream, TZipMode::zmReadWrite);
    zip.Add(Bytes("beta"), "b");
    TBytes bytes;
    // Reading an old entry moves the stream that is also being written. The directory must still
    // end up behind the new entry when the block closes the archive.
    zip.Read(0, bytes);
    EXPECT_EQ(bytes, Bytes("alpha"));
  }
  // The end record without a comment has 22 bytes, so it must be the very last thing in the
  // stream. Any stale bytes left over would push it forward.
  EXPECT_EQ(FindLast(stream.Bytes(), kEndSig), stream.Bytes().size() - 22);
  stream.SetPosition(0);
  TKarvonaZipFile zip;
  zip.Open(stream, TZipMode::zmRead);
  EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"a", "b"}));
  TBytes bytes;
  zip.Read(1, bytes);
  EXPECT_EQ(bytes, Bytes("beta"));
}

TEST_F(KarvonaZipFile, DecodesEachNameByItsOwnFlag)
{
  TBytesStream stream;
  {
    TKarvonaZipFile zip;
    zip.Open(stream, TZipMode::zmWrite);
    // This has to come before the first Add, since the setting is refused once the archive has
    // entries.
    zip.SetUTF8Support(false);
    zip.Add(Bytes("1"), "äß.txt");  // code page 437: 84 E1
    zip.Add(Bytes("2"), "€.txt");   // not in the code page
  }
  // The name of the first entry starts at byte 30, right behind the fixed part of its local
  // header.
  EXPECT_EQ(stream.Bytes()[30], 0x84);
  EXPECT_EQ(stream.Bytes()[31], 0xE1);
  // Clear the UTF-8 flag of the first entry only.
  TBytes archive = MakeArchive({{"a.txt", Bytes("1")}, {"ä.txt", Bytes("2")}});
  // The flags are at offset 6 in the local header and at offset 8 in the central one. Clearing
  // them is harmless to "a.txt", which reads the same in both encodings.
  Put16(archive, 6, 0);
  Put16(archive, FindNth(archive, kCentralSig, 0) + 8, 0);
  TBytesStream in(archive);
  TKarvonaZipFile zip;
  zip.Open(in, TZipMode::zmRead);
  EXPECT_FALSE(zip.UTF8Support());
  // The second name must still be read as UTF-8. Decoded with code page 437, its first two bytes
  // C3 A4 would give "├ñ" instead of "ä".
  EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"a.txt", "ä.txt"}));
}

TEST_F(KarvonaZipFile, ReadsCodePage437Names)
{
  TBytesStream stream;
  {
    TKarvonaZipFile zip;
    zip.Open(stream, TZipMode::zmWrite);
    zip.SetUTF8Support(false);
    zip.Add(Bytes("1"), "äß€.txt");
  }
  stream.SetPosition(0);
  TKarvonaZipFile zip;
  zip.Open(stream, TZipMode::zmRead);
  // The euro sign has no place in code page 437 and is written as "?", so the original name cannot
  // be recovered on reading.
  EXPECT_EQ(zip.FileName(0), "äß?.txt");
}

TEST_F(KarvonaZipFile, StateErrors)
{
  TBytesStream empty;
  TBytesStream archive(MakeArchive({{"a", Bytes("x")}}));
  TKarvonaZipFile closed;
  const struct
  {
    const char* What;
    // Each action gets a fresh closed archive and does its own opening, so a case can fail in Open
    // or in a later call.
    std::function<void(TKarvonaZipFile&)> Action;
    const char* Message;
  } cases[] = {
    {"open closed", [&](TKarvonaZipFile& z) { z.Open(archive, TZipMode::zmClosed); }, "Ungültiges Argument"},
    {"read empty", [&](TKarvonaZipFile& z) { z.Open(empty, TZipMode::zmRead); }, "Stream-Lesefehler"},
    {"count closed", [](TKarvonaZipFile& z) { z.FileCount(); }, "Datei muss geöffnet sein"},
    {"comment closed", [](TKarvonaZipFile& z) { z.Comment(); }, "Datei muss geöffnet sein"},
    {"comment read", [&](TKarvonaZipFile& z) { z.Open(archive, TZipMode::zmRead); z.SetComment("c"); },
     "Datei muss zum Schreiben geöffnet sein"},
    {"add read", [&](TKarvonaZipFile& z) { z.Open(archive, TZipMode::zmRead); z.Add(Bytes("x"), "b"); },
     "Datei muss zum Schreiben geöffnet sein"},
    {"extract write", [&](TKarvonaZipFile& z) { z.Open(empty, TZipMode::zmWrite); z.ExtractAll("x"); },
     "Datei muss zum Lesen geöffnet sein"},
    {"utf8 not empty",
     [&](TKarvonaZipFile& z) { z.Open(empty, TZipMode::zmWrite); z.Add(Bytes("x"), "b"); z.SetUTF8Support(false); },
     "Zip-Datei muss leer sein"},
    {"empty name", [&](TKarvonaZipFile& z) { z.Open(empty, TZipMode::zmWrite); z.Add(Bytes("x"), ""); },
     "Dateiname darf nicht leer sein"},
    {"index", [&](TKarvonaZipFile& z) { z.Open(archive, TZipMode::zmRead); TBytes b; z.Read(1, b); },
     "Die angegebene Datei wurde nicht gefunden"},
  };
  for (const auto& c : cases)
  {
    // The cases share both streams. Reading starts at the current position, so the archive is
    // rewound, and the bytes left by write cases are removed because "read empty" needs a stream
    // without any.
    archive.SetPosition(0);
    empty.SetSize(0);
    TKarvonaZipFile zip;
    EXPECT_EQ(ZipError([&] { c.Action(zip); }), c.Message) << c.What;
  }
}

TEST_F(KarvonaZipFile, RefusesMoreEntriesThanTheFormatCounts)
{
  TBytesStream stream;
  TKarvonaZipFile zip;
  zip.Open(stream, TZipMode::zmWrite);
  const TBytes none;
  // The end record counts entries in 16 bits, so 65535 is the most it can state. Empty stored
  // entries keep the archive small.
  for (int i = 0; i < 65535; ++i)
    zip.Add(none, std::to_string(i), zcStored);
  EXPECT_EQ(ZipError([&] { zip.Add(none, "one more", zcStored); }), "Fehler beim Schreiben der Zip-Datei");
  // The refused entry must not spoil the archive, which still closes and reads back with all
  // entries added before it.
  zip.Close();
  stream.SetPosition(0);
  zip.Open(stream, TZipMode::zmRead);
  EXPECT_EQ(zip.FileCount(), 65535);
}

TEST_F(KarvonaZipFile, RefusesDataPast32Bits)
{
  TBytesStream stream;
  TKarvonaZipFile zip;
  zip.Open(stream, TZipMode::zmWrite);
  THugeStream huge;
  EXPECT_EQ(ZipError([&] { zip.Add(huge, "huge"); }), "Fehler beim Schreiben der Zip-Datei");
  // The size is refused before an entry is recorded, so the archive stays empty.
  EXPECT_EQ(zip.FileCount(), 0);
}

TEST_F(KarvonaZipFile, FileArchivesReplaceTheOldFileOnlyAtClose)
{
  TempFolder dir;
  const std::string name = dir / "a.zip";
  const TBytes old = MakeArchive({{"old", Bytes("o")}});
  WriteFile(name, old);
  {
    TKarvonaZipFile zip;
    zip.Open(name, TZipMode::zmReadWrite);
    zip.Add(Bytes("n"), "new");
    // The new entry is already added, yet the file on disk still has its old bytes. It is replaced
    // when the block ends and the archive closes.
    EXPECT_EQ(ReadFile(name), old);
  }
  TKarvonaZipFile zip;
  zip.Open(name, TZipMode::zmRead);
  EXPECT_EQ(zip.FileNames(), (std::vector<std::string>{"old", "new"}));
  zip.Close();
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 1) << "no temporary file left";
  EXPECT_TRUE(TKarvonaZipFile::IsValid(name));
  // A missing file is reported as not valid instead of raising.
  EXPECT_FALSE(TKarvonaZipFile::IsValid(dir / "missing.zip"));
}

TEST_F(KarvonaZipFile, ZipsAndExtractsAFolder)
{
  TempFolder dir;
  fs::create_directories(dir / "in/sub");
  WriteFile(dir / "in/top.txt", Bytes("top"));
  WriteFile(dir / "in/sub/deep.bin", Pattern(5000));
  std::vector<std::string> progress;
  // Entry names are relative to the given folder and use forward slashes, so "in" itself does not
  // appear in them.
  TKarvonaZipFile::ZipDirectoryContents(dir / "x.zip", dir / "in");
  TKarvonaZipFile::ExtractZipFile(dir / "x.zip", dir / "out",
                                  [&](TKarvonaZipFile&, const std::string& name, const TZipHeader&, int64_t) {
                                    progress.push_back(name);
                                  });
  EXPECT_EQ(ReadFile(dir / "out/top.txt"), Bytes("top"));
  EXPECT_EQ(ReadFile(dir / "out/sub/deep.bin"), Pattern(5000));
  // The callback names the files in archive order, with "sub/deep.bin" before "top.txt". No
  // separate entry is reported for the folder "sub".
  EXPECT_EQ(progress, (std::vector<std::string>{"sub/deep.bin", "top.txt"}));
}

TEST_F(KarvonaZipFile, FailedFolderArchiveKeepsTheOldFile)
{
  TempFolder dir;
  fs::create_directories(dir / "in");
  WriteFile(dir / "in/a.txt", Bytes("a"));
  WriteFile(dir / "in/z.bin", {});
  // The size is 4294967297, two more than 32 bits can state. Resizing gets there without writing
  // that much data.
  fs::resize_file(dir / "in/z.bin", (uintmax_t{1} << 32) + 1);  // sparse, too large for the format
  const TBytes old = MakeArchive({{"old", Bytes("o")}});
  WriteFile(dir / "x.zip", old);
  EXPECT_EQ(ZipError([&] { TKarvonaZipFile::ZipDirectoryContents(dir / "x.zip", dir / "in"); }),
            "Fehler beim Schreiben der Zip-Datei");
  EXPECT_EQ(ReadFile(dir / "x.zip"), old);
  // The two items are the folder "in" and the old "x.zip".
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), {}), 2) << "no temporary file left";
}

TEST_F(KarvonaZipFile, ReadsTheUnicodePathField)
{
  TZipHeader header;
  header.FileName = Bytes("raw");
  // The second field below has the id 0x7075, low byte first, and a length of 8: one version byte,
  // four bytes of CRC and the three UTF-8 bytes of "äx". The CRC is taken over the raw name and
  // ties the field to it. The first field has one data byte and must be stepped over by its own
  // length.
  const uint32_t crc = crc32(header.FileName);
  // An unrelated field first, then the Unicode path field.
  header.ExtraField = {0x55, 0x54, 0x01, 0x00, 0x00, 0x75, 0x70, 8, 0, 1, uint8_t(crc), uint8_t(crc >> 8),
                       uint8_t(crc >> 16), uint8_t(crc >> 24), 0xC3, 0xA4, 'x'};
  std::string name;
  EXPECT_TRUE(TKarvonaZipFile::GetUTF8PathFromExtraField(header, name));
  EXPECT_EQ(name, "äx");
  // The CRC in the field was made from "raw", so it no longer matches and the Unicode name must
  // not be used.
  header.FileName = Bytes("other");  // the field belongs to another name
  EXPECT_FALSE(TKarvonaZipFile::GetUTF8PathFromExtraField(header, name));
  // The first field takes 5 bytes and the head of the second 4, which leaves 3 of the 8 bytes it
  // declares. The length has to be checked before the field is read.
  header.ExtraField.resize(12);  // field longer than the extra data
  EXPECT_FALSE(TKarvonaZipFile::GetUTF8PathFromExtraField(header, name));
}

// An entry stream reads the archive's own file: once the archive is closed,
// reopened or freed, reading it raises instead of reading a file the archive
// let go of (asan), and the archive opened anew reads as before.
TEST_F(KarvonaZipFile, AnEntryStreamOutlivingItsOpeningRaises)
{
  TempFolder dir;
  const std::string file = dir.Path() + "/a.zip";
  const std::string other = dir.Path() + "/b.zip";
  // One entry is stored and one deflated, so both ways of reading an entry stream are covered.
  WriteFile(file, MakeArchive({{"a.txt", Bytes("alpha"), zcStored}, {"d.bin", Pattern(5000), zcDeflate}}));
  WriteFile(other, MakeArchive({{"b.txt", Bytes("beta")}}));
  // Each move gets the pointer itself by reference, so that the last one can free the archive and
  // leave the pointer null.
  const std::vector<std::pair<const char*, std::function<void(std::unique_ptr<TKarvonaZipFile>&)>>> moves = {
    {"Close", [](std::unique_ptr<TKarvonaZipFile>& zip) { zip->Close(); }},
    {"Open another archive", [&](std::unique_ptr<TKarvonaZipFile>& zip) { zip->Open(other, TZipMode::zmRead); }},
    {"Open the same archive again", [&](std::unique_ptr<TKarvonaZipFile>& zip) { zip->Open(file, TZipMode::zmRead); }},
    {"free the archive", [](std::unique_ptr<TKarvonaZipFile>& zip) { zip.reset(); }},
  };
  for (const auto& [name, move] : moves)
    for (const char* entry : {"a.txt", "d.bin"})
    {
      SCOPED_TRACE(std::string(name) + ", " + entry);
      auto zip = std::make_unique<TKarvonaZipFile>();
      zip->Open(file, TZipMode::zmRead);
      std::unique_ptr<TStream> stream;
      TZipHeader header;
      zip->Read(entry, stream, header);
      // The entry stream is still alive at this point, while the opening it came from has ended.
      move(zip);
      char buffer[16];
      EXPECT_THROW(stream->Read(buffer, sizeof buffer), EZipException);
      // Freeing the stream must also work when its archive is already closed or gone.
      stream.reset();
      // The pointer is null only after the move that freed the archive. In the other cases the
      // same object is opened again.
      if (!zip)
        zip = std::make_unique<TKarvonaZipFile>();
      zip->Open(file, TZipMode::zmRead);
      TBytes bytes;
      zip->Read("a.txt", bytes);
      EXPECT_EQ(bytes, Bytes("alpha"));
    }
}
