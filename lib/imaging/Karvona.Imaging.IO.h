// The I/O sets the image file formats read and write through: one over
// files (a buffered window over a file stream), one over a TStream and one
// over a block of memory. Positions and sizes are 32-bit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class TStream;

using TImagingHandle = void*;

struct TImageIOFunctions
{
  // Sources and targets: a const std::string* file name (FileIO), a TStream*
  // (StreamIO) or a TMemoryIOHandle* (MemoryIO).
  TImagingHandle (*OpenRead)(const void* source) = nullptr;
  TImagingHandle (*OpenWrite)(const void* target) = nullptr;
  void (*Close)(TImagingHandle handle) = nullptr;
  bool (*Eof)(TImagingHandle handle) = nullptr;
  // Origins: 0 beginning, 1 current, 2 end.
  int32_t (*Seek)(TImagingHandle handle, int32_t offset, int32_t origin) = nullptr;
  int32_t (*Tell)(TImagingHandle handle) = nullptr;
  int32_t (*Read)(TImagingHandle handle, void* buffer, int32_t count) = nullptr;
  int32_t (*Write)(TImagingHandle handle, const void* buffer, int32_t count) = nullptr;
};

// The block behind a memory handle; the caller owns it.
struct TMemoryIOHandle
{
  void* Data = nullptr;
  int32_t Position = 0;
  int32_t Size = 0;
};

extern const TImageIOFunctions FileIO;
extern const TImageIOFunctions StreamIO;
extern const TImageIOFunctions MemoryIO;

// The current set, replaced by every load and save (under the imaging lock).
void SelectFileIO();
void SelectStreamIO();
void SelectMemoryIO();
TImageIOFunctions CurrentIO();

// A 16 KiB window over a stream, aligned to its size, so that decoders may
// read in small pieces. Writes past the end fill any gap with zeros.
class TBufferedStream
{
public:
  static constexpr int32_t BufferSize = 16384;

  explicit TBufferedStream(TStream& stream);
  // Commits the window and leaves the stream at the buffered position.
  ~TBufferedStream();
  TBufferedStream(const TBufferedStream&) = delete;
  TBufferedStream& operator=(const TBufferedStream&) = delete;

  int32_t Read(void* buffer, int32_t count);
  int32_t Write(const void* buffer, int32_t count);
  int32_t Seek(int32_t offset, int32_t origin);
  void Commit();
  int32_t Position() const { return FBufStart + FBufPos; }
  int32_t Size() const { return FSize; }

private:
  void FillWindow();
  void FlushWindow();
  void ReleaseWindow();

  std::unique_ptr<uint8_t[]> FBuffer;
  int32_t FBufStart = 0;
  int32_t FBufPos = 0;
  int32_t FBytesInBuf = 0;
  int32_t FSize = 0;
  bool FDirty = false;
  TStream& FStream;
};
