// Little-endian binary reading and writing over a stream, whatever the
// machine's byte order.
#pragma once

#include "platform/rtl/Bytes.h"

#include <cstdint>
#include <memory>

class TStream;

class TBinaryReader
{
public:
  // Reads from the stream's current position; the stream stays the caller's.
  explicit TBinaryReader(TStream& stream);
  // Reads from a stream the reader frees.
  explicit TBinaryReader(std::unique_ptr<TStream> stream);
  ~TBinaryReader();
  TBinaryReader(const TBinaryReader&) = delete;
  TBinaryReader& operator=(const TBinaryReader&) = delete;

  TStream& BaseStream() { return *FStream; }

  // Each read takes exactly its bytes or raises EReadError.
  uint8_t ReadByte();
  bool ReadBoolean();  // any non-zero byte is true
  int16_t ReadInt16();
  uint16_t ReadUInt16();
  int32_t ReadInt32();
  uint32_t ReadUInt32();
  int64_t ReadInt64();
  uint64_t ReadUInt64();
  float ReadSingle();
  double ReadDouble();
  // A negative count raises EArgumentOutOfRangeException. Memory grows with
  // the bytes actually read, so a bogus count from a short stream fails
  // without a huge allocation.
  TBytes ReadBytes(int64_t count);

private:
  template <typename T>
  T ReadLE();

  std::unique_ptr<TStream> FOwned;
  TStream* FStream;
};

class TBinaryWriter
{
public:
  explicit TBinaryWriter(TStream& stream);
  explicit TBinaryWriter(std::unique_ptr<TStream> stream);
  ~TBinaryWriter();
  TBinaryWriter(const TBinaryWriter&) = delete;
  TBinaryWriter& operator=(const TBinaryWriter&) = delete;

  TStream& BaseStream() { return *FStream; }

  // Each write puts all its bytes at the stream's position or raises
  // EWriteError.
  void WriteByte(uint8_t value);
  void WriteBoolean(bool value);  // 1 or 0
  void WriteInt16(int16_t value);
  void WriteUInt16(uint16_t value);
  void WriteInt32(int32_t value);
  void WriteUInt32(uint32_t value);
  void WriteInt64(int64_t value);
  void WriteUInt64(uint64_t value);
  void WriteSingle(float value);
  void WriteDouble(double value);
  void WriteBytes(const TBytes& bytes);
  void WriteBytes(const void* data, int64_t count);

private:
  template <typename T>
  void WriteLE(T value);

  std::unique_ptr<TStream> FOwned;
  TStream* FStream;
};
