// BSON (version 1.1) behind the token JSON interface: TBsonWriter encodes
// the tokens written to it, TBsonReader hands out the tokens of a document.
// Together with TJsonObjectWriter a BSON document becomes a TJSONValue tree.
#pragma once

#include "lib/formats/kmf/Karvona.JSON.Tokens.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TBinaryWriter;
class TStream;

class TBsonWriter : public TJsonWriter
{
public:
  // Writes through the binary writer, which stays the caller's.
  explicit TBsonWriter(TBinaryWriter& writer);
  // Writes at the stream's position through a binary writer of its own.
  explicit TBsonWriter(TStream& stream);
  ~TBsonWriter() override;
  TBsonWriter(const TBsonWriter&) = delete;
  TBsonWriter& operator=(const TBsonWriter&) = delete;

  // A JavaScript code element (0x0D).
  void WriteCode(const std::string& code);

  void WriteStartObject() override;
  void WriteEndObject() override;
  void WriteStartArray() override;
  void WriteEndArray() override;
  // A name with a 0x00 byte would be cut, so it raises EJsonWriterException.
  void WritePropertyName(const std::string& name) override;
  void WriteNull() override;
  void WriteUndefined() override;
  void WriteMinKey() override;
  void WriteMaxKey() override;
  using TJsonWriter::WriteValue;
  void WriteValue(const std::string& value) override;
  void WriteValue(int32_t value) override;
  void WriteValue(uint32_t value) override;  // its 32 bits as 0x10
  void WriteValue(int64_t value) override;
  void WriteValue(uint64_t value) override;  // its 64 bits as 0x12
  void WriteValue(float value) override;
  void WriteValue(double value) override;
  void WriteValue(bool value) override;
  void WriteValue(uint8_t value) override;
  void WriteValue(const TGUID& value) override;  // its 16 bytes, subtype 4
  void WriteValue(const TBytes& value, uint8_t binaryType = 0) override;
  void WriteValue(const TJsonOid& value) override;
  void WriteValue(const TJsonRegEx& value) override;
  void WriteValue(const TJsonDBRef& value) override;
  void WriteValue(const TJsonCodeWScope& value) override;
  // Taken as UTC, stored as whole seconds in milliseconds.
  void WriteDateTime(TDateTime value) override;
  // Comments, constructors and raw JSON have no BSON form: they raise.
  void WriteComment(const std::string& comment) override;
  void WriteStartConstructor(const std::string& name) override;
  void WriteRaw(const std::string& json) override;
  void WriteRawValue(const std::string& json) override;

  // Leaves a complete document in the stream (open containers closed, a
  // waiting name given null) and moves back, so that later writes replace
  // the closing bytes.
  void Flush() override;
  // Forget an unfinished document.
  void Close() override;
  void Rewind() override;

protected:
  // Raw value bytes, for writers that write values without type and name.
  void WriteRawBytes(const void* data, size_t count);
  void WriteRawString(const std::string& value);
  void EndDocumentIfRoot();

private:
  struct TContainer
  {
    int64_t SizeAt;  // stream position of the size field
    bool IsArray;
    int64_t Index;   // next element name of an array
  };

  void BeginElement(uint8_t type);
  void StartContainer(uint8_t type, bool isArray);
  void EndContainer(bool isArray);
  void PutString(const std::string& value);
  void PutCString(const std::string& value);
  void PutInt32(int32_t value);
  void PutInt64(int64_t value);
  void PutBytes(const void* data, size_t count);
  bool SkipEmpty(bool empty);
  int64_t End() const { return FBase + static_cast<int64_t>(FOut.size()); }
  void Drain(size_t atLeast);
  void PatchSize(int64_t at, int64_t size);

  std::unique_ptr<TBinaryWriter> FOwnedWriter;
  TBinaryWriter* FWriter;
  // Bytes not yet handed to the stream, which starts at stream position
  // FBase. Sizes are filled in here while their field is still held, else
  // by seeking back in the stream.
  std::vector<uint8_t> FOut;
  int64_t FBase = 0;
  std::vector<TContainer> FStack;
  std::string FPropertyName;
  bool FHasPropertyName = false;
};

// Reads the document at the stream's position. Every length is checked
// against its container and against the bytes the stream really has before
// anything is allocated; a cut, malformed or too deeply nested document
// raises EJsonReaderException. Bytes the reader took ahead from the stream
// are given back (the stream is moved to the end of what was read) when it
// closes.
class TBsonReader : public TJsonReader
{
public:
  // With readRootValueAsArray the root document is reported as an array.
  explicit TBsonReader(TStream& stream, bool readRootValueAsArray = false);
  ~TBsonReader() override;
  TBsonReader(const TBsonReader&) = delete;
  TBsonReader& operator=(const TBsonReader&) = delete;

  void Close() override;
  void Rewind() override;

protected:
  bool ReadToken() override;

private:
  struct TContext
  {
    uint8_t Type;  // 0x03 or 0x04
    int64_t End;   // offset just past the container
  };

  [[noreturn]] void Fail(const std::string& message) const;
  [[noreturn]] void FailEarlyEnd() const;
  [[noreturn]] void FailLength() const;
  void Need(int64_t count) const;
  void Fill();
  void Take(void* data, int64_t count);
  template <size_t N>
  void TakeSmall(uint8_t (&data)[N]);
  void TakeGrowing(std::vector<uint8_t>& bytes, int64_t count);
  uint8_t TakeByte();
  int32_t TakeInt32();
  int64_t TakeInt64();
  void TakeString(std::string& value);
  void TakeCString(std::string& value);
  void PassCString(std::string* value);
  void PushContainer(uint8_t type);
  void ReadValue(uint8_t type);
  void ReadCodeWScope();
  void GiveBackReadAhead();

  TStream& FStream;
  int64_t FStreamStart;
  bool FReadRootValueAsArray;
  std::vector<uint8_t> FBuffer;
  size_t FBufferPos = 0;
  size_t FBufferLength = 0;
  int64_t FOffset = 0;  // bytes consumed since the start
  std::vector<TContext> FStack;
  bool FStarted = false;
  bool FPendingValue = false;
  uint8_t FCurrentElementType = 0;
};
