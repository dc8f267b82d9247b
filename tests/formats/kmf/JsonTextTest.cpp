/*
 * Checks how JSON becomes text: through the large string builder, the indenting formatter, the
 * compact writer with its two escaping modes, and a string writer driven call by call. Where a
 * tree is needed, a small literal is parsed first, and the result is compared with exact text or
 * with what the object model writes itself. The stream reader stands between tree and writers and
 * hands out one token for each Read. The last test gives the builders their own contents as input.
 */
#include "lib/formats/kmf/Karvona.JSON.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"

#include "platform/rtl/Encoding.h"
#include "platform/rtl/Json.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

// The cast returns a reference, so release() has to give up ownership before the new pointer takes
// over the same node. The text must hold an object, not an array or a plain value.
std::unique_ptr<TJSONObject> Parse(const std::string& json)
{
  auto value = TJSONObject::ParseJSONValueOrRaise(json);
  return std::unique_ptr<TJSONObject>(&value.release()->As<TJSONObject>());
}

// Puts CRLF between the lines and none after the last. The separator is added once the text is
// non-empty, so the first line must not be an empty string.
std::string Lines(const std::vector<std::string>& lines)
{
  std::string text;
  for (const std::string& line : lines)
    text += (text.empty() ? "" : "\r\n") + line;
  return text;
}

}  // namespace

TEST(KmfLargeStringBuilder, GrowsByWholeBlocksOfTheNeededSize)
{
  TLargeStringBuilder builder(TEncoding::UTF8());
  builder.Append("x");
  EXPECT_EQ(builder.Capacity(), 4096);
  // 5000 bytes take two blocks of 4096, and these come on top of the first block although it has
  // 4095 bytes free. Growth by the missing part alone would have added one block.
  builder.Append(std::string(5000, 'y'));
  EXPECT_EQ(builder.Capacity(), 4096 + 8192);
  EXPECT_EQ(builder.Length(), 5001);
  EXPECT_EQ(builder.ToString(), "x" + std::string(5000, 'y'));

  builder.Clear();
  EXPECT_EQ(builder.Length(), 0);
  EXPECT_EQ(builder.Capacity(), 0);
  EXPECT_EQ(builder.ToString(), "");
  builder.Append("");
  EXPECT_EQ(builder.ToString(), "");
}

TEST(KmfLargeStringBuilder, CountsBytesOfItsEncoding)
{
  TLargeStringBuilder utf8(TEncoding::UTF8());
  utf8.Append("Straße");
  EXPECT_EQ(utf8.Length(), 7);
  EXPECT_EQ(utf8.ToString(), "Straße");

  TLargeStringBuilder utf16(TEncoding::Unicode());
  utf16.Append("Straße");
  utf16.Append("€");
  // Length counts bytes: seven letters of two bytes each make 14. The ß is the fifth letter and so
  // starts at byte 8.
  EXPECT_EQ(utf16.Length(), 14);
  EXPECT_EQ(utf16.Bytes()[8], 0xDF);  // ß, little-endian
  EXPECT_EQ(utf16.ToString(), "Straße€");
}

TEST(JsonTextFormat, IndentsFourBlanksPerLevelWithCrLf)
{
  EXPECT_EQ(FormatJSONObject(*Parse(R"({"a":[1,2]})")),
            Lines({"{", "    \"a\": [", "        1,", "        2", "    ]", "}"}));
}

TEST(JsonTextFormat, Layouts)
{
  struct TCase
  {
    const char* Json;
    std::vector<std::string> Lines;
  };
  // Empty containers stay on one line even when nested; others put each element on its own. In the
  // last row the parser undoes the escapes, and the formatter writes them again with upper-case
  // hex digits.
  const TCase cases[] = {
    {"{}", {"{}"}},
    {R"({"e":{},"f":[]})", {"{", R"(    "e": {},)", R"(    "f": [])", "}"}},
    {R"({"a":[{"b":null},[true,false]]})",
     {"{", R"(    "a": [)", "        {", R"(            "b": null)", "        },", "        [", "            true,",
      "            false", "        ]", "    ]", "}"}},
    // Numbers keep their text; a key may repeat and keeps its place.
    {R"({"n":1.50,"n":-0,"x":1E5,"y":12345678901234567890})",
     {"{", R"(    "n": 1.50,)", R"(    "n": -0,)", R"(    "x": 1E5,)", R"(    "y": 12345678901234567890)", "}"}},
    {R"({"s":"a/b\"c\u00e4"})", {"{", R"(    "s": "a\/b\"c\u00E4")", "}"}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(FormatJSONObject(*Parse(c.Json)), Lines(c.Lines)) << c.Json;
}

// Short decimals take a quicker road than the general shortest-text
// search; the text must be the same either way: std::to_chars's, with the
// exponent written "E", without "+" and leading zeros.
TEST(JsonFloatText, IsTheShortestRoundTripText)
{
  // Turns 1e-07 into 1E-7 and 1e+300 into 1E300. The sign is read before the erase, because that
  // removes signs and leading zeros together.
  const auto expected = [](double value) {
    char buffer[64];
    std::string text(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
    const size_t e = text.find('e');
    if (e == std::string::npos)
      return text;
    std::string power = text.substr(e + 1);
    const bool negative = power[0] == '-';
    power.erase(0, power.find_first_not_of("+-0"));
    return text.substr(0, e) + "E" + (negative ? "-" : "") + power;
  };
  // Chosen around borders: both zeros, the change between plain and exponent form, whole numbers
  // about 2^53 = 9007199254740992, above which a double can't hold every integer, the smallest and
  // largest doubles, and floats widened to double.
  std::vector<double> values = {0.0, -0.0, 1, -1, 0.5, 0.1, 0.2, 0.3, 1.5, 12.375, -0.8, 0.001, 0.0001, 0.00012,
                                0.0000123, 10000, 100000, 120000, 1234567, 1e15, 1e16, 123456789012.5,
                                9007199254740991.0, 9007199254740992.0, 9007199254740993.0, 4503599627370495.5,
                                2251799813685247.75, 1e-7, 1e-300, 5e-324, 1.7976931348623157e308, 1.0 / 3,
                                static_cast<double>(0.1f), static_cast<double>(3.14159f), 0.30000000000000004,
                                123.456, 999999.9999999, 0.000999, 1e12 + 0.5, 1e11 + 0.001};
  // Decimals with up to 13 places and doubles near them, as well as
  // whatever bit patterns a generator gives.
  uint64_t state = 12345;
  // The fixed start value makes each run test the same numbers, so a failure can be repeated. The
  // product wraps modulo 2^64, and the shift drops the weak low bits and leaves 53.
  const auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return state >> 11;
  };
  for (int i = 0; i < 200000; ++i)
  {
    // A whole number from -10000000 to 9999999 over a power of ten: 1234567 and 10^4 give
    // 123.4567.
    const double decimal = static_cast<double>(static_cast<int64_t>(next() % 20000000) - 10000000) /
                           std::pow(10.0, static_cast<double>(next() % 14));
    values.push_back(decimal);
    // The neighbour just above a short decimal usually needs many more digits, so a shortcut that
    // took it for the decimal would be caught here.
    values.push_back(std::nextafter(decimal, 1e300));
    values.push_back(static_cast<double>(static_cast<float>(decimal)));
    // The 53 bits of one call fill the top, the low 11 come from another, so sign, exponent and
    // fraction all vary.
    uint64_t bits = next() << 11 | next() % 2048;
    double any;
    std::memcpy(&any, &bits, sizeof any);
    if (std::isfinite(any))
      values.push_back(any);
  }
  int mismatches = 0;
  // The counter goes up only when the texts differ. It counts every mismatch but reports the first
  // ten, as there are some 800000 values.
  for (const double value : values)
    if (JsonFloatText(value) != expected(value) && ++mismatches <= 10)
      ADD_FAILURE() << "value " << expected(value) << " gave " << JsonFloatText(value);
  EXPECT_EQ(mismatches, 0);
}

TEST(JsonTextFormat, NonFiniteNumbersBecomeNull)
{
  TJSONObject object;
  object.AddPair("nan", std::nan(""));
  object.AddPair("inf", HUGE_VAL);
  EXPECT_EQ(FormatJSONObject(object), Lines({"{", R"(    "nan": null,)", R"(    "inf": null)", "}"}));
}

TEST(JsonTextEscaping, AsciiEscapingOfTheCompactWriter)
{
  // Minimal escapes quotes, backslashes and control characters and passes other bytes through,
  // even ill-formed ones. Ascii also escapes the slash and whatever lies above 0x7F, so 0x7F
  // itself stays bare in both.
  struct TCase
  {
    std::string Value;
    const char* Minimal;
    const char* Ascii;
  };
  // The string with a zero byte needs its length given, or it would end at once. U+1F600 becomes a
  // surrogate pair: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give D83D and lower ten
  // 0x200 give DE00. In ill-formed input a valid but cut beginning such as E2 82 counts as one
  // U+FFFD, while ED A0 80, where A0 may not follow ED, gives one for each byte.
  const TCase cases[] = {
    {"a/b", R"("a/b")", R"("a\/b")"},
    {"q\"\\", R"("q\"\\")", R"("q\"\\")"},
    {"\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
    {std::string("\x00\x01\x1F", 3), R"("\u0000\u0001\u001F")", R"("\u0000\u0001\u001F")"},
    {"\x7F", "\"\x7F\"", "\"\x7F\""},
    {"ä€", "\"ä€\"", R"("\u00E4\u20AC")"},
    {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\"", R"("\uD83D\uDE00")"},
    {"\xEF\xBF\xBF", "\"\xEF\xBF\xBF\"", R"("\uFFFF")"},
    // Ill-formed UTF-8: a stray byte, a cut sequence, an overlong form, an
    // encoded surrogate and a code point above U+10FFFF.
    {"a\xFF", "\"a\xFF\"", R"("a\uFFFD")"},
    {"\xE2\x82", "\"\xE2\x82\"", R"("\uFFFD")"},
    {"\xE2\x82" "a\xE2\x82\xAC", "\"\xE2\x82" "a\xE2\x82\xAC\"", R"("\uFFFDa\u20AC")"},
    {"\xC0\xAF", "\"\xC0\xAF\"", R"("\uFFFD\uFFFD")"},
    {"\xED\xA0\x80", "\"\xED\xA0\x80\"", R"("\uFFFD\uFFFD\uFFFD")"},
    {"\xF4\x90\x80\x80x", "\"\xF4\x90\x80\x80x\"", R"("\uFFFD\uFFFD\uFFFD\uFFFDx")"},
  };
  for (const TCase& c : cases)
  {
    TJSONString value(c.Value);
    EXPECT_EQ(value.ToJSON(), c.Minimal) << c.Ascii;
    EXPECT_EQ(value.ToJSON(TJSONEscaping::Ascii), c.Ascii);
    const TBytes bytes = value.ToBytes(TJSONEscaping::Ascii);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.Ascii);
    std::string appended = "x";
    AppendJSONString(appended, c.Value, TJSONEscaping::Ascii);
    EXPECT_EQ(appended, std::string("x") + c.Ascii);
  }
}

TEST(JsonTextEscaping, AsciiTextReadsBackUnchanged)
{
  const auto object = Parse(R"({"k/ä":["Grün \/ 😀\u0001",1.25e3,{"":"\"\\"}]})");
  const std::string ascii = object->ToJSON(TJSONEscaping::Ascii);
  EXPECT_EQ(ascii, R"({"k\/\u00E4":["Gr\u00FCn \/ \uD83D\uDE00\u0001",1.25e3,{"":"\"\\"}]})");
  EXPECT_EQ(Parse(ascii)->ToJSON(), object->ToJSON());
  EXPECT_EQ(Parse(FormatJSONObject(*object))->ToJSON(), object->ToJSON());
}

TEST(JsonTextStreamReader, HandsOutTheTreeAsTokens)
{
  const auto object = Parse(R"({"a":[1,2.50,"s",true,null,{}],"b":{"c":-7}})");
  TJsonStreamReader reader(*object);
  std::string tokens;
  // The comparison after the loop sees the tokens of the second pass, so it holds only if Rewind
  // goes back to the very start.
  for (int pass = 0; pass < 2; ++pass)
  {
    tokens.clear();
    while (reader.Read())
    {
      tokens += " " + JsonTokenName(reader.TokenType());
      switch (reader.TokenType())
      {
        case TJsonToken::PropertyName:
        case TJsonToken::String: tokens += ":" + reader.AsString(); break;
        case TJsonToken::Integer: tokens += ":" + std::to_string(reader.AsInt64()) + "/" + reader.NumberText(); break;
        // Numbers are listed as value and as source text: 2.50 is 2.5 as a double but stays 2.50
        // in NumberText.
        case TJsonToken::Float: tokens += ":" + JsonFloatText(reader.AsDouble()) + "/" + reader.NumberText(); break;
        case TJsonToken::Boolean: tokens += reader.AsBoolean() ? ":true" : ":false"; break;
        default: break;
      }
    }
    EXPECT_EQ(reader.TokenType(), TJsonToken::None);
    EXPECT_FALSE(reader.Read());
    reader.Rewind();
  }
  EXPECT_EQ(tokens, " StartObject PropertyName:a StartArray Integer:1/1 Float:2.5/2.50 String:s Boolean:true Null"
                    " StartObject EndObject EndArray PropertyName:b StartObject PropertyName:c Integer:-7/-7"
                    " EndObject EndObject");
}

TEST(JsonTextStreamReader, CopiesIntoTheObjectModelAndSkips)
{
  const auto object = Parse(R"({"skip":{"x":[1,{"y":2}]},"keep":[3]})");
  TJsonStreamReader reader(*object);
  ASSERT_TRUE(reader.Read());
  TJsonObjectWriter copy;
  // Copies the value the reader stands on with all it contains, so a single Read up to the outer
  // StartObject is enough for the whole tree.
  copy.WriteToken(reader);
  ASSERT_NE(copy.JSON(), nullptr);
  EXPECT_EQ(copy.JSON()->ToJSON(), object->ToJSON());

  // Two reads lead to the first name. Skip then passes over that name's whole value, nested
  // containers included, and stops on its closing token, so the next Read gives the following
  // name.
  reader.Rewind();
  ASSERT_TRUE(reader.Read());
  ASSERT_TRUE(reader.Read());
  ASSERT_EQ(reader.AsString(), "skip");
  reader.Skip();
  EXPECT_EQ(reader.TokenType(), TJsonToken::EndObject);
  ASSERT_TRUE(reader.Read());
  EXPECT_EQ(reader.AsString(), "keep");
}

TEST(JsonTextStringWriter, CompactTextMatchesTheObjectModel)
{
  const auto object = Parse(R"({"a":[1,2.50,"s/\u00e4",true,null,{},[]],"b":{"c":-7e-3}})");
  TJsonStreamReader reader(*object);
  TJsonStringWriter writer;
  reader.Read();
  writer.WriteToken(reader);
  EXPECT_EQ(writer.ToString(), object->ToJSON(TJSONEscaping::Ascii));
}

TEST(JsonTextStringWriter, WritesValuesFromCalls)
{
  TJsonStringWriter writer;
  writer.Formatting = TJsonFormatting::Indented;
  writer.WriteStartArray();
  writer.WriteValue(0.1);
  writer.WriteValue(1e300);
  writer.WriteValue(std::nan(""));
  writer.WriteValue(int64_t{-5});
  writer.WriteValue(uint64_t{18446744073709551615u});
  writer.WriteUndefined();
  writer.WriteRawValue("{\"r\":1}");
  writer.WriteEndArray();
  EXPECT_EQ(writer.ToString(), Lines({"[", "    0.1,", "    1E300,", "    null,", "    -5,", "    18446744073709551615,",
                                       "    null,", "    {\"r\":1}", "]"}));
  // Rewind empties the writer; without it a second value at the top level would be refused.
  writer.Rewind();
  writer.WriteValue("root");
  EXPECT_EQ(writer.ToString(), "\"root\"");
}

TEST(JsonTextStringWriter, RefusesTokensOutOfPlace)
{
  struct TCase
  {
    const char* What;
    void (*Write)(TJsonStringWriter&);
    const char* Message;
  };
  // Inside an object names and values take turns, and an End call must fit the innermost open
  // container with no name still waiting for its value. Dates and bytes are refused even where a
  // value is allowed, as here at the root.
  const TCase cases[] = {
    {"value without name",
     [](TJsonStringWriter& w) {
       w.WriteStartObject();
       w.WriteValue(true);
     },
     "Eigenschaftsname erwartet"},
    {"name in an array",
     [](TJsonStringWriter& w) {
       w.WriteStartArray();
       w.WritePropertyName("a");
     },
     "Eigenschaftsname hier nicht erlaubt"},
    {"two names",
     [](TJsonStringWriter& w) {
       w.WriteStartObject();
       w.WritePropertyName("a");
       w.WritePropertyName("b");
     },
     "Eigenschaftsname hier nicht erlaubt"},
    {"end of the other kind",
     [](TJsonStringWriter& w) {
       w.WriteStartObject();
       w.WriteEndArray();
     },
     "Kein passender Container offen"},
    {"end after a name",
     [](TJsonStringWriter& w) {
       w.WriteStartObject();
       w.WritePropertyName("a");
       w.WriteEndObject();
     },
     "Kein passender Container offen"},
    {"end without start", [](TJsonStringWriter& w) { w.WriteEndObject(); }, "Kein passender Container offen"},
    {"second root",
     [](TJsonStringWriter& w) {
       w.WriteValue(1);
       w.WriteValue(2);
     },
     "Nur ein JSON-Wert auf oberster Ebene erlaubt"},
    {"date", [](TJsonStringWriter& w) { w.WriteDateTime(1.5); }, "Date hat keine JSON-Textform"},
    {"bytes", [](TJsonStringWriter& w) { w.WriteValue(TBytes{1}); }, "Bytes hat keine JSON-Textform"},
  };
  for (const TCase& c : cases)
  {
    TJsonStringWriter writer;
    try
    {
      c.Write(writer);
      ADD_FAILURE() << c.What << ": no exception";
    }
    catch (const EJsonWriterException& e)
    {
      EXPECT_EQ(e.Message(), c.Message) << c.What;
    }
  }
}

// Every call of the KMF text builders that copies from an argument, given
// the builder's own text (or tree): it ends as it does when given an equal
// copy held elsewhere.
TEST(JsonTextStringWriter, ACopyFromItselfGivesWhatAnEqualCopyGives)
{
  // Long enough that common string implementations keep the text on the heap, so writing more may
  // have to move the very text that is being copied.
  const std::string filler(200, 'f');
  const auto started = [&](TJsonStringWriter& w, bool object) {
    if (object)
    {
      w.WriteStartObject();
      w.WritePropertyName("k");
    }
    else
      w.WriteStartArray();
    w.WriteValue(filler);
  };
  const struct
  {
    const char* Name;
    std::function<std::string(bool fromItself)> Run;
  } rows[] = {
    {"a string value of the writer's own text",
     [&](bool fromItself) {
       TJsonStringWriter w;
       started(w, false);
       const std::string copy = w.ToString();
       w.WriteValue(fromItself ? w.ToString() : copy);
       return w.ToString();
     }},
    {"a property name of the writer's own text",
     [&](bool fromItself) {
       TJsonStringWriter w;
       started(w, true);
       const std::string copy = w.ToString();
       w.WritePropertyName(fromItself ? w.ToString() : copy);
       w.WriteNull();
       return w.ToString();
     }},
    {"raw text of the writer's own",
     [&](bool fromItself) {
       TJsonStringWriter w;
       started(w, false);
       const std::string copy = w.ToString();
       // The result is no valid JSON; what counts is that both runs give the same text.
       w.WriteRaw(fromItself ? w.ToString() : copy);
       return w.ToString();
     }},
    {"a raw value of the writer's own text",
     [&](bool fromItself) {
       TJsonStringWriter w;
       started(w, false);
       const std::string copy = w.ToString();
       w.WriteRawValue(fromItself ? w.ToString() : copy);
       return w.ToString();
     }},
    {"an object writer given the tokens of its own tree",
     [&](bool fromItself) {
       TJsonObjectWriter w;
       const auto source = Parse(R"({"a":[1,2.50,"a text long enough to live on the heap",{"b":null}],"c":true})");
       TJsonStreamReader first(*source);
       first.Read();
       w.WriteToken(first);
       const auto copy = Parse(w.JSON()->ToJSON());
       // In one run the reader walks the tree the writer itself holds while the writer takes in
       // the tokens; in the other it walks an equal tree parsed separately.
       TJsonStreamReader reader(fromItself ? w.JSON()->As<TJSONObject>() : *copy);
       reader.Read();
       w.WriteToken(reader);
       return w.JSON()->ToJSON();
     }},
    {"a large string builder given its own bytes",
     [&](bool fromItself) {
       TLargeStringBuilder b(TEncoding::UTF8());
       b.Append(std::string(3000, 'x') + "end");
       const std::string copy = b.ToString();
       // The 3003 bytes fit one block of 4096 but not twice, so the builder must grow while its
       // source still points into its own bytes.
       b.Append(fromItself ? std::string_view(reinterpret_cast<const char*>(b.Bytes()), static_cast<size_t>(b.Length()))
                           : std::string_view(copy));
       return b.ToString();
     }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(row.Run(true), row.Run(false));
  }
}
