/*
 * Writes and reads BSON element by element. TBsonWriter collects bytes in FOut, whose first byte
 * belongs at stream position FBase; an open container on FStack remembers where its size field
 * lies, and the field is filled in when the container closes. A finished root goes to the stream
 * at once, nested data in blocks. TBsonReader reads ahead into FBuffer, while FOffset counts the
 * bytes consumed since the document's start and FStack holds the offsets where open containers
 * end. ReadToken drives it, one token per call, and leaves the value in the reader's fields.
 */
#include "lib/formats/kmf/Karvona.JSON.BSON.h"

#include "platform/rtl/BinaryIO.h"
#include "platform/rtl/Encoding.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Stream.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>

namespace
{

const char* const kWriteError = "Fehler beim Schreiben der BSON-Daten";
const char* const kEarlyEnd = "Unerwartetes Ende der BSON-Daten";
const char* const kPastContainer = "Nach Ende des aktuellen Container-Kontexts gelesen";
// BSON lengths are signed 32-bit fields, so nothing larger can be stored.
constexpr int64_t kMaxDocument = std::numeric_limits<int32_t>::max();
constexpr size_t kReadAhead = 64 * 1024;
constexpr size_t kWriteBuffer = 64 * 1024;

// Strings and binary data grow with the bytes that really arrive, this much
// at a time.
constexpr int64_t kStringChunk = 1 << 20;

// Accepts exactly the types ReadValue has a case for; 0x00 and 0x13, for instance, are refused
// before a name or value is read.
bool IsKnownType(uint8_t type)
{
  return (type >= 0x01 && type <= 0x12) || type == 0x7F || type == 0xFF;
}

std::string UTF8Text(const uint8_t* data, size_t count)
{
  // Plain ASCII needs no check; anything else is repaired like all input.
  bool ascii = true;
  for (size_t i = 0; i < count && ascii; ++i)
    ascii = data[i] < 0x80;
  if (ascii)
    return std::string(reinterpret_cast<const char*>(data), count);
  return TEncoding::UTF8()->GetString(data, count);
}

std::string NumberText(double value)
{
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace

// --- writer ------------------------------------------------------------------

TBsonWriter::TBsonWriter(TBinaryWriter& writer) : FWriter(&writer) {}

TBsonWriter::TBsonWriter(TStream& stream)
  : FOwnedWriter(std::make_unique<TBinaryWriter>(stream)), FWriter(FOwnedWriter.get())
{
}

TBsonWriter::~TBsonWriter() = default;

void TBsonWriter::PutInt32(int32_t value)
{
  const auto v = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  FOut.insert(FOut.end(), bytes, bytes + 4);
}

void TBsonWriter::PutInt64(int64_t value)
{
  const auto v = static_cast<uint64_t>(value);
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<uint8_t>(v >> (8 * i));
  FOut.insert(FOut.end(), bytes, bytes + 8);
}

void TBsonWriter::PutBytes(const void* data, size_t count)
{
  const auto* p = static_cast<const uint8_t*>(data);
  FOut.insert(FOut.end(), p, p + count);
}

void TBsonWriter::PutCString(const std::string& value)
{
  PutBytes(value.data(), value.size());
  FOut.push_back(0);
}

// The stored length counts the closing 0x00 too: "ab" goes out as 03 00 00 00 61 62 00. Because of
// that extra byte a text of exactly kMaxDocument bytes is refused as well.
void TBsonWriter::PutString(const std::string& value)
{
  if (static_cast<int64_t>(value.size()) >= kMaxDocument)
    throw EJsonWriterException(kWriteError);
  PutInt32(static_cast<int32_t>(value.size() + 1));
  PutCString(value);
}

// BSON puts the type before the name, which is why WritePropertyName only keeps the name until a
// value arrives. The caller appends the value's bytes right after this.
void TBsonWriter::BeginElement(uint8_t type)
{
  if (FStack.empty())
  {
    // A root value has no name.
    if (FOut.empty())
      FBase = FWriter->BaseStream().Position();
    FOut.push_back(type);
    return;
  }
  FOut.push_back(type);
  TContainer& top = FStack.back();
  if (top.IsArray)
  {
    // Array elements are named by their position: the first is "0", the eleventh "10".
    char digits[24];
    const auto result = std::to_chars(digits, digits + sizeof digits, top.Index++);
    PutBytes(digits, static_cast<size_t>(result.ptr - digits));
    FOut.push_back(0);
  }
  else
    PutCString(FPropertyName);
  FHasPropertyName = false;
}

// Passes on the whole buffer or nothing, and moves FBase past it. It runs only between complete
// fields, so a 4-byte size lies wholly in FOut or wholly in the stream, which PatchSize relies on.
void TBsonWriter::Drain(size_t atLeast)
{
  if (FOut.size() < atLeast || FOut.empty())
    return;
  FWriter->WriteBytes(FOut.data(), static_cast<int64_t>(FOut.size()));
  FBase += static_cast<int64_t>(FOut.size());
  FOut.clear();
}

// With no container open the threshold is 0 and everything goes out; inside one, the buffer first
// has to reach kWriteBuffer.
void TBsonWriter::EndDocumentIfRoot()
{
  Drain(FStack.empty() ? 0 : kWriteBuffer);
}

// Takes a stream position, not an index. With FBase 100 and at 104 the size goes into bytes 4 to 7
// of FOut.
void TBsonWriter::PatchSize(int64_t at, int64_t size)
{
  if (size > kMaxDocument)
    throw EJsonWriterException(kWriteError);
  const auto v = static_cast<uint32_t>(size);
  const uint8_t bytes[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  if (at >= FBase)
  {
    std::memcpy(FOut.data() + (at - FBase), bytes, 4);
    return;
  }
  // The field has already left the buffer, so a container that outgrows it needs a stream that can
  // seek. The old position is restored because the next Drain writes wherever the stream stands.
  TStream& stream = FWriter->BaseStream();
  const int64_t back = stream.Position();
  stream.SetPosition(at);
  FWriter->WriteBytes(bytes, 4);
  stream.SetPosition(back);
}

// With Null handling an empty value leaves no element at all: the waiting name is dropped, and an
// array's index does not advance because BeginElement is not reached.
bool TBsonWriter::SkipEmpty(bool empty)
{
  if (!empty || EmptyValueHandling != TJsonEmptyValueHandling::Null)
    return false;
  FHasPropertyName = false;
  return true;
}

// The root container has neither type byte nor name, so BeginElement runs only for nested ones.
// The position is read afresh for each root, as the stream may have moved since the last one.
void TBsonWriter::StartContainer(uint8_t type, bool isArray)
{
  if (FStack.empty())
    FBase = FWriter->BaseStream().Position();
  else
    BeginElement(type);
  // End() is where the size field is about to start, so it has to be taken before the placeholder
  // goes in.
  FStack.push_back(TContainer{End(), isArray, 0});
  PutInt32(0);  // the size, filled in at the end
}

// The terminator is added before the size is taken, as BSON counts both it and the size field
// itself: an empty container has 4 + 1 = 5 bytes. Closing the wrong kind, or closing with none
// open, raises.
void TBsonWriter::EndContainer(bool isArray)
{
  if (FStack.empty() || FStack.back().IsArray != isArray)
    throw EJsonWriterException(kWriteError);
  FOut.push_back(0);
  const int64_t at = FStack.back().SizeAt;
  PatchSize(at, End() - at);
  // Popped before the next call, which passes everything on only when it finds the stack empty.
  FStack.pop_back();
  EndDocumentIfRoot();
}

void TBsonWriter::WriteStartObject()
{
  StartContainer(0x03, false);
}

void TBsonWriter::WriteEndObject()
{
  EndContainer(false);
}

void TBsonWriter::WriteStartArray()
{
  StartContainer(0x04, true);
}

void TBsonWriter::WriteEndArray()
{
  EndContainer(true);
}

void TBsonWriter::WritePropertyName(const std::string& name)
{
  // Names are stored as text ending in 0x00, so one inside would cut the name short and shift
  // everything after it.
  if (name.find('\0') != std::string::npos)
    throw EJsonWriterException("JSON-Schlüssel mit Nullzeichen kann nicht als BSON geschrieben werden");
  FPropertyName = name;
  FHasPropertyName = true;
}

void TBsonWriter::WriteNull()
{
  BeginElement(0x0A);
  EndDocumentIfRoot();
}

void TBsonWriter::WriteUndefined()
{
  BeginElement(0x06);
  EndDocumentIfRoot();
}

void TBsonWriter::WriteMinKey()
{
  BeginElement(0xFF);
  EndDocumentIfRoot();
}

void TBsonWriter::WriteMaxKey()
{
  BeginElement(0x7F);
  EndDocumentIfRoot();
}

void TBsonWriter::WriteCode(const std::string& code)
{
  BeginElement(0x0D);
  PutString(code);
  EndDocumentIfRoot();
}

void TBsonWriter::WriteValue(const std::string& value)
{
  if (SkipEmpty(value.empty()))
    return;
  BeginElement(0x02);
  PutString(value);
  EndDocumentIfRoot();
}

void TBsonWriter::WriteValue(int32_t value)
{
  BeginElement(0x10);
  PutInt32(value);
  EndDocumentIfRoot();
}

void TBsonWriter::WriteValue(uint32_t value)
{
  WriteValue(static_cast<int32_t>(value));
}

void TBsonWriter::WriteValue(int64_t value)
{
  BeginElement(0x12);
  PutInt64(value);
  EndDocumentIfRoot();
}

void TBsonWriter::WriteValue(uint64_t value)
{
  WriteValue(static_cast<int64_t>(value));
}

void TBsonWriter::WriteValue(float value)
{
  WriteValue(static_cast<double>(value));
}

void TBsonWriter::WriteValue(double value)
{
  BeginElement(0x01);
  uint64_t bits;
  // The double's bits travel as an integer, which lets PutInt64 fix the byte order on any host.
  std::memcpy(&bits, &value, sizeof bits);
  PutInt64(static_cast<int64_t>(bits));
  EndDocumentIfRoot();
}

void TBsonWriter::WriteValue(bool value)
{
  BeginElement(0x08);
  FOut.push_back(value ? 1 : 0);
  EndDocumentIfRoot();
}

void TBsonWriter::WriteValue(uint8_t value)
{
  WriteValue(int32_t{value});
}

void TBsonWriter::WriteValue(const TGUID& value)
{
  uint8_t bytes[sizeof(TGUID)];
  std::memcpy(bytes, &value, sizeof bytes);
  WriteValue(TBytes(bytes, bytes + sizeof bytes), 0x04);
}

void TBsonWriter::WriteValue(const TBytes& value, uint8_t binaryType)
{
  if (SkipEmpty(value.empty()))
    return;
  if (static_cast<int64_t>(value.size()) > kMaxDocument)
    throw EJsonWriterException(kWriteError);
  BeginElement(0x05);
  // This length counts the data alone, not the subtype byte or itself, unlike a container's size.
  PutInt32(static_cast<int32_t>(value.size()));
  FOut.push_back(binaryType);
  PutBytes(value.data(), value.size());
  EndDocumentIfRoot();
}

void TBsonWriter::WriteValue(const TJsonOid& value)
{
  BeginElement(0x07);
  PutBytes(value.data(), value.size());
  EndDocumentIfRoot();
}

void TBsonWriter::WriteValue(const TJsonRegEx& value)
{
  BeginElement(0x0B);
  PutCString(value.Expression);
  PutCString(value.Options);
  EndDocumentIfRoot();
}

void TBsonWriter::WriteValue(const TJsonDBRef& value)
{
  BeginElement(0x0C);
  PutString(value.Ref);
  PutBytes(value.Id.data(), value.Id.size());
  EndDocumentIfRoot();
}

// Two sizes are nested here, one for the whole value and one for the scope document inside it.
// Both end at the same byte, so both are patched after the final 0x00.
void TBsonWriter::WriteValue(const TJsonCodeWScope& value)
{
  BeginElement(0x0F);
  const int64_t totalAt = End();
  PutInt32(0);
  PutString(value.Code);
  const int64_t scopeAt = End();
  PutInt32(0);
  for (const auto& item : value.Scope)
  {
    // Scope values are held as text and go out as strings, so a number taken in by ReadCodeWScope
    // is written back as a string.
    FOut.push_back(0x02);
    PutCString(item.Ident);
    PutString(item.Value);
  }
  FOut.push_back(0);
  const auto patch = [&](int64_t at) {
    PatchSize(at, End() - at);
  };
  // Nothing has been drained since BeginElement, so both fields are still in FOut and no seeking
  // is needed.
  patch(scopeAt);
  patch(totalAt);
  EndDocumentIfRoot();
}

void TBsonWriter::WriteDateTime(TDateTime value)
{
  BeginElement(0x09);
  // BSON dates count milliseconds, so the seconds are scaled up; ReadValue divides by the same
  // 1000.
  PutInt64(DateTimeToUnix(value) * 1000);
  EndDocumentIfRoot();
}

// BSON has no form for comments, constructors or JSON text, so this method and the three after it
// raise.
void TBsonWriter::WriteComment(const std::string&)
{
  throw EJsonWriterException("JSON-Kommentar kann nicht als BSON geschrieben werden");
}

void TBsonWriter::WriteStartConstructor(const std::string&)
{
  throw EJsonWriterException("JSON-Konstruktor kann nicht als BSON geschrieben werden");
}

void TBsonWriter::WriteRaw(const std::string&)
{
  throw EJsonWriterException("Roh-JSON kann nicht als BSON geschrieben werden");
}

void TBsonWriter::WriteRawValue(const std::string&)
{
  throw EJsonWriterException("Roh-JSON kann nicht als BSON geschrieben werden");
}

// Adds neither type nor name. Inside a container the bytes have to add up to whole elements for
// the document to stay readable.
void TBsonWriter::WriteRawBytes(const void* data, size_t count)
{
  PutBytes(data, count);
  EndDocumentIfRoot();
}

void TBsonWriter::WriteRawString(const std::string& value)
{
  PutString(value);
  EndDocumentIfRoot();
}

// Leaves a complete document in the stream while containers are still open, then steps back so
// that writing can go on. With none open there is nothing to do, as EndDocumentIfRoot has passed
// everything on.
void TBsonWriter::Flush()
{
  if (FStack.empty())
    return;
  // Empties FOut, so that afterwards it holds just the temporary closing bytes and position marks
  // where they begin.
  Drain(0);
  // The closing bytes go after the data and are replaced by what follows;
  // the sizes are filled in for them now and again when containers close.
  const int64_t position = End();
  // A name still waiting for its value gets a null for now. The name stays set, so the real value
  // is later written under it in the same place.
  if (FHasPropertyName && !FStack.back().IsArray)
  {
    FOut.push_back(0x0A);
    PutCString(FPropertyName);
  }
  // Innermost first, so that an outer size also counts the terminators inside it: with two
  // containers open, the inner size covers one closing byte and the outer size both.
  for (size_t i = FStack.size(); i-- > 0;)
  {
    FOut.push_back(0);
    PatchSize(FStack[i].SizeAt, End() - FStack[i].SizeAt);
  }
  Drain(0);
  FWriter->BaseStream().SetPosition(position);
  // FBase follows the step back, or later size positions would be off by the length of the closing
  // bytes.
  FBase = position;
}

// Writes nothing: open containers and bytes still in FOut are discarded. A finished root has
// already left the buffer.
void TBsonWriter::Close()
{
  FStack.clear();
  FOut.clear();
  FHasPropertyName = false;
}

void TBsonWriter::Rewind()
{
  Close();
  FPropertyName.clear();
}

// --- reader ------------------------------------------------------------------

TBsonReader::TBsonReader(TStream& stream, bool readRootValueAsArray)
  : FStream(stream), FStreamStart(stream.Position()), FReadRootValueAsArray(readRootValueAsArray),
    FBuffer(kReadAhead)
{
}

// Leaves the stream just behind the consumed bytes, so that the caller can read on from there. The
// exception stops here because one leaving a destructor would end the program.
TBsonReader::~TBsonReader()
{
  try
  {
    GiveBackReadAhead();
  }
  catch (const std::exception&)
  {
    // A stream that cannot seek keeps its position past the document.
  }
}

// If a fill brought 300 bytes and the document used 100 of them, the stream moves back by 200.
void TBsonReader::GiveBackReadAhead()
{
  const size_t ahead = FBufferLength - FBufferPos;
  if (ahead > 0)
    FStream.Seek(-static_cast<int64_t>(ahead), TSeekOrigin::soCurrent);
  FBufferPos = FBufferLength = 0;
}

void TBsonReader::Close()
{
  GiveBackReadAhead();
  FStack.clear();
  TJsonReader::Close();
}

void TBsonReader::Rewind()
{
  FStack.clear();
  // Buffered bytes can be dropped without stepping back, since the next line sets the position
  // outright.
  FBufferPos = FBufferLength = 0;
  FStream.SetPosition(FStreamStart);
  FOffset = 0;
  FStarted = false;
  FPendingValue = false;
  TJsonReader::Rewind();
}

// The error carries FOffset, the byte at which reading stopped, counted from the document's start.
void TBsonReader::Fail(const std::string& message) const
{
  throw EJsonReaderException(message, FOffset);
}

void TBsonReader::FailEarlyEnd() const
{
  Fail(kEarlyEnd);
}

void TBsonReader::FailLength() const
{
  Fail(kPastContainer);
}

// The next count bytes must lie inside the innermost container, before its
// terminator.
void TBsonReader::Need(int64_t count) const
{
  // End - 1 is the terminator's place: with End 20 and FOffset 12, 7 bytes pass and 8 fail. For
  // the root's own size no container is open yet, so only a negative count fails.
  if (count < 0 || (!FStack.empty() && FOffset + count > FStack.back().End - 1))
    FailLength();
}

// Overwrites the buffer from its start, so it may run only when the buffered bytes are used up. A
// short read is fine; an empty one or a stream error counts as the data ending early.
void TBsonReader::Fill()
{
  int64_t n = 0;
  try
  {
    n = FStream.Read(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
  }
  catch (const EStreamError&)
  {
    FailEarlyEnd();
  }
  if (n <= 0)
    FailEarlyEnd();
  FBufferPos = 0;
  FBufferLength = static_cast<size_t>(n);
}

// Copies across as many refills as it takes. Container bounds are not checked here; callers do
// that through Need beforehand.
void TBsonReader::Take(void* data, int64_t count)
{
  auto* out = static_cast<uint8_t*>(data);
  while (count > 0)
  {
    if (FBufferPos == FBufferLength)
      Fill();
    const size_t n = std::min<size_t>(static_cast<size_t>(count), FBufferLength - FBufferPos);
    std::memcpy(out, FBuffer.data() + FBufferPos, n);
    FBufferPos += n;
    FOffset += static_cast<int64_t>(n);
    out += n;
    count -= static_cast<int64_t>(n);
  }
}

// A fixed-size field, mostly at hand in the buffer.
template <size_t N>
void TBsonReader::TakeSmall(uint8_t (&data)[N])
{
  // The field runs past the buffer's end: with 3 bytes left of a 4-byte field, Take copies 3,
  // refills and copies 1.
  if (FBufferLength - FBufferPos < N)
  {
    Take(data, N);
    return;
  }
  std::memcpy(data, FBuffer.data() + FBufferPos, N);
  FBufferPos += N;
  FOffset += static_cast<int64_t>(N);
}

uint8_t TBsonReader::TakeByte()
{
  if (FBufferPos == FBufferLength)
    Fill();
  ++FOffset;
  return FBuffer[FBufferPos++];
}

int32_t TBsonReader::TakeInt32()
{
  uint8_t b[4];
  TakeSmall(b);
  // Lowest byte first: 2C 01 00 00 is 300. The top byte is shifted as unsigned, since from 0x80 on
  // it would not fit a signed int.
  return static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
}

int64_t TBsonReader::TakeInt64()
{
  uint8_t b[8];
  TakeSmall(b);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i)
    v = v << 8 | b[i];
  return static_cast<int64_t>(v);
}

// A declared length is only a claim: the bytes grow with what really
// arrives, so a cut stream fails before it costs much memory.
void TBsonReader::TakeGrowing(std::vector<uint8_t>& bytes, int64_t count)
{
  bytes.clear();
  for (int64_t left = count; left > 0;)
  {
    const int64_t n = std::min(left, kStringChunk);
    const size_t at = bytes.size();
    bytes.resize(at + static_cast<size_t>(n));
    Take(bytes.data() + at, n);
    left -= n;
  }
}

// Length (>= 1, inside the container), UTF-8 bytes, 0x00.
void TBsonReader::TakeString(std::string& value)
{
  Need(4);
  const int32_t length = TakeInt32();
  // The length counts the closing 0x00, so even an empty string has length 1.
  if (length < 1)
    FailLength();
  Need(length);
  const int64_t count = length - 1;
  // The whole string and its 0x00 are buffered, so it is decoded in place without an intermediate
  // copy.
  if (FBufferLength - FBufferPos >= static_cast<size_t>(length))
  {
    const uint8_t* p = FBuffer.data() + FBufferPos;
    if (p[count] != 0)
      FailLength();
    value = UTF8Text(p, static_cast<size_t>(count));
    FBufferPos += static_cast<size_t>(length);
    FOffset += length;
    return;
  }
  // Longer than what is at hand.
  std::vector<uint8_t> bytes;
  TakeGrowing(bytes, count);
  if (TakeByte() != 0)
    FailLength();
  value = UTF8Text(bytes.data(), bytes.size());
}

// Bytes up to a 0x00 inside the container, which is taken too; into value
// unless it is null.
void TBsonReader::PassCString(std::string* value)
{
  for (;;)
  {
    if (FBufferPos == FBufferLength)
      Fill();
    const int64_t room = FStack.back().End - 1 - FOffset;  // the 0x00 included
    // The search stops before the container's own terminator, which would otherwise pass for the
    // end of the string.
    const size_t scan = std::min<size_t>(FBufferLength - FBufferPos, static_cast<size_t>(std::max<int64_t>(room, 0)));
    const uint8_t* p = FBuffer.data() + FBufferPos;
    const auto* zero = static_cast<const uint8_t*>(std::memchr(p, 0, scan));
    const size_t n = zero ? static_cast<size_t>(zero - p) : scan;
    if (value)
      value->append(reinterpret_cast<const char*>(p), n);
    FBufferPos += n;
    FOffset += static_cast<int64_t>(n);
    if (zero)
    {
      ++FBufferPos;
      ++FOffset;
      return;
    }
    // Everything the container had left was searched in vain. If just the buffer ran out, the loop
    // refills it and carries on with the same string.
    if (static_cast<int64_t>(n) == room)
      FailLength();
  }
}

void TBsonReader::TakeCString(std::string& value)
{
  value.clear();
  PassCString(&value);
  // Decoding waits until the pieces are joined, since a multi-byte character may be split between
  // two fills.
  for (const char c : value)
    if (static_cast<unsigned char>(c) >= 0x80)
    {
      value = TEncoding::UTF8()->GetString(reinterpret_cast<const uint8_t*>(value.data()), value.size());
      break;
    }
}

void TBsonReader::PushContainer(uint8_t type)
{
  if (FStack.size() >= static_cast<size_t>(kJSONMaxDepth))
    Fail("Zu tief verschachtelte BSON-Daten");
  // A size counts its own four bytes, so the start is noted before they are taken.
  const int64_t start = FOffset;
  Need(4);
  const int32_t length = TakeInt32();
  // The smallest container is 4 size bytes and a terminator. The end is computed in 64 bits, so a
  // huge length cannot wrap round, and a nested container has to end before its parent's
  // terminator.
  if (length < 5 || (!FStack.empty() && start + length > FStack.back().End - 1))
    FailLength();
  FStack.push_back(TContext{type, start + length});
  SetToken(type == 0x04 ? TJsonToken::StartArray : TJsonToken::StartObject);
}

// Stores the value in the field for its kind and sets the matching token. For a container only the
// size is consumed here; its elements come with later ReadToken calls.
void TBsonReader::ReadValue(uint8_t type)
{
  switch (type)
  {
    case 0x01: {
      Need(8);
      const int64_t bits = TakeInt64();
      std::memcpy(&FFloat, &bits, sizeof FFloat);
      SetToken(TJsonToken::Float);
      break;
    }
    case 0x02:
    case 0x0D:
    case 0x0E:
      TakeString(FString);
      SetToken(TJsonToken::String);
      break;
    case 0x03:
    case 0x04: PushContainer(type); break;
    case 0x05: {
      Need(5);
      int32_t length = TakeInt32();
      FSubtype = TakeByte();
      // This subtype has a second length ahead of the data, and that one counts the data: with
      // lengths 7 and 3, three bytes follow.
      if (FSubtype == 0x02)
      {
        Need(4);
        length = TakeInt32();
      }
      // Also refuses a negative length before any room is made for it.
      Need(length);
      TakeGrowing(FBytes, length);
      SetToken(TJsonToken::Bytes);
      break;
    }
    case 0x06: SetToken(TJsonToken::Undefined); break;
    case 0x07:
      Need(12);
      Take(FOid.data(), 12);
      SetToken(TJsonToken::Oid);
      break;
    case 0x08:
      Need(1);
      FBoolean = TakeByte() != 0;
      SetToken(TJsonToken::Boolean);
      break;
    case 0x09: {
      Need(8);
      const int64_t seconds = TakeInt64() / 1000;  // the remainder is dropped
      // A day count on top of UnixDateDelta: 43200000 ms are 43200 s, which adds half a day.
      FFloat = UnixDateDelta + static_cast<double>(seconds) / 86400.0;
      SetToken(TJsonToken::Date);
      break;
    }
    case 0x0A: SetToken(TJsonToken::Null); break;
    case 0x0B:
      TakeCString(FRegEx.Expression);
      TakeCString(FRegEx.Options);
      SetToken(TJsonToken::RegEx);
      break;
    case 0x0C:
      TakeString(FDBRef.Ref);
      Need(12);
      Take(FDBRef.Id.data(), 12);
      SetToken(TJsonToken::DBRef);
      break;
    case 0x0F: ReadCodeWScope(); break;
    case 0x10:
      Need(4);
      FInteger = TakeInt32();
      SetToken(TJsonToken::Integer);
      break;
    case 0x11:
    case 0x12:
      Need(8);
      FInteger = TakeInt64();
      SetToken(TJsonToken::Integer);
      break;
    case 0x7F: SetToken(TJsonToken::MaxKey); break;
    case 0xFF: SetToken(TJsonToken::MinKey); break;
    default: break;  // refused where the type byte is read
  }
}

// Total size, code string, scope document of primitive values.
void TBsonReader::ReadCodeWScope()
{
  const int64_t start = FOffset;
  Need(4);
  const int32_t total = TakeInt32();
  // 14 is the least possible: 4 bytes of total, 5 for an empty string and 5 for an empty scope.
  if (total < 14 || start + total > FStack.back().End - 1)
    FailLength();
  // Bounds the code and the scope by the element's own size.
  FStack.push_back(TContext{0x0F, start + total + 1});
  // The bound just pushed lies one past the real end, because Need and PushContainer keep a byte
  // free for a terminator and this element has none of its own.
  TJsonCodeWScope result;
  TakeString(result.Code);
  PushContainer(0x03);
  // The scope has to end exactly where the element does, or leftover bytes would be read as the
  // next element.
  if (FStack.back().End != start + total)
    FailLength();
  const size_t depth = FStack.size();
  for (;;)
  {
    // Nested calls work here because ReadToken cleared FPendingValue before calling ReadValue. The
    // scope is finished once its own context has been popped, hence depth - 1.
    ReadToken();
    if (FToken == TJsonToken::EndObject && FStack.size() == depth - 1)
      break;
    TJsonCodeWScope::TScopeItem item;
    // Copied before the next ReadToken, which puts a string value into the same FString.
    item.Ident = FString;
    ReadToken();
    switch (FToken)
    {
      case TJsonToken::String: item.Value = FString; break;
      case TJsonToken::Integer: item.Value = std::to_string(FInteger); break;
      case TJsonToken::Float: item.Value = ::NumberText(FFloat); break;
      case TJsonToken::Boolean: item.Value = FBoolean ? "true" : "false"; break;
      case TJsonToken::Null:
      case TJsonToken::Undefined: item.Value = "null"; break;
      default:
        Fail("Fehler beim Lesen von Code mit Gültigkeitsbereich. Unerwartetes Token: " + JsonTokenName(FToken));
    }
    result.Scope.push_back(std::move(item));
  }
  FStack.pop_back();  // the element's bounds
  FCodeWScope = std::move(result);
  SetToken(TJsonToken::CodeWScope);
}

// An object element takes two calls, name then value, with FPendingValue set in between; an array
// element takes one. {"a":1} with a 32-bit 1 gives StartObject, PropertyName, Integer and
// EndObject, then None with false.
bool TBsonReader::ReadToken()
{
  if (!FStarted)
  {
    FStarted = true;
    // The root has no type byte, so the constructor's flag decides between array and object.
    PushContainer(FReadRootValueAsArray ? 0x04 : 0x03);
    return true;
  }
  if (FStack.empty())
  {
    SetToken(TJsonToken::None);
    return false;
  }
  if (FPendingValue)
  {
    FPendingValue = false;
    ReadValue(FCurrentElementType);
    return true;
  }
  // Refers into FStack, so it must not be used after ReadValue, which may push a container and
  // move the storage.
  const TContext& context = FStack.back();
  if (FOffset < context.End - 1)
  {
    const uint8_t type = TakeByte();
    if (!IsKnownType(type))
    {
      char text[8];
      std::snprintf(text, sizeof text, "0x%.2X", type);
      Fail(std::string("Unbekannter BSON-Elementtyp ") + text);
    }
    if (context.Type == 0x04)
    {
      // Array element names are dropped unread.
      PassCString(nullptr);
      FString.clear();
      ReadValue(type);
    }
    else
    {
      TakeCString(FString);
      FCurrentElementType = type;
      FPendingValue = true;
      SetToken(TJsonToken::PropertyName);
    }
    return true;
  }
  if (FOffset > context.End - 1)
    FailLength();
  if (TakeByte() != 0)
    Fail("Unerwartetes Ende des Objekt-Byte-Wertes");
  // Taken before pop_back, which destroys the entry context refers to.
  const bool isArray = context.Type == 0x04;
  FStack.pop_back();
  SetToken(isArray ? TJsonToken::EndArray : TJsonToken::EndObject);
  return true;
}
