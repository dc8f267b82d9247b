/*
 * Checks the tag list behind TMetaDef and TModelMetaDef, then the JSON fields of TGroupDef and
 * TSegmentDef. Tags are read from JSON pairs or set by typed calls, kept in order of first
 * appearance, and fetched by name with a conversion to the wanted type. The group and segment
 * tests write a definition and read it into a second one, which shows what is left out of the text
 * and what a read resets.
 */
#include "lib/definitions/Karvona.DefTypes.Meta.h"

#include "DefTestSupport.h"
#include "lib/definitions/Karvona.DefTypes.Groups.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::string> TagNames(const TMetaDef& meta)
{
  std::vector<std::string> names;
  for (const auto& tag : meta.Tags())
    names.push_back(tag.Key);
  return names;
}
} // namespace

TEST(TMetaDef, EveryPairBecomesATag)
{
  TModelMetaDef meta;
  // "Extra" and "List" are dropped, being null and an array. The exponent in 1e5 makes "Big" a
  // float, although its value is whole.
  meta.FromJSON(nullptr, *ParseObject(R"({"Type": "Karvona.DefTypes.TModelMetaDef", "Id": "m", "Title": "Box",
    "Polygons": 12, "MobileSuitable": true, "Scale": 1.5, "Extra": null, "List": [1], "Big": 1e5,
    "Huge": 123456789012345678901})"));
  EXPECT_EQ(meta.Id(), "m");
  EXPECT_EQ(TagNames(meta), (std::vector<std::string>{"Type", "Id", "Title", "Polygons", "MobileSuitable", "Scale",
                                                      "Big", "Huge"}));
  EXPECT_EQ(meta.Title(), "Box");
  EXPECT_EQ(meta.GetTag("Polygons").Kind(), TValueKind::Int64);
  EXPECT_EQ(meta.Polygons(), 12);
  EXPECT_TRUE(meta.MobileSuitable());
  EXPECT_EQ(meta.GetTagAsFloat("Scale"), 1.5);
  EXPECT_EQ(meta.GetTag("Big").Kind(), TValueKind::Float);
  EXPECT_EQ(meta.GetTagAsFloat("Big"), 1e5);
  // Integer text beyond 64 bits is no integer: 0.
  EXPECT_EQ(meta.GetTagAsInt("Huge"), 0);
  EXPECT_EQ(meta.Vertices(), 0);
  EXPECT_EQ(meta.Author(), "");
  // A missing tag yields 0 or an empty string, but a text tag asked for as bool throws.
  EXPECT_THROW(meta.GetTagAsBool("Title"), EInvalidCast);

  // The read tags include "Type" and "Id", so they are written twice.
  const auto json = meta.ToJSON();
  EXPECT_EQ(json->ToJSON(), R"({"Type":"Karvona.DefTypes.TModelMetaDef","Id":"m","Type":"Karvona.DefTypes.)"
                            R"(TModelMetaDef","Id":"m","Title":"Box","Polygons":12,"MobileSuitable":true,)"
                            R"("Scale":1.5,"Big":100000,"Huge":0})");
}

TEST(TMetaDef, NamesAreUnquotedAndTrimmedAndLaterPairsReplace)
{
  TMetaDef meta;
  // The first name is quoted inside the JSON string, so its outer quotes go and the doubled one
  // becomes single. A lone quote is kept. The second "x" replaces the value in place, so no fifth
  // tag appears.
  meta.FromJSON(nullptr, *ParseObject(R"({"\"a\"\"b\"": 1, " spaced\t": 2, "\"": 3, "x": 4, "x": "five"})"));
  EXPECT_EQ(TagNames(meta), (std::vector<std::string>{"a\"b", "spaced", "\"", "x"}));
  EXPECT_EQ(meta.GetTagAsString("x"), "five");
}

TEST(TMetaDef, OnlyScalarTagsAreAdmitted)
{
  TMetaDef meta;
  meta.SetTagAsInt("n", 1);
  for (const TValue& bad : {TValue::From(TPoint3D(1, 2, 3)), TValue()})
  {
    EXPECT_EQ(MessageOf([&] { meta.SetTag("bad", bad); }),
              "TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
  }
  EXPECT_EQ(TagNames(meta), (std::vector<std::string>{"n"}));

  meta.SetTagAsString("s", "x");
  meta.SetTagAsFloat("f", 0.5);
  meta.SetTagAsBool("b", false);
  // Setting "n" again changes its value but keeps its place at the front.
  meta.SetTagAsInt("n", 2);
  EXPECT_EQ(TagNames(meta), (std::vector<std::string>{"n", "s", "f", "b"}));
  EXPECT_EQ(meta.GetTagAsInt("n"), 2);
  meta.Clear();
  EXPECT_TRUE(meta.GetTag("n").IsEmpty());
}

TEST(TModelMetaDef, WideCountsSurvive)
{
  TModelMetaDef meta;
  // Nine billion exceeds 32 bits, so the count must stay 64 bits wide through writing and reading.
  meta.SetPolygons(9000000000);
  meta.SetVertices(-5);
  TModelMetaDef read;
  read.FromJSON(nullptr, *meta.ToJSON());
  EXPECT_EQ(read.Polygons(), 9000000000);
  EXPECT_EQ(read.Vertices(), -5);
}

TEST(TGroupDef, AuthoringFields)
{
  TGroupDef group(nullptr);
  group.SetId("g");
  const auto empty = group.ToJSON();
  EXPECT_EQ(empty->GetValue("Author"), nullptr);
  EXPECT_EQ(empty->GetValue("Timestamp"), nullptr);

  group.Author = "Ann";
  // The whole part counts days and the fraction is the time of day, so .5 is written as noon.
  group.Timestamp = 45000.5;
  group.Link = "http://x/";
  const auto json = group.ToJSON();
  EXPECT_EQ(json->GetValue("Timestamp")->Value(), "2023-03-15 12:00:00");
  EXPECT_EQ(json->GetValue("Version"), nullptr);

  TGroupDef read(nullptr);
  // Set beforehand to show that a key absent from the JSON clears the field.
  read.Version = "old";
  read.FromJSON(nullptr, *json);
  EXPECT_EQ(read.Author, "Ann");
  EXPECT_EQ(read.Timestamp, 45000.5);
  EXPECT_EQ(read.Link, "http://x/");
  EXPECT_EQ(read.Version, "");

  for (const char* text : {R"({"Timestamp": "15.03.2023"})", R"({})", R"({"Timestamp": "2023-02-30 00:00:00"})"})
  {
    // Reset to 1 each time, so the 0 must come from the read: a foreign format, a missing key and
    // an impossible date all give 0 without an exception.
    read.Timestamp = 1;
    read.FromJSON(nullptr, *ParseObject(text));
    EXPECT_EQ(read.Timestamp, 0) << text;
  }
}

TEST(TSegmentDef, ReferenceIsLookedUpAtOnce)
{
  TSegmentDef segment(nullptr);
  segment.ReferenceId = "Arm";
  const auto json = segment.ToJSON();
  EXPECT_EQ(json->GetValue("Reference")->Value(), "Arm");

  // Nothing with the id "Arm" can be found here, so the pointer stays null while the id is kept.
  TSegmentDef read(nullptr);
  read.FromJSON(nullptr, *json);
  EXPECT_EQ(read.ReferenceId, "Arm");
  EXPECT_EQ(read.Reference, nullptr);
}
