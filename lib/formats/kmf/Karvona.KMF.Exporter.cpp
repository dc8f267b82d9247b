#include "lib/formats/kmf/Karvona.KMF.Exporter.h"

#include "platform/rtl/Encoding.h"
#include "platform/rtl/Exceptions.h"

#include <cstring>

TLargeStringBuilder::TLargeStringBuilder(TEncoding* encoding) : FEncoding(encoding)
{
  if (!encoding)
    throw EArgumentException("TLargeStringBuilder needs an encoding");
}

void TLargeStringBuilder::Put(const void* data, int64_t count)
{
  const int64_t needed = FPosition + count;
  if (FCapacity < needed)
  {
    // Grow by the whole needed size rounded up to blocks, not just by the
    // missing part: the buffer at least doubles, so appends stay cheap.
    const int64_t capacity = FCapacity + (needed + kBlockSize - 1) / kBlockSize * kBlockSize;
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity));
    if (FPosition > 0)
      std::memcpy(buffer.get(), FBuffer.get(), static_cast<size_t>(FPosition));
    FBuffer = std::move(buffer);
    FCapacity = capacity;
  }
  if (count > 0)
    std::memcpy(FBuffer.get() + FPosition, data, static_cast<size_t>(count));
  FPosition = needed;
}

void TLargeStringBuilder::Append(std::string_view text)
{
  // The engine's strings are UTF-8 already.
  if (FEncoding == TEncoding::UTF8())
  {
    Put(text.data(), static_cast<int64_t>(text.size()));
    return;
  }
  const TBytes bytes = FEncoding->GetBytes(text);
  Put(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TLargeStringBuilder::Clear()
{
  FBuffer.reset();
  FPosition = 0;
  FCapacity = 0;
}

std::string TLargeStringBuilder::ToString() const
{
  if (FEncoding == TEncoding::UTF8())
    return std::string(reinterpret_cast<const char*>(FBuffer.get()), static_cast<size_t>(FPosition));
  return FEncoding->GetString(FBuffer.get(), static_cast<size_t>(FPosition));
}
