/*
 * Backs three interchangeable tables of I/O functions, over files, streams and memory blocks, and
 * keeps the one currently selected. A file handle pairs a file stream with a buffered window that
 * calls go through; a stream or memory handle is the caller's own pointer, used unbuffered. The
 * window holds one aligned 16 KiB piece of the stream, which is written back, if changed, before
 * another piece takes its place. A file handle has to be closed through its set for a failed last
 * write to be reported.
 */
#include "lib/imaging/Karvona.Imaging.IO.h"

#include "lib/imaging/Karvona.Imaging.h"

#include "platform/rtl/FileStream.h"
#include "platform/rtl/Stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
constexpr int64_t MaxImagingStreamSize = std::numeric_limits<int32_t>::max();

// Fits 64-bit positions into the 32-bit interface: a stream position of 3,000,000,000 is reported
// as 2,147,483,647 instead of wrapping to a negative number.
int32_t ToInt32(int64_t value)
{
  return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), MaxImagingStreamSize));
}
} // namespace

// ---------------------------------------------------------------------------
// TBufferedStream

TBufferedStream::TBufferedStream(TStream& stream)
    : FBuffer(std::make_unique<uint8_t[]>(BufferSize)), FStream(stream)
{
  // The stream's own position is not taken over: buffering starts at offset 0 whatever it was.
  const int64_t size = stream.Size();
  if (size > MaxImagingStreamSize)
    throw Exception("TBufferedStream: streams of 2 GiB and more are not supported");
  FSize = int32_t(size);
}

TBufferedStream::~TBufferedStream()
{
  try
  {
    Commit();
    FStream.SetPosition(Position());
  }
  catch (...)
  {
    // A destructor must not throw; a failed final write surfaced already
    // through Close when the caller committed first.
  }
}

// Loads the window at FBufStart. Reading nothing counts as a failure, so callers make sure that
// FBufStart lies before FSize.
void TBufferedStream::FillWindow()
{
  if (FStream.Seek(FBufStart, TSeekOrigin::soBeginning) == -1)
    throw Exception("TBufferedStream.ReadBuffer: seek failed");
  const int64_t read = FStream.Read(FBuffer.get(), BufferSize);
  if (read <= 0)
    throw Exception("TBufferedStream.ReadBuffer: read failed");
  FBytesInBuf = int32_t(read);
}

// Writes the valid part of the window back to where it belongs. FDirty is left as it is; clearing
// it is up to the caller.
void TBufferedStream::FlushWindow()
{
  if (FStream.Seek(FBufStart, TSeekOrigin::soBeginning) == -1)
    throw Exception("TBufferedStream.WriteBuffer: seek failed");
  if (FStream.Write(FBuffer.get(), FBytesInBuf) < FBytesInBuf)
    throw Exception("TBufferedStream.WriteBuffer: write failed");
}

// Moves on to the next window without saving, so a dirty one has to be flushed first. FBytesInBuf
// at 0 marks the new window as not loaded yet.
void TBufferedStream::ReleaseWindow()
{
  FBufStart += BufferSize;
  FBufPos = 0;
  FBytesInBuf = 0;
}

void TBufferedStream::Commit()
{
  if (FDirty)
  {
    FlushWindow();
    FDirty = false;
  }
}

int32_t TBufferedStream::Read(void* buffer, int32_t count)
{
  // Clipped to what is left before FSize; after a seek past the end this is negative and nothing
  // is read.
  count = int32_t(std::min<int64_t>(count, int64_t(FSize) - Position()));
  if (count <= 0)
    return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  if (FBytesInBuf == 0)
    FillWindow();
  int32_t chunk = std::max(0, std::min(count, FBytesInBuf - FBufPos));
  std::memcpy(out, FBuffer.get() + FBufPos, size_t(chunk));
  int32_t done = chunk;
  int32_t lastEnd = FBufPos + chunk;
  while (done < count)
  {
    // The window may hold unsaved writes, and FillWindow overwrites it. Reading 10 bytes at 16380
    // takes 4 from the first window, then 6 from the one at 16384, leaving FBufPos at 6.
    Commit();
    FBufStart += BufferSize;
    FBufPos = 0;
    FillWindow();
    chunk = std::min(count - done, FBytesInBuf);
    std::memcpy(out + done, FBuffer.get(), size_t(chunk));
    done += chunk;
    lastEnd = chunk;
  }
  FBufPos = lastEnd;
  if (FBufPos == BufferSize)
  {
    Commit();
    ReleaseWindow();
  }
  return count;
}

int32_t TBufferedStream::Write(const void* buffer, int32_t count)
{
  if (count <= 0)
    return 0;
  if (int64_t(Position()) + count > MaxImagingStreamSize)
    throw Exception("TBufferedStream.WriteBuffer: write failed");
  const auto* in = static_cast<const uint8_t*>(buffer);
  // A flush writes from the window's start, so bytes the stream already has there must be loaded
  // first, or leftovers in the buffer would replace them.
  if (FBytesInBuf == 0 && FBufStart < FSize)
    FillWindow();
  // Bytes between the valid part of the window and the write position are
  // a gap past the end: they become zeros, never stale buffer contents.
  auto zeroGap = [&] {
    if (FBufPos > FBytesInBuf)
      std::memset(FBuffer.get() + FBytesInBuf, 0, size_t(FBufPos - FBytesInBuf));
  };
  zeroGap();
  int32_t chunk = std::min(count, BufferSize - FBufPos);
  std::memcpy(FBuffer.get() + FBufPos, in, size_t(chunk));
  FDirty = true;
  int32_t done = chunk;
  while (done < count)
  {
    // The chunk just copied reached the window's end, so the whole window is valid. FDirty stays
    // true because the next chunk changes the next window.
    FBytesInBuf = BufferSize;
    FlushWindow();
    ReleaseWindow();
    // Keeps the stream's old bytes behind a last chunk that ends inside the window.
    if (FBufStart < FSize)
      FillWindow();
    chunk = std::min(count - done, BufferSize);
    std::memcpy(FBuffer.get(), in + done, size_t(chunk));
    done += chunk;
  }
  // ReleaseWindow set FBufPos to 0 if the loop ran, so this lands right after the last chunk:
  // 20,000 bytes written at 0 end with FBufStart 16384 and FBufPos 3616.
  FBufPos += chunk;
  FBytesInBuf = std::max(FBytesInBuf, FBufPos);
  FSize = std::max(FSize, FBufStart + FBytesInBuf);
  if (FBufPos == BufferSize)
  {
    FlushWindow();
    FDirty = false;
    ReleaseWindow();
  }
  return count;
}

int32_t TBufferedStream::Seek(int32_t offset, int32_t origin)
{
  int64_t target;
  switch (origin)
  {
  case 0: target = offset; break;
  case 1: target = int64_t(Position()) + offset; break;
  case 2: target = int64_t(FSize) + offset; break;
  default: throw Exception("TBufferedStream.Seek: invalid origin");
  }
  if (target < 0 || target > MaxImagingStreamSize)
    throw Exception("TBufferedStream.Seek: invalid position");
  // BufferSize is a power of two, so the mask rounds down to a window start: 40,000 gives 32,768,
  // and FBufPos becomes 7,232.
  const int32_t start = int32_t(target) & ~(BufferSize - 1);
  if (start != FBufStart)
  {
    Commit();
    FBufStart = start;
    FBytesInBuf = 0;
  }
  // May lie past FBytesInBuf or even FSize; the size grows only when something is written there.
  FBufPos = int32_t(target) - FBufStart;
  return int32_t(target);
}

// ---------------------------------------------------------------------------
// The three sets

namespace
{
// A buffered window over a file stream it owns.
struct TFileHandle
{
  // Declared before Buffered and so destroyed after it: the window's destructor still writes to
  // the file.
  std::unique_ptr<TFileStream> File;
  std::unique_ptr<TBufferedStream> Buffered;
};

TImagingHandle FileOpen(const void* source, uint16_t mode)
{
  // The unique_ptr frees a half-built handle if opening throws; on success the handle owns both
  // objects until Close.
  auto handle = std::make_unique<TFileHandle>();
  handle->File = std::make_unique<TFileStream>(*static_cast<const std::string*>(source), mode);
  handle->Buffered = std::make_unique<TBufferedStream>(*handle->File);
  return handle.release();
}

TBufferedStream& Buffered(TImagingHandle handle)
{
  return *static_cast<TFileHandle*>(handle)->Buffered;
}

TStream& StreamOf(TImagingHandle handle)
{
  return *static_cast<TStream*>(handle);
}

TMemoryIOHandle& MemoryOf(TImagingHandle handle)
{
  return *static_cast<TMemoryIOHandle*>(handle);
}

// Bytes a memory handle can move at its position: none while the position
// is negative or at or past the end.
int32_t MemoryAvailable(const TMemoryIOHandle& m, int32_t count)
{
  if (m.Position < 0 || m.Position >= m.Size || count <= 0)
    return 0;
  return std::min(count, m.Size - m.Position);
}

TImageIOFunctions& Current()
{
  // Copied from FileIO on the first call, so files are the set until a Select function replaces
  // it.
  static TImageIOFunctions current = FileIO;
  return current;
}
} // namespace

const TImageIOFunctions FileIO = {
    [](const void* source) { return FileOpen(source, fmOpenRead | fmShareDenyWrite); },
    [](const void* target) { return FileOpen(target, fmCreate | fmShareDenyWrite); },
    [](TImagingHandle handle) {
      std::unique_ptr<TFileHandle> owned(static_cast<TFileHandle*>(handle));
      // Commit here so that a failed final write is reported, not lost in
      // the destructor.
      owned->Buffered->Commit();
    },
    [](TImagingHandle handle) { return Buffered(handle).Position() == Buffered(handle).Size(); },
    [](TImagingHandle handle, int32_t offset, int32_t origin) { return Buffered(handle).Seek(offset, origin); },
    [](TImagingHandle handle) { return Buffered(handle).Position(); },
    [](TImagingHandle handle, void* buffer, int32_t count) { return Buffered(handle).Read(buffer, count); },
    [](TImagingHandle handle, const void* buffer, int32_t count) { return Buffered(handle).Write(buffer, count); },
};

const TImageIOFunctions StreamIO = {
    [](const void* source) { return TImagingHandle(const_cast<void*>(source)); },
    [](const void* target) { return TImagingHandle(const_cast<void*>(target)); },
    [](TImagingHandle) {},
    [](TImagingHandle handle) { return StreamOf(handle).Position() == StreamOf(handle).Size(); },
    [](TImagingHandle handle, int32_t offset, int32_t origin) {
      return ToInt32(StreamOf(handle).Seek(offset, TSeekOrigin(origin)));
    },
    [](TImagingHandle handle) { return ToInt32(StreamOf(handle).Position()); },
    [](TImagingHandle handle, void* buffer, int32_t count) {
      return count > 0 ? int32_t(StreamOf(handle).Read(buffer, count)) : 0;
    },
    [](TImagingHandle handle, const void* buffer, int32_t count) {
      return count > 0 ? int32_t(StreamOf(handle).Write(buffer, count)) : 0;
    },
};

// Works on the caller's TMemoryIOHandle. The block never grows: with Size 100 and Position 90, a
// 20-byte write stores 10 bytes and returns 10.
const TImageIOFunctions MemoryIO = {
    [](const void* source) { return TImagingHandle(const_cast<void*>(source)); },
    [](const void* target) { return TImagingHandle(const_cast<void*>(target)); },
    [](TImagingHandle) {},
    [](TImagingHandle handle) { return MemoryOf(handle).Position == MemoryOf(handle).Size; },
    [](TImagingHandle handle, int32_t offset, int32_t origin) {
      TMemoryIOHandle& m = MemoryOf(handle);
      int64_t target = m.Position;
      switch (origin)
      {
      case 0: target = offset; break;
      case 1: target = int64_t(m.Position) + offset; break;
      case 2: target = int64_t(m.Size) + offset; break;
      default: break;
      }
      // Positions before the start or past the end are kept; reads and writes there move nothing.
      m.Position = ToInt32(target);
      return m.Position;
    },
    [](TImagingHandle handle) { return MemoryOf(handle).Position; },
    [](TImagingHandle handle, void* buffer, int32_t count) {
      TMemoryIOHandle& m = MemoryOf(handle);
      const int32_t n = MemoryAvailable(m, count);
      if (n > 0)
        std::memcpy(buffer, static_cast<const uint8_t*>(m.Data) + m.Position, size_t(n));
      m.Position += n;
      return n;
    },
    [](TImagingHandle handle, const void* buffer, int32_t count) {
      TMemoryIOHandle& m = MemoryOf(handle);
      const int32_t n = MemoryAvailable(m, count);
      if (n > 0)
        std::memcpy(static_cast<uint8_t*>(m.Data) + m.Position, buffer, size_t(n));
      m.Position += n;
      return n;
    },
};

void SelectFileIO()
{
  Current() = FileIO;
}

void SelectStreamIO()
{
  Current() = StreamIO;
}

void SelectMemoryIO()
{
  Current() = MemoryIO;
}

// Returned by value, so a caller keeps one consistent set even if another is selected while it
// works.
TImageIOFunctions CurrentIO()
{
  return Current();
}
