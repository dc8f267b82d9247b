#include "platform/rtl/Stream.h"

#include "platform/rtl/Exceptions.h"

#include <algorithm>
#include <vector>

int64_t TStream::GetSize()
{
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
  if (__builtin_add_overflow(base, offset, &target) || target < 0)
    throw EStreamError("Invalid stream position");
  return target;
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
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
  if (count == 0)
  {
    source.SetPosition(0);
    count = source.Size();
  }
  if (count < 0)
    throw EArgumentOutOfRangeException("CopyFrom: negative count");
  constexpr int64_t kChunk = 64 * 1024;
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
