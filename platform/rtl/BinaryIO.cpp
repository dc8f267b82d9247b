/*
 * Turns fixed-size values into bytes and back on a TStream. The integer calls go through ReadLE
 * and WriteLE directly, and floating-point values pass through them as bit patterns of the same
 * width. The bytes carry no type marks, so values must be read in the order and with the widths
 * they were written. FStream does the work in both classes; FOwned is set only when the stream was
 * handed over.
 */
#include "platform/rtl/BinaryIO.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Stream.h"

#include <algorithm>
#include <bit>
#include <type_traits>

TBinaryReader::TBinaryReader(TStream& stream) : FStream(&stream) {}

// FStream is initialised from FOwned, so FOwned must stay declared before it in the class.
TBinaryReader::TBinaryReader(std::unique_ptr<TStream> stream)
  : FOwned(std::move(stream)), FStream(FOwned.get())
{
  if (!FStream)
    throw EArgumentException("TBinaryReader: stream must not be null");
}

// Defined here because deleting through the unique_ptr needs the full TStream type, which the
// header only forward-declares.
TBinaryReader::~TBinaryReader() = default;

template <typename T>
T TBinaryReader::ReadLE()
{
  uint8_t bytes[sizeof(T)];
  FStream->ReadBuffer(bytes, sizeof(T));
  std::make_unsigned_t<T> value = 0;
  // Runs from the last byte down so that the first ends up lowest: bytes 34 12 give 0x12, then
  // 0x1234.
  for (size_t i = sizeof(T); i-- > 0;)
    value = static_cast<decltype(value)>((value << 8) | bytes[i]);
  return static_cast<T>(value);
}

uint8_t TBinaryReader::ReadByte() { return ReadLE<uint8_t>(); }
bool TBinaryReader::ReadBoolean() { return ReadLE<uint8_t>() != 0; }
int16_t TBinaryReader::ReadInt16() { return ReadLE<int16_t>(); }
uint16_t TBinaryReader::ReadUInt16() { return ReadLE<uint16_t>(); }
int32_t TBinaryReader::ReadInt32() { return ReadLE<int32_t>(); }
uint32_t TBinaryReader::ReadUInt32() { return ReadLE<uint32_t>(); }
int64_t TBinaryReader::ReadInt64() { return ReadLE<int64_t>(); }
uint64_t TBinaryReader::ReadUInt64() { return ReadLE<uint64_t>(); }
float TBinaryReader::ReadSingle() { return std::bit_cast<float>(ReadLE<uint32_t>()); }
double TBinaryReader::ReadDouble() { return std::bit_cast<double>(ReadLE<uint64_t>()); }

TBytes TBinaryReader::ReadBytes(int64_t count)
{
  if (count < 0)
    throw EArgumentOutOfRangeException("TBinaryReader.ReadBytes: negative count");
  constexpr int64_t kChunk = 64 * 1024;
  TBytes bytes;
  // A count of 150000 is read as 65536, 65536 and 18928 bytes; a count of 0 returns an empty array
  // without reading.
  while (static_cast<int64_t>(bytes.size()) < count)
  {
    const size_t have = bytes.size();
    const int64_t n = std::min(kChunk, count - static_cast<int64_t>(have));
    bytes.resize(have + static_cast<size_t>(n));
    FStream->ReadBuffer(bytes.data() + have, n);
  }
  return bytes;
}

TBinaryWriter::TBinaryWriter(TStream& stream) : FStream(&stream) {}

TBinaryWriter::TBinaryWriter(std::unique_ptr<TStream> stream)
  : FOwned(std::move(stream)), FStream(FOwned.get())
{
  if (!FStream)
    throw EArgumentException("TBinaryWriter: stream must not be null");
}

TBinaryWriter::~TBinaryWriter() = default;

template <typename T>
void TBinaryWriter::WriteLE(T value)
{
  // Unsigned, so the shifts bring in zeros and the sign survives as plain bits: int16_t -2 becomes
  // 0xFFFE and is written as FE FF.
  auto bits = static_cast<std::make_unsigned_t<T>>(value);
  uint8_t bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i)
  {
    bytes[i] = static_cast<uint8_t>(bits & 0xFF);
    bits = static_cast<decltype(bits)>(bits >> 8);
  }
  FStream->WriteBuffer(bytes, sizeof(T));
}

void TBinaryWriter::WriteByte(uint8_t value) { WriteLE(value); }
void TBinaryWriter::WriteBoolean(bool value) { WriteLE<uint8_t>(value ? 1 : 0); }
void TBinaryWriter::WriteInt16(int16_t value) { WriteLE(value); }
void TBinaryWriter::WriteUInt16(uint16_t value) { WriteLE(value); }
void TBinaryWriter::WriteInt32(int32_t value) { WriteLE(value); }
void TBinaryWriter::WriteUInt32(uint32_t value) { WriteLE(value); }
void TBinaryWriter::WriteInt64(int64_t value) { WriteLE(value); }
void TBinaryWriter::WriteUInt64(uint64_t value) { WriteLE(value); }
void TBinaryWriter::WriteSingle(float value) { WriteLE(std::bit_cast<uint32_t>(value)); }
void TBinaryWriter::WriteDouble(double value) { WriteLE(std::bit_cast<uint64_t>(value)); }
void TBinaryWriter::WriteBytes(const TBytes& bytes) { WriteBytes(bytes.data(), static_cast<int64_t>(bytes.size())); }
// No length is written before the data, so a caller with variable-sized blocks must store the
// count itself for ReadBytes.
void TBinaryWriter::WriteBytes(const void* data, int64_t count) { FStream->WriteBuffer(data, count); }
