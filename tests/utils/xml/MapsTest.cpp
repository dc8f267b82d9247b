// Language codes, the language map's XML and JSON forms, the parameters
// map's JSON form, and the streamed values of both maps and of a position.
#include "lib/utils/xml/Karvona.Utils.Maps.h"

#include "lib/utils/xml/Karvona.Utils.Xml.h"

#include "platform/math/AlphaColor.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Rects.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{

// Parsing failure is recorded as a non-fatal expectation, and the caller still gets an empty
// object, so the pointer can be used without a null check. Valid JSON that is not an object, such
// as an array, also gives an empty object but records no failure.
std::unique_ptr<TJSONObject> ParseObject(std::string_view text)
{
  std::unique_ptr<TJSONValue> value = TJSONObject::ParseJSONValue(text);
  EXPECT_NE(value, nullptr) << text;
  if (!value || !value->Is<TJSONObject>())
    return std::make_unique<TJSONObject>();
  // Ownership moves from the base pointer to the derived one. The static cast is valid because the
  // Is check above has already ruled out every other kind of value.
  return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(value.release()));
}

TEST(LanguageMap, CodesAreCaseSensitiveWithFallbacks)
{
  const char* codes[] = {"en-us", "en-uk", "de-de", "de-at", "de-ch"};
  for (int i = 0; i < 5; ++i)
  {
    EXPECT_EQ(GetLanguageName(i), codes[i]);
    EXPECT_EQ(GetLanguageIndex(codes[i]), i);
  }
  EXPECT_EQ(GetLanguageIndex("EN-US"), 0); // not found, not matched
  // This line proves case sensitivity. Index 0 is both the place of "en-us" and the fallback, so
  // "EN-US" gives 0 either way, while a case-blind match of "DE-CH" would give 4.
  EXPECT_EQ(GetLanguageIndex("DE-CH"), 0);
  // Valid indexes run from 0 to 4. One past the end and one below zero both fall back to the first
  // code instead of failing.
  EXPECT_EQ(GetLanguageName(7), "en-us");
  EXPECT_EQ(GetLanguageName(-1), "en-us");
}

// Reading a single "lang" element merges into the map: the "en-us" entry put there beforehand
// survives and the count becomes 2. Reading a container replaces the contents instead, as the next
// test shows.
TEST(LanguageMap, ChildlessLangElementAddsOneEntry)
{
  TVq_XmlDocument document;
  TVq_XmlElement* lang = TVq_XmlElement::Create(document, nullptr, "", "lang");
  lang->setAttributeRaw("id", "en-uk");
  lang->setRawValue("Hello");
  TKarvonaLanguageMap map;
  map.AddOrSetValue("en-us", "Hi");
  map.FromXml(lang);
  EXPECT_EQ(map.Count(), 2);
  EXPECT_EQ(map.Items("en-uk"), "Hello");

  // An id made of digits is refused with an exception, not stored as a key.
  lang->setAttributeRaw("id", "12");
  EXPECT_THROW(map.FromXml(lang), EInvalidCast);
}

TEST(LanguageMap, ContainerTakesCDataOfEachLang)
{
  TVq_XmlDocument document;
  document.loadFromString("<?xml?><text type=\"multilingual\">"
                          "<lang id=\"en-us\"><!-- note --><![CDATA[Hello]]></lang>"
                          "<lang id=\"de-de\">Hallo</lang>"
                          "<lang id=\"de-at\"><!-- none --></lang>"
                          "<other id=\"en-uk\">x</other><lang>no id</lang></text>");
  TKarvonaLanguageMap map;
  map.AddOrSetValue("old", "gone");
  // The parsed root is a document node that sits above the markup, so its first child is the
  // "text" element.
  map.FromXml(document.root()->asElement()->nodes()->front());
  // Five children yield two entries. The "de-at" element holds just a comment and adds nothing,
  // the "other" element is skipped although it has an id, and the last "lang" is skipped for
  // having none. The "old" entry is gone because a container replaces what the map held.
  ASSERT_EQ(map.Count(), 2);
  EXPECT_EQ(map.Items("en-us"), "Hello");
  EXPECT_EQ(map.Items("de-de"), "Hallo");
}

// A "lang" element's text is its own text and every CDATA section it holds.
TEST(LanguageMap, LangTextJoinsItsTextAndEverySection)
{
  // In the first row the first section ends at the earliest "]]>", so it holds "a]]"; the second
  // holds ">b", and joined they give "a]]>b". This is how a text containing the end mark can be
  // stored. The last row has an empty section, which still counts as text: the entry exists with
  // an empty value, unlike a "lang" that holds just a comment.
  const struct
  {
    const char* content;
    const char* text;
  } rows[] = {
    {"<![CDATA[a]]]]><![CDATA[>b]]>", "a]]>b"},
    {"<![CDATA[a]]><![CDATA[b]]><![CDATA[c]]>", "abc"},
    {"<![CDATA[a]]><!-- note --><![CDATA[b]]>", "ab"},
    {"x<![CDATA[y]]>", "xy"},
    {"<![CDATA[]]>", ""},
  };
  for (const auto& row : rows)
  {
    TVq_XmlDocument document;
    document.loadFromString(std::string("<?xml?><text><lang id=\"en-us\">") + row.content + "</lang></text>");
    TKarvonaLanguageMap map;
    map.FromXml(document.root()->asElement()->nodes()->front());
    ASSERT_EQ(map.Count(), 1) << row.content;
    EXPECT_EQ(map.Items("en-us"), row.text) << row.content;
  }
}

TEST(LanguageMap, XmlRoundTripThroughStorerAndParser)
{
  TKarvonaLanguageMap map;
  map.AddOrSetValue("en-us", "Hello <you> & \"them\"");
  map.AddOrSetValue("de-de", "Hallo ]]> da");
  TVq_XmlDocument document;
  // The tree is built by hand in the shape the parser gives: a root of document kind, with the
  // content as its children.
  TVq_XmlElement* root = TVq_XmlElement::Create(document, nullptr, "", "xml");
  root->setKind(vqDocument);
  document.setRoot(root);
  TVq_XmlElement* container = map.ToXml("text", true, root);
  EXPECT_EQ(container->attribute_raw("type"), "multilingual");
  // With false no container is made, the name goes unused and the parent passed in is returned.
  EXPECT_EQ(map.ToXml("ignored", false, root), root);

  TVq_XmlDocument loaded;
  loaded.loadFromString(document.saveToString(true));
  TKarvonaLanguageMap back;
  // The container is looked up by name, so the read does not depend on its position under the
  // root.
  back.FromXml(loaded.root()->asElement()->find("text"));
  EXPECT_EQ(back.Count(), 2);
  EXPECT_EQ(back.Items("en-us"), "Hello <you> & \"them\"");
  // A text holding "]]>" is written as two sections and read back whole.
  EXPECT_EQ(back.Items("de-de"), "Hallo ]]> da");
  EXPECT_THROW(map.ToXml("t", true, nullptr), EArgumentException);
}

TEST(LanguageMap, JsonFormAndAssign)
{
  TKarvonaLanguageMap map;
  map.AddOrSetValue("en-us", "Hello");
  EXPECT_EQ(map.ToJSON()->ToJSON(), "{\"Values\":[{\"Key\":\"en-us\",\"Value\":\"Hello\"}]}");

  TKarvonaLanguageMap back;
  // Five entries leave one. The second "en-us" overwrites the first, and entries with a numeric
  // key, a numeric value or no object at all are skipped without an error. The parsed object is a
  // temporary that lives until the end of this statement, long enough for the raw pointer given to
  // FromJSON.
  back.FromJSON(ParseObject("{\"Values\":[{\"Key\":\"en-us\",\"Value\":\"A\"},{\"Key\":\"en-us\",\"Value\":\"B\"},"
                            "{\"Key\":1,\"Value\":\"x\"},{\"Key\":\"de-de\",\"Value\":2},3]}")
                  .get());
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.Items("en-us"), "B");

  TKarvonaLanguageMap copy;
  copy.AddOrSetValue("de-ch", "weg");
  copy.Assign(&map);
  EXPECT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.Items("en-us"), "Hello");
  // Assigning null is allowed and empties the map.
  copy.Assign(nullptr);
  EXPECT_EQ(copy.Count(), 0);
}

// Sends a value through JSON text, not just through the object tree, so number formatting and
// parsing are exercised too. If the key is lost, a failure is recorded and an empty value
// returned, so a test expecting an empty value cannot pass by losing the key.
TValue ThroughJson(const TValue& value)
{
  TKarvonaParametersMap map;
  map.AddOrSetValue("p", value);
  TKarvonaParametersMap back;
  back.FromJSON(ParseObject(map.ToJSON()->ToJSON()).get());
  EXPECT_TRUE(back.ContainsKey("p"));
  return back.ContainsKey("p") ? back.Items("p") : TValue();
}

TEST(ParametersMap, MatrixWritesSixteenNumbersAndReadsBack)
{
  TMatrix3D matrix;
  // The values run from -0.7 to 0.8 in steps of a tenth, row by row; i = 6 lands in M[1][2]. Most
  // have no exact binary form, so the exact comparison below fails if too few digits are written.
  for (int i = 0; i < 16; ++i)
    matrix.M[i / 4][i % 4] = 0.1f * static_cast<float>(i) - 0.7f;
  TKarvonaParametersMap map;
  map.AddOrSetValue("m", TValue::From(matrix));
  const std::string json = map.ToJSON()->ToJSON();
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test. It fixes the class name and layout but not the digits.
  EXPECT_EQ(json.rfind("{\"Values\":[{\"Key\":\"m\",\"Value\":{\"Class\":\"TMatrix3D\",\"FloatArrayValue\":[", 0), 0u);
  const TMatrix3D back = ThroughJson(TValue::From(matrix)).AsType<TMatrix3D>();
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(back.M[i / 4][i % 4], matrix.M[i / 4][i % 4]);
}

TEST(ParametersMap, ValuesComeBackByKind)
{
  // JSON text carries no numeric type, so the kind is decided by how the number is written. A
  // whole float loses its fraction and returns as an integer; callers must not rely on getting a
  // float back.
  EXPECT_EQ(ThroughJson(TValue(100.0)).Kind(), TValueKind::Integer); // written as 100
  EXPECT_EQ(ThroughJson(TValue(2.5)).AsExtended(), 2.5);
  // 2 to the power 40 does not fit in 32 bits, so this fails if whole numbers are narrowed on the
  // way.
  EXPECT_EQ(ThroughJson(TValue(int64_t(1) << 40)).AsInt64(), int64_t(1) << 40);
  EXPECT_EQ(ThroughJson(TValue(-7)).AsInteger(), -7);
  EXPECT_TRUE(ThroughJson(TValue(true)).AsBoolean());
  EXPECT_EQ(ThroughJson(TValue("text")).AsString(), "text");
  EXPECT_TRUE(ThroughJson(TValue()).IsEmpty());
  EXPECT_TRUE(ThroughJson(TValue::From(TSize{1, 2})).IsEmpty()); // a record without a JSON form
  const TAlphaColorF color = ThroughJson(TValue::From(TAlphaColorF{0.25f, 0.5f, 0.75f, 1.0f})).AsType<TAlphaColorF>();
  EXPECT_EQ(color.G, 0.5f);
}

TEST(ParametersMap, ReadingNumbersRecordsAndOddValues)
{
  TKarvonaParametersMap map;
  map.AddOrSetValue("stale", TValue(1));
  // Nine entries leave seven keys. An entry lacking its key or its value is dropped, but one whose
  // value cannot be used keeps its key with an empty value: too few numbers, an unknown class,
  // null or an array. Surplus numbers are ignored, as with the 9 in "p1".
  map.FromJSON(ParseObject("{\"Values\":["
                           "{\"Key\":\"p1\",\"Value\":{\"Class\":\"TPoint\",\"FloatArrayValue\":[2.5,3.5,9]}},"
                           "{\"Key\":\"short\",\"Value\":{\"Class\":\"TPoint3D\",\"FloatArrayValue\":[1,2]}},"
                           "{\"Key\":\"unknown\",\"Value\":{\"Class\":\"TFoo\",\"FloatArrayValue\":[1]}},"
                           "{\"Key\":\"null\",\"Value\":null},"
                           "{\"Key\":\"array\",\"Value\":[1]},"
                           "{\"Key\":\"exp\",\"Value\":1e5},"
                           "{\"Key\":\"huge\",\"Value\":123456789012345678901234},"
                           "{\"Key\":\"nokey\"},{\"Value\":1}]}")
                 .get());
  EXPECT_FALSE(map.ContainsKey("stale"));
  EXPECT_EQ(map.Count(), 7);
  const TPoint point = map.Items("p1").AsType<TPoint>();
  EXPECT_EQ(point.X, 2); // halves go to the even integer
  EXPECT_EQ(point.Y, 4);
  for (const char* key : {"short", "unknown", "null", "array"})
    EXPECT_TRUE(map.Items(key).IsEmpty()) << key;
  // The exponent makes this a float although 100000 would fit an integer.
  EXPECT_EQ(map.Items("exp").Kind(), TValueKind::Float);
  EXPECT_EQ(map.Items("exp").AsExtended(), 1e5);
  // A whole number of 24 digits exceeds the 64-bit range, so it becomes a float instead of failing
  // or wrapping.
  EXPECT_EQ(map.Items("huge").Kind(), TValueKind::Float);
}

TEST(ParametersMap, AssignReplaces)
{
  TKarvonaParametersMap source;
  source.AddOrSetValue("a", TValue(1));
  TKarvonaParametersMap target;
  target.AddOrSetValue("a", TValue(2));
  target.AddOrSetValue("b", TValue(3));
  target.Assign(&source);
  EXPECT_EQ(target.Count(), 1);
  EXPECT_EQ(target.Items("a").AsInteger(), 1);
}

// A map assigned from itself keeps every pair as it was.
TEST(Maps, AssignFromItselfChangesNothing)
{
  TKarvonaLanguageMap text;
  text.AddOrSetValue("en-us", "Hello");
  text.AddOrSetValue("de-de", "Hallo");
  TKarvonaParametersMap parameters;
  parameters.AddOrSetValue("speed", TValue(2.5));
  parameters.AddOrSetValue("name", TValue("n"));
  // The function wrappers hide the two map types so one loop can serve both. They capture by
  // reference, so the second call of form sees the map after the assignment.
  const struct
  {
    const char* name;
    std::function<std::string()> form;
    std::function<void()> assign;
  } rows[] = {
    {"language map", [&] { return text.StreamText(); }, [&] { text.Assign(&text); }},
    {"parameters map", [&] { return parameters.StreamText(); }, [&] { parameters.Assign(&parameters); }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    const std::string before = row.form();
    row.assign();
    EXPECT_EQ(row.form(), before);
  }
}

// Every call that copies into a map from an argument, given the map itself
// or one of its own values: the map ends as it does when given an equal
// copy held elsewhere.
TEST(Maps, ACopyFromItselfOrFromInsideItGivesWhatAnEqualCopyGives)
{
  // The "saved" value is itself the streamed form of another map, so a map can be asked to read
  // its own content. The long text keeps that value out of a string's inline buffer, so using it
  // after it is freed is more likely to show.
  const auto languages = [](TKarvonaLanguageMap& text) {
    text.AddOrSetValue("en-us", "Hello");
    TKarvonaLanguageMap inner;
    inner.AddOrSetValue("de-de", "Hallo, ein Text, der lang genug ist, um nicht in den Puffer zu passen");
    inner.AddOrSetValue("en-uk", "Hello there");
    text.AddOrSetValue("saved", inner.StreamText());
  };
  const auto parameters = [](TKarvonaParametersMap& map) {
    map.AddOrSetValue("speed", TValue(2.5));
    TKarvonaParametersMap inner;
    inner.AddOrSetValue("name", TValue("a name long enough to live on the heap, not in the string"));
    inner.AddOrSetValue("count", TValue(3));
    map.AddOrSetValue("saved", TValue(inner.StreamText()));
  };
  const struct
  {
    const char* Name;
    // Runs the call on target, with the argument taken from source.
    std::function<std::string(bool fromItself)> Run;
  } rows[] = {
    {"a language map assigned from itself",
     [&](bool fromItself) {
       TKarvonaLanguageMap target, elsewhere;
       languages(target);
       languages(elsewhere);
       target.Assign(fromItself ? &target : &elsewhere);
       return target.StreamText();
     }},
    {"a language map's ReadStreamText of one of its values",
     [&](bool fromItself) {
       TKarvonaLanguageMap target, elsewhere;
       languages(target);
       languages(elsewhere);
       // Reading replaces the contents, "saved" included, and here the text being read belongs to
       // the map being replaced. Emptying the map before the text has been parsed would destroy
       // the input.
       target.ReadStreamText((fromItself ? target : elsewhere).Items("saved"));
       return target.StreamText();
     }},
    {"a parameters map assigned from itself",
     [&](bool fromItself) {
       TKarvonaParametersMap target, elsewhere;
       parameters(target);
       parameters(elsewhere);
       target.Assign(fromItself ? &target : &elsewhere);
       return target.StreamText();
     }},
    {"a parameters map's ReadStreamText of one of its values",
     [&](bool fromItself) {
       TKarvonaParametersMap target, elsewhere;
       parameters(target);
       parameters(elsewhere);
       target.ReadStreamText((fromItself ? target : elsewhere).Items("saved").AsString());
       return target.StreamText();
     }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    const std::string expected = row.Run(false);
    // Guards the comparison below: if both runs ended with an empty map they would agree and prove
    // nothing.
    EXPECT_NE(expected, "{\"Values\":[]}");
    EXPECT_EQ(row.Run(true), expected);
  }
}

TEST(StreamedValues, MapsRoundTripAndBadTextEmptiesThem)
{
  TKarvonaLanguageMap text;
  text.AddOrSetValue("en-us", "Hello \"you\"");
  text.AddOrSetValue("de-de", "Hallo");
  TKarvonaLanguageMap textBack;
  textBack.AddOrSetValue("de-ch", "weg");
  // The "de-ch" entry must disappear, since reading replaces and does not merge.
  textBack.ReadStreamText(text.StreamText());
  ASSERT_EQ(textBack.Count(), 2);
  EXPECT_EQ(textBack.Items("en-us"), "Hello \"you\"");
  EXPECT_EQ(textBack.StreamText(), text.StreamText());

  TKarvonaParametersMap parameters;
  parameters.AddOrSetValue("speed", TValue(2.5));
  parameters.AddOrSetValue("name", TValue("n"));
  parameters.AddOrSetValue("at", TValue::From(TPointF{1, -2}));
  TKarvonaParametersMap parametersBack;
  parametersBack.ReadStreamText(parameters.StreamText());
  ASSERT_EQ(parametersBack.Count(), 3);
  EXPECT_EQ(parametersBack.Items("speed").AsExtended(), 2.5);
  EXPECT_EQ(parametersBack.Items("at").AsType<TPointF>().Y, -2.0f);
  EXPECT_EQ(parametersBack.StreamText(), parameters.StreamText());

  // Covers empty text, non-JSON, a truncated object, and valid JSON of the wrong kind. In each
  // case the old entries go and no exception escapes.
  for (const char* bad : {"", "not json", "[1,2]", "{\"Values\":", "\"text\""})
  {
    SCOPED_TRACE(bad);
    TKarvonaLanguageMap filled;
    filled.AddOrSetValue("en-us", "x");
    filled.ReadStreamText(bad);
    EXPECT_EQ(filled.Count(), 0);
    TKarvonaParametersMap filledParameters;
    filledParameters.AddOrSetValue("p", TValue(1));
    filledParameters.ReadStreamText(bad);
    EXPECT_EQ(filledParameters.Count(), 0);
  }
  EXPECT_STREQ(kStreamedParameterMap, "ParameterMap");
  EXPECT_STREQ(kStreamedTextMap, "TextMap");
  EXPECT_STREQ(kStreamedDataMap, "DataMap");
}

TEST(StreamedValues, PositionTextAndItsLenientReading)
{
  EXPECT_STREQ(kStreamedPosition, "Position");
  EXPECT_EQ(PositionStreamText(TPointF{1.5f, -20}), "(1.5,-20)");
  // A single is written as its exact value to 15 digits.
  EXPECT_EQ(PositionStreamText(TPointF{0, 1e20f}), "(0,1.00000002004088E20)");
  // The start value of 9 shows up if a coordinate is not written. Fifteen digits are more than the
  // nine a single needs, so the values must return exactly.
  for (const TPointF p : {TPointF{0.1f, 123456.7f}, TPointF{-3.25f, 1e-5f}})
  {
    TPointF back{9, 9};
    ReadPositionStreamText(PositionStreamText(p), back);
    EXPECT_EQ(back.X, p.X);
    EXPECT_EQ(back.Y, p.Y);
  }
  struct TCase
  {
    const char* Text;
    float X, Y;
  };
  // Each coordinate is read on its own, and one that cannot be read keeps its earlier value, here
  // 7 or 8. So "(x,3)" still sets Y when... X fails only if Y fails too: both stay. Without an
  // opening parenthesis, "2,3" puts 3 into X and leaves Y at 8. A number beyond the range of a
  // single, such as 1e39, becomes infinity.
  const TCase cases[] = {
    {"(2,3)", 2, 3}, {"junk(2,3)", 2, 3}, {"( 2 , 3 )", 2, 3}, {"(x,3)", 7, 8},
    {"(2,y)", 2, 8}, {"(2)", 2, 8},       {"", 7, 8},          {"2,3", 3, 8},
    {"(1e39,0)", std::numeric_limits<float>::infinity(), 0},
  };
  for (const TCase& c : cases)
  {
    SCOPED_TRACE(c.Text);
    TPointF p{7, 8};
    ReadPositionStreamText(c.Text, p);
    EXPECT_EQ(p.X, c.X);
    EXPECT_EQ(p.Y, c.Y);
  }
}

}  // namespace
