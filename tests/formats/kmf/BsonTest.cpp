/*
 * Turns JSON text into BSON and back through the real writer and reader, and compares bytes, token
 * lists, JSON text or error messages with literal expectations. Most tests go through a few
 * helpers: one encodes a parsed tree, one decodes a document into a tree again, one lists the
 * reader's tokens, and two reduce a failure to its message. Tests of flushing, skipping and stream
 * position drive a writer or reader by hand, because there the order of calls is what is checked.
 * No state is shared: each helper call and each test builds its own stream.
 */
#include "lib/formats/kmf/Karvona.BSON.Writer.h"
#include "lib/formats/kmf/Karvona.JSON.BSON.h"

#include "platform/rtl/Json.h"
#include "platform/rtl/MemoryStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

namespace
{

// Encodes by way of a parsed tree, so the bytes depend on how the parser keeps number texts as
// well as on the writer. Text that does not parse raises here, before a byte is written.
TBytes ToBson(const std::string& json)
{
  const auto value = TJSONObject::ParseJSONValueOrRaise(json);
  TBytesStream stream;
  TKarvonaBSONWriter writer(stream);
  writer.WriteJsonValue(*value);
  return stream.Bytes();
}

std::unique_ptr<TJSONValue> FromBson(const TBytes& bson)
{
  TBytesStream stream(bson);
  TBsonReader reader(stream);
  TJsonObjectWriter writer;
  // The reader starts before the first token. This read puts it on the start of the root, and
  // WriteToken then copies that token with everything inside it.
  reader.Read();
  writer.WriteToken(reader);
  return writer.ExtractJSON();
}

// The tokens of a document, one word each: "PropertyName:a Float:1".
std::string Tokens(const TBytes& bson, bool rootAsArray = false)
{
  TBytesStream stream(bson);
  // With rootAsArray set, the same bytes are read as an array: the root opens with StartArray and
  // its element names are not reported.
  TBsonReader reader(stream, rootAsArray);
  std::string text;
  while (reader.Read())
  {
    text += text.empty() ? "" : " ";
    text += JsonTokenName(reader.TokenType());
    switch (reader.TokenType())
    {
      case TJsonToken::PropertyName:
      case TJsonToken::String: text += ":" + reader.AsString(); break;
      case TJsonToken::Integer: text += ":" + std::to_string(reader.AsInt64()); break;
      // Going through TJSONNumber gives the number text used in JSON, so the double 1.0 shows as
      // "Float:1" and not with trailing zeros.
      case TJsonToken::Float: text += ":" + TJSONNumber(reader.AsDouble()).Value(); break;
      case TJsonToken::Boolean: text += reader.AsBoolean() ? ":true" : ":false"; break;
      case TJsonToken::Bytes:
        // Subtype first, then the byte count: three bytes of subtype 0x80 give "Bytes:128/3".
        text += ":" + std::to_string(reader.BinarySubtype()) + "/" + std::to_string(reader.AsBytes().size());
        break;
      default: break;
    }
  }
  // Once Read has returned false the reader must stand on no token. A failure here is recorded in
  // the calling test, and the text is still returned.
  EXPECT_EQ(reader.TokenType(), TJsonToken::None);
  return text;
}

// Gives the reader's message, or an empty string when the document reads through. Only the
// reader's own exception type is caught; any other leaves this function, and the flipped-byte test
// depends on that.
std::string ReadError(const TBytes& bson)
{
  try
  {
    FromBson(bson);
  }
  catch (const EJsonReaderException& e)
  {
    return e.Message();
  }
  return "";
}

// Runs the action on a fresh writer over an empty stream and gives the writer's message, or an
// empty string if nothing was raised. Exceptions of other types pass through to the test.
std::string WriteError(const std::function<void(TBsonWriter&)>& action)
{
  TBytesStream stream;
  TBsonWriter writer(stream);
  try
  {
    action(writer);
  }
  catch (const EJsonWriterException& e)
  {
    return e.Message();
  }
  return "";
}

}  // namespace

TEST(BsonWriter, WritesTheDocumentsOfTheFormat)
{
  // The leading size is little-endian and counts itself and the final zero: 4 for the size, 1 for
  // the type, 2 for "a" with its zero, 8 for the double and 1 for the end make 16, or 0x10.
  EXPECT_EQ(ToBson(R"({"a":1})"),
            (TBytes{0x10, 0, 0, 0, 0x01, 'a', 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0}));
  // An array is a nested document whose names are the decimal indexes. The inner one takes 4 + 1 +
  // 2 + 1 + 1 = 9 bytes, the outer 4 + 1 + 2 + 9 + 1 = 17, or 0x11.
  EXPECT_EQ(ToBson(R"({"a":[true]})"),
            (TBytes{0x11, 0, 0, 0, 0x04, 'a', 0, 0x09, 0, 0, 0, 0x08, '0', 0, 0x01, 0, 0}));
  EXPECT_EQ(ToBson("{}"), (TBytes{5, 0, 0, 0, 0}));
}

TEST(BsonWriter, RoundTripsThroughTheObjectModel)
{
  const struct
  {
    const char* Json;
    // Differs from the input only where a number has another spelling: 1.0 comes back as 1, and
    // 1e300 as 1E300. Repeated keys must both survive, in their order.
    const char* Back;
  } cases[] = {
    {R"({"n":9007199254740993})", R"({"n":9007199254740993})"},
    {R"({"n":1.0,"m":-0.5,"big":1e300,"small":1e-7})", R"({"n":1,"m":-0.5,"big":1E300,"small":1E-7})"},
    {R"({"Type":"a","Type":"b"})", R"({"Type":"a","Type":"b"})"},
    {R"({"s":"Grüße ✓","e":"","t":true,"f":false,"z":null})", R"({"s":"Grüße ✓","e":"","t":true,"f":false,"z":null})"},
    {R"({"o":{"p":[[],{},[1,[2]]]}})", R"({"o":{"p":[[],{},[1,[2]]]}})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FromBson(ToBson(c.Json))->ToJSON(), c.Back) << c.Json;

  // Large enough that sizes are filled in after their bytes left the
  // writer's buffer.
  std::string big = R"({"head":{"list":[)";
  // Each number takes a type byte, its index as a name, a zero and eight bytes of double, so the
  // list alone comes to well over 400,000 bytes.
  for (int i = 0; i < 30000; ++i)
    big += (i ? "," : "") + std::to_string(i);
  big += R"(]},"tail":"end"})";
  EXPECT_EQ(FromBson(ToBson(big))->ToJSON(), big);
}

// Integer text stays a double while a double holds it exactly, as stored
// files have it; beyond 2^53 an integer that fits 64 bits is written as one
// and so keeps its value. Text no integer element can take stays a double
// (beyond 64 signed bits it is rounded: BSON has no unsigned 64-bit element).
TEST(BsonWriter, NumberTextKeepsItsValue)
{
  constexpr uint8_t Double = 0x01, Int64 = 0x12;
  const struct
  {
    const char* Text;
    uint8_t Element;
    // Differs from Text where the double is rounded or spelled anew. 18446744073709551615 rounds
    // up to 2^64, ending in 616. 9007199254740993e0 is written with an exponent, so it is not
    // taken as an integer and rounds to 9007199254740992.
    const char* Back;
  } cases[] = {
    {"2147483647", Double, "2147483647"},
    {"-2147483648", Double, "-2147483648"},
    {"2147483648", Double, "2147483648"},
    {"9007199254740992", Double, "9007199254740992"},
    {"-9007199254740992", Double, "-9007199254740992"},
    {"9007199254740993", Int64, "9007199254740993"},
    {"-9007199254740993", Int64, "-9007199254740993"},
    {"9223372036854775807", Int64, "9223372036854775807"},
    {"-9223372036854775808", Int64, "-9223372036854775808"},
    {"9223372036854775808", Double, "9223372036854775808"},
    {"18446744073709551615", Double, "18446744073709551616"},
    {"-0", Double, "-0"},
    {"0", Double, "0"},
    {"1e3", Double, "1000"},
    {"1E20", Double, "1E20"},
    {"9007199254740993e0", Double, "9007199254740992"},
    {"-1.5e-300", Double, "-1.5E-300"},
  };
  for (const auto& c : cases)
  {
    const TBytes bson = ToBson(std::string(R"({"n":)") + c.Text + "}");
    // Stops the test before the index below could run past the end of a document that is too
    // short.
    ASSERT_GT(bson.size(), 4u) << c.Text;
    // Four size bytes come first, so index 4 holds the type byte of the only element.
    EXPECT_EQ(bson[4], c.Element) << c.Text;
    EXPECT_EQ(FromBson(bson)->ToJSON(), std::string(R"({"n":)") + c.Back + "}") << c.Text;
  }

  // The value-only form follows the same rule: eight integer bytes.
  TBytesStream stream;
  TKarvonaBSONWriter writer(stream);
  // This form writes neither size, type nor name, so the stream holds just the value, lowest byte
  // first.
  writer.WriteRawJsonValue(TJSONNumber(std::numeric_limits<int64_t>::max()));
  EXPECT_EQ(stream.Bytes(), (TBytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F}));
}

// A model body read from its JSON text and from its BSON gives the same
// tree: same pair order, repeated keys, nesting, and number texts (integers
// that a double holds exactly, decimals in their shortest form).
TEST(BsonReader, ModelBodyGivesTheTreeOfItsJsonText)
{
  std::string json = R"({"Version":2,"Meshes":[)";
  for (int m = 0; m < 3; ++m)
  {
    json += m ? "," : "";
    json += R"({"Name":"mesh)" + std::to_string(m) + R"(","Vertices":[)";
    for (int i = 0; i < 200; ++i)
      json += (i ? "," : "") + JsonFloatText(i * 0.37 - m * 11.5) + "," + JsonFloatText(1.0 / (i + 3));
    json += R"(],"Indices":[)";
    for (int i = 0; i < 300; ++i)
      json += (i ? "," : "") + std::to_string(i * 7 % 200);
    json += R"(],"Material":{"Color":[0.8,0.8,0.8,1],"Flags":{},"Tags":[]},"Type":"a","Type":"b"})";
  }
  json += R"(],"Limits":[-2147483648,2147483647,-9223372036854775808,9007199254740992],)"
          R"("Tiny":1E-300,"Huge":-1.7976931348623157E308,"Last":null})";

  // The text is first checked against its own parse. If that holds, a difference in the BSON
  // comparison below comes from the trip through BSON and not from the way the text was built.
  const auto fromText = TJSONObject::ParseJSONValueOrRaise(json);
  ASSERT_EQ(fromText->ToJSON(), json);
  EXPECT_EQ(FromBson(ToBson(json))->ToJSON(), json);
}

// The reader keeps short texts inside their values and longer ones in the
// tree's pool; both kinds read back whole.
TEST(BsonReader, TextsOfEveryLengthReadBack)
{
  // Numbers in the shortest text of their double, so they read back as written.
  const std::string digits = "1234567891234567";
  std::string json = "{";
  // Each key holds a string, an integer and a fraction that grow together: length 2 gives
  // "k2":["xx",123,-0.123]. The integer stops at 16 digits, where 1234567891234567 is still below
  // 2^53 and so exact; the fraction stops at 15 digits, which a double can give back unchanged.
  for (size_t length = 0; length <= 17; ++length)
    json += (length ? "," : "") + ("\"k" + std::to_string(length) + "\":[\"") + std::string(length, 'x') + "\"," +
            digits.substr(0, std::min<size_t>(length + 1, 16)) + ",-0." +
            digits.substr(0, std::min<size_t>(length + 1, 15)) + "]";
  json += "}";
  EXPECT_EQ(FromBson(ToBson(json))->ToJSON(), json);
}

TEST(BsonWriter, EncodesEveryElementType)
{
  TBytesStream stream;
  {
    TBsonWriter w(stream);
    w.WriteStartObject();
    w.WritePropertyName("i32");
    w.WriteValue(int32_t{-7});
    w.WritePropertyName("u32");
    // The element has 32 signed bits, so the pattern is kept but the reader reports it as -1.
    w.WriteValue(uint32_t{0xFFFFFFFF});
    w.WritePropertyName("i64");
    // 2^40 does not fit 32 bits, so this value shows that the upper half of a 64-bit integer is
    // kept.
    w.WriteValue(int64_t{1} << 40);
    w.WritePropertyName("f");
    w.WriteValue(2.5f);
    w.WritePropertyName("b");
    w.WriteValue(TBytes{1, 2, 3}, 0x80);
    w.WritePropertyName("g");
    // A GUID has no element type of its own: it is written as binary of subtype 4 with 16 bytes
    // and read as Bytes:4/16.
    w.WriteValue(TGUID{});
    w.WritePropertyName("u");
    w.WriteUndefined();
    w.WritePropertyName("c");
    // Code without a scope is read back as a plain String token, so the difference from a string
    // is lost on reading.
    w.WriteCode("x()");
    w.WritePropertyName("min");
    w.WriteMinKey();
    w.WritePropertyName("max");
    w.WriteMaxKey();
    w.WritePropertyName("d");
    w.WriteDateTime(UnixDateDelta + 1.5);  // 1970-01-02 12:00
    w.WritePropertyName("o");
    w.WriteValue(TJsonOid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    w.WritePropertyName("r");
    w.WriteValue(TJsonRegEx{"^a", "i"});
    w.WritePropertyName("ref");
    w.WriteValue(TJsonDBRef{"coll", {}});
    w.WritePropertyName("cws");
    w.WriteValue(TJsonCodeWScope{"f(x)", {{"x", "1"}}});
    w.WriteEndObject();
  }
  EXPECT_EQ(Tokens(stream.Bytes()),
            "StartObject PropertyName:i32 Integer:-7 PropertyName:u32 Integer:-1 PropertyName:i64 "
            "Integer:1099511627776 PropertyName:f Float:2.5 PropertyName:b Bytes:128/3 PropertyName:g Bytes:4/16 "
            "PropertyName:u Undefined PropertyName:c String:x() PropertyName:min MinKey PropertyName:max MaxKey "
            "PropertyName:d Date PropertyName:o Oid PropertyName:r RegEx PropertyName:ref DBRef "
            "PropertyName:cws CodeWScope EndObject");

  // The token list gives only the names of dates, regular expressions, references and scoped code.
  // A second pass over the same bytes checks their values.
  TBytesStream in(stream.Bytes());
  TBsonReader reader(in);
  while (reader.Read() && reader.TokenType() != TJsonToken::Date)
  {
  }
  EXPECT_EQ(reader.AsDateTime(), UnixDateDelta + 1.5);
  // Four reads go from the date over the name "o", the Oid and the name "r" to the regular
  // expression. From there each further value is two reads away, its name and itself. A new
  // element above must be matched here.
  for (int i = 0; i < 4; ++i)
    reader.Read();
  EXPECT_EQ(reader.AsRegEx().Expression, "^a");
  EXPECT_EQ(reader.AsRegEx().Options, "i");
  reader.Read();
  reader.Read();
  EXPECT_EQ(reader.AsDBRef().Ref, "coll");
  reader.Read();
  reader.Read();
  // Must stop the test if the scope is empty, since its first entry is read below.
  ASSERT_EQ(reader.AsCodeWScope().Scope.size(), 1u);
  EXPECT_EQ(reader.AsCodeWScope().Code, "f(x)");
  EXPECT_EQ(reader.AsCodeWScope().Scope[0].Value, "1");
}

TEST(BsonWriter, RefusesWhatBsonCannotHold)
{
  EXPECT_EQ(WriteError([](TBsonWriter& w) { w.WriteComment("c"); }),
            "JSON-Kommentar kann nicht als BSON geschrieben werden");
  EXPECT_EQ(WriteError([](TBsonWriter& w) { w.WriteStartConstructor("Date"); }),
            "JSON-Konstruktor kann nicht als BSON geschrieben werden");
  EXPECT_EQ(WriteError([](TBsonWriter& w) { w.WriteRaw("1"); }), "Roh-JSON kann nicht als BSON geschrieben werden");
  EXPECT_EQ(WriteError([](TBsonWriter& w) { w.WriteRawValue("1"); }),
            "Roh-JSON kann nicht als BSON geschrieben werden");
  EXPECT_EQ(WriteError([](TBsonWriter& w) {
              w.WriteStartObject();
              // The length is passed because a plain literal would end at the zero and give the
              // valid name "a". BSON ends names with a zero byte, so one inside a name cannot be
              // stored.
              w.WritePropertyName(std::string("a\0b", 3));
            }),
            "JSON-Schlüssel mit Nullzeichen kann nicht als BSON geschrieben werden");
}

TEST(BsonWriter, FlushLeavesACompleteDocument)
{
  TBytesStream stream;
  TBsonWriter w(stream);
  w.WriteStartObject();
  w.WritePropertyName("a");
  w.WriteStartArray();
  w.WriteValue(true);
  // Inside an array the index serves as the name, so a name given here has no effect on the
  // output.
  w.WritePropertyName("ignored");
  // Array and object are both still open. Flush closes them in the stream only; the writer stays
  // inside the array and goes on from there.
  w.Flush();
  EXPECT_EQ(FromBson(stream.Bytes())->ToJSON(), R"({"a":[true]})");
  w.WriteEndArray();
  w.WritePropertyName("b");
  // The name "b" is still waiting for its value, so the flushed document gives it null. The 2
  // written later takes the place of that null.
  w.Flush();
  EXPECT_EQ(FromBson(stream.Bytes())->ToJSON(), R"({"a":[true],"b":null})");
  w.WriteValue(int32_t{2});
  w.WriteEndObject();
  // The size is 4, plus 12 for "a" with its 9-byte array, 7 for "b" with a 32-bit integer, and 1
  // for the end. Leftover flush bytes would make it larger.
  EXPECT_EQ(stream.Bytes().size(), 24u) << "the closing bytes of the flushes are replaced";
  EXPECT_EQ(FromBson(stream.Bytes())->ToJSON(), R"({"a":[true],"b":2})");
}

TEST(BsonWriter, EmptyValuesMayBeLeftOut)
{
  TBytesStream stream;
  TBsonWriter w(stream);
  // With this setting an empty string or empty binary is dropped together with its name, not
  // written as null. The number 0 does not count as empty and stays.
  w.EmptyValueHandling = TJsonEmptyValueHandling::Null;
  w.WriteStartObject();
  w.WritePropertyName("s");
  w.WriteValue(std::string());
  w.WritePropertyName("b");
  w.WriteValue(TBytes{});
  w.WritePropertyName("n");
  w.WriteValue(int32_t{0});
  w.WriteEndObject();
  EXPECT_EQ(FromBson(stream.Bytes())->ToJSON(), R"({"n":0})");
}

TEST(BsonReader, ReadsTokens)
{
  EXPECT_EQ(Tokens({0x10, 0, 0, 0, 0x01, 'a', 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0}),
            "StartObject PropertyName:a Float:1 EndObject");
  EXPECT_EQ(Tokens({5, 0, 0, 0, 0}), "StartObject EndObject");
  EXPECT_EQ(Tokens(ToBson(R"({"x":1,"y":"z"})"), true), "StartArray Float:1 String:z EndArray");
  // The array's index names are swallowed: no PropertyName stands before its elements, while the
  // object inside it still reports "b".
  EXPECT_EQ(Tokens(ToBson(R"({"a":[true,{"b":null}]})")),
            "StartObject PropertyName:a StartArray Boolean:true StartObject PropertyName:b Null EndObject "
            "EndArray EndObject");
}

TEST(BsonReader, LeavesTheStreamAfterTheDocument)
{
  TBytes bytes = ToBson(R"({"a":"text"})");
  // Taken before the tail is added, so it is the length of the document alone.
  const int64_t size = static_cast<int64_t>(bytes.size());
  bytes.insert(bytes.end(), {'t', 'a', 'i', 'l'});
  TBytesStream stream(bytes);
  {
    TBsonReader reader(stream);
    TJsonObjectWriter writer;
    reader.Read();
    writer.WriteToken(reader);
  }
  // Checked after the reader is destroyed, so this promises the position only once the reader is
  // gone, not while it is in use.
  EXPECT_EQ(stream.Position(), size);
}

TEST(BsonReader, SkipsAValue)
{
  TBytesStream stream(ToBson(R"({"a":{"deep":[1,2,{"x":3}]},"b":4})"));
  TBsonReader reader(stream);
  reader.Read();
  reader.Read();
  ASSERT_EQ(reader.AsString(), "a");
  // Called on a name, Skip passes over the whole value and stops on its closing token. The next
  // read therefore gives "b", not something from within "a".
  reader.Skip();
  EXPECT_EQ(reader.TokenType(), TJsonToken::EndObject);
  reader.Read();
  EXPECT_EQ(reader.AsString(), "b");
}

TEST(BsonBadInput, RaisesItsMessage)
{
  // Expected when the stream runs out although the declared sizes would allow more.
  const char* const early = "Unerwartetes Ende der BSON-Daten";
  // Expected when a length does not fit its container or is too small to be valid, such as string
  // length 0, which leaves no room for the string's own zero. It wins over the other message when
  // a string would overrun both container and stream.
  const char* const past = "Nach Ende des aktuellen Container-Kontexts gelesen";
  TBytes cut = ToBson(R"({"a":1})");
  // Leaves the declared size at 16 but only two of the double's eight bytes.
  cut.resize(9);
  const struct
  {
    const char* What;
    TBytes Bson;
    std::string Message;
  } cases[] = {
    {"terminator 0x01", {0x10, 0, 0, 0, 0x01, 'a', 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 1},
     "Unerwartetes Ende des Objekt-Byte-Wertes"},
    {"no terminator", {5, 0, 0, 0}, early},
    {"document length 0x7FFFFFFF in 12 bytes", {0xFF, 0xFF, 0xFF, 0x7F, 0x02, 's', 0, 1, 0, 0, 0, 0}, early},
    {"cut document", cut, early},
    {"string past its container", {0x0C, 0, 0, 0, 0x02, 'a', 0, 0xFF, 0xFF, 0xFF, 0x7F, 0}, past},
    {"string past the stream", {0xF0, 0xFF, 0xFF, 0x7F, 0x02, 'a', 0, 0xE0, 0xFF, 0xFF, 0x7F, 'b', 'b'}, early},
    {"child longer than parent", {0x0D, 0, 0, 0, 0x03, 'a', 0, 0x06, 0, 0, 0, 0, 0}, past},
    {"string length 0", {0x0C, 0, 0, 0, 0x02, 'a', 0, 0, 0, 0, 0, 0}, past},
    {"string without 0x00", {0x0E, 0, 0, 0, 0x02, 'a', 0, 2, 0, 0, 0, 'b', 'c', 0}, past},
    {"document size 4", {4, 0, 0, 0, 0}, past},
    {"name past its container", {0x07, 0, 0, 0, 0x0A, 'a', 'b'}, past},
    {"unknown type", {0x08, 0, 0, 0, 0x13, 'a', 0, 0}, "Unbekannter BSON-Elementtyp 0x13"},
    {"unknown type 0x00", {0x08, 0, 0, 0, 0x00, 'a', 0, 0}, "Unbekannter BSON-Elementtyp 0x00"},
    {"binary past its container", {0x0E, 0, 0, 0, 0x05, 'a', 0, 0x40, 0, 0, 0, 0, 'x', 0}, past},
    {"nested too deep",
     [] {
       // 600 documents, each holding the next as "a".
       TBytes bytes{5, 0, 0, 0, 0};
       for (int i = 0; i < 600; ++i)
       {
         const uint32_t size = static_cast<uint32_t>(bytes.size() + 7);
         TBytes outer{uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24), 0x03, 'a', 0};
         outer.insert(outer.end(), bytes.begin(), bytes.end());
         outer.push_back(0);
         bytes = std::move(outer);
       }
       return bytes;
     }(),
     "Zu tief verschachtelte BSON-Daten"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReadError(c.Bson), c.Message) << c.What;
}

TEST(BsonBadInput, EveryCutOrFlippedByteFailsCleanly)
{
  const TBytes full = ToBson(R"({"name":"Grüße","list":[1,2.5,{"x":[true,null]}],"s":"text"})");
  // Starts with no bytes at all and stops one short of the full length, so even a document lacking
  // just its final zero must be refused.
  for (size_t size = 0; size < full.size(); ++size)
    EXPECT_NE(ReadError(TBytes(full.begin(), full.begin() + static_cast<ptrdiff_t>(size))), "") << size;
  // A flipped byte either still reads or raises the reader's exception.
  for (size_t at = 0; at < full.size(); ++at)
    for (const uint8_t mask : {0x01, 0x80, 0xFF})
    {
      TBytes bytes = full;
      bytes[at] ^= mask;
      // The helper turns the reader's exception into a message, so only an exception of another
      // type fails here. The message itself is not checked, as some flips leave a readable
      // document.
      EXPECT_NO_THROW(ReadError(bytes)) << at;
    }
}
