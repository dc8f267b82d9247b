/*
 * Keeps a stream's content in one byte vector, FData, with FPosition as the place of the next read
 * or write. Seeking moves only the position, which may then lie past the end: Read gives 0 there,
 * and Write fills the gap when it grows the vector. Loading and saving use the general stream
 * calls, and the file versions wrap a TFileStream around them.
 */
#include "platform/rtl/MemoryStream.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FileStream.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>

namespace
{
void ResizeBytes(TBytes& bytes, int64_t newSize)
{
  // Checked before the cast below, which would turn -1 into an enormous size_t.
  if (newSize < 0)
    throw EStreamError("Invalid stream size");
  try
  {
    bytes.resize(static_cast<size_t>(newSize));
  }
  catch (const std::bad_alloc&)
  {
    throw EStreamError("Out of memory while expanding memory stream");
  }
  catch (const std::length_error&)
  {
    throw EStreamError("Out of memory while expanding memory stream");
  }
}
} // namespace

void TMemoryStream::Resize(int64_t newSize)
{
  ResizeBytes(FData, newSize);
}

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
  const int64_t size = static_cast<int64_t>(FData.size());
  if (count <= 0 || FPosition >= size)
    return 0;
  // A read near the end is cut short: with 10 bytes, position 8 and count 5, n is 2.
  const int64_t n = std::min(count, size - FPosition);
  std::memcpy(buffer, FData.data() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
  if (count <= 0)
    return 0;
  int64_t end = 0;
  // Tested before anything changes, so an end beyond int64_t raises with content and position
  // intact.
  if (__builtin_add_overflow(FPosition, count, &end))
    throw EWriteError("Stream write error");
  const auto* source = static_cast<const uint8_t*>(buffer);
  if (end > static_cast<int64_t>(FData.size()))
  {
    // The bytes may come from this stream's own memory, which growing moves.
    const uint8_t* data = FData.data();
    // std::less orders pointers into unrelated blocks too, where the built-in < promises nothing.
    // The offset outlives the move and finds source again in the new block.
    const bool own = std::less_equal<>()(data, source) && std::less<>()(source, data + FData.size());
    const size_t offset = own ? static_cast<size_t>(source - data) : 0;
    Resize(end);
    if (own)
      source = FData.data() + offset;
  }
  // memmove: own bytes may overlap the target.
  std::memmove(FData.data() + FPosition, source, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
  FPosition = SeekTarget(offset, origin, FPosition, static_cast<int64_t>(FData.size()));
  return FPosition;
}

int64_t TMemoryStream::GetSize()
{
  return static_cast<int64_t>(FData.size());
}

void TMemoryStream::SetSize(int64_t newSize)
{
  Resize(newSize);
  FPosition = std::min(FPosition, newSize);
}

void TMemoryStream::Clear()
{
  FData.clear();
  // clear alone keeps the capacity; this asks for the memory back.
  FData.shrink_to_fit();
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source)
{
  // Read whole before the content changes: source may be this stream. A
  // failed load leaves the old content.
  source.SetPosition(0);
  const int64_t size = source.Size();
  TBytes data;
  ResizeBytes(data, size);
  source.ReadBuffer(data.data(), size);
  FData.swap(data);
  FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName)
{
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& dest) const
{
  dest.WriteBuffer(FData.data(), static_cast<int64_t>(FData.size()));
}

void TMemoryStream::SaveToFile(const std::string& fileName) const
{
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}
