// Deflate and inflate as streams, and CRC-32.
#pragma once

#include "platform/rtl/Bytes.h"
#include "platform/rtl/Stream.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

enum class TZCompressionLevel { zcNone, zcFastest, zcDefault, zcMax };

// Compresses what is written to it into dest, at dest's position. Window
// bits 15 write the zlib format, -15 raw deflate. Finish writes the end of
// the data; the destructor finishes an unfinished stream too, but can only
// report a failure on stderr, so writers that must know call Finish.
class TZCompressionStream : public TStream
{
public:
  explicit TZCompressionStream(TStream& dest, TZCompressionLevel level = TZCompressionLevel::zcDefault,
                               int windowBits = 15);
  // level 0 (stored) to 9 (smallest), or -1 for the default.
  TZCompressionStream(TStream& dest, int level, int windowBits = 15);
  ~TZCompressionStream() override;

  // Raises EZCompressionError: the stream is write-only.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // Only the position (the bytes written so far) can be asked for; any move
  // raises EZCompressionError.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

  // Flushes the rest of the compressed data and the trailer into dest. Later
  // writes raise EZCompressionError; a second Finish does nothing.
  void Finish();

private:
  struct TState;
  std::unique_ptr<TState> F;
};

// Inflates the compressed data that starts at source's current position.
// Window bits 15 read the zlib format, 32 the zlib or the gzip format (told
// by the header), -15 raw deflate. Reads return 0 once the compressed data
// has ended. Corrupt or truncated data, or output past maxOutput bytes,
// raise EZDecompressionError, from then on at every read.
class TZDecompressionStream : public TStream
{
public:
  static constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

  explicit TZDecompressionStream(TStream& source, int windowBits = 15, int64_t maxOutput = kNoLimit);
  ~TZDecompressionStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  // Raises EZDecompressionError: the stream is read-only.
  int64_t Write(const void* buffer, int64_t count) override;
  // Only the position (the bytes inflated so far) can be asked for; any move
  // raises EZDecompressionError, and so does asking for the size.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;

private:
  struct TState;
  std::unique_ptr<TState> F;
};

// CRC-32 as zlib computes it; pass the previous result as crc to continue
// over more data.
uint32_t crc32(const void* data, size_t size, uint32_t crc = 0);
uint32_t crc32(const TBytes& data, uint32_t crc = 0);
