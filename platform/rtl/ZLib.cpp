/*
 * Wraps zlib as two one-way streams, one compressing what is written to it into a destination, the
 * other decompressing what is read from it out of a source, and adds CRC-32 helpers. Each stream
 * keeps its zlib state and a 64 KB buffer for the compressed side in a heap object. Compressed
 * output is complete only after Finish, which the destructor calls if the owner has not. Once zlib
 * reports an error, the stream refuses further work.
 */
#include "platform/rtl/ZLib.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"

#include <algorithm>
#include <string>
#include <vector>

#include <zlib.h>

namespace
{

constexpr size_t kChunk = 64 * 1024;
// Largest count handed to zlib at once; its counters are 32-bit.
constexpr int64_t kMaxZCount = 1 << 30;

// Values outside the enumeration raise here, before any stream state exists.
int LevelValue(TZCompressionLevel level)
{
  switch (level)
  {
    case TZCompressionLevel::zcNone: return Z_NO_COMPRESSION;
    case TZCompressionLevel::zcFastest: return Z_BEST_SPEED;
    case TZCompressionLevel::zcDefault: return Z_DEFAULT_COMPRESSION;
    case TZCompressionLevel::zcMax: return Z_BEST_COMPRESSION;
  }
  throw EZCompressionError("Invalid compression level");
}

std::string ZMessage(const z_stream& z, int rc)
{
  // zlib does not set msg for every error; zError then supplies the general text for the code.
  return z.msg ? z.msg : zError(rc);
}

}  // namespace

// --- compression ---------------------------------------------------------

struct TZCompressionStream::TState
{
  // The destination is held by reference and must outlive the stream, whose destructor may still
  // write to it.
  explicit TState(TStream& dest) : Dest(dest), Out(kChunk) {}

  // Hands what deflate produced in Out to the destination.
  void Drain()
  {
    // The unused room tells the amount: with 65000 bytes left of 65536, 536 are written.
    const auto n = static_cast<int64_t>(kChunk - Z.avail_out);
    Dest.WriteBuffer(Out.data(), n);
  }

  void CheckWritable() const
  {
    if (Failed)
      throw EZCompressionError("Compression stream failed earlier");
    if (Finished)
      throw EZCompressionError("Compression stream is finished");
  }

  TStream& Dest;
  // Zeroed, so zlib uses its default allocators. zlib also keeps a pointer back to this structure,
  // so it must stay at one address; the heap object ensures that even if its owning pointer moves.
  z_stream Z{};
  std::vector<Bytef> Out;
  int64_t TotalIn = 0;
  bool Finished = false;
  bool Failed = false;
};

TZCompressionStream::TZCompressionStream(TStream& dest, TZCompressionLevel level, int windowBits)
  : TZCompressionStream(dest, LevelValue(level), windowBits)
{
}

TZCompressionStream::TZCompressionStream(TStream& dest, int level, int windowBits)
  : F(std::make_unique<TState>(dest))
{
  const int rc = deflateInit2(&F->Z, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK)
    throw EZCompressionError("Cannot start compression (level " + std::to_string(level) +
                             ", window bits " + std::to_string(windowBits) + "): " + zError(rc));
}

TZCompressionStream::~TZCompressionStream()
{
  // After a failure the compressed data already has a gap, so no ending is written for it.
  if (!F->Finished && !F->Failed)
  {
    // A destructor must not throw, so a failed finish is only logged.
    try
    {
      Finish();
    }
    catch (const std::exception& e)
    {
      Log.d(std::string("TZCompressionStream: ") + e.what());
    }
    catch (...)
    {
      Log.d("TZCompressionStream: unknown error while finishing");
    }
  }
  deflateEnd(&F->Z);
}

int64_t TZCompressionStream::Read(void*, int64_t)
{
  throw EZCompressionError("Invalid stream operation: a compression stream cannot be read");
}

int64_t TZCompressionStream::Write(const void* buffer, int64_t count)
{
  F->CheckWritable();
  if (count <= 0)
    return 0;
  try
  {
    auto* in = static_cast<const Bytef*>(buffer);
    int64_t left = count;
    while (left > 0)
    {
      const int64_t n = std::min(left, kMaxZCount);
      F->Z.next_in = const_cast<Bytef*>(in);
      F->Z.avail_in = static_cast<uInt>(n);
      // Repeats while deflate fills Out completely, as more output may be pending. Room left over
      // means that all the input was taken, so the next piece may replace it.
      do
      {
        F->Z.next_out = F->Out.data();
        F->Z.avail_out = static_cast<uInt>(kChunk);
        const int rc = deflate(&F->Z, Z_NO_FLUSH);
        // If the last output filled Out exactly, the extra turn may find nothing to do. deflate
        // then answers Z_BUF_ERROR, which is harmless here, and Drain gets zero bytes.
        if (rc != Z_OK && rc != Z_BUF_ERROR)
          throw EZCompressionError("Compression failed: " + ZMessage(F->Z, rc));
        F->Drain();
      } while (F->Z.avail_out == 0);
      in += n;
      left -= n;
    }
  }
  catch (...)
  {
    // Covers errors from the destination too: output that deflate has handed over cannot be
    // produced again, so a retry would corrupt the data.
    F->Failed = true;
    throw;
  }
  F->TotalIn += count;
  return count;
}

void TZCompressionStream::Finish()
{
  // A second call does nothing, but a call after a failure raises.
  if (F->Finished)
    return;
  F->CheckWritable();
  try
  {
    F->Z.next_in = nullptr;
    F->Z.avail_in = 0;
    int rc = Z_OK;
    do
    {
      F->Z.next_out = F->Out.data();
      F->Z.avail_out = static_cast<uInt>(kChunk);
      // Z_OK means that Out filled up before the end, so the loop goes on with an emptied buffer.
      // The last turn is drained as well, since it carries the end of the data.
      rc = deflate(&F->Z, Z_FINISH);
      if (rc != Z_OK && rc != Z_STREAM_END)
        throw EZCompressionError("Compression failed: " + ZMessage(F->Z, rc));
      F->Drain();
    } while (rc != Z_STREAM_END);
  }
  catch (...)
  {
    F->Failed = true;
    throw;
  }
  F->Finished = true;
}

int64_t TZCompressionStream::Seek(int64_t offset, TSeekOrigin origin)
{
  // Only questions about the position are answered, counted in uncompressed bytes. After 100 bytes
  // written, seeking to 100 from the beginning returns 100; seeking to 0 raises.
  if ((origin == TSeekOrigin::soCurrent && offset == 0) ||
      (origin == TSeekOrigin::soBeginning && offset == F->TotalIn))
    return F->TotalIn;
  throw EZCompressionError("Invalid stream operation: a compression stream cannot seek");
}

// --- decompression -------------------------------------------------------

struct TZDecompressionStream::TState
{
  TState(TStream& source, int64_t maxOutput) : Source(source), In(kChunk), MaxOutput(maxOutput) {}

  [[noreturn]] void Fail(std::string message)
  {
    // Kept so that every later Read raises the same message instead of resuming in broken data.
    Failure = std::move(message);
    throw EZDecompressionError(Failure);
  }

  TStream& Source;
  z_stream Z{};
  std::vector<Bytef> In;
  int64_t MaxOutput;
  // Counts over all Read calls, so the limit applies to the whole stream and not to one call.
  int64_t Produced = 0;
  bool Ended = false;
  std::string Failure;
};

TZDecompressionStream::TZDecompressionStream(TStream& source, int windowBits, int64_t maxOutput)
  : F(std::make_unique<TState>(source, maxOutput))
{
  if (maxOutput < 0)
    throw EArgumentOutOfRangeException("TZDecompressionStream: negative output limit");
  const int rc = inflateInit2(&F->Z, windowBits);
  if (rc != Z_OK)
    throw EZDecompressionError("Cannot start decompression (window bits " + std::to_string(windowBits) +
                               "): " + zError(rc));
}

TZDecompressionStream::~TZDecompressionStream()
{
  inflateEnd(&F->Z);
}

// Fills the buffer as far as it can, taking new input whenever the last block is used up. A result
// shorter than count means that the compressed stream has ended; later calls return 0.
int64_t TZDecompressionStream::Read(void* buffer, int64_t count)
{
  if (!F->Failure.empty())
    throw EZDecompressionError(F->Failure);
  if (count <= 0 || F->Ended)
    return 0;
  auto* out = static_cast<Bytef*>(buffer);
  int64_t produced = 0;
  while (produced < count && !F->Ended)
  {
    if (F->Z.avail_in == 0)
    {
      // Reads up to 64 KB ahead, so the source's position can end up past the compressed data.
      const int64_t n = F->Source.Read(F->In.data(), static_cast<int64_t>(F->In.size()));
      if (n <= 0)
        F->Fail("Compressed data ends unexpectedly");
      F->Z.next_in = F->In.data();
      F->Z.avail_in = static_cast<uInt>(n);
    }
    // Room for one byte past the limit (still inside the caller's buffer),
    // so that data going beyond it is seen.
    int64_t want = count - produced;
    const int64_t room = F->MaxOutput - F->Produced;
    // With a limit of 100, 90 bytes produced and 50 wanted, room is 10 and want becomes 11. An
    // eleventh byte brings the total to 101 and raises below; data ending at exactly 100 passes.
    if (room < want)
      want = room + 1;
    want = std::min(want, kMaxZCount);
    F->Z.next_out = out + produced;
    F->Z.avail_out = static_cast<uInt>(want);
    const int rc = inflate(&F->Z, Z_NO_FLUSH);
    const int64_t got = want - static_cast<int64_t>(F->Z.avail_out);
    produced += got;
    F->Produced += got;
    // Tested before rc, so data over the limit fails even when the same call reaches its end.
    if (F->Produced > F->MaxOutput)
      F->Fail("Decompressed data exceeds the limit of " + std::to_string(F->MaxOutput) + " bytes");
    if (rc == Z_STREAM_END)
      F->Ended = true;
    else if (rc == Z_NEED_DICT)
      F->Fail("Invalid compressed data: a preset dictionary is required");
    else if (rc != Z_OK)
      F->Fail("Invalid compressed data: " + ZMessage(F->Z, rc));
  }
  return produced;
}

int64_t TZDecompressionStream::Write(const void*, int64_t)
{
  throw EZDecompressionError("Invalid stream operation: a decompression stream cannot be written");
}

int64_t TZDecompressionStream::Seek(int64_t offset, TSeekOrigin origin)
{
  // As for compression, only the current position can be asked for, here in decompressed bytes.
  if ((origin == TSeekOrigin::soCurrent && offset == 0) ||
      (origin == TSeekOrigin::soBeginning && offset == F->Produced))
    return F->Produced;
  throw EZDecompressionError("Invalid stream operation: a decompression stream cannot seek");
}

// --- CRC-32 --------------------------------------------------------------

uint32_t crc32(const void* data, size_t size, uint32_t crc)
{
  // zlib answers a null buffer with the initial value, which would drop a
  // running crc; an empty buffer changes nothing.
  if (size == 0)
    return crc;
  // crc32_z takes a size_t length, so large blocks need no splitting. Passing the result for "a"
  // as crc with "b" gives the checksum of "ab".
  return static_cast<uint32_t>(crc32_z(crc, static_cast<const Bytef*>(data), size));
}

uint32_t crc32(const TBytes& data, uint32_t crc)
{
  return crc32(data.data(), data.size(), crc);
}
