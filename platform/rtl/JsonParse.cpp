// JSON text to the object model, through RapidJSON's SAX reader: in place,
// numbers kept as their text, UTF-8 checked.
#include "platform/rtl/Json.h"

#include "platform/rtl/JsonBuilder.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <cstring>
#include <limits>

namespace
{

struct TParseFailure
{
  std::string Reason;
  uint64_t Offset = 0;
};

// SAX events to the tree. The reader hands out strings, keys and number
// texts where they stand in the input copy, which lies in the tree's pool,
// so the values keep views of it.
class TDomHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TDomHandler>
{
public:
  static constexpr const char* kTooDeep = "Nesting deeper than 512 levels.";

  explicit TDomHandler(TJSONBuilder& builder) : FBuilder(builder) {}

  // Set when the handler itself stopped the parse.
  const char* Reason = nullptr;

  bool Null()
  {
    FBuilder.Null();
    return true;
  }

  bool Bool(bool value)
  {
    FBuilder.Bool(value);
    return true;
  }

  bool RawNumber(const char* text, rapidjson::SizeType length, bool)
  {
    FBuilder.PooledNumber(std::string_view(text, length));
    return true;
  }

  bool String(const char* text, rapidjson::SizeType length, bool)
  {
    if (!CheckSurrogates(text, length))
      return false;
    FBuilder.PooledString(std::string_view(text, length));
    return true;
  }

  bool Key(const char* text, rapidjson::SizeType length, bool)
  {
    if (!CheckSurrogates(text, length))
      return false;
    FBuilder.PooledKey(std::string_view(text, length));
    return true;
  }

  bool StartObject()
  {
    if (!Deeper())
      return false;
    FBuilder.StartObject();
    return true;
  }

  bool StartArray()
  {
    if (!Deeper())
      return false;
    FBuilder.StartArray();
    return true;
  }

  bool EndObject(rapidjson::SizeType)
  {
    FBuilder.End();
    return true;
  }

  bool EndArray(rapidjson::SizeType)
  {
    FBuilder.End();
    return true;
  }

private:
  bool Deeper()
  {
    if (FBuilder.Depth() < static_cast<size_t>(kJSONMaxDepth))
      return true;
    Reason = kTooDeep;
    return false;
  }

  // The reader turns an escaped low surrogate without its high half into
  // the bytes ED B0..BF, which is no UTF-8. Valid input never holds ED A0..BF
  // (the encoding check refuses it), so any such pair came from an escape.
  bool CheckSurrogates(const char* text, rapidjson::SizeType length)
  {
    const char* end = text + length;
    for (const char* p = text; (p = static_cast<const char*>(std::memchr(p, '\xED', end - p))) != nullptr; ++p)
      if (p + 1 < end && static_cast<unsigned char>(p[1]) >= 0xA0)
      {
        Reason = "Lone low surrogate in \\u escape.";
        return false;
      }
    return true;
  }

  TJSONBuilder& FBuilder;
};

std::unique_ptr<TJSONValue> Parse(std::string_view text, TParseFailure& failure)
{
  // RapidJSON measures strings in 32 bits.
  if (text.size() > std::numeric_limits<rapidjson::SizeType>::max())
  {
    failure = {"JSON text larger than 4 GiB.", 0};
    return nullptr;
  }
  // In-situ parsing hands out strings and number texts where they stand
  // (unescaped in place), which is much faster than collecting them; it
  // needs a writable copy that ends in a zero byte. The copy lies in the
  // tree's pool, so the values view it instead of copying their text. Its UTF-8 check takes all continuation bytes
  // of a sequence before judging them, reading and rewriting up to three
  // bytes past a lead byte that ends the text: zero bytes there keep that
  // inside the copy, and the reader stops at the first of them.
  constexpr size_t kUtf8Tail = 3;
  TJSONBuilder builder;
  char* buffer = builder.Pool().AllocateBlock(text.size() + kUtf8Tail);
  if (!text.empty())
    std::memcpy(buffer, text.data(), text.size());
  std::memset(buffer + text.size(), 0, kUtf8Tail);
  rapidjson::InsituStringStream stream(buffer);
  // The recursive reader, not the iterative one: it recurses once per level,
  // and the handler stops it at 512 levels before it goes deeper. In place
  // and with numbers as text it never uses its internal stack, whose first
  // push offsets a null pointer in RapidJSON 1.1.0 (undefined behaviour
  // that UBSan reports); the iterative reader keeps its states there.
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseValidateEncodingFlag;
  rapidjson::Reader reader;
  TDomHandler handler(builder);
  const rapidjson::ParseResult result = reader.Parse<kFlags>(stream, handler);
  if (result.IsError())
  {
    failure.Offset = result.Offset();
    // The reader has taken a container's opening bracket when it reports
    // the container; the error is at the bracket.
    if (handler.Reason == TDomHandler::kTooDeep)
      failure.Offset -= 1;
    failure.Reason = handler.Reason ? handler.Reason : rapidjson::GetParseError_En(result.Code());
    return nullptr;
  }
  // The reader takes a zero byte for the end of the text.
  if (stream.Tell() != text.size())
  {
    failure = {"The document root must not be followed by other values.", stream.Tell()};
    return nullptr;
  }
  return builder.TakeRoot();
}

std::string_view BytesText(const TBytes& bytes)
{
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

std::unique_ptr<TJSONValue> TJSONObject::ParseJSONValue(std::string_view text)
{
  TParseFailure failure;
  return Parse(text, failure);
}

std::unique_ptr<TJSONValue> TJSONObject::ParseJSONValue(const TBytes& bytes)
{
  return ParseJSONValue(BytesText(bytes));
}

std::unique_ptr<TJSONValue> TJSONObject::ParseJSONValueOrRaise(std::string_view text)
{
  TParseFailure failure;
  std::unique_ptr<TJSONValue> value = Parse(text, failure);
  if (!value)
    throw EJSONParseException("Invalid JSON at offset " + std::to_string(failure.Offset) + ": " + failure.Reason,
                              failure.Offset);
  return value;
}

std::unique_ptr<TJSONValue> TJSONObject::ParseJSONValueOrRaise(const TBytes& bytes)
{
  return ParseJSONValueOrRaise(BytesText(bytes));
}
