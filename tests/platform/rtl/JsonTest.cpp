/*
 * Checks the JSON tree: parsing from text and bytes, writing back, building in code, looking up,
 * casting and cloning. ParseJSONValue returns null on bad input, while ParseJSONValueOrRaise
 * reports the byte offset. Objects keep their pairs in order, duplicates included, and numbers
 * keep the text they were parsed from, so most tests compare the output of ToJSON with an exact
 * string. Several tests change or destroy the input, the root or a copy, to prove who owns the
 * texts and values.
 */
#include "platform/rtl/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace
{

// Gives depth empty arrays inside one another, so Nested(2) is "[[]]".
std::string Nested(int depth)
{
  return std::string(depth, '[') + std::string(depth, ']');
}

// Copies by range rather than as a C string, so zero bytes are kept.
TBytes BytesOf(std::string_view text)
{
  return TBytes(text.begin(), text.end());
}

// Returns null both when the text does not parse and when its root is not an object; in the second
// case the parsed value is destroyed here.
std::unique_ptr<TJSONObject> ParseObject(std::string_view text)
{
  std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValue(text);
  if (!value || !value->Is<TJSONObject>())
    return nullptr;
  // Ownership moves from the base pointer to the typed one. The cast cannot throw after the
  // release, because the kind was tested above.
  return std::unique_ptr<TJSONObject>(&value.release()->As<TJSONObject>());
}

}  // namespace

TEST(Json, ParsesAndWritesBackCompactText)
{
  struct Case
  {
    const char* name;
    std::string input;
    std::string written;
  };
  const Case cases[] = {
    {"duplicate keys", R"({"Type":"A","Id":"x","Type":"B"})", R"({"Type":"A","Id":"x","Type":"B"})"},
    {"number texts", "[2.0,1e2,-0,12345678901234567890,1E-400]", "[2.0,1e2,-0,12345678901234567890,1E-400]"},
    {"surrogate pair", R"("\ud83d\ude00")", "\"\xF0\x9F\x98\x80\""},
    {"short escapes", R"("q\"b\\ \/ \r\n\t\b\f")", R"("q\"b\\ / \r\n\t\b\f")"},
    {"other controls", R"("\u0001\u001f\u0000")", R"("\u0001\u001F\u0000")"},
    {"zero byte in key", R"({"a\u0000b":1})", R"({"a\u0000b":1})"},
    {"non-ASCII as is", "[\"\\u00e4\",\"\xC3\xA4\xE2\x82\xAC\"]", "[\"\xC3\xA4\",\"\xC3\xA4\xE2\x82\xAC\"]"},
    {"blanks dropped", " { \"a\" : [ 1 , true , false , null , { } , [ ] ] } \r\n\t",
     R"({"a":[1,true,false,null,{},[]]})"},
    {"scalar root", "\"x\"", "\"x\""},
    {"deepest nesting", Nested(kJSONMaxDepth), Nested(kJSONMaxDepth)},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValue(c.input);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->ToJSON(), c.written);
    EXPECT_EQ(value->ToBytes(), BytesOf(c.written));
    // The overload that takes bytes must build the same tree as the one that takes text.
    std::unique_ptr<TJSONValue> fromBytes = TJSONObject::ParseJSONValue(BytesOf(c.input));
    ASSERT_NE(fromBytes, nullptr);
    EXPECT_EQ(fromBytes->ToJSON(), c.written);
  }
}

TEST(Json, RejectsMalformedText)
{
  struct Case
  {
    const char* name;
    std::string input;
    // Byte index into the input, counted from 0; for text that ends too early it may equal the
    // size.
    uint64_t offset;
  };
  // In {"a":01} the 0 at offset 5 is a complete number, so the error is the 1 at offset 6. A cut
  // UTF-8 sequence is reported at its lead byte: after the quote and 20 letters that is 21. In the
  // nesting rows the first bracket beyond the limit has index kJSONMaxDepth. The row with a zero
  // byte passes its length, since a plain literal would end at the zero.
  const Case cases[] = {
    {"unclosed object", "{", 1},
    {"trailing comma", "[1,]", 3},
    {"leading zero", R"({"a":01})", 6},
    {"cut literal", "tru", 3},
    {"trailing text", "{} x", 3},
    {"lone high surrogate", R"("\ud800")", 1},
    {"lone low surrogate", R"(["\udc00"])", 9},
    {"bad UTF-8", "\"\xC3\x28\"", 1},
    // A sequence cut by the end of the text; the check must not read on.
    {"text ends after a 4-byte lead", "\"" + std::string(20, 'a') + "\xF4", 21},
    {"text ends inside a 4-byte sequence", "\"" + std::string(20, 'a') + "\xF0\x9F\x98", 21},
    {"text ends after a 3-byte lead", "\"" + std::string(20, 'a') + "\xE4", 21},
    {"text ends after a 2-byte lead", "[\"\xC3", 2},
    {"too deep", Nested(kJSONMaxDepth + 1), kJSONMaxDepth},
    {"100,000 nested arrays", Nested(100000), kJSONMaxDepth},
    {"text behind a zero byte", std::string("{}\0x", 4), 2},
    {"raw control character", "\"a\tb\"", 2},
    {"empty", "", 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TJSONObject::ParseJSONValue(c.input), nullptr);
    EXPECT_EQ(TJSONObject::ParseJSONValue(BytesOf(c.input)), nullptr);
    try
    {
      TJSONObject::ParseJSONValueOrRaise(c.input);
      // Reached when nothing was thrown; without it the row would pass unnoticed.
      ADD_FAILURE() << "no exception";
    }
    catch (const EJSONParseException& e)
    {
      EXPECT_EQ(e.Offset(), c.offset);
      EXPECT_NE(e.Message().find("offset " + std::to_string(c.offset) + ": "), std::string::npos) << e.Message();
    }
  }
}

// A parsed tree keeps its texts in memory of its own: the caller's text
// may go at once, and a subtree's texts live as long as the root does.
TEST(Json, ParsedTextsOutliveTheInput)
{
  std::string input = R"({"k\u00e9y":"esc\"aped \u20ac","n":-12.50e3,"s":"plain","a":["x",7]})";
  std::unique_ptr<TJSONObject> object = ParseObject(input);
  ASSERT_NE(object, nullptr);
  // Overwrites the characters at the same length, so a tree that still pointed into the input
  // would show '#' below.
  input.assign(input.size(), '#');

  EXPECT_EQ(object->Pairs(0).JsonString(), "k\xC3\xA9y");
  EXPECT_EQ(object->Pairs(0).JsonValue().Value(), "esc\"aped \xE2\x82\xAC");
  // Value gives the number as it was written, with its trailing zero, while AsDouble computes from
  // that text.
  EXPECT_EQ(object->GetValue<TJSONNumber>("n")->Value(), "-12.50e3");
  EXPECT_EQ(object->GetValue<TJSONNumber>("n")->AsDouble(), -12500.0);
  const std::string key = object->Pairs(2).JsonString();
  EXPECT_EQ(key + "/" + object->GetValue<TJSONString>("s")->Value(), "s/plain");

  // The clone of a subtree must own its texts, because the root they came from is destroyed on the
  // next line.
  std::unique_ptr<TJSONValue> copy = object->GetValue("a")->Clone();
  object.reset();
  EXPECT_EQ(copy->ToJSON(), R"(["x",7])");

  // A root that is a scalar has no container around it, so its text must outlive the input as
  // well.
  for (const char* scalar : {"\"alone\"", "-3.25", "true", "null"})
  {
    std::string text = scalar;
    std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValue(text);
    ASSERT_NE(value, nullptr) << scalar;
    text.assign(text.size(), ' ');
    EXPECT_EQ(value->ToJSON(), scalar);
  }
}

// Large documents fill many blocks of the tree's memory; strings longer
// than a block and containers with many members keep every byte.
TEST(Json, LargeDocumentsWriteBackUnchanged)
{
  // The text is built exactly as ToJSON writes it, without blanks, so that the last check can
  // compare it whole. The array gets 40000 small objects, one long string and one object with a
  // long key, 40002 items in all.
  std::string text = "[";
  for (int i = 0; i < 40000; ++i)
    text += (i ? "," : "") + std::string(R"({"i":)") + std::to_string(i * 7919 % 100003) + R"(,"s":"v)" +
            std::to_string(i) + R"(","a":[1.5,-2,null]})";
  text += ",\"" + std::string(600000, 'w') + "\\n\"";
  text += ",{\"" + std::string(300000, 'k') + "\":" + std::string(100, '9') + "}]";
  std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValue(text);
  ASSERT_NE(value, nullptr);
  const TJSONArray& array = value->As<TJSONArray>();
  ASSERT_EQ(array.Count(), 40002);
  EXPECT_EQ(array.Items(39999).As<TJSONObject>().GetValue("s")->Value(), "v39999");
  // 600000 letters plus one: the escape \n takes two characters in the text but is one byte in the
  // value.
  EXPECT_EQ(array.Items(40000).Value().size(), 600001u);
  EXPECT_EQ(value->ToJSON(), text);
}

// Values added to a parsed tree are owned by it like its own, at the root
// and deep inside; pooled member lists move to the heap as they grow.
TEST(Json, ParsedTreesOwnWhatIsAddedLater)
{
  std::unique_ptr<TJSONObject> object = ParseObject(R"({"a":[1,{"b":{}}],"c":[]})");
  ASSERT_NE(object, nullptr);
  // This reference is used until the end of the test, so the array must stay where it is while it
  // and the root grow.
  TJSONArray& a = object->GetValue<TJSONArray>("a")->As<TJSONArray>();
  for (int i = 0; i < 20; ++i)
    a.Add(i);
  a.Items(1).As<TJSONObject>().GetValue<TJSONObject>("b")->AddPair("new key", "new value");
  // Moves in a tree that was parsed on its own; its values must live on inside this one.
  object->GetValue<TJSONArray>("c")->Add(TJSONObject::ParseJSONValue(R"({"parsed":["tree"]})"));
  object->AddPair("d", std::make_unique<TJSONArray>());
  EXPECT_EQ(object->ToJSON(), R"({"a":[1,{"b":{"new key":"new value"}},0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,)"
                              R"(16,17,18,19],"c":[{"parsed":["tree"]}],"d":[]})");
  // The 2 parsed items plus the 20 added ones.
  EXPECT_EQ(a.Count(), 22);
  EXPECT_EQ(object->Pairs(2).JsonString(), "d");
}

// Short texts live inside their value, longer ones elsewhere: every length
// around the boundary keeps its text, in values made in code and in clones.
TEST(Json, TextsOfEveryLengthKeepTheirValue)
{
  TJSONArray array;
  std::string expected = "[";
  // Each round adds a string and a number. Length 3 gives "ddd" and 1555, and length 0 gives an
  // empty string and 1. The longest number has 18 digits, which still fits int64_t.
  for (size_t length = 0; length <= 17; ++length)
  {
    const std::string text(length, static_cast<char>('a' + length));
    const std::string digits = "1" + std::string(length, '5');
    array.Add(text);
    array.Add(std::make_unique<TJSONNumber>(static_cast<int64_t>(std::stoll(digits.substr(0, 18)))));
    expected += (length ? "," : "") + ("\"" + text + "\"") + "," + digits.substr(0, 18);
  }
  expected += "]";
  const std::unique_ptr<TJSONArray> clone = array.Clone();
  for (const TJSONArray* tree : {&array, clone.get()})
  {
    EXPECT_EQ(tree->ToJSON(), expected);
    // Strings sit at the even indexes, so the one at index i has the length i / 2.
    for (int i = 0; i < tree->Count(); i += 2)
      EXPECT_EQ(tree->Items(i).As<TJSONString>().Value(), std::string(i / 2, static_cast<char>('a' + i / 2)));
  }
}

TEST(Json, WritesOnlyQuotesBackslashesAndControlsEscaped)
{
  // Holds characters that need an escape next to two that must stay as they are, the slash and the
  // two-byte UTF-8 letter. The text serves as key and as value, since both must be escaped alike.
  const std::string text = "\"\\/\r\n\x01\xC3\xA4";
  TJSONObject object;
  object.AddPair(text, text);
  const std::string written = object.ToJSON();
  const std::string escaped = "\"\\\"\\\\/\\r\\n\\u0001\xC3\xA4\"";
  EXPECT_EQ(written, "{" + escaped + ":" + escaped + "}");

  std::unique_ptr<TJSONObject> back = ParseObject(written);
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->Count(), 1);
  EXPECT_EQ(back->Pairs(0).JsonString(), text);
  EXPECT_EQ(back->Pairs(0).JsonValue().Value(), text);
}

TEST(TJSONObject, KeepsPairsInOrderAndFindsTheFirst)
{
  std::unique_ptr<TJSONObject> object = ParseObject(R"({"Type":"A","Id":"x","Type":"B"})");
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->Count(), 3);
  EXPECT_EQ(object->GetValue("Type")->Value(), "A");
  EXPECT_EQ(object->Pairs(2).JsonString(), "Type");
  EXPECT_EQ(object->Pairs(2).JsonValue().Value(), "B");
  // Names are compared with case, so "type" does not find "Type".
  EXPECT_EQ(object->GetValue("type"), nullptr);
  EXPECT_EQ(object->GetValue("Missing"), nullptr);

  // Adding appends and never replaces.
  object->AddPair("Id", "y");
  EXPECT_EQ(object->Count(), 4);
  EXPECT_EQ(object->GetValue("Id")->Value(), "x");
  EXPECT_EQ(object->ToJSON(), R"({"Type":"A","Id":"x","Type":"B","Id":"y"})");
}

TEST(TJSONObject, ParsedTreesTakeNewValuesAtAnyDepth)
{
  std::unique_ptr<TJSONObject> object = ParseObject(R"({"a":[{"b":[]}],"c":"long enough to leave the small buffer"})");
  ASSERT_NE(object, nullptr);
  TJSONObject& inner = object->GetValue<TJSONArray>("a")->Items(0).As<TJSONObject>();
  // Add returns the array it was called on, so "x" lands in b, next to the new object and not
  // inside it.
  inner.GetValue<TJSONArray>("b")->Add(std::make_unique<TJSONObject>()).Add("x");
  // The clone is made before the pair is added, so it holds the new items of b but no "d" of its
  // own.
  inner.AddPair("d", object->Clone());
  EXPECT_EQ(object->ToJSON(), R"({"a":[{"b":[{},"x"],"d":{"a":[{"b":[{},"x"]}],"c":"long enough to leave the small buffer"}}],)"
                              R"("c":"long enough to leave the small buffer"})");
}

TEST(TJSONObject, BuildsEveryKindOfPair)
{
  auto inner = std::make_unique<TJSONArray>();
  // The argument's type picks the kind of value: 1.5 and -7 become numbers, 1 << 40 needs the
  // 64-bit form (1099511627776), and false must not end up as 0.
  inner->Add("s").Add(1.5).Add(-7).Add(int64_t{1} << 40).Add(false).Add(std::make_unique<TJSONNull>());
  TJSONObject object;
  // "chars" is a plain pointer, which C++ would rather convert to bool than to std::string; the
  // output shows that it stays text.
  object.AddPair("s", std::string("text"))
    .AddPair("c", "chars")
    .AddPair("d", 0.25)
    .AddPair("i", 3)
    .AddPair("l", int64_t{-5})
    .AddPair("b", true)
    .AddPair("a", std::move(inner));
  EXPECT_EQ(object.ToJSON(),
            R"({"s":"text","c":"chars","d":0.25,"i":3,"l":-5,"b":true,)"
            R"("a":["s",1.5,-7,1099511627776,false,null]})");

  EXPECT_THROW(object.AddPair("n", std::unique_ptr<TJSONValue>()), EArgumentException);
  TJSONArray array;
  EXPECT_THROW(array.Add(std::unique_ptr<TJSONValue>()), EArgumentException);
  // A refused null leaves the container as it was, with no half-added pair.
  EXPECT_EQ(object.Count(), 7);
  EXPECT_EQ(array.Count(), 0);
}

TEST(TJSONObject, GetValueOfAKindCountsOtherKindsAsMissing)
{
  std::unique_ptr<TJSONObject> object = ParseObject(R"({"s":"x","n":12,"b":true,"s":3})");
  ASSERT_NE(object, nullptr);
  // The first pair with the name decides: "s" is a string there, so the later "s":3 is not
  // searched for.
  EXPECT_EQ(object->GetValue<TJSONNumber>("s"), nullptr);
  // A number counts as a string too, and its value is its text.
  ASSERT_NE(object->GetValue<TJSONString>("n"), nullptr);
  EXPECT_EQ(object->GetValue<TJSONString>("n")->Value(), "12");
  EXPECT_NE(object->GetValue<TJSONBool>("b"), nullptr);
  EXPECT_EQ(object->GetValue<TJSONFalse>("b"), nullptr);
  EXPECT_EQ(object->GetValue<TJSONArray>("missing"), nullptr);
}

TEST(TJSONObject, IndexesAreChecked)
{
  std::unique_ptr<TJSONObject> object = ParseObject(R"({"a":[1,2]})");
  ASSERT_NE(object, nullptr);
  const TJSONArray& array = object->Pairs(0).JsonValue().As<TJSONArray>();
  EXPECT_EQ(array.Items(1).Value(), "2");
  // Both sides of the range: -1, and the count itself, which is one past the last item.
  for (int index : {-1, 2})
    EXPECT_THROW(array.Items(index), EArgumentOutOfRangeException) << index;
  for (int index : {-1, 1})
    EXPECT_THROW(object->Pairs(index), EArgumentOutOfRangeException) << index;
}

TEST(TJSONValue, KindTestsCastsAndTexts)
{
  std::unique_ptr<TJSONObject> object =
    ParseObject(R"({"o":{},"a":[],"s":"x","n":1.50,"t":true,"f":false,"z":null})");
  ASSERT_NE(object, nullptr);

  // One flag per class: object, array, string, number, bool, true, false, null.
  struct Case
  {
    const char* key;
    // Position i holds a letter if the value is of class i and '.' if not. Some kinds belong to
    // two classes: a number is also a string ("..SN...."), and true is also a bool ("....BT..").
    const char* classes;
    const char* text;
  };
  const Case cases[] = {
    {"o", "O.......", ""},      {"a", ".A......", ""},      {"s", "..S.....", "x"},
    {"n", "..SN....", "1.50"},  {"t", "....BT..", "true"},  {"f", "....B.F.", "false"},
    {"z", ".......Z", "null"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.key);
    TJSONValue& value = *object->GetValue(c.key);
    EXPECT_EQ(value.Value(), c.text);
    // The pointer argument is there for its type alone and is never followed, so the calls below
    // can pass null. Is, TryAs and As must agree: where Is is false, TryAs gives null and As
    // throws.
    const auto check = [&](auto* typed, int flag) {
      using T = std::remove_pointer_t<decltype(typed)>;
      const bool expected = c.classes[flag] != '.';
      EXPECT_EQ(value.Is<T>(), expected) << T::ClassName;
      EXPECT_EQ(value.TryAs<T>() != nullptr, expected) << T::ClassName;
      if (expected)
        EXPECT_EQ(&value.As<T>(), static_cast<T*>(&value));
      else
        EXPECT_THROW(value.As<T>(), EInvalidCast) << T::ClassName;
    };
    check(static_cast<TJSONObject*>(nullptr), 0);
    check(static_cast<TJSONArray*>(nullptr), 1);
    check(static_cast<TJSONString*>(nullptr), 2);
    check(static_cast<TJSONNumber*>(nullptr), 3);
    check(static_cast<TJSONBool*>(nullptr), 4);
    check(static_cast<TJSONTrue*>(nullptr), 5);
    check(static_cast<TJSONFalse*>(nullptr), 6);
    check(static_cast<TJSONNull*>(nullptr), 7);
  }
}

TEST(TJSONValue, CloneIsDeepAndIndependent)
{
  std::unique_ptr<TJSONObject> object = ParseObject(R"({"a":[1.0,{"k":"v"}],"k":null,"k":true})");
  ASSERT_NE(object, nullptr);
  // NaN has no JSON form and is written as null, so comparing texts alone cannot show whether a
  // clone keeps it.
  object->AddPair("nan", std::numeric_limits<double>::quiet_NaN());
  const std::string original = object->ToJSON();

  std::unique_ptr<TJSONObject> copy = object->Clone();
  EXPECT_EQ(copy->ToJSON(), original);
  // Changes the copy deep inside and then at the root; a node shared with the original would
  // change the original's text too.
  copy->Pairs(0).JsonValue().As<TJSONArray>().Items(1).As<TJSONObject>().AddPair("k2", 2);
  copy->AddPair("extra", false);
  EXPECT_EQ(object->ToJSON(), original);
  EXPECT_NE(copy->ToJSON(), original);
  // The copied NaN is still a number that is not finite, and has not turned into a JSON null.
  EXPECT_FALSE(copy->GetValue<TJSONNumber>("nan")->IsFinite());
}

TEST(TJSONNumber, FromValuesWritesShortestReadableText)
{
  struct Case
  {
    double value;
    const char* written;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The text has just as many digits as are needed to read back the same double, which is why
  // 0.30000000000000004 keeps 17. 100000 stays in plain form, while 1e15 switches to an exponent.
  // NaN and the infinities are written as null, yet AsDouble still returns them.
  const Case cases[] = {
    {1.0, "1"},
    {0.1, "0.1"},
    {-0.0, "-0"},
    {100000.0, "100000"},
    {-123456789012345.0, "-123456789012345"},
    {1e15, "1e+15"},
    {0.30000000000000004, "0.30000000000000004"},
    {1e20, "1e+20"},
    {5e-324, "5e-324"},
    {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    {std::numeric_limits<double>::quiet_NaN(), "null"},
    {inf, "null"},
    {-inf, "null"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.written);
    TJSONNumber number(c.value);
    EXPECT_EQ(number.ToJSON(), c.written);
    const double back = number.AsDouble();
    // NaN is unequal to itself, so it needs a test of its own. The other values are compared by
    // their bytes, which tells -0.0 from 0.0 where == would not.
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(back));
    else
      EXPECT_EQ(std::memcmp(&back, &c.value, sizeof back), 0) << back;
  }
  EXPECT_EQ(TJSONNumber(std::numeric_limits<int64_t>::min()).ToJSON(), "-9223372036854775808");
  EXPECT_EQ(TJSONNumber(-12).ToJSON(), "-12");
}

TEST(TJSONNumber, KeepsItsTextAsAString)
{
  // The last number is too large for int64_t, and converting it to double would lose digits; as
  // text it is kept whole.
  for (const char* text : {"2.0", "1e2", "-0", "12345678901234567890"})
  {
    SCOPED_TRACE(text);
    std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValue(text);
    ASSERT_NE(value, nullptr);
    ASSERT_TRUE(value->Is<TJSONNumber>());
    ASSERT_TRUE(value->Is<TJSONString>());
    EXPECT_EQ(value->As<TJSONString>().Value(), text);
    EXPECT_EQ(value->Value(), text);
  }
}

TEST(TJSONNumber, ConvertsItsText)
{
  struct Case
  {
    const char* text;
    double asDouble;
    // Where a flag is false the conversion must throw, and the number beside it is not looked at.
    bool intFits;
    int asInt;
    bool int64Fits;
    int64_t asInt64;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Fractions are cut toward zero before the range is checked, so 2147483647.9 still fits an int
  // while 2147483648 does not. 9223372036854775807 has to come from its digits, since as a double
  // it rounds up to 2^63, which is out of range. Too large an exponent gives infinity, which fits
  // no integer; too small a one gives zero with its sign kept.
  const Case cases[] = {
    {"2.5", 2.5, true, 2, true, 2},
    {"-2.5", -2.5, true, -2, true, -2},
    {"1e2", 100, true, 100, true, 100},
    {"-0", -0.0, true, 0, true, 0},
    {"2147483647", 2147483647.0, true, 2147483647, true, 2147483647},
    {"-2147483648", -2147483648.0, true, -2147483647 - 1, true, -2147483648LL},
    {"2147483648", 2147483648.0, false, 0, true, 2147483648LL},
    {"2147483647.9", 2147483647.9, true, 2147483647, true, 2147483647},
    {"-2147483648.9", -2147483648.9, true, -2147483647 - 1, true, -2147483648LL},
    {"-2147483649", -2147483649.0, false, 0, true, -2147483649LL},
    {"9223372036854775807", 9223372036854775807.0, false, 0, true, 9223372036854775807LL},
    {"12345678901234567890", 12345678901234567890.0, false, 0, false, 0},
    {"1e-400", 0.0, true, 0, true, 0},
    {"-0.0000e-400", -0.0, true, 0, true, 0},
    {"9.9e308", inf, false, 0, false, 0},
    {"-99999e304", -inf, false, 0, false, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValue(c.text);
    ASSERT_NE(value, nullptr);
    const TJSONNumber& number = value->As<TJSONNumber>();
    const double d = number.AsDouble();
    EXPECT_EQ(d, c.asDouble);
    // -0.0 equals 0.0, so the sign needs its own check.
    EXPECT_EQ(std::signbit(d), std::signbit(c.asDouble));
    if (c.intFits)
      EXPECT_EQ(number.AsInt(), c.asInt);
    else
      EXPECT_THROW(number.AsInt(), EConvertError);
    if (c.int64Fits)
      EXPECT_EQ(number.AsInt64(), c.asInt64);
    else
      EXPECT_THROW(number.AsInt64(), EConvertError);
  }
}
