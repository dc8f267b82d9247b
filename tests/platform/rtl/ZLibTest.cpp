/*
 * Exercises the compression and decompression streams and the CRC function against zlib itself.
 * Plain bytes go through a compression stream into a memory stream, and the collected result is
 * fed to a decompression stream that is read until it returns zero. Compressed output exists in
 * full only after Finish or the destructor has run, so the helpers finish before they take the
 * bytes. The other tests damage, cut or limit that data and expect an exception instead of a short
 * result.
 */
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/ZLib.h"
#include "platform/rtl/Log.h"

#include <gtest/gtest.h>

#include <string>

#include <zlib.h>

namespace
{

// Finish is called explicitly so that a failure throws here; left to the destructor it would only
// be logged.
TBytes Compress(const TBytes& data, int windowBits, int level = -1)
{
  TBytesStream out;
  {
    TZCompressionStream z(out, level, windowBits);
    z.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    z.Finish();
  }
  return out.Bytes();
}

// Reads the decompression stream in blocks until it reports its end.
TBytes Drain(TStream& z)
{
  TBytes result;
  // Smaller than most samples, so one decompression takes many reads and state has to survive
  // between them.
  uint8_t block[1000];
  int64_t n = 0;
  // Zero means the clean end of the data. Errors arrive as exceptions, so they cannot be mistaken
  // for it.
  while ((n = z.Read(block, sizeof block)) > 0)
    result.insert(result.end(), block, block + n);
  return result;
}

TBytes Decompress(const TBytes& data, int windowBits, int64_t maxOutput = TZDecompressionStream::kNoLimit)
{
  TBytesStream in(data);
  TZDecompressionStream z(in, windowBits, maxOutput);
  return Drain(z);
}

// A gzip member made by zlib itself, as other tools write them.
TBytes GzipByZlib(const TBytes& data)
{
  // Zeroing leaves zalloc, zfree and opaque null, which deflateInit2 needs to fall back to its own
  // allocator.
  z_stream s{};
  // Window bits 31 are 15 plus 16: a 32 KiB window, with a gzip header and trailer in place of the
  // zlib ones.
  EXPECT_EQ(deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The single deflate call below must reach Z_STREAM_END, so the buffer has to hold the worst
  // case at once.
  TBytes out(deflateBound(&s, data.size()) + 32);
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

// Text that compresses but not to nothing, and spans several blocks.
TBytes SampleData(size_t size)
{
  // A linear congruential generator whose 32-bit state wraps, so a given size yields the same
  // bytes on each run. The upper half is used because the low bits repeat quickly. First step: x
  // becomes 3554416254, shifted 54236, modulo 7 is 0, giving 'a'. The letters run from 'a' to 'g'.
  TBytes data(size);
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i)
  {
    x = x * 1103515245 + 12345;
    data[i] = static_cast<uint8_t>('a' + (x >> 16) % 7);
  }
  return data;
}

TBytes BytesOf(const std::string& text)
{
  return TBytes(text.begin(), text.end());
}

}  // namespace

// Compresses the same data by numeric and by named level and expects identical bytes. 0x78 stands
// for deflate with a 32 KiB window. The second byte holds the level class and check bits that make
// the pair a multiple of 31: 0x789C is 30876, or 31 times 996.
TEST(TZCompressionStream, LevelsWriteTheirZlibHeaders)
{
  struct Case
  {
    int level;
    TZCompressionLevel named;
    uint8_t second;
  };
  const Case cases[] = {
    {1, TZCompressionLevel::zcFastest, 0x01},
    {-1, TZCompressionLevel::zcDefault, 0x9C},
    {9, TZCompressionLevel::zcMax, 0xDA},
  };
  const TBytes data = SampleData(5000);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.level);
    const TBytes byNumber = Compress(data, 15, c.level);
    TBytesStream out;
    {
      TZCompressionStream z(out, c.named);
      z.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    }  // the destructor finishes
    EXPECT_EQ(out.Bytes(), byNumber);
    // Stops the test before the header bytes are indexed in a result that is too short.
    ASSERT_GE(byNumber.size(), 2u);
    EXPECT_EQ(byNumber[0], 0x78);
    EXPECT_EQ(byNumber[1], c.second);
    // zlib's own one-call inflate is the oracle.
    TBytes plain(data.size());
    // Passed in as the capacity of the buffer and overwritten with the number of bytes produced.
    uLongf plainSize = static_cast<uLongf>(plain.size());
    EXPECT_EQ(uncompress(plain.data(), &plainSize, byNumber.data(), static_cast<uLong>(byNumber.size())), Z_OK);
    EXPECT_EQ(plain, data);
  }
}

TEST(TZCompressionStream, RoundTripsZlibAndRawDeflateWrittenInChunks)
{
  for (int windowBits : {15, -15})
    for (size_t size : {size_t(0), size_t(1), size_t(300000)})
    {
      SCOPED_TRACE(testing::Message() << "window bits " << windowBits << ", " << size << " bytes");
      const TBytes data = SampleData(size);
      TBytesStream out;
      TZCompressionStream z(out, TZCompressionLevel::zcDefault, windowBits);
      // 300000 bytes go in as four chunks of 70000 and one of 20000. Size 0 skips the loop, so an
      // empty stream must still finish into valid data.
      for (size_t at = 0; at < size; at += 70000)
        z.WriteBuffer(data.data() + at, static_cast<int64_t>(std::min<size_t>(70000, size - at)));
      // The position counts uncompressed bytes taken in, not bytes written to the destination.
      EXPECT_EQ(z.Position(), static_cast<int64_t>(size));
      z.Finish();
      z.Finish();  // a second Finish adds nothing
      const TBytes compressed = out.Bytes();
      EXPECT_EQ(Decompress(compressed, windowBits), data);
      // Raw deflate carries no header, so 0x78 may lead only when window bits are 15.
      EXPECT_EQ(compressed.size() >= 2 && compressed[0] == 0x78, windowBits == 15);
      EXPECT_THROW(z.WriteBuffer("x", 1), EZCompressionError);
    }
}

TEST(TZCompressionStream, IsWriteOnlyAndForwardOnly)
{
  TBytesStream out;
  TZCompressionStream z(out);
  uint8_t b = 0;
  EXPECT_THROW(z.Read(&b, 1), EZCompressionError);
  EXPECT_THROW(z.Seek(1, TSeekOrigin::soBeginning), EZCompressionError);
  EXPECT_THROW(z.Size(), EZCompressionError);
  // zlib levels end at 9, and 40 lies outside its window bits; both are refused on construction.
  EXPECT_THROW(TZCompressionStream(out, 10), EZCompressionError);
  EXPECT_THROW(TZCompressionStream(out, 6, 40), EZCompressionError);
}

namespace
{

// A destination that takes a few bytes and then fails.
class TFailingStream : public TMemoryStream
{
public:
  int64_t Write(const void* buffer, int64_t count) override
  {
    // All or nothing: a block that would pass four bytes in total is refused whole, with a zero
    // count and no exception.
    if (Size() + count > 4)
      return 0;
    return TMemoryStream::Write(buffer, count);
  }
};

}  // namespace

TEST(TZCompressionStream, DestructorReportsAFailedFinishInsteadOfThrowing)
{
  TFailingStream dest;
  TLogCapture capture;
  {
    // The block ends the stream's life while the log capture is active, so the message from the
    // destructor is caught.
    TZCompressionStream z(dest);
    z.WriteBuffer("some data", 9);  // held inside deflate
  }
  const auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(lines[0].rfind("TZCompressionStream: ", 0), 0u) << lines[0];

  // An explicit Finish raises, and the stream refuses to go on.
  TFailingStream dest2;
  TZCompressionStream z(dest2);
  z.WriteBuffer("some data", 9);
  EXPECT_THROW(z.Finish(), EWriteError);
  EXPECT_THROW(z.WriteBuffer("x", 1), EZCompressionError);
}

TEST(TZDecompressionStream, WindowBits32ReadsZlibAndGzip)
{
  const TBytes data = SampleData(100000);
  EXPECT_EQ(Decompress(Compress(data, 15), 32), data);
  EXPECT_EQ(Decompress(GzipByZlib(data), 32), data);
  EXPECT_THROW(Decompress(GzipByZlib(data), 15), EZDecompressionError);
  // Without a header to expect, 0x78 is read as the start of a stored block, whose length would
  // have to be followed by its complement.
  EXPECT_THROW(Decompress(Compress(data, 15), -15), EZDecompressionError);
}

TEST(TZDecompressionStream, ReadsFromTheSourcesPositionAndKeepsCount)
{
  const TBytes data = BytesOf("hello, hello, hello");
  TBytes framed = BytesOf("HEAD");
  const TBytes compressed = Compress(data, 15);
  framed.insert(framed.end(), compressed.begin(), compressed.end());
  TBytesStream source(framed);
  // Skips the four bytes of HEAD; decompression starts where the source stands, not at its
  // beginning.
  source.SetPosition(4);
  TZDecompressionStream z(source);
  uint8_t first[5] = {};
  z.ReadBuffer(first, 5);
  EXPECT_EQ(std::string(first, first + 5), "hello");
  EXPECT_EQ(z.Position(), 5);
  EXPECT_THROW(z.Seek(0, TSeekOrigin::soBeginning), EZDecompressionError);
  EXPECT_THROW(z.Size(), EZDecompressionError);
  EXPECT_THROW(z.WriteBuffer("x", 1), EZDecompressionError);
  EXPECT_EQ(Drain(z), BytesOf(", hello, hello"));
  // Reading again after the end keeps returning zero.
  EXPECT_EQ(z.Read(first, 5), 0);
}

TEST(TZDecompressionStream, BadDataRaisesAndNeverEndsAsSuccess)
{
  const TBytes compressed = Compress(SampleData(20000), 15);
  const TBytes raw = Compress(SampleData(20000), -15);
  TBytes flipped = compressed;
  flipped[flipped.size() / 2] ^= 0x55;
  TBytes badChecksum = compressed;
  // The trailer is a big-endian Adler-32, so this alters its lowest bit. The data still inflates
  // completely and only the checksum gives it away.
  badChecksum.back() ^= 0x01;
  struct Case
  {
    const char* name;
    TBytes data;
    int windowBits;
  };
  const Case cases[] = {
    {"empty", {}, 15},
    {"header only", TBytes(compressed.begin(), compressed.begin() + 2), 15},
    {"cut in the middle", TBytes(compressed.begin(), compressed.begin() + compressed.size() / 2), 15},
    {"last byte of the checksum missing", TBytes(compressed.begin(), compressed.end() - 1), 15},
    {"raw deflate cut before its end", TBytes(raw.begin(), raw.end() - 1), -15},
    {"corrupt data", flipped, 15},
    {"wrong checksum", badChecksum, 15},
    {"not compressed at all", BytesOf("plain text, not zlib"), 32},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    TBytesStream in(c.data);
    TZDecompressionStream z(in, c.windowBits);
    // A source that runs dry early must raise; returning zero would pass truncated data off as
    // complete.
    EXPECT_THROW(Drain(z), EZDecompressionError);
    uint8_t b = 0;
    EXPECT_THROW(z.Read(&b, 1), EZDecompressionError);  // and stays failed
  }
}

TEST(TZDecompressionStream, OutputPastTheLimitRaises)
{
  constexpr int64_t kLimit = 1 << 20;
  // About 1 KiB (deflate cannot do much better than 1:1032).
  const TBytes bomb = Compress(TBytes(kLimit + 1, 0), 15, 9);
  // 1048577 bytes at 1032 to 1 come to about 1017, plus a few for the framing.
  ASSERT_LT(bomb.size(), 1100u);
  EXPECT_THROW(Decompress(bomb, 15, kLimit), EZDecompressionError);

  // Exactly the limit is fine, read in any block size.
  const TBytes exact = Compress(TBytes(kLimit, 0), 15, 9);
  EXPECT_EQ(Decompress(exact, 15, kLimit).size(), static_cast<size_t>(kLimit));
  TBytesStream in(exact);
  TZDecompressionStream z(in, 15, kLimit);
  // Ten bytes more than the limit are requested, so the read has to stop at the end of the data
  // without raising.
  TBytes all(kLimit + 10);
  EXPECT_EQ(z.Read(all.data(), static_cast<int64_t>(all.size())), kLimit);

  EXPECT_THROW(Decompress(Compress(BytesOf("abc"), 15), 15, 2), EZDecompressionError);
  EXPECT_THROW(TZDecompressionStream(in, 15, -1), EArgumentOutOfRangeException);
}

TEST(Crc32, MatchesTheStandardCheckValues)
{
  EXPECT_EQ(crc32(BytesOf("123456789")), 0xCBF43926u);
  // Zero bytes still change the checksum, so the length of such a run matters.
  EXPECT_EQ(crc32(TBytes(104, 0)), 0xD71F022Fu);
  EXPECT_EQ(crc32(TBytes{}), 0u);
  // A running value continues over the next chunk; an empty chunk keeps it.
  const uint32_t head = crc32(BytesOf("12345"));
  EXPECT_EQ(crc32(BytesOf("6789"), head), 0xCBF43926u);
  EXPECT_EQ(crc32(TBytes{}, head), head);
  // A null pointer is accepted together with a zero length.
  EXPECT_EQ(crc32(nullptr, 0, head), head);
  EXPECT_EQ(crc32("123456789", 9), 0xCBF43926u);
}
