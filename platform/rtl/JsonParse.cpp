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

// SAX events to values. Every value is owned at once, by its parent or by a
// scratch stack that holds the members of the open containers; a container
// gets its members in one exactly sized move when it closes.
class TDomHandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TDomHandler>
{
public:
  static constexpr const char* kTooDeep = "Nesting deeper than 512 levels.";

  // Set when the handler itself stopped the parse.
  const char* Reason = nullptr;

  // The parsed value, owning the arena of its tree.
  std::unique_ptr<TJSONValue> TakeRoot()
  {
    if (FArena)
      TJSONBuilder::SetArena(*FRoot, std::move(FArena));
    // The root is a heap object.
    return std::unique_ptr<TJSONValue>(FRoot.release());
  }

  bool Null() { return Attach(TJSONBuilder::Make<TJSONNull>(Arena())); }

  bool Bool(bool value)
  {
    if (value)
      return Attach(TJSONBuilder::Make<TJSONTrue>(Arena()));
    return Attach(TJSONBuilder::Make<TJSONFalse>(Arena()));
  }

  bool RawNumber(const char* text, rapidjson::SizeType length, bool)
  {
    return Attach(TJSONBuilder::NumberFromText(Arena(), std::string_view(text, length)));
  }

  bool String(const char* text, rapidjson::SizeType length, bool)
  {
    if (!CheckSurrogates(text, length))
      return false;
    return Attach(TJSONBuilder::StringFromText(Arena(), std::string_view(text, length)));
  }

  bool Key(const char* text, rapidjson::SizeType length, bool)
  {
    if (!CheckSurrogates(text, length))
      return false;
    // The pair gets its value with the next event.
    FPairs.emplace_back(std::string(text, length), nullptr);
    return true;
  }

  bool StartObject() { return Open(TJSONBuilder::Make<TJSONObject>(Arena())); }
  bool StartArray() { return Open(TJSONBuilder::Make<TJSONArray>(Arena())); }

  bool EndObject(rapidjson::SizeType)
  {
    const TFrame frame = FStack.back();
    FStack.pop_back();
    const auto first = FPairs.begin() + static_cast<ptrdiff_t>(frame.First);
    TJSONBuilder::Pairs(*static_cast<TJSONObject*>(frame.Container))
      .assign(std::make_move_iterator(first), std::make_move_iterator(FPairs.end()));
    FPairs.erase(first, FPairs.end());
    return true;
  }

  bool EndArray(rapidjson::SizeType)
  {
    const TFrame frame = FStack.back();
    FStack.pop_back();
    const auto first = FItems.begin() + static_cast<ptrdiff_t>(frame.First);
    TJSONBuilder::Items(*static_cast<TJSONArray*>(frame.Container))
      .assign(std::make_move_iterator(first), std::make_move_iterator(FItems.end()));
    FItems.erase(first, FItems.end());
    return true;
  }

private:
  struct TFrame
  {
    TJSONValue* Container;
    size_t First;  // its first member on the scratch stack
  };

  // The root lives on the heap, everything inside it in the arena.
  TJSONArena* Arena()
  {
    if (FStack.empty())
      return nullptr;
    if (!FArena)
      FArena = std::make_unique<TJSONArena>();
    return FArena.get();
  }

  bool Attach(TJSONChild value)
  {
    if (FStack.empty())
      FRoot = std::move(value);
    else if (FStack.back().Container->Kind() == TJSONKind::Object)
      TJSONBuilder::PairValue(FPairs.back()) = std::move(value);
    else
      FItems.push_back(std::move(value));
    return true;
  }

  bool Open(TJSONChild container)
  {
    if (FStack.size() >= static_cast<size_t>(kJSONMaxDepth))
    {
      Reason = kTooDeep;
      return false;
    }
    TJSONValue* raw = container.get();
    const bool isObject = raw->Kind() == TJSONKind::Object;
    Attach(std::move(container));
    FStack.push_back({raw, isObject ? FPairs.size() : FItems.size()});
    return true;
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

  // Declared first: every value must be gone before the arena.
  std::unique_ptr<TJSONArena> FArena;
  TJSONChild FRoot;
  std::vector<TFrame> FStack;
  std::vector<TJSONPair> FPairs;
  std::vector<TJSONChild> FItems;
};

std::unique_ptr<TJSONValue> Parse(std::string_view text, TParseFailure& failure)
{
  // RapidJSON measures strings in 32 bits.
  if (text.size() > std::numeric_limits<rapidjson::SizeType>::max())
  {
    failure = {"JSON text larger than 4 GiB.", 0};
    return nullptr;
  }
  // In-situ parsing hands out strings and number texts where they stand,
  // which is much faster than collecting them; it needs a writable copy
  // that ends in a zero byte. Its UTF-8 check takes all continuation bytes
  // of a sequence before judging them, reading and rewriting up to three
  // bytes past a lead byte that ends the text: zero bytes there keep that
  // inside the copy, and the reader stops at the first of them.
  constexpr size_t kUtf8Tail = 3;
  std::string buffer;
  buffer.reserve(text.size() + kUtf8Tail);
  buffer.append(text).append(kUtf8Tail, '\0');
  rapidjson::InsituStringStream stream(buffer.data());
  // The recursive reader, not the iterative one: it recurses once per level,
  // and the handler stops it at 512 levels before it goes deeper. In place
  // and with numbers as text it never uses its internal stack, whose first
  // push offsets a null pointer in RapidJSON 1.1.0 (undefined behaviour
  // that UBSan reports); the iterative reader keeps its states there.
  constexpr unsigned kFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseValidateEncodingFlag;
  rapidjson::Reader reader;
  TDomHandler handler;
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
  return handler.TakeRoot();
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
