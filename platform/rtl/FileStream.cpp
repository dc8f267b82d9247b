/*
 * Reads, writes, seeks and resizes a file through one POSIX descriptor, which the constructor
 * opens and the destructor closes. The kernel keeps the current position, so Read, Write, Seek and
 * SetSize all act on the same one. Failures to open, read or write are raised as exceptions
 * carrying the file name and the system's reason.
 */
#include "platform/rtl/FileStream.h"

#include "platform/rtl/Exceptions.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Callers pass errno by value, so it is read before the string building here can change it.
std::string ErrorText(const char* what, const std::string& fileName, int error)
{
  return std::string(what) + " \"" + fileName + "\". " + std::strerror(error);
}

}  // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode) : FFileName(fileName)
{
  if ((mode & fmCreate) == fmCreate)
  {
    do
      FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    while (FHandle < 0 && errno == EINTR);
    if (FHandle < 0)
      throw EFCreateError(ErrorText("Cannot create file", fileName, errno));
    return;
  }
  int flags = 0;
  // Only the low two bits choose the access, so fmOpenReadWrite | fmShareDenyWrite (0x0022) gives
  // 2; the value 3 is refused.
  switch (mode & 0x0003)
  {
    case fmOpenRead: flags = O_RDONLY; break;
    case fmOpenWrite: flags = O_WRONLY; break;
    case fmOpenReadWrite: flags = O_RDWR; break;
    default: throw EFOpenError(ErrorText("Cannot open file", fileName, EINVAL));
  }
  do
    FHandle = ::open(fileName.c_str(), flags | O_CLOEXEC);
  while (FHandle < 0 && errno == EINTR);
  if (FHandle < 0)
    throw EFOpenError(ErrorText("Cannot open file", fileName, errno));
}

TFileStream::~TFileStream()
{
  if (FHandle >= 0)
    ::close(FHandle);
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  // One read may return fewer bytes than asked, so this repeats until count is met or the file
  // ends; a short result means the end.
  while (done < count)
  {
    const ssize_t n = ::read(FHandle, out + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw EReadError(ErrorText("Cannot read file", FFileName, errno));
    if (n == 0)
      break;
    done += n;
  }
  return done;
}

int64_t TFileStream::Write(const void* buffer, int64_t count)
{
  const auto* in = static_cast<const uint8_t*>(buffer);
  int64_t done = 0;
  while (done < count)
  {
    const ssize_t n = ::write(FHandle, in + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      throw EWriteError(ErrorText("Cannot write file", FFileName, errno));
    done += n;
  }
  return done;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
  const int64_t position = ::lseek(FHandle, 0, SEEK_CUR);
  const int64_t size = origin == TSeekOrigin::soEnd ? GetSize() : 0;
  const int64_t target = SeekTarget(offset, origin, position, size);
  if (::lseek(FHandle, target, SEEK_SET) < 0)
    throw EStreamError(ErrorText("Cannot seek in file", FFileName, errno));
  return target;
}

int64_t TFileStream::GetSize()
{
  struct stat info{};
  if (::fstat(FHandle, &info) != 0)
    throw EStreamError(ErrorText("Cannot read the size of file", FFileName, errno));
  return info.st_size;
}

void TFileStream::SetSize(int64_t newSize)
{
  if (newSize < 0)
    throw EStreamError("Invalid stream size");
  if (::ftruncate(FHandle, newSize) != 0)
    throw EWriteError(ErrorText("Cannot resize file", FFileName, errno));
  // ftruncate leaves the position alone: at 100 in a file cut to 40, it is moved to 40; a position
  // of 40 or less stays.
  if (::lseek(FHandle, 0, SEEK_CUR) > newSize)
    ::lseek(FHandle, newSize, SEEK_SET);
}
