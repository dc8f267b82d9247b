/*
 * Runs the same stream contract over memory, string and file streams: strict and lenient reads,
 * copying, seeking, resizing, and the errors each refusal raises. Content is mostly compared
 * through ContentOf, which rewinds a stream and reads it whole, while file results are also read
 * back from disk without the stream classes. Tests that touch files keep them in a TempFolder,
 * declared before the streams so that these are closed before the folder is removed. The string
 * stream tests add how text is encoded to bytes and decoded again.
 */
#include "platform/rtl/Encoding.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FileStream.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/StringStream.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace fs = std::filesystem;

namespace
{

// A folder of its own for a test, removed afterwards, with whole-file helpers.
class TempFolder : public TTempFolder
{
public:
  TempFolder() : TTempFolder("karvona-stream") {}

  std::string PathOf(const std::string& name) const { return *this / name; }

  void WriteFile(const std::string& name, const std::string& content) const
  {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // test opens it.
    std::ofstream(Dir() / name, std::ios::binary) << content;
  }

  std::string ReadFile(const std::string& name) const
  {
    // Binary mode keeps the bytes as they are on disk, without line break translation.
    std::ifstream in(Dir() / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

// Reads everything whatever the position was, and leaves the position at the end. A test that
// needs a certain position afterwards has to set it again.
TBytes ContentOf(TStream& stream)
{
  TBytes bytes(static_cast<size_t>(stream.Size()));
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  return bytes;
}

TBytes BytesOf(const std::string& text)
{
  return TBytes(text.begin(), text.end());
}

}  // namespace

TEST(TStream, ShortReadBufferRaisesEReadErrorOnEveryStreamKind)
{
  TempFolder dir;
  dir.WriteFile("three", "abc");
  // Factories instead of finished streams: the file is opened when its turn comes, and each stream
  // starts fresh. The file entry refers to dir, which outlives the loop.
  std::vector<std::pair<const char*, std::function<std::unique_ptr<TStream>()>>> kinds = {
    {"memory", [] { return std::make_unique<TBytesStream>(BytesOf("abc")); }},
    {"string", [] { return std::make_unique<TStringStream>("abc"); }},
    {"file", [&dir] { return std::make_unique<TFileStream>(dir.PathOf("three"), fmOpenRead); }},
  };
  for (auto& [name, make] : kinds)
  {
    SCOPED_TRACE(name);
    auto stream = make();
    uint8_t buffer[4] = {};
    // Three bytes are there and four are asked for. Where the position stands after the failure is
    // left open, hence the rewind before the next read.
    EXPECT_THROW(stream->ReadBuffer(buffer, 4), EReadError);
    stream->SetPosition(0);
    stream->ReadBuffer(buffer, 3);  // exactly what is there succeeds
    EXPECT_EQ(buffer[2], 'c');
    // At the end, plain Read reports 0 bytes where ReadBuffer would raise.
    EXPECT_EQ(stream->Read(buffer, 1), 0);
  }
}

TEST(TStream, CopyFromCopiesCountFromPositionOrWholeSourceForZero)
{
  TBytesStream source(BytesOf("0123456789"));

  // Position 6 must not matter for a count of 0: the copy rewinds the source and returns 10, not
  // the 4 bytes that remain.
  source.SetPosition(6);
  TMemoryStream whole;
  EXPECT_EQ(whole.CopyFrom(source, 0), 10);
  EXPECT_EQ(ContentOf(whole), BytesOf("0123456789"));

  source.SetPosition(6);
  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(source, 3), 3);
  EXPECT_EQ(ContentOf(part), BytesOf("678"));

  // From position 6 only 4 of the 10 bytes remain, so a count of 5 cannot be met and must raise
  // instead of copying less.
  source.SetPosition(6);
  TMemoryStream tooMuch;
  EXPECT_THROW(tooMuch.CopyFrom(source, 5), EReadError);
}

TEST(TMemoryStream, SeeksByEveryOriginAndRefusesPositionsBeforeStart)
{
  TBytesStream stream(BytesOf("abcdef"));
  struct Case
  {
    int64_t start, offset;
    TSeekOrigin origin;
    int64_t expected;  // -1: refused, position unchanged
  };
  // All cases start at 3 in a stream of 6 bytes. From the end, 4 gives 6 + 4 = 10 and -7 gives -1,
  // which is refused. INT64_MAX from the current position would overflow the sum and must be
  // refused rather than wrap round, as must an origin value of 3.
  const Case cases[] = {
    {3, 2, TSeekOrigin::soBeginning, 2},
    {3, -1, TSeekOrigin::soCurrent, 2},
    {3, -2, TSeekOrigin::soEnd, 4},
    {3, 4, TSeekOrigin::soEnd, 10},  // past the end is allowed
    {3, -1, TSeekOrigin::soBeginning, -1},
    {3, -4, TSeekOrigin::soCurrent, -1},
    {3, -7, TSeekOrigin::soEnd, -1},
    {3, INT64_MAX, TSeekOrigin::soCurrent, -1},
    {3, 0, static_cast<TSeekOrigin>(3), -1},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(testing::Message() << c.offset << " from origin " << static_cast<int>(c.origin));
    stream.SetPosition(c.start);
    if (c.expected < 0)
    {
      EXPECT_THROW(stream.Seek(c.offset, c.origin), EStreamError);
      // A refused seek has no side effect: the position is still the one set before.
      EXPECT_EQ(stream.Position(), c.start);
    }
    else
    {
      EXPECT_EQ(stream.Seek(c.offset, c.origin), c.expected);
      EXPECT_EQ(stream.Position(), c.expected);
    }
  }
  // Seeking to 10 did not grow the stream; it takes a write or SetSize to do that.
  EXPECT_EQ(stream.Size(), 6);
}

TEST(TMemoryStream, GrowingFillsWithZerosAndShrinkingClampsThePosition)
{
  TMemoryStream stream;
  stream.WriteBuffer("abc", 3);
  // Moves to 3 + 2 = 5, so the write leaves a gap at offsets 3 and 4 that has to read as zeros,
  // and the size becomes 6.
  stream.Seek(2, TSeekOrigin::soEnd);
  stream.WriteBuffer("z", 1);
  EXPECT_EQ(ContentOf(stream), (TBytes{'a', 'b', 'c', 0, 0, 'z'}));

  stream.SetPosition(5);
  stream.SetSize(2);  // shrink below the position
  EXPECT_EQ(stream.Position(), 2);
  stream.SetSize(4);  // bytes that were cut off come back as zeros
  EXPECT_EQ(ContentOf(stream), (TBytes{'a', 'b', 0, 0}));
  EXPECT_EQ(static_cast<const uint8_t*>(stream.Memory())[1], 'b');

  stream.Clear();
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(stream.Position(), 0);
  // A negative size is refused with the same error type as a bad seek.
  EXPECT_THROW(stream.SetSize(-1), EStreamError);
}

TEST(TMemoryStream, WritesBytesTakenFromItsOwnMemory)
{
  // The source lies inside the content that the write grows (and moves) or
  // overlaps.
  const struct
  {
    const char* name;
    int64_t position, from, count;
    const char* expected;
  } cases[] = {
    {"appended after the end", 8, 0, 8, "abcdefghabcdefgh"},
    {"running past the end", 4, 0, 8, "abcdabcdefgh"},
    {"overlapping inside", 1, 0, 4, "aabcdfgh"},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    TBytesStream stream(BytesOf("abcdefgh"));  // holds exactly its bytes
    stream.SetPosition(c.position);
    // The pointer is taken before the write, so growing the buffer may leave it dangling unless
    // the stream copes with that. Writing 8 bytes at position 4 needs 12 in all. In the
    // overlapping case a plain forward byte copy would smear the first letter into "aaaaafgh"; the
    // right result is "aabcdfgh".
    stream.WriteBuffer(static_cast<const uint8_t*>(stream.Memory()) + c.from, c.count);
    EXPECT_EQ(ContentOf(stream), BytesOf(c.expected));
  }
}

TEST(TMemoryStream, LoadTakesTheWholeSourceAndSaveTheWholeContent)
{
  TBytesStream source(BytesOf("hello"));
  // Neither this position nor the longer old content may show in the result: loading starts at the
  // source's first byte, replaces all 11 old bytes and rewinds the target.
  source.SetPosition(3);
  TMemoryStream stream;
  stream.WriteBuffer("old content", 11);
  stream.LoadFromStream(source);
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_EQ(ContentOf(stream), BytesOf("hello"));

  // Saving ignores the stream's own position but respects that of the destination, so "hello"
  // lands whole behind the ">".
  stream.SetPosition(4);
  TMemoryStream dest;
  dest.WriteBuffer(">", 1);
  stream.SaveToStream(dest);
  EXPECT_EQ(ContentOf(dest), BytesOf(">hello"));
}

TEST(TMemoryStream, SavesToAndLoadsFromFiles)
{
  TempFolder dir;
  TBytesStream stream(TBytes{0, 1, 2, 0xFF});
  stream.SaveToFile(dir.PathOf("data.bin"));
  // The length is given because the text starts with a zero byte, at which a plain literal would
  // end.
  EXPECT_EQ(dir.ReadFile("data.bin"), std::string("\0\1\2\xFF", 4));

  TMemoryStream loaded;
  loaded.LoadFromFile(dir.PathOf("data.bin"));
  EXPECT_EQ(ContentOf(loaded), (TBytes{0, 1, 2, 0xFF}));
  // A failed load must leave the earlier content in place, which the next line checks.
  EXPECT_THROW(loaded.LoadFromFile(dir.PathOf("missing.bin")), EFOpenError);
  EXPECT_EQ(ContentOf(loaded), (TBytes{0, 1, 2, 0xFF}));
}

TEST(TFileStream, OpenFailuresRaiseErrorsNamingTheFile)
{
  TempFolder dir;
  const std::string missing = dir.PathOf("no such file.kmf");
  for (uint16_t mode : {fmOpenRead, fmOpenWrite, fmOpenReadWrite})
  {
    // Written as try and catch because the message is inspected too: it has to hold the full path
    // in double quotes. Reaching ADD_FAILURE means that no error was raised.
    try
    {
      TFileStream stream(missing, mode);
      ADD_FAILURE() << "opened a missing file in mode " << mode;
    }
    catch (const EFOpenError& e)
    {
      EXPECT_NE(e.Message().find("\"" + missing + "\""), std::string::npos) << e.Message();
    }
  }
  // Creating a file does not create its folder, and the failure has an error type of its own.
  const std::string uncreatable = dir.PathOf("missing-folder/new.kmf");
  try
  {
    TFileStream stream(uncreatable, fmCreate);
    ADD_FAILURE() << "created a file in a missing folder";
  }
  catch (const EFCreateError& e)
  {
    EXPECT_NE(e.Message().find("\"" + uncreatable + "\""), std::string::npos) << e.Message();
  }
}

TEST(TFileStream, ModesGiveTheirAccessAndIgnoreShareModes)
{
  TempFolder dir;
  dir.WriteFile("f", "abcdef");
  {
    // Each stream lives in its own block, so it is closed before the next one opens the file or
    // ReadFile looks at it.
    TFileStream stream(dir.PathOf("f"), fmOpenRead | fmShareExclusive);
    uint8_t b = 0;
    EXPECT_EQ(stream.Size(), 6);
    EXPECT_THROW(stream.WriteBuffer("x", 1), EWriteError);
    // The refused write has not moved the position, so this still reads the first byte.
    stream.ReadBuffer(&b, 1);
    EXPECT_EQ(b, 'a');
    TFileStream second(dir.PathOf("f"), fmOpenRead | fmShareDenyWrite);  // not locked out
  }
  {
    TFileStream stream(dir.PathOf("f"), fmOpenWrite | fmShareDenyNone);
    uint8_t b = 0;
    EXPECT_THROW(stream.ReadBuffer(&b, 1), EReadError);
    // 6 - 2 = 4: the three bytes overwrite "ef" and add one more, which makes the file 7 bytes
    // long. Opening for writing therefore keeps the old content.
    stream.Seek(-2, TSeekOrigin::soEnd);
    stream.WriteBuffer("XYZ", 3);
  }
  EXPECT_EQ(dir.ReadFile("f"), "abcdXYZ");
  {
    TFileStream stream(dir.PathOf("f"), fmOpenReadWrite);
    stream.SetPosition(1);
    stream.WriteBuffer("-", 1);
    EXPECT_EQ(ContentOf(stream), BytesOf("a-cdXYZ"));
  }
  {
    TFileStream stream(dir.PathOf("f"), fmCreate | fmShareDenyWrite);  // truncates
    EXPECT_EQ(stream.Size(), 0);
    stream.WriteBuffer("new", 3);
    // Reading back works here, so fmCreate gives read access as well as write access.
    EXPECT_EQ(ContentOf(stream), BytesOf("new"));
  }
  EXPECT_EQ(dir.ReadFile("f"), "new");
}

TEST(TFileStream, SetSizeGrowsWithZerosShrinksAndSeeksPastTheEnd)
{
  TempFolder dir;
  TFileStream stream(dir.PathOf("g"), fmCreate);
  stream.WriteBuffer("abcdef", 6);
  // The position was 6 after the write and has to follow the new end down to 3.
  stream.SetSize(3);
  EXPECT_EQ(stream.Position(), 3);
  // Growing again must not bring back the old "de"; offsets 3 and 4 read as zeros.
  stream.SetSize(5);
  EXPECT_EQ(ContentOf(stream), (TBytes{'a', 'b', 'c', 0, 0}));
  // 5 + 2 = 7, two bytes past the end. The write then fills offsets 5 and 6 with zeros and ends at
  // size 8.
  EXPECT_EQ(stream.Seek(2, TSeekOrigin::soEnd), 7);
  stream.WriteBuffer("z", 1);
  EXPECT_EQ(ContentOf(stream), (TBytes{'a', 'b', 'c', 0, 0, 0, 0, 'z'}));
  EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
}

TEST(TStringStream, TextLeavesOutAByteOrderMarkOfItsOwnEncodingOnly)
{
  struct Case
  {
    const char* name;
    TEncoding* encoding;
    TBytes bytes;
    std::string text;
  };
  // A mark is dropped only if it belongs to the stream's encoding. Read as little endian, FE FF is
  // the character U+FFFE and stays in the text as EF BF BE. ANSI has no mark, so EF BB BF becomes
  // three ordinary characters, and byte 80 becomes the euro sign.
  const Case cases[] = {
    {"UTF-16 LE with BOM", TEncoding::Unicode(), {0xFF, 0xFE, '<', 0, '?', 0, 0xE4, 0}, "<?\xC3\xA4"},
    {"UTF-16 LE without BOM", TEncoding::Unicode(), {'<', 0, '?', 0}, "<?"},
    {"UTF-16 BE with BOM", TEncoding::BigEndianUnicode(), {0xFE, 0xFF, 0, '<', 0x20, 0xAC}, "<\xE2\x82\xAC"},
    {"UTF-16 LE holding a BE mark", TEncoding::Unicode(), {0xFE, 0xFF, '<', 0}, "\xEF\xBF\xBE<"},
    {"UTF-8 with BOM", TEncoding::UTF8(), {0xEF, 0xBB, 0xBF, '<', '?'}, "<?"},
    {"ANSI has no BOM", TEncoding::ANSI(), {0xEF, 0xBB, 0xBF, '<', 0x80}, "\xC3\xAF\xC2\xBB\xC2\xBF<\xE2\x82\xAC"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // Filled the way loaders fill it: a whole stream copied in.
    TBytesStream source(c.bytes);
    TStringStream stream("", c.encoding);
    stream.CopyFrom(source, 0);
    // The copy has left the position at the end, yet the whole text is returned.
    EXPECT_EQ(stream.DataString(), c.text);  // whatever the position
    stream.SetPosition(0);
    EXPECT_EQ(stream.DataString(), c.text);
    EXPECT_EQ(stream.Encoding(), c.encoding);
  }
}

TEST(TStringStream, HoldsTextInItsEncodingWithoutByteOrderMark)
{
  const std::string text = "a\xC3\xA4\xE2\x82\xAC";  // a, ä, €
  struct Case
  {
    TEncoding* encoding;
    TBytes bytes;
  };
  // The euro sign is U+20AC: AC 20 in little endian, 20 AC in big endian and the single byte 80 in
  // ANSI. No entry starts with a mark, so the constructor must not write one.
  const Case cases[] = {
    {TEncoding::UTF8(), BytesOf(text)},
    {TEncoding::Unicode(), {'a', 0, 0xE4, 0, 0xAC, 0x20}},
    {TEncoding::BigEndianUnicode(), {0, 'a', 0, 0xE4, 0x20, 0xAC}},
    {TEncoding::ANSI(), {'a', 0xE4, 0x80}},
  };
  for (const Case& c : cases)
  {
    TStringStream stream(text, c.encoding);
    EXPECT_EQ(stream.Bytes(), c.bytes);
    EXPECT_EQ(stream.Position(), 0);
    EXPECT_EQ(stream.DataString(), text);
  }
  // UTF-8 is the default with and without a text; a null encoding is refused at construction.
  EXPECT_EQ(TStringStream(text).Encoding(), TEncoding::UTF8());
  EXPECT_EQ(TStringStream().Encoding(), TEncoding::UTF8());
  EXPECT_THROW(TStringStream("x", nullptr), EArgumentException);
}
