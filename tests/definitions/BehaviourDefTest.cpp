/*
 * Checks how property lists, behaviours, extensions and mesh instances are written to JSON, read
 * back, measured and looked up. Most tests write one object, read the result into a second and
 * compare fields. Reading replaces the earlier state rather than adding to it, so several targets
 * are filled with old values first.
 */
#include "lib/definitions/Karvona.DefTypes.Behaviours.h"

#include "DefTestSupport.h"
#include "platform/rtl/Exceptions.h"
#include "tests/platform/math/MathTestSupport.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

TEST(TProperties, JsonRoundTrip)
{
  TProperties properties;
  properties.Add("Count", TValue(3));
  properties.Add("Weight", TValue(2.0));
  properties.Add("Name", TValue("Ann"));
  properties.Add("Visible", TValue(true));
  properties.Add("Offset", TValue::From(TPoint3D(1, 2, 3)));
  TJSONObject json;
  properties.ToJSON(json);

  TProperties read;
  // Must be gone after reading, which shows that FromJSON clears the list first.
  read.Add("Stale", TValue(1));
  read.FromJSON(json);
  std::vector<std::string> keys(read.Keys().begin(), read.Keys().end());
  EXPECT_EQ(keys, (std::vector<std::string>{"Count", "Weight", "Name", "Visible", "Offset"}));
  EXPECT_EQ(read.Items("Count").AsInteger(), 3);
  // The kind is not kept for whole numbers: 2.0 goes in as a float and comes back as an Integer.
  EXPECT_EQ(read.Items("Weight").Kind(), TValueKind::Integer);
  EXPECT_EQ(read.Items("Weight").AsInteger(), 2);
  EXPECT_EQ(read.Items("Name").AsString(), "Ann");
  EXPECT_TRUE(read.Items("Visible").AsBoolean());
  EXPECT_TRUE(PointsNear(read.Items("Offset").AsType<TPoint3D>(), {1, 2, 3}));

  TJSONObject none;
  TProperties().ToJSON(none);
  EXPECT_EQ(none.ToJSON(), R"({"Properties":[]})");
  // Each of the five properties adds 44 to the size, whatever its name or value type.
  EXPECT_EQ(read.GetSize(), TProperties().GetSize() + 5 * 44);
}

TEST(TProperties, MalformedElementsArePassedOverAndDuplicatesRaise)
{
  TProperties read;
  // Only two elements survive: the number 7 is taken as the name "7", and the padded name is
  // trimmed. Skipped are the non-object, the missing name, the boolean name and the missing value.
  read.FromJSON(*ParseObject(R"({"Properties": [5, {"Value": 1}, {"Name": 7, "Value": 1}, {"Name": true, "Value": 1},
    {"Name": "  padded\t", "Value": 1}, {"Name": "novalue"}]})"));
  std::vector<std::string> keys(read.Keys().begin(), read.Keys().end());
  EXPECT_EQ(keys, (std::vector<std::string>{"7", "padded"}));

  EXPECT_THROW(read.FromJSON(*ParseObject(R"({"Properties": [{"Name": "a", "Value": 1}, {"Name": "a", "Value": 2}]})")),
               EListError);
  // The error comes at the second "a", after the old entries were cleared and the first "a" was
  // stored, so a failed read leaves a partial list.
  EXPECT_EQ(read.Count(), 1);
  EXPECT_EQ(read.Items("a").AsInteger(), 1);

  // An object where an array is expected reads as no properties, and the list is still cleared.
  read.FromJSON(*ParseObject(R"({"Properties": {}})"));
  EXPECT_EQ(read.Count(), 0);
}

TEST(TBehaviourDef, IdsAreFreshBracedGuids)
{
  TMaterialBehaviourDef first, second;
  // Accepts upper-case hex digits only, in groups of 8, 4, 4, 4 and 12 inside braces.
  const std::regex guid(R"(^\{[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\}$)");
  EXPECT_TRUE(std::regex_match(first.Id(), guid)) << first.Id();
  EXPECT_TRUE(std::regex_match(second.Id(), guid)) << second.Id();
  EXPECT_NE(first.Id(), second.Id());
}

TEST(TBehaviourDef, JsonForm)
{
  TMaterialBehaviourDef behaviour;
  behaviour.SetId("b");
  behaviour.PrefabClass = "TSpin";
  behaviour.Properties().Add("Speed", TValue(2));
  const auto json = behaviour.ToJSON();
  // "Type" is written twice, first with the full name and then with the short one, so the order of
  // the pairs matters to this comparison.
  EXPECT_EQ(json->ToJSON(), R"({"Type":"Karvona.DefTypes.TMaterialBehaviourDef","Id":"b",)"
                            R"("Type":"TMaterialBehaviourDef","PrefabClass":"TSpin",)"
                            R"("Properties":[{"Name":"Speed","Value":2}]})");
  TMaterialBehaviourDef read;
  read.FromJSON(nullptr, *json);
  EXPECT_EQ(read.Id(), "b");
  EXPECT_EQ(read.PrefabClass, "TSpin");
  EXPECT_EQ(read.Properties().Items("Speed").AsInteger(), 2);
  // An absent field resets PrefabClass instead of keeping "TSpin".
  read.FromJSON(nullptr, *ParseObject("{}"));
  EXPECT_EQ(read.PrefabClass, "");
}

TEST(TExtensionDef, ListAndSize)
{
  TExtensionDefList list;
  for (const char* id : {"x", "y", "x"})
  {
    list.push_back(std::make_unique<TExtensionDef>());
    list.back()->SetId(id);
  }
  // The list accepts duplicate Ids; the search returns the first match and respects case.
  EXPECT_EQ(list.FindExtensionById("x"), list[0].get());
  EXPECT_EQ(list.FindExtensionById("X"), nullptr);

  TExtensionDef& extension = *list[1];
  extension.Properties().Add("k", TValue("v"));
  // One property adds 44, as in the round trip above; the other 2 come with the one-letter Id.
  EXPECT_EQ(extension.GetSize(), TExtensionDef().GetSize() + 2 + 44);
  TExtensionDef read;
  read.FromJSON(nullptr, *extension.ToJSON());
  EXPECT_EQ(read.Id(), "y");
  EXPECT_EQ(read.Properties().Items("k").AsString(), "v");
}

TEST(TMeshInstanceDef, MissingPointsAreZero)
{
  TMeshInstanceDef instance(nullptr);
  instance.Position = {1, 2, 3};
  instance.Scale = {2, 2, 2};
  const auto json = instance.ToJSON();
  // Without a mesh the field is left out, not written as null.
  EXPECT_EQ(json->GetValue("MeshRef"), nullptr);
  EXPECT_EQ(json->GetValue("Scale")->Value(), "2.0000000 2.0000000 2.0000000");

  TMeshInstanceDef read(nullptr);
  // A non-zero start shows that a missing Scale is overwritten with zero, not left alone or set to
  // one.
  read.Scale = {5, 5, 5};
  read.FromJSON(nullptr, *ParseObject(R"({"Position": "1 2 3"})"));
  EXPECT_TRUE(PointsNear(read.Position, {1, 2, 3}));
  EXPECT_TRUE(PointsNear(read.Scale, {0, 0, 0}));
}
