/*
 * Verifies the binary reader and writer down to the byte. Values go through a writer into a memory
 * stream, are compared with a literal little-endian layout and then read back in the same order.
 * Further tests cover data that runs out, invalid counts and streams handed over by unique_ptr.
 */
#include "platform/rtl/BinaryIO.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/MemoryStream.h"

#include <gtest/gtest.h>

#include <limits>

TEST(TBinaryReader, ReadsLittleEndianWhateverTheMachine)
{
  // Read in big-endian order, these bytes would give 16777216.
  TBytesStream stream(TBytes{0x01, 0x00, 0x00, 0x00});
  TBinaryReader reader(stream);
  EXPECT_EQ(reader.ReadInt32(), 1);
}

// Writes one value of each kind, compares the exact bytes, reads them back.
TEST(TBinaryWriter, WritesExactBytesThatReadBack)
{
  TMemoryStream stream;
  {
    // The writer only borrows this stream, which is still needed after the writer's scope ends.
    TBinaryWriter writer(stream);
    writer.WriteByte(0xAB);
    writer.WriteBoolean(true);
    writer.WriteInt16(-2);
    writer.WriteUInt16(0xBEEF);
    writer.WriteInt32(std::numeric_limits<int32_t>::min());
    writer.WriteUInt32(0x12345678);
    writer.WriteInt64(-1);
    writer.WriteUInt64(0x0102030405060708ull);
    writer.WriteSingle(1.0f);
    writer.WriteDouble(-2.5);
    writer.WriteBytes(TBytes{'h', 'i'});
    writer.WriteBytes("!", 1);
  }
  // Fields follow each other without padding or length prefixes, 45 bytes in all. -2 as 16 bits is
  // 0xFFFE, stored as FE FF.
  const TBytes expected = {
    0xAB,
    0x01,
    0xFE, 0xFF,
    0xEF, 0xBE,
    0x00, 0x00, 0x00, 0x80,
    0x78, 0x56, 0x34, 0x12,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
    0x00, 0x00, 0x80, 0x3F,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0,
    'h', 'i', '!',
  };
  TBytesStream copy;
  // A count of 0 copies the whole source, although writing has left its position at the end.
  copy.CopyFrom(stream, 0);
  ASSERT_EQ(copy.Bytes(), expected);

  copy.SetPosition(0);
  TBinaryReader reader(copy);
  EXPECT_EQ(reader.ReadByte(), 0xAB);
  EXPECT_TRUE(reader.ReadBoolean());
  EXPECT_EQ(reader.ReadInt16(), -2);
  EXPECT_EQ(reader.ReadUInt16(), 0xBEEF);
  EXPECT_EQ(reader.ReadInt32(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(reader.ReadUInt32(), 0x12345678u);
  EXPECT_EQ(reader.ReadInt64(), -1);
  EXPECT_EQ(reader.ReadUInt64(), 0x0102030405060708ull);
  EXPECT_EQ(reader.ReadSingle(), 1.0f);
  EXPECT_EQ(reader.ReadDouble(), -2.5);
  // With no lengths stored, the two WriteBytes calls can be read back as one block.
  EXPECT_EQ(reader.ReadBytes(3), (TBytes{'h', 'i', '!'}));
  EXPECT_EQ(reader.ReadBytes(0), TBytes{});
}

TEST(TBinaryReader, ShortReadsRaiseEReadError)
{
  TBytesStream stream(TBytes{1, 2, 3});
  TBinaryReader reader(stream);
  EXPECT_THROW(reader.ReadInt32(), EReadError);
  // Rewinds so that the next failure does not depend on where the failed read left the position.
  stream.SetPosition(0);
  EXPECT_THROW(reader.ReadBytes(4), EReadError);
  stream.SetPosition(0);
  // A count far beyond the data fails on the data, not on memory.
  EXPECT_THROW(reader.ReadBytes(int64_t(1) << 40), EReadError);
  // A negative count is a bad argument, not a lack of data, so the exception type differs.
  EXPECT_THROW(reader.ReadBytes(-1), EArgumentOutOfRangeException);
  stream.SetPosition(3);
  EXPECT_THROW(reader.ReadByte(), EReadError);
}

TEST(TBinaryReader, OwnsAStreamItIsGiven)
{
  TBinaryReader reader(std::make_unique<TBytesStream>(TBytes{7, 0}));
  EXPECT_EQ(reader.ReadUInt16(), 7);
  EXPECT_EQ(reader.BaseStream().Position(), 2);
  EXPECT_THROW(TBinaryWriter(std::unique_ptr<TStream>()), EArgumentException);
}
