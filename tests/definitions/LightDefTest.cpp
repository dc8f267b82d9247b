/*
 * Checks how lights and cameras start out, how they are written to JSON and how they are read
 * back. The two treat their owner differently: a light keeps the one passed at construction and
 * ignores the text, while a camera drops it and remembers the Id from the text for a later resolve
 * step. Reading changes an existing object, so several tests set a field first to see whether a
 * missing pair keeps or resets it.
 */
#include "lib/definitions/Karvona.DefTypes.Lights.h"

#include "DefTestSupport.h"
#include "tests/platform/math/MathTestSupport.h"

#include <gtest/gtest.h>

#include <bit>
#include <regex>
#include <string>

TEST(TLightDef, DefaultsAndTheirText)
{
  TTransformDef owner(nullptr);
  // The light's text names its owner by Id, so this Id is what appears under Owner in the expected
  // JSON.
  owner.SetId("Scene");
  TLightDef light(&owner);
  light.SetId("Sun");
  EXPECT_EQ(light.LightType, TLightType::Point);
  EXPECT_EQ(light.GetOwnerRef(), &owner);
  // The light is not one of the owner's children.
  EXPECT_EQ(owner.Children(), nullptr);

  const auto json = light.ToJSON();
  // Single-precision fields are widened before printing, which is why 0.1 appears as
  // 0.10000000149011612. Colours are written with four decimals, vectors and matrices with seven.
  EXPECT_EQ(json->ToJSON(),
            R"({"Type":"Karvona.DefTypes.TLightDef","Id":"Sun","Owner":"Scene","Properties":[],)"
            R"("Transform":"1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 )"
            R"(0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000",)"
            R"("LightType":"Point","Direction":"0.0000000 1.0000000 0.0000000",)"
            R"("Diffuse":"1.0000 1.0000 1.0000 1.0000","Ambient":"0.0000 0.0000 0.0000 1.0000",)"
            R"("Specular":"1.0000 1.0000 1.0000 1.0000","Intensity":100,"ConstantAttenuation":1,)"
            R"("LinearAttenuation":0,"QuadraticAttenuation":0,"ScatteringIntensity":0.10000000149011612,)"
            R"("ScatteringExposure":0.0034000000450760126,"ScatteringDecay":1,)"
            R"("ScatteringDensity":0.8399999737739563,"SpotCutOff":180,"SpotExponent":0})");
}

TEST(TLightDef, ReadingKeepsTheOwnerAndDefaultsTheTypeToPoint)
{
  TTransformDef owner(nullptr);
  TLightDef light(&owner);
  // Neither field is in the text below, yet they behave differently: the type goes back to Point
  // while the intensity keeps its 7.
  light.LightType = TLightType::Spot;
  light.Intensity = 7;
  light.FromJSON(nullptr, *ParseObject(R"({"Id": "L", "Owner": "elsewhere", "Diffuse": "0.5 0.25 0 1"})"));
  EXPECT_EQ(light.LightType, TLightType::Point);
  EXPECT_EQ(light.Intensity, 7);
  EXPECT_EQ(light.Diffuse, TAlphaColorF(0.5f, 0.25f, 0, 1));
  EXPECT_EQ(light.GetOwnerRef(), &owner);

  struct Case
  {
    const char* type;
    TLightType expected;
  };
  // Type names are case-sensitive, and an unknown name gives Point. Placing "spot" right after
  // "Spot" shows that the fallback really resets the type.
  for (const Case& c : {Case{"Directional", TLightType::Directional}, {"Spot", TLightType::Spot},
                        {"spot", TLightType::Point}, {"Point", TLightType::Point}})
  {
    light.FromJSON(nullptr, *ParseObject(std::string(R"({"LightType": ")") + c.type + "\"}"));
    EXPECT_EQ(light.LightType, c.expected) << c.type;
  }
}

TEST(TLightDef, ComponentNames)
{
  TLightDef light(nullptr);
  light.SetId("Sun 1");
  EXPECT_EQ(light.GetQualifiedComponentName(), "Sun_1");
  light.SetId("");
  // Without an Id the name is made from a prefix and a number; the pattern leaves the number open
  // because the test can't rely on its value.
  EXPECT_TRUE(std::regex_match(light.GetQualifiedComponentName(), std::regex("Light_[0-9]+")));
  TCameraDef camera(nullptr);
  EXPECT_TRUE(std::regex_match(camera.GetQualifiedComponentName(), std::regex("Camera_[0-9]+")));
}

TEST(TCameraDef, Defaults)
{
  TCameraDef camera(nullptr);
  EXPECT_EQ(camera.Type, TCameraType::PerspectiveCamera);
  EXPECT_EQ(camera.FOV, 45);
  // Comparing the bits catches a change in the last place that a tolerance would hide.
  EXPECT_EQ(std::bit_cast<uint32_t>(camera.AspectRatio), 0x3FE38E3Bu);
  EXPECT_EQ(camera.NearPlane, 1);
  EXPECT_EQ(camera.FarPlane, 1000);
  camera.FromJSON(nullptr, *ParseObject(R"({"Id": "c"})"));
  EXPECT_EQ(camera.FOV, 45);
}

TEST(TCameraDef, TypeTravelsInTheSecondTypePair)
{
  TCameraDef camera(nullptr);
  camera.Type = TCameraType::OrthographicCamera;
  camera.Target = "Box";
  const auto json = camera.ToJSON();
  int types = 0;
  // The pairs are walked by hand because a lookup by name stops at the first Type, which holds the
  // class name and not the camera type.
  for (const TJSONPair& pair : *json)
    types += pair.JsonString() == "Type";
  EXPECT_EQ(types, 2);
  EXPECT_EQ(json->GetValue("Type")->Value(), "Karvona.DefTypes.TCameraDef");

  TCameraDef read(nullptr);
  read.FromJSON(nullptr, *json);
  EXPECT_EQ(read.Type, TCameraType::OrthographicCamera);
  EXPECT_EQ(read.Target, "Box");

  // A lone Type pair is the class name, so no camera type is present and the earlier orthographic
  // setting goes back to perspective.
  read.FromJSON(nullptr, *ParseObject(R"({"Type": "Karvona.DefTypes.TCameraDef", "Id": "c"})"));
  EXPECT_EQ(read.Type, TCameraType::PerspectiveCamera);
}

TEST(TCameraDef, OwnerComesFromTheFileLate)
{
  TTransformDef constructionOwner(nullptr);
  TCameraDef camera(&constructionOwner);
  camera.FromJSON(nullptr, *ParseObject(R"({"Id": "c", "Owner": "Head"})"));
  // Reading clears the construction owner and keeps only the Id "Head"; the reference stays null
  // until it is resolved.
  EXPECT_EQ(camera.GetOwnerRef(), nullptr);
  EXPECT_EQ(camera.OwnerId(), "Head");
  EXPECT_TRUE(camera.LateResolveFromJSON(nullptr, *ParseObject("{}")));

  // An explicit null owner must also clear the remembered "Head".
  camera.FromJSON(nullptr, *ParseObject(R"({"Id": "c", "Owner": null})"));
  EXPECT_EQ(camera.OwnerId(), "");
}
