// TTextReader: the abstract reader of decoded text that concrete readers
// (over streams or strings) implement. A character is one Unicode code
// point; operations that return a single character give -1 when there is
// none. Text results are UTF-8.
#pragma once

#include <string>

class TTextReader
{
public:
  virtual ~TTextReader() = default;

  virtual void Close() = 0;
  // The next character without consuming it.
  virtual int Peek() = 0;
  // The next character, consumed.
  virtual int Read() = 0;
  // Up to count characters into buffer from index on (the caller provides
  // room); returns how many were read.
  virtual int Read(std::u32string& buffer, int index, int count) = 0;
  // As Read, but keeps reading until count characters or the end.
  virtual int ReadBlock(std::u32string& buffer, int index, int count) = 0;
  // The text up to a line end (CR, LF or CR LF), which is consumed but not
  // returned.
  virtual std::string ReadLine() = 0;
  virtual std::string ReadToEnd() = 0;
  virtual void Rewind() = 0;
};
