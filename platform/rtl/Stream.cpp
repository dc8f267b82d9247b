/*
 * Gives streams their size, exact-count and copy operations, built on the virtual Read, Write and
 * Seek. A copy moves its data through a buffer with ReadBuffer and WriteBuffer, so a short
 * transfer ends it with an exception. SeekTarget offers Seek implementations a shared range check.
 */
#include "platform/rtl/Stream.h"

#include "platform/rtl/Exceptions.h"

#include <algorithm>
#include <vector>

int64_t TStream::GetSize()
{
  // The position is saved and put back, so asking for the size does not move the stream for its
  // user.
  const int64_t pos = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(pos, TSeekOrigin::soBeginning);
  return size;
}

void TStream::SetSize(int64_t)
{
  throw EStreamError("Stream size cannot be changed");
}

int64_t TStream::SeekTarget(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size)
{
  int64_t base = 0;
  switch (origin)
  {
    case TSeekOrigin::soBeginning: base = 0; break;
    case TSeekOrigin::soCurrent: base = position; break;
    case TSeekOrigin::soEnd: base = size; break;
    default: throw EStreamError("Invalid seek origin");
  }
  int64_t target = 0;
  // Only the lower end is checked: a target beyond size is returned as it is.
  if (__builtin_add_overflow(base, offset, &target) || target < 0)
    throw EStreamError("Invalid stream position");
  return target;
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
  // One Read call must deliver the full count; after a short one the position is not put back.
  if (count < 0 || Read(buffer, count) != count)
    throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, int64_t count)
{
  if (count < 0 || Write(buffer, count) != count)
    throw EWriteError("Stream write error");
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
  if (&source == this)
    return CopyFromItself(count);
  if (count == 0)
  {
    source.SetPosition(0);
    count = source.Size();
  }
  if (count < 0)
    throw EArgumentOutOfRangeException("CopyFrom: negative count");
  constexpr int64_t kChunk = 64 * 1024;
  // 150,000 bytes go as 65,536, 65,536 and 18,928; a smaller copy gets a buffer of just its size.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(count, kChunk)));
  int64_t left = count;
  while (left > 0)
  {
    const int64_t n = std::min(left, kChunk);
    source.ReadBuffer(chunk.data(), n);
    WriteBuffer(chunk.data(), n);
    left -= n;
  }
  return count;
}

int64_t TStream::CopyFromItself(int64_t count)
{
  // The bytes are read whole before any is written, and written where the
  // position stood before the read, as for a copy of this stream held
  // elsewhere: copied a chunk at a time, each write would land where the
  // next read begins.
  const int64_t at = Position();
  if (count == 0)
  {
    SetPosition(0);
    count = Size();
  }
  if (count < 0)
    throw EArgumentOutOfRangeException("CopyFrom: negative count");
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  ReadBuffer(bytes.data(), count);
  // With 10 bytes, the position at 10 and count 0, bytes 0 to 9 are read and written again from
  // 10.
  SetPosition(at);
  WriteBuffer(bytes.data(), count);
  return count;
}
