/*
 * Builds small COLLADA texts from string pieces, loads them and compares the effects read from
 * them: shading kind, map colours, map textures, and the values a material takes over from its
 * effect. LoadEffect puts an effect body into a document with two fixed images. Technique and
 * Chain write such bodies, and Chain adds the parameters through which a texture reference reaches
 * an image. Each load gives a fresh model, so nothing carries over between tests or between the
 * rows of a table.
 */
#include "DAETestSupport.h"

#include <gtest/gtest.h>

namespace
{

// Images "img" (name "wood") and "other"; the effect under test is "fx".
std::unique_ptr<TDAEModel> LoadEffect(const std::string& effectBody)
{
  // The first image has an id and a different name, the second just an id, so a match by name can
  // be told from a match by id. The body is pasted in as it stands and must be well-formed XML; an
  // empty one leaves the effect without a profile.
  return LoadDocument(Collada("<library_images><image id=\"img\" name=\"wood\"><init_from>a.png</init_from></image>"
                              "<image id=\"other\"><init_from>b.png</init_from></image></library_images>"
                              "<library_effects><effect id=\"fx\">" +
                              effectBody + "</effect></library_effects>"));
}

// Gives the bare technique, for a profile that is written elsewhere, as in Chain. An empty sid
// still writes the attribute, with an empty value.
std::string TechniqueElement(const std::string& sid, const std::string& shading)
{
  return "<technique sid=\"" + sid + "\">" + shading + "</technique>";
}

std::string Technique(const std::string& sid, const std::string& shading)
{
  // The result has a profile of its own, so it goes straight to LoadEffect; handing it to Chain
  // would nest one profile in another.
  return "<profile_COMMON>" + TechniqueElement(sid, shading) + "</profile_COMMON>";
}

// The 1.4 chain: sampler parameter "samp" → surface parameter "surf" → an
// image named init.
std::string Chain(const std::string& init, const std::string& technique)
{
  return "<profile_COMMON><newparam sid=\"surf\"><surface type=\"2D\"><init_from>" + init +
         "</init_from></surface></newparam><newparam sid=\"samp\"><sampler2D><source>surf</source></sampler2D>"
         "</newparam>" +
         technique + "</profile_COMMON>";
}

void ExpectColor(const TAlphaColorF& actual, const TAlphaColorF& expected)
{
  // The channels are checked one by one without stopping, so a failure shows each channel that
  // differs. The comparison allows for the rounding of decimal text to float.
  EXPECT_FLOAT_EQ(actual.R, expected.R);
  EXPECT_FLOAT_EQ(actual.G, expected.G);
  EXPECT_FLOAT_EQ(actual.B, expected.B);
  EXPECT_FLOAT_EQ(actual.A, expected.A);
}

}  // namespace

// With the sid "common", in any letter case, the shading element sets the kind, and a technique
// without one gives mkDefault. A sid that names a shading model wins over the element inside it.
// Another sid, such as "standard", gives mkPhong even around a lambert, and so does an effect
// without a profile.
TEST(DAEEffects, KindFromTechniqueSidAndShadingElements)
{
  const std::string lambert = "<lambert><diffuse><color>1 1 1 1</color></diffuse></lambert>";
  const std::string phong = "<phong><diffuse><color>1 1 1 1</color></diffuse></phong>";
  const struct
  {
    std::string Body;
    TMaterialDefKind Kind;
  } cases[] = {
      {Technique("standard", lambert), TMaterialDefKind::mkPhong},
      {Technique("COMMON", lambert), TMaterialDefKind::mkLambert},
      {Technique("common", lambert + phong), TMaterialDefKind::mkPhong},
      {Technique("common", "<blinn><ambient><color>0 0 0 1</color></ambient></blinn>"), TMaterialDefKind::mkBlinnPhong},
      {Technique("common", ""), TMaterialDefKind::mkDefault},
      {Technique("lambert", phong), TMaterialDefKind::mkLambert},
      {Technique("Phong", lambert), TMaterialDefKind::mkPhong},
      {Technique("blinn", ""), TMaterialDefKind::mkBlinnPhong},
      {Technique("", lambert), TMaterialDefKind::mkPhong},
      {"", TMaterialDefKind::mkPhong},
  };
  for (const auto& c : cases)
  {
    auto model = LoadEffect(c.Body);
    ASSERT_EQ(model->FEffects.size(), 1u);
    // The id is kept with "#" in front, the form in which a material's instance_effect refers to
    // it.
    EXPECT_EQ(model->FEffects[0]->FId, "#fx");
    EXPECT_EQ(model->FEffects[0]->FKind, c.Kind) << c.Body;
  }
}

TEST(DAEEffects, NoProfileKeepsTheDefaults)
{
  auto model = LoadEffect("");
  const TKVEffect& effect = *model->FEffects.at(0);
  ExpectColor(effect.Map(TKVPhongMapMode::Ambient).Color, {0.5f, 0.5f, 0.5f, 1});
  ExpectColor(effect.Map(TKVPhongMapMode::Diffuse).Color, {1, 1, 1, 1});
  ExpectColor(effect.Map(TKVPhongMapMode::Specular).Color, {0.25f, 0.25f, 0.25f, 1});
  ExpectColor(effect.Map(TKVPhongMapMode::Emission).Color, {0, 0, 0, 0});
  // Goes over the whole map array, so a stray texture also shows up in a map whose colour is not
  // compared above.
  for (const TDAEEffectMap& map : effect.FMaps)
    EXPECT_EQ(map.Texture, nullptr);
}

TEST(DAEEffects, Colours)
{
  // Three numbers are the least that replace the default, and the alpha is then 1. Numbers after
  // the fourth are dropped: "0.5 0.5 0.5 0.25 9" keeps alpha 0.25.
  const struct
  {
    std::string Color;
    TAlphaColorF Expected;
  } cases[] = {
      {"0.2 0.3 0.4 1", {0.2f, 0.3f, 0.4f, 1}},
      {"0.2 0.3", {1, 1, 1, 1}},               // too short: the default stays
      {"0.2\n 0.3\t0.4", {0.2f, 0.3f, 0.4f, 1}}, // three numbers: opaque
      {"0.5 0.5 0.5 0.25 9", {0.5f, 0.5f, 0.5f, 0.25f}},
  };
  for (const auto& c : cases)
  {
    auto model = LoadEffect(Technique("phong", "<phong><diffuse><color>" + c.Color + "</color></diffuse></phong>"));
    // A failure is reported from inside ExpectColor, where the input is not visible; the trace
    // adds the colour text to it.
    SCOPED_TRACE(c.Color);
    ExpectColor(model->FEffects.at(0)->Map(TKVPhongMapMode::Diffuse).Color, c.Expected);
  }
}

TEST(DAEEffects, LaterShadingElementsReplaceColoursNotTextures)
{
  // Both shading elements are read in document order, so the ambient goes from 0.1 to 0.2. The
  // phong diffuse refers to a sampler that this profile does not declare, and the image found
  // through the lambert element has to survive that.
  auto model = LoadEffect(
      Chain("wood", TechniqueElement("lambert",
                              "<lambert><diffuse><texture texture=\"samp\" texcoord=\"t\"/></diffuse>"
                              "<ambient><color>0.1 0.1 0.1 1</color></ambient></lambert>"
                              "<phong><diffuse><texture texture=\"other-sampler\"/></diffuse>"
                              "<ambient><color>0.2 0.2 0.2 1</color></ambient>"
                              "<specular><texture texture=\"samp\"/></specular></phong>")));
  const TKVEffect& effect = *model->FEffects.at(0);
  EXPECT_EQ(effect.FKind, TMaterialDefKind::mkLambert);
  ASSERT_NE(effect.Map(TKVPhongMapMode::Diffuse).Texture, nullptr);
  EXPECT_EQ(effect.Map(TKVPhongMapMode::Diffuse).Texture->FId, "img"); // the first found stays
  ExpectColor(effect.Map(TKVPhongMapMode::Ambient).Color, {0.2f, 0.2f, 0.2f, 1});
  // The phong specular texture is read although the sid says lambert.
  ASSERT_NE(effect.Map(TKVPhongMapMode::Specular).Texture, nullptr);
  EXPECT_EQ(effect.Map(TKVPhongMapMode::Specular).Texture->FId, "img");
}

TEST(DAEEffects, TextureChainEndsInAnImageIdOrName)
{
  // An init text that ends in "-sampler" still finds its image, by name for "wood-sampler" and by
  // id for "other-sampler". The last two rows keep a valid init and vary the texture attribute,
  // which has to be the sid of a sampler parameter.
  const struct
  {
    std::string Init;
    std::string Texture;
    const char* Expected; // image id, or null for none
  } cases[] = {
      {"img", "samp", "img"},
      {"WOOD", "samp", "img"},        // the name, letter case ignored
      {"wood-sampler", "samp", "img"},
      {"other-sampler", "samp", "other"},
      {"nothing", "samp", nullptr},
      {"img", "img", nullptr},        // names the image directly: no sampler
      {"img", "surf", nullptr},       // a surface is no sampler
  };
  for (const auto& c : cases)
  {
    auto model = LoadEffect(
        Chain(c.Init, "<technique sid=\"common\"><lambert><diffuse><texture texture=\"" + c.Texture +
                          "\"/></diffuse></lambert></technique>"));
    const TDAETexture* texture = model->FEffects.at(0)->Map(TKVPhongMapMode::Diffuse).Texture;
    SCOPED_TRACE(c.Init + " / " + c.Texture);
    // Null needs its own branch: there is no texture whose id could be read, and a null pointer
    // cannot be compared as a C string.
    if (c.Expected)
    {
      ASSERT_NE(texture, nullptr);
      EXPECT_EQ(texture->FId, c.Expected);
    }
    else
      EXPECT_EQ(texture, nullptr);
  }
}

TEST(DAEEffects, DisplacementFromTheTechniqueExtra)
{
  // The displacement stands in an extra below the technique and there is no shading element at
  // all. Its texture goes through the same samp, surf, img steps as the other maps, and a map
  // keeps both its texture and its colour.
  auto model = LoadEffect(Chain(
      "img", "<technique sid=\"common\"><extra><technique profile=\"MAX3D\"><displacement><texture texture=\"samp\"/>"
             "<color>0.3 0.3 0.3 1</color></displacement></technique></extra></technique>"));
  const TDAEEffectMap& map = model->FEffects.at(0)->Map(TKVPhongMapMode::Displacement);
  ASSERT_NE(map.Texture, nullptr);
  EXPECT_EQ(map.Texture->FId, "img");
  ExpectColor(map.Color, {0.3f, 0.3f, 0.3f, 1});
}

TEST(DAEEffects, MaterialTakesItsEffect)
{
  auto model = LoadDocument(Collada(
      "<library_effects><effect id=\"fx\"><profile_COMMON><technique sid=\"common\"><lambert><diffuse>"
      "<color>0.2 0.3 0.4 1</color></diffuse></lambert></technique></profile_COMMON></effect></library_effects>"
      "<library_materials><material id=\"m\"><instance_effect url=\"#fx\"/></material></library_materials>"));
  // The material is looked up by its plain id, while its url "#fx" names the effect. Kind and
  // diffuse colour are given on the effect alone, so finding them here shows that the reference
  // was followed.
  const TMaterialDef* material = model->FindMaterialById("m");
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->Kind, TMaterialDefKind::mkLambert);
  ExpectColor(material->Diffuse, {0.2f, 0.3f, 0.4f, 1});
}
