/*
 * Covers materials on their own and inside a model: reading and writing them as JSON, nesting them
 * in layered materials, and the lists of shaders, behaviour references and extensions they hold.
 * The kind decides which pairs are written, which are honoured on reading and whether
 * sub-materials are allowed. A material with an Id is registered in its model, which shares
 * ownership and refuses a second one with the same Id.
 */
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"

#include "DefTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// Creates the material without an Id, so any Id in the text is first registered while reading. The
// model may be null for tests that need none.
std::shared_ptr<TMaterialDef> ReadMaterial(TModelDef* model, const std::string& text)
{
  auto material = TMaterialDef::Create(model, "");
  material->FromJSON(model, *ParseObject(text));
  return material;
}
} // namespace

TEST(TMaterialDef, ReadingFollowsTheKeyRules)
{
  struct Case
  {
    const char* name;
    const char* json;
    std::function<void(const TMaterialDef&)> check;
  };
  const Case cases[] = {
    {"custom switches default to false", R"({"Kind": 9})",
     [](const TMaterialDef& m) {
       // Kind 9 takes its switches from the text, and a switch that is absent becomes false
       // instead of keeping its earlier value.
       EXPECT_FALSE(m.UseTexturing);
       EXPECT_FALSE(m.UseLighting);
       EXPECT_EQ(m.ShadingModel, TKarvonaShadingModel::smLambert);
     }},
    {"other kinds keep the switches", R"({"Kind": 3, "UseTexturing": false, "ShadingModel": 2})",
     [](const TMaterialDef& m) {
       // For kind 3 the explicit false and the shading model 2 are both ignored.
       EXPECT_TRUE(m.UseTexturing);
       EXPECT_EQ(m.ShadingModel, TKarvonaShadingModel::smLambert);
     }},
    {"missing levels give 16", R"({})", [](const TMaterialDef& m) { EXPECT_EQ(m.ParallaxLevels, 16); }},
    {"clipping with a positive fourth component", R"({"Clipping": "0 1 0 0.5"})",
     [](const TMaterialDef& m) { EXPECT_TRUE(m.UseClipping); }},
    {"clipping with a zero fourth component", R"({"Clipping": "0 1 0 0"})",
     [](const TMaterialDef& m) { EXPECT_FALSE(m.UseClipping); }},
    {"an explicit switch wins", R"({"Clipping": "0 1 0 0.5", "UseClipping": false})",
     [](const TMaterialDef& m) { EXPECT_FALSE(m.UseClipping); }},
    {"a missing alpha is zero", R"({"Diffuse": "1,0,0"})",
     [](const TMaterialDef& m) { EXPECT_EQ(m.Diffuse, TAlphaColorF(1, 0, 0, 0)); }},
    {"an empty colour keeps the current one", R"({"Ambient": ""})",
     [](const TMaterialDef& m) { EXPECT_EQ(m.Ambient, TAlphaColorF(0.35f, 0.35f, 0.35f, 1)); }},
    {"a fractional kind is rounded", R"({"Kind": 6.6})",
     [](const TMaterialDef& m) { EXPECT_EQ(m.Kind, TMaterialDefKind::mkLayered); }},
    {"the type name comes from the last Type pair",
     R"({"Type": "Karvona.DefTypes.TMaterialDef", "Type": "Skin"})",
     [](const TMaterialDef& m) { EXPECT_EQ(m.TypeName, "Skin"); }},
    {"a single Type pair is the type name", R"({"Type": "Karvona.DefTypes.TMaterialDef"})",
     [](const TMaterialDef& m) { EXPECT_EQ(m.TypeName, "Karvona.DefTypes.TMaterialDef"); }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The returned pointer lives until the end of this statement, so the checked reference stays
    // valid. Each case gets a new material and can't inherit settings from the one before.
    c.check(*ReadMaterial(nullptr, c.json));
  }
  // Only reading supplies the 16: a material that was just created has 0 levels.
  EXPECT_EQ(TMaterialDef::Create(nullptr, "")->ParallaxLevels, 0);
}

TEST(TMaterialDef, OrdinalsOutsideTheirEnumerationsAreRefused)
{
  struct Case
  {
    const char* json;
    const char* message;
  };
  // The shading model case also needs kind 9, since kind 3 ignores that pair and would raise no
  // error.
  const Case cases[] = {
    {R"({"Kind": 11})", "\"Kind\" value 11 is out of range 0 to 10"},
    {R"({"Kind": -1})", "\"Kind\" value -1 is out of range 0 to 10"},
    {R"({"Kind": 9, "ShadingModel": 4})", "\"ShadingModel\" value 4 is out of range 0 to 3"},
    {R"({"Tonemapping": 11})", "\"Tonemapping\" value 11 is out of range 0 to 10"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MessageOf([&] { ReadMaterial(nullptr, c.json); }), c.message) << c.json;
}

TEST(TMaterialDef, RoundTripKeepsWhatTheKindWrites)
{
  TModelDef model;
  auto phong = TMaterialDef::Create(&model, "phong");
  phong->Kind = TMaterialDefKind::mkPhong;
  phong->TypeName = "Shiny";
  const auto json = phong->ToJSON();
  // A Phong material leaves out the shading model and the switches its kind already fixes. Reading
  // must therefore restore them from the kind, as the check on the three switches below confirms.
  EXPECT_EQ(json->GetValue("ShadingModel"), nullptr);
  EXPECT_EQ(json->GetValue("UseTexturing"), nullptr);
  EXPECT_EQ(json->GetValue<TJSONString>("Diffuse")->Value(), "0.7500 0.7500 0.7500 1.0000");
  EXPECT_EQ(json->GetValue<TJSONString>("Model")->Value(), model.Id());
  EXPECT_EQ(json->GetValue("Textures"), nullptr);

  TModelDef other;
  auto read = TMaterialDef::Create(&other, "");
  read->FromJSON(&other, *json);
  // The new material was created without an Id, so finding it here shows that reading registered
  // it under "phong".
  EXPECT_EQ(other.FindMaterialById("phong"), read.get());
  EXPECT_TRUE(read->UseTexturing && read->UseTexture0 && read->UseLighting);
  EXPECT_EQ(read->TypeName, "Shiny");
  // The two texts may differ only in the model Id, so that Id is swapped before comparing.
  EXPECT_EQ(read->ToJSON()->ToJSON(), json->ToJSON().replace(json->ToJSON().find(model.Id()),
                                                              model.Id().size(), other.Id()));
}

TEST(TMaterialDef, AnEmptyTextureListSurvivesARoundTrip)
{
  auto material = TMaterialDef::Create(nullptr, "m");
  material->AddTexture(TColorChannelDef::Normal, nullptr, false);
  // Clearing empties the list but keeps it in existence. It is then written as [], unlike the
  // Phong material above, which never had a texture and writes no pair. Reading must keep the same
  // distinction between an empty list and a null one.
  material->ClearTextures();
  const auto json = material->ToJSON();
  EXPECT_EQ(json->GetValue("Textures")->ToJSON(), "[]");
  auto read = TMaterialDef::Create(nullptr, "");
  read->FromJSON(nullptr, *json);
  ASSERT_NE(read->Textures(), nullptr);
  EXPECT_TRUE(read->Textures()->empty());
}

TEST(TMaterialDef, LayeredMaterialsAndTheirErrors)
{
  const std::string addError = "cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" at "
                               "first to \"TMaterialDefKind.Layered\"";
  auto phong = TMaterialDef::Create(nullptr, "p");
  phong->Kind = TMaterialDefKind::mkPhong;
  EXPECT_EQ(MessageOf([&] { phong->AddLayeredMaterial(TMaterialDef::Create(nullptr, "x")); }), addError);
  // The refused call must not leave an empty list behind.
  EXPECT_EQ(phong->Materials(), nullptr);
  EXPECT_EQ(MessageOf([&] { phong->GetLayeredMaterialByIndex(0); }),
            "cannot get submaterial of none layered material - set \"<TMaterialDef>.Kind\" at first to "
            "\"TMaterialDefKind.Layered\"");
  // Reading goes through the same check as a direct add, so sub-materials under kind 3 raise the
  // same message.
  EXPECT_EQ(MessageOf([&] { ReadMaterial(nullptr, R"({"Kind": 3, "Materials": [{"Id": "a"}]})"); }), addError);

  // Both the dictionary and the layered material hold the sub-materials;
  // freeing the model frees each once.
  auto model = std::make_unique<TModelDef>();
  // Each sub-material is registered in the model and also placed in the layered list, in text
  // order, so both routes lead to the same object.
  auto layered = ReadMaterial(model.get(), R"({"Id": "L", "Kind": 7, "Materials": [{"Id": "a"}, {"Id": "b"}]})");
  ASSERT_EQ(layered->Materials()->size(), 2u);
  EXPECT_EQ(model->FindMaterialById("a"), layered->GetLayeredMaterialByIndex(0));
  EXPECT_EQ(model->FindMaterialById("b"), layered->GetLayeredMaterial("b"));
  // An index outside the list gives null; only a material of the wrong kind raises.
  EXPECT_EQ(layered->GetLayeredMaterialByIndex(-1), nullptr);
  EXPECT_EQ(layered->GetLayeredMaterialByIndex(2), nullptr);
  // A weak pointer watches the sub-material without keeping it alive. Dropping the local handle
  // frees nothing because the model still holds the layered material; only destroying the model
  // releases the last owner.
  std::weak_ptr<TMaterialDef> sub = (*layered->Materials())[0];
  layered.reset();
  EXPECT_FALSE(sub.expired());
  model.reset();
  EXPECT_TRUE(sub.expired());
}

TEST(TMaterialDef, ADuplicateIdIsRefusedByTheModel)
{
  TModelDef model;
  TMaterialDef::Create(&model, "m");
  EXPECT_THROW(TMaterialDef::Create(&model, "m"), EListError);
  // Here creation succeeds with an empty Id and the clash appears only while reading. The failed
  // attempt must leave no entry, so the count stays at 1.
  EXPECT_THROW(ReadMaterial(&model, R"({"Id": "m"})"), EListError);
  EXPECT_EQ(model.Materials().Count(), 1);
}

TEST(TMaterialDef, ListsFindRemoveAndClear)
{
  TModelDef model;
  auto material = TMaterialDef::Create(&model, "m");
  material->AddShader("s", TContextShaderKindEx::VertexShader, "a\nb", TShaderLanguage::GLSL);
  // Shader Ids need not be unique. A lookup by Id returns the first match, the one with two source
  // lines, while this second shader can be found by its kind.
  TShaderDef* second = material->AddShader("s", TContextShaderKindEx::PixelShader, "", TShaderLanguage::HLSL);
  material->AddShader("t", TContextShaderKindEx::PixelShader, "", TShaderLanguage::GLSL);
  EXPECT_EQ(material->GetShader("s")->SourceCode().Count(), 2);
  EXPECT_EQ(material->GetShader(TContextShaderKindEx::PixelShader), second);
  // Removing by Id takes out both shaders named "s", not just the first.
  material->RemoveShader("s");
  ASSERT_EQ(material->Shaders()->size(), 1u);
  EXPECT_EQ(material->Shaders()->front()->Id(), "t");

  TBehaviourDef* behaviour = model.AddNewMaterialBehaviour();
  // An empty display name or a null behaviour is refused with null and adds nothing.
  EXPECT_EQ(material->AddMaterialBehaviourRef("", behaviour), nullptr);
  EXPECT_EQ(material->AddMaterialBehaviourRef("x", nullptr), nullptr);
  material->AddMaterialBehaviourRef("first", behaviour);
  TBehaviourRefDef* last = material->AddMaterialBehaviourRef("second", behaviour);
  // Unlike shaders, a behaviour referenced twice is looked up from the end, by Id or by pointer.
  // The earlier reference is still reachable through its display name.
  EXPECT_EQ(material->GetMaterialBehaviourRef(behaviour->Id()), last);
  EXPECT_EQ(material->GetMaterialBehaviourRef(behaviour), last);
  EXPECT_EQ(material->GetMaterialBehaviourRefByDisplayName("first")->DisplayName, "first");
  // Both references to the behaviour go at once.
  material->RemoveMaterialBehaviourRef(behaviour);
  EXPECT_TRUE(material->BehaviourRefs()->empty());

  material->AddExtension("e");
  TExtensionDef* lastExtension = material->AddExtension("e");
  // Extensions follow the behaviour references: the latest of two equal names is found, and
  // removal takes both.
  EXPECT_EQ(material->GetExtension("e"), lastExtension);
  material->RemoveExtension("e");
  EXPECT_TRUE(material->Extensions()->empty());
  // The material still has shader "t", so its size must exceed that of an empty one with the same
  // Id.
  EXPECT_GT(material->GetSize(), TMaterialDef::Create(nullptr, "m")->GetSize());
}
