// Streams over a growable block of memory.
#pragma once

#include "platform/rtl/Bytes.h"
#include "platform/rtl/Stream.h"

#include <string>

class TMemoryStream : public TStream
{
public:
  int64_t Read(void* buffer, int64_t count) override;
  // Writing past the end grows the stream; a gap left by seeking past the
  // end reads as zeros.
  int64_t Write(const void* buffer, int64_t count) override;
  // Any position from 0 on may be set, also past the end.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  // Growing fills with zeros; shrinking moves a position past the new end
  // to the end.
  void SetSize(int64_t newSize) override;

  void* Memory() { return FData.data(); }
  const void* Memory() const { return FData.data(); }
  // Empties the stream and rewinds it.
  void Clear();

  // Replaces the content by the whole of source (read from its position 0)
  // or of the file, and rewinds.
  void LoadFromStream(TStream& source);
  void LoadFromFile(const std::string& fileName);
  // Writes the whole content at dest's position, whatever this stream's
  // position is; the file is created or replaced.
  void SaveToStream(TStream& dest) const;
  void SaveToFile(const std::string& fileName) const;

protected:
  void Resize(int64_t newSize);

  TBytes FData;
  int64_t FPosition = 0;
};

// A memory stream whose content is a TBytes.
class TBytesStream : public TMemoryStream
{
public:
  TBytesStream() = default;
  // Takes the bytes as content, positioned at 0.
  explicit TBytesStream(TBytes bytes) { FData = std::move(bytes); }

  // Exactly the stream's content, Size bytes long.
  const TBytes& Bytes() const { return FData; }
};
