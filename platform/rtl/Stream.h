// TStream: the abstract byte stream every reader and writer of the engine
// goes through. Positions and sizes are 64-bit.
#pragma once

#include <cstdint>

enum class TSeekOrigin : int { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream
{
public:
  virtual ~TStream() = default;

  // Reads or writes up to count bytes and returns how many were moved.
  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // Moves the position and returns the new one.
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

  virtual int64_t GetSize();
  virtual void SetSize(int64_t newSize);

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
  int64_t Size() { return GetSize(); }

  // Move exactly count bytes or raise EReadError / EWriteError.
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);

  // Copies count bytes from source's position; count 0 copies the whole
  // source from position 0. Returns the bytes copied. From this stream
  // itself, the bytes are read first and written where the position stood,
  // as for a copy of it held elsewhere.
  int64_t CopyFrom(TStream& source, int64_t count);

protected:
  // The absolute position a seek asks for; raises EStreamError for an
  // unknown origin, a target before 0 or one that overflows.
  static int64_t SeekTarget(int64_t offset, TSeekOrigin origin, int64_t position, int64_t size);

private:
  int64_t CopyFromItself(int64_t count);
};
