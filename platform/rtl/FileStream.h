// TFileStream: a stream over an open file.
#pragma once

#include "platform/rtl/Stream.h"

#include <cstdint>
#include <string>

// Open modes: one access mode, or fmCreate, combined with a share mode.
constexpr uint16_t fmCreate = 0xFF00;  // create or truncate, read and write
constexpr uint16_t fmOpenRead = 0x0000;
constexpr uint16_t fmOpenWrite = 0x0001;
constexpr uint16_t fmOpenReadWrite = 0x0002;
// Share modes are accepted and ignored: other processes are never locked
// out.
constexpr uint16_t fmShareCompat = 0x0000;
constexpr uint16_t fmShareExclusive = 0x0010;
constexpr uint16_t fmShareDenyWrite = 0x0020;
constexpr uint16_t fmShareDenyRead = 0x0030;
constexpr uint16_t fmShareDenyNone = 0x0040;

class TFileStream : public TStream
{
public:
  // Raises EFOpenError, or EFCreateError for fmCreate, naming the file.
  TFileStream(const std::string& fileName, uint16_t mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  // Read and Write raise EReadError / EWriteError when the system fails;
  // reading at the end returns 0.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  // Growing fills with zeros; shrinking moves a position past the new end
  // to the end.
  void SetSize(int64_t newSize) override;

private:
  std::string FFileName;
  int FHandle = -1;
};
