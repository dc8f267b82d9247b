// TVq_StreamReader: decodes a stream block by block into one growing UTF-8
// buffer and moves over it by characters.
#include "lib/utils/xml/Karvona.Utils.Xml.h"

#include "platform/rtl/Encoding.h"
#include "platform/rtl/FileStream.h"
#include "platform/rtl/Stream.h"

#include <algorithm>
#include <cstring>

namespace
{

// The top two bits 10 mark a continuation byte; ASCII bytes and lead bytes have another pattern
// there.
bool IsContinuation(char c)
{
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Counts the bytes that begin a character, so 61 C3 A9 gives 2. The result is exact only for
// well-formed UTF-8.
int64_t CountCharacters(std::string_view text)
{
  int64_t count = 0;
  for (const char c : text)
    count += !IsContinuation(c);
  return count;
}

bool IsAscii(std::string_view text)
{
  const char* data = text.data();
  const size_t size = text.size();
  size_t i = 0;
  // The bytes are ORed together and bit 7 is tested once at the end, which keeps the loop free of
  // branches. Tail bytes land in the lowest byte, which the final mask also covers. Empty text
  // counts as ASCII.
  uint64_t high = 0;
  for (; i + 8 <= size; i += 8)
  {
    uint64_t word;
    // memcpy reads the word without needing data to be 8-byte aligned.
    std::memcpy(&word, data + i, 8);
    high |= word;
  }
  for (; i < size; ++i)
    high |= static_cast<unsigned char>(data[i]);
  return (high & 0x8080808080808080ull) == 0;
}

// Bytes of the UTF-8 sequence starting with lead (the buffer holds only
// well-formed text).
size_t SequenceLength(unsigned char lead)
{
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// How many leading bytes of data form whole characters; the rest may be a
// character cut at the block's end.
size_t CompletePrefix(const TEncoding* encoding, const uint8_t* data, size_t count)
{
  if (encoding == TEncoding::UTF8())
  {
    // Look back over at most three continuation bytes for the last lead.
    size_t lead = count;
    for (size_t back = 1; back <= 4 && back <= count; ++back)
    {
      const uint8_t byte = data[count - back];
      if ((byte & 0xC0) != 0x80)
      {
        lead = count - back;
        break;
      }
    }
    // No lead among the last four bytes, or no bytes at all: nothing here can become whole by
    // waiting, so all of it goes to the decoder.
    if (lead == count)
      return count;
    const uint8_t byte = data[lead];
    // Example: five bytes ending in E2 82 give lead = 3 and need = 3, but only two bytes are
    // there, so 3 is returned and the two wait for the next block.
    const size_t need = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return count - lead < need ? lead : count;
  }
  if (encoding == TEncoding::Unicode() || encoding == TEncoding::BigEndianUnicode())
  {
    // An odd last byte is half a code unit and waits too: 5 bytes give 4.
    size_t whole = count & ~size_t(1);
    if (whole >= 2)
    {
      const bool little = encoding == TEncoding::Unicode();
      const uint16_t unit = little ? uint16_t(data[whole - 2] | data[whole - 1] << 8)
                                   : uint16_t(data[whole - 2] << 8 | data[whole - 1]);
      if (unit >= 0xD800 && unit <= 0xDBFF)
        whole -= 2; // a high surrogate waits for its pair
    }
    return whole;
  }
  return count;
}

}  // namespace

TVq_StreamReader::TVq_StreamReader(TStream* stream, bool detectBOM)
{
  Init(stream, TEncoding::UTF8(), detectBOM, 4096);
}

TVq_StreamReader::TVq_StreamReader(TStream* stream, TEncoding* encoding, bool detectBOM, int bufferSize)
{
  Init(stream, encoding, detectBOM, bufferSize);
}

TVq_StreamReader::TVq_StreamReader(const std::string& filename, bool detectBOM)
  : TVq_StreamReader(filename, TEncoding::UTF8(), detectBOM, 4096)
{
}

TVq_StreamReader::TVq_StreamReader(const std::string& filename, TEncoding* encoding, bool detectBOM,
                                   int bufferSize)
{
  // The unique_ptr holds the file while Init can still throw, because the destructor does not run
  // for a half-built reader. Ownership passes to FStream only afterwards.
  auto stream = std::make_unique<TFileStream>(filename, fmOpenRead | fmShareDenyNone);
  Init(stream.get(), encoding, detectBOM, bufferSize);
  FStream = stream.release();
  FOwnsStream = true;
}

TVq_StreamReader::~TVq_StreamReader()
{
  Close();
}

void TVq_StreamReader::Init(TStream* stream, TEncoding* encoding, bool detectBOM, int bufferSize)
{
  if (!stream)
    throw EArgumentException("Parameter Stream cannot be nil");
  if (!encoding)
    throw EArgumentException("Parameter Encoding cannot be nil");
  FStream = stream;
  FEncoding = encoding;
  FBufferSize = std::max(bufferSize, 128);
  FDetectBOM = detectBOM;
  // Exactly one of the two flags is set. With detectBOM the mark chooses the encoding; without it
  // the given encoding stays and only its own preamble is skipped.
  FSkipPreamble = !detectBOM;
}

void TVq_StreamReader::Close()
{
  // A borrowed stream is only forgotten. Resetting both members makes a second Close, such as the
  // destructor's, do nothing more.
  if (FOwnsStream)
    delete FStream;
  FStream = nullptr;
  FOwnsStream = false;
  FBufferedData.clear();
  FBufferedData.shrink_to_fit();
  FBufferedCount = 0;
  FPending.clear();
}

void TVq_StreamReader::DiscardBufferedData()
{
  // The stream itself is not moved and FStarted stays set, so the next Fill reads on from where
  // the stream stands and looks for no byte-order mark.
  FInternalIndex = 0;
  FByteIndex = 0;
  FBufferedData.clear();
  FBufferedCount = 0;
  FPending.clear();
  FNoDataInStream = false;
}

bool TVq_StreamReader::Fill(int64_t maxBytes)
{
  if (!FStream || FNoDataInStream)
    return false;
  // The bytes land behind the decoded text; UTF-8 that is valid as it
  // stands stays there without another copy.
  const size_t old = FBufferedData.size();
  const size_t kept = FPending.size();
  // Layout during a fill: decoded text, then the bytes held back from the last block, then the new
  // bytes. The held bytes must come first to complete their character.
  FBufferedData.resize(old + kept + static_cast<size_t>(maxBytes));
  std::copy(FPending.begin(), FPending.end(), FBufferedData.begin() + static_cast<ptrdiff_t>(old));
  FPending.clear();
  const int64_t got = std::max<int64_t>(FStream->Read(FBufferedData.data() + old + kept, maxBytes), 0);
  FBufferedData.resize(old + kept + static_cast<size_t>(got));
  // A short read is taken as the end of the stream; no later Fill reads again until
  // DiscardBufferedData clears the flag.
  FNoDataInStream = got < maxBytes;

  if (!FStarted)
  {
    FStarted = true;
    const auto* start = reinterpret_cast<const uint8_t*>(FBufferedData.data() + old);
    const TBytes head(start, start + std::min<size_t>(FBufferedData.size() - old, 4));
    size_t skip = 0;
    if (FDetectBOM)
    {
      TEncoding* detected = nullptr;
      // Without a mark, only ANSI survives as the caller's choice; any other given encoding gives
      // way to UTF-8.
      TEncoding* fallback = FEncoding == TEncoding::ANSI() ? FEncoding : TEncoding::UTF8();
      skip = TEncoding::GetBufferEncoding(head, detected, fallback);
      FEncoding = detected;
      FDetectBOM = false;
    }
    else if (FSkipPreamble)
    {
      skip = TEncoding::GetBufferEncoding(head, FEncoding);
      FSkipPreamble = false;
    }
    // The mark is removed before decoding, so it never counts as a character and position 0 is the
    // first real one.
    FBufferedData.erase(old, skip);
  }
  Append(old);
  return got > 0;
}

void TVq_StreamReader::Append(size_t from)
{
  const auto* data = reinterpret_cast<const uint8_t*>(FBufferedData.data() + from);
  const size_t count = FBufferedData.size() - from;
  // At the end of the stream no more bytes can complete a cut character, so the tail is decoded as
  // it stands instead of waiting in FPending.
  const size_t whole = FNoDataInStream ? count : CompletePrefix(FEncoding, data, count);
  // Must come before the resize, which cuts off the bytes being saved.
  FPending.assign(data + whole, data + count);
  FBufferedData.resize(from + whole);

  const std::string_view raw = std::string_view(FBufferedData).substr(from);
  const bool ascii = IsAscii(raw);
  // Pure ASCII is already correct UTF-8 and skips the decoder. The encoding is checked as well
  // because UTF-16 bytes can all lie below 0x80.
  if (FEncoding != TEncoding::UTF8() || !ascii)
  {
    std::string text = FEncoding->GetString(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    FBufferedData.replace(from, raw.size(), text);
  }
  // A position past the old end counts characters beyond it; find it again
  // in the longer text.
  const bool pastEnd = FByteIndex > from;
  const int64_t position = FInternalIndex;
  // Example: position 10 over 4 buffered characters. The position goes back to the old end, 4, and
  // setPosition then walks six real characters, whose byte lengths were unknown before.
  if (pastEnd)
  {
    FByteIndex = from;
    FInternalIndex = FBufferedCount;
  }
  const std::string_view added = std::string_view(FBufferedData).substr(from);
  FBufferedCount += ascii && FEncoding == TEncoding::UTF8() ? static_cast<int64_t>(added.size())
                                                              : CountCharacters(added);
  if (pastEnd)
    setPosition(position);
}

void TVq_StreamReader::FillAll()
{
  while (FStream && !FNoDataInStream)
  {
    // Asking for one byte more than is left makes the read come up short: with 10000 bytes left,
    // 10001 are requested and the 10000 received mark the end in one pass.
    const int64_t rest = FStream->Size() - FStream->Position();
    // One read for the rest of a stream of known size; the final short
    // read ends the loop.
    Fill(std::max<int64_t>(rest + 1, FBufferSize));
  }
}

bool TVq_StreamReader::FillUntil(int64_t characters)
{
  // The argument is an index, not a count: FillUntil(0) loads until at least one character is
  // there. It loops because one block may not bring enough characters.
  while (FBufferedCount <= characters && FStream && !FNoDataInStream)
    Fill(FBufferSize);
  return FBufferedCount > characters;
}

// byteOffset must be on a lead byte, and the sequence must be complete, since the following bytes
// are read without a check. E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
int TVq_StreamReader::CharAt(int64_t byteOffset) const
{
  if (byteOffset < 0 || static_cast<size_t>(byteOffset) >= FBufferedData.size())
    return -1;
  const auto* p = reinterpret_cast<const unsigned char*>(FBufferedData.data()) + byteOffset;
  switch (SequenceLength(p[0]))
  {
  case 1:
    return p[0];
  case 2:
    return (p[0] & 0x1F) << 6 | (p[1] & 0x3F);
  case 3:
    return (p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F);
  default:
    return (p[0] & 0x07) << 18 | (p[1] & 0x3F) << 12 | (p[2] & 0x3F) << 6 | (p[3] & 0x3F);
  }
}

void TVq_StreamReader::SetByteOffset(size_t offset)
{
  const size_t size = FBufferedData.size();
  // Count from wherever is nearer: the current position or the start.
  size_t from = std::min(FByteIndex, size);
  // Beyond the text each character counts as one byte, so the overshoot in bytes is also the
  // overshoot in characters.
  int64_t index = FInternalIndex - static_cast<int64_t>(FByteIndex - from);
  const size_t to = std::min(offset, size);
  if (to >= from)
    index += CountCharacters(std::string_view(FBufferedData).substr(from, to - from));
  else if (to < from - to)
    index = CountCharacters(std::string_view(FBufferedData).substr(0, to));
  else
    index -= CountCharacters(std::string_view(FBufferedData).substr(to, from - to));
  // FByteIndex and FInternalIndex must always change together. An offset 3 bytes past the end
  // gives an index 3 past the last count.
  FByteIndex = offset;
  FInternalIndex = index + static_cast<int64_t>(offset - to);
}

void TVq_StreamReader::setPosition(int64_t position)
{
  if (position < 0)
    throw ERangeError("Range check error");
  // Past the end one character is one byte, as in SetByteOffset: position 12 over 10 characters in
  // 15 bytes becomes byte 17.
  if (position >= FBufferedCount)
  {
    FByteIndex = FBufferedData.size() + static_cast<size_t>(position - FBufferedCount);
    FInternalIndex = position;
    return;
  }
  size_t offset;
  int64_t index;
  // Moving forward walks on from the current position, clipped to the text's end; moving back
  // starts again at 0, so a short step back in a long text costs a full walk.
  if (position >= std::min(FInternalIndex, FBufferedCount))
  {
    offset = std::min(FByteIndex, FBufferedData.size());
    index = std::min(FInternalIndex, FBufferedCount);
  }
  else
  {
    offset = 0;
    index = 0;
  }
  while (index < position)
  {
    offset += SequenceLength(static_cast<unsigned char>(FBufferedData[offset]));
    ++index;
  }
  FByteIndex = offset;
  FInternalIndex = position;
}

int TVq_StreamReader::Current() const
{
  return CharAt(static_cast<int64_t>(FByteIndex));
}

bool TVq_StreamReader::EndOfStream()
{
  // This tells of an empty buffer with nothing left to load, not of the position: after a
  // non-empty text has been read through it still gives false, while eod() gives true.
  if (FBufferedCount == 0 && FStream && !FNoDataInStream)
    FillUntil(0);
  return FBufferedCount == 0 && (!FStream || FNoDataInStream);
}

int TVq_StreamReader::Read()
{
  if (!FStream && FBufferedData.empty())
    return -1;
  if (EndOfStream())
    return -1;
  // Keeps one character beyond the current one loaded where the stream has it, so eod() after this
  // call is true only at the real end.
  if (FInternalIndex + 1 >= FBufferedCount)
    FillUntil(FInternalIndex + 1);
  const int c = Current();
  FByteIndex += c < 0 ? 1 : SequenceLength(static_cast<unsigned char>(FBufferedData[FByteIndex]));
  ++FInternalIndex;
  return c;
}

int TVq_StreamReader::Peek()
{
  if (EndOfStream())
    return -1;
  FillUntil(FInternalIndex + 1);
  // Must precede the lookup below: it also proves that the current character, whose length is
  // needed, is in the buffer.
  if (FInternalIndex + 1 >= FBufferedCount || FInternalIndex < 0)
    throw ERangeError("Range check error");
  const size_t next = FByteIndex + SequenceLength(static_cast<unsigned char>(FBufferedData[FByteIndex]));
  return CharAt(static_cast<int64_t>(next));
}

int TVq_StreamReader::Read(std::u32string& buffer, int index, int count)
{
  if (EndOfStream())
    return -1;
  if (index < 0 || count <= 0)
    return 0;
  FillUntil(FInternalIndex + count);
  if (buffer.size() < static_cast<size_t>(index) + static_cast<size_t>(count))
    buffer.resize(static_cast<size_t>(index) + static_cast<size_t>(count));
  int copied = 0;
  // Stops at the end of the text, so no -1 is stored and the result may be less than count, down
  // to 0.
  while (copied < count && FInternalIndex < FBufferedCount)
  {
    buffer[static_cast<size_t>(index + copied)] = static_cast<char32_t>(Read());
    ++copied;
  }
  return copied;
}

int TVq_StreamReader::ReadBlock(std::u32string& buffer, int index, int count)
{
  if (count > 0 && buffer.size() < static_cast<size_t>(count))
    buffer.resize(static_cast<size_t>(count));
  return Read(buffer, index, count);
}

std::string TVq_StreamReader::ReadLine()
{
  // A line end may be anywhere ahead, so the whole stream is decoded first.
  FillAll();
  const size_t start = std::min(FByteIndex, FBufferedData.size());
  size_t end = FBufferedData.find_first_of("\r\n", start);
  if (end == std::string::npos)
    end = FBufferedData.size();
  std::string line = FBufferedData.substr(start, end - start);
  size_t next = end;
  // CR LF counts as one line end: in "a\r\nb" end is 1 and next is 3. A lone CR or LF moves by
  // one. At the end of the text the line is "", just like an empty line.
  if (next < FBufferedData.size())
    next += FBufferedData.compare(next, 2, "\r\n") == 0 ? 2 : 1;
  SetByteOffset(next);
  return line;
}

std::string TVq_StreamReader::ReadToEnd()
{
  FillAll();
  const size_t start = std::min(FByteIndex, FBufferedData.size());
  std::string rest = FBufferedData.substr(start);
  // A position that was past the end comes back to the end here, and the result is then "".
  SetByteOffset(FBufferedData.size());
  return rest;
}

void TVq_StreamReader::revert(int64_t count)
{
  if (FInternalIndex - count < 0)
    throw Exception("invalid internal index revert");
  setPosition(FInternalIndex - count);
}

void TVq_StreamReader::forward(int64_t count)
{
  const int64_t target = FInternalIndex + count;
  // Loading first lets setPosition step over real characters; a target beyond the stream's end is
  // still accepted.
  FillUntil(target);
  setPosition(target);
}

bool TVq_StreamReader::IsDataToBuffer(int64_t count, int64_t offset) const
{
  // A negative offset counts as 0. With 100 characters buffered and position 90, count 10 can give
  // true and count 9 gives false. Nothing is loaded here.
  const int64_t at = FInternalIndex + std::max<int64_t>(offset, 0);
  return at + count >= FBufferedCount && FStream && at < FStream->Size();
}
