/*
 * Checks the ways the imaging code reaches its bytes: FileIO, MemoryIO and StreamIO offer the same
 * open, read, write and seek style of calls on different handles, and TBufferedStream puts a
 * buffer in front of a stream. The tests watch the edges, where transfers come up short, seeks
 * leave the data or buffered bytes have to reach the stream.
 */
#include "lib/imaging/Karvona.Imaging.IO.h"

#include "platform/rtl/FileStream.h"
#include "platform/rtl/MemoryStream.h"

#include "tests/support/ExceptionMessage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>
#include <vector>

namespace
{
std::vector<uint8_t> FileBytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> Sequence(size_t count)
{
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i)
    bytes[i] = uint8_t(i * 13 + 1);
  return bytes;
}
} // namespace

TEST(ImagingIO, FileWritesSpanningWindowsReachTheFile)
{
  const TTempFolder folder;
  const std::string path = folder / "20000.bin";
  const std::vector<uint8_t> data = Sequence(20000);
  TImagingHandle handle = FileIO.OpenWrite(&path);
  EXPECT_EQ(FileIO.Write(handle, data.data(), 20000), 20000);
  EXPECT_EQ(FileIO.Tell(handle), 20000);
  FileIO.Close(handle);
  // Compared only after Close, through a separate reader, so the bytes have to be in the file
  // itself.
  EXPECT_EQ(FileBytes(path), data);

  handle = FileIO.OpenRead(&path);
  std::vector<uint8_t> back(20000);
  EXPECT_EQ(FileIO.Read(handle, back.data(), 16384), 16384);
  // Only 3616 of the 10000 bytes asked for are left, and the count returned says so.
  EXPECT_EQ(FileIO.Read(handle, back.data() + 16384, 10000), 20000 - 16384);
  EXPECT_TRUE(FileIO.Eof(handle));
  // A read at the end returns 0 and must leave back alone, since it is compared with data below.
  EXPECT_EQ(FileIO.Read(handle, back.data(), 10), 0);
  FileIO.Close(handle);
  EXPECT_EQ(back, data);
}

TEST(ImagingIO, PartialWritesKeepTheBytesAround)
{
  const TTempFolder folder;
  const std::string path = folder / "100.bin";
  const std::vector<uint8_t> original = Sequence(100);
  {
    TFileStream file(path, fmCreate);
    file.Write(original.data(), 100);
  }
  TFileStream file(path, fmOpenReadWrite);
  {
    TBufferedStream buffered(file);
    buffered.Seek(5, 0);
    const std::vector<uint8_t> patch(10, 0xEE);
    EXPECT_EQ(buffered.Write(patch.data(), 10), 10);
  }
  file.SetPosition(0);
  std::vector<uint8_t> bytes(100);
  file.Read(bytes.data(), 100);
  std::vector<uint8_t> expected = original;
  std::fill(expected.begin() + 5, expected.begin() + 15, 0xEE);
  EXPECT_EQ(bytes, expected);
}

TEST(ImagingIO, BufferedSeeksAreChecked)
{
  TMemoryStream stream;
  TBufferedStream buffered(stream);
  EXPECT_EQ(MessageOf([&] { buffered.Seek(0, 3); }), "TBufferedStream.Seek: invalid origin");
  EXPECT_THROW(buffered.Seek(-1, 0), Exception);
  // A write past the end leaves zeros in the gap, never stale bytes.
  buffered.Seek(4, 0);
  // The stream is empty and the position is 4, so the two letters land at 4 and 5 and the size
  // becomes 6.
  buffered.Write("ab", 2);
  buffered.Commit();
  ASSERT_EQ(stream.Size(), 6);
  const uint8_t* bytes = static_cast<const uint8_t*>(stream.Memory());
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 6), (std::vector<uint8_t>{0, 0, 0, 0, 'a', 'b'}));
}

TEST(ImagingIO, BufferedReaderLeavesTheStreamWhereItStopped)
{
  const std::vector<uint8_t> data = Sequence(40000);
  TMemoryStream stream;
  stream.Write(data.data(), int64_t(data.size()));
  {
    TBufferedStream buffered(stream);
    std::vector<uint8_t> part(16384);
    EXPECT_EQ(buffered.Read(part.data(), 16384), 16384);
    EXPECT_EQ(buffered.Read(part.data(), 3), 3);
    EXPECT_EQ(part[0], data[16384]);
  }
  // The buffered reader began at the start although the write had left the stream at its end. It
  // stops at 16384 + 3, whatever it had read ahead.
  EXPECT_EQ(stream.Position(), 16387);
}

TEST(ImagingIO, MemoryTransfersStopAtTheEnds)
{
  std::vector<uint8_t> block = Sequence(100);
  // The handle starts at position 95 of 100, which leaves 5 bytes to read.
  TMemoryIOHandle memory{block.data(), 95, 100};
  uint8_t out[10] = {};
  EXPECT_EQ(MemoryIO.Read(&memory, out, 10), 5);
  EXPECT_EQ(memory.Position, 100);
  EXPECT_TRUE(MemoryIO.Eof(&memory));
  EXPECT_EQ(out[4], block[99]);
  // Seeking 200 back from 100 is accepted and not clamped. Reads and writes at the negative
  // position then transfer nothing.
  EXPECT_EQ(MemoryIO.Seek(&memory, -200, 1), -100);
  EXPECT_EQ(MemoryIO.Read(&memory, out, 10), 0);
  EXPECT_EQ(MemoryIO.Write(&memory, out, 10), 0);
  EXPECT_EQ(MemoryIO.Seek(&memory, -10, 2), 90);
  // From 90 only 10 bytes fit; a write never extends the block.
  EXPECT_EQ(MemoryIO.Write(&memory, out, 20), 10);
}

TEST(ImagingIO, StreamSetForwardsToTheStream)
{
  TMemoryStream stream;
  EXPECT_EQ(StreamIO.Write(&stream, "abcdef", 6), 6);
  EXPECT_EQ(StreamIO.Seek(&stream, -2, 2), 4);
  char out[4] = {};
  EXPECT_EQ(StreamIO.Read(&stream, out, 4), 2);
  EXPECT_TRUE(StreamIO.Eof(&stream));
}
