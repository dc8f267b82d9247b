/*
 * Exercises the default material without drawing anything: feature setters are run and their
 * effect is read back as preprocessor defines on the vertex and fragment shader nodes, as clamped
 * property values, or as generated fragment text. Every test shares a fixture that supplies a
 * context and one new material. Tests about defines read the nodes straight after a setter, while
 * the texture pool test must call UpdateShaderProgram before the source text and its variable list
 * reflect the pool.
 */
#include "ShaderTestSupport.h"

#include "lib/materials/Karvona.Material.Default.GLSL.Snippets.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{
// Members are built in declaration order and destroyed in reverse, so the context exists before
// the material is created and outlives it. Keep FContext above FMaterial.
class DefaultMaterial : public ::testing::Test
{
protected:
  bool V(const std::string& define) const { return FMaterial->VertexShaderNode()->Defined(define); }
  bool F(const std::string& define) const { return FMaterial->FragmentShaderNode()->Defined(define); }
  // False when just one stage has the define, so a failure here does not tell which stage lacks
  // it; V and F answer that.
  bool Both(const std::string& define) const { return V(define) && F(define); }

  TContextClassForTests FContext;
  TObjectPtr<TKarvonaDefaultMaterial> FMaterial{TMaterial::Create<TKarvonaDefaultMaterial>(nullptr)};
};

TEST_F(DefaultMaterial, StartsWithEveryFeatureOffAndBlinnPhong)
{
  TKarvonaDefaultMaterial& m = *FMaterial;
  const bool features[] = {
    m.GetUseLighting(), m.GetUseSpecular(), m.GetUseTexturing(), m.GetUseTexture0(),
    m.GetUseDisplacementMapping(), m.GetUseNormalMapping(), m.GetUseSpecularMapping(), m.GetUseEmissiveTexture(),
    m.GetUseDepthMap(), m.GetUseParallaxOcclusion(), m.GetUsePBRAlbedoTexture(), m.GetUsePBRMetallicTexture(),
    m.GetUsePBRRoughnessTexture(), m.GetUsePBRAOTexture(), m.GetUsePBREmissiveTexture(),
    m.GetUsePBRSpecularTexture(), m.GetUseVertexColor(), m.GetUseColorClipping(), m.GetUseAlphaCutoff(),
    m.Shadows(), m.Reflections(), m.Refractions(), m.Environment(), m.GetInverseNormalMapping()};
  for (bool feature : features)
    EXPECT_FALSE(feature);
  EXPECT_TRUE(Both("BLINNPHONG"));
  EXPECT_TRUE(Both("CLIPPINGPLANE"));
  // Only the vertex node is checked for the rival shading models here; the Lambert row of
  // SettersChangeDefines checks both stages.
  EXPECT_FALSE(V("PHONG") || V("PBR"));
  // Holds because nothing has called UpdateShaderProgram on the new material yet.
  EXPECT_TRUE(m.ShaderProgramPending());
  EXPECT_EQ(m.GetParallaxLevels(), 16);
  EXPECT_FLOAT_EQ(m.GetMetallicBias(), 0.25f);
}

// Each row: the setters to run, then the defines expected in V and F and the
// ones expected absent from both.
struct SetterCase
{
  const char* Name;
  std::function<void(TKarvonaDefaultMaterial&)> Run;
  // InFragmentOnly also demands absence from the vertex node, and Absent demands absence from
  // both. A define in none of the lists goes unchecked.
  std::vector<std::string> InBoth, InFragmentOnly, Absent;
};

TEST_F(DefaultMaterial, SettersChangeDefines)
{
  using M = TKarvonaDefaultMaterial;
  const SetterCase cases[] = {
    {"UseTexture0 turns texturing on", [](M& m) { m.SetUseTexture0(true); }, {"USE_TEXTURE"}, {"USE_TEXTURE0"}, {}},
    {"UseTexturing off removes texture 0",
     [](M& m) {
       m.SetUseTexture0(true);
       // Order matters: SetUseTexture0 has just switched texturing on, so switching it off must
       // take both defines away again.
       m.SetUseTexturing(false);
     },
     {},
     {},
     {"USE_TEXTURE", "USE_TEXTURE0"}},
    {"normal mapping", [](M& m) { m.SetUseNormalMapping(true); }, {"NORMALMAP", "BUMP", "USE_TEXTURE"}, {}, {}},
    {"environment excludes reflections and refractions",
     [](M& m) {
       m.SetReflections(true);
       m.SetRefractions(true);
       // The last setter wins: environment clears the two set before it, and the next row shows
       // reflections clearing environment in turn.
       m.SetEnvironment(true);
     },
     {"ENVIRONMENT"},
     {},
     {"REFLECTION", "REFRACTION"}},
    {"reflections exclude environment",
     [](M& m) {
       m.SetEnvironment(true);
       m.SetReflections(true);
     },
     {"REFLECTION"},
     {},
     {"ENVIRONMENT"}},
    {"variance method without shadows adds nothing",
     [](M& m) { m.SetShadowMethod(TKarvonaShadowMethod::VarianceShadowMapping); },
     {},
     {},
     {"SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING"}},
    {"shadows with the variance method",
     [](M& m) {
       // The method is chosen while shadows are off, which the row above shows adds no define. It
       // must be remembered, so that SetShadows then yields VARIANCESHADOWMAPPING instead of
       // SHADOWMAPPING.
       m.SetShadowMethod(TKarvonaShadowMethod::VarianceShadowMapping);
       m.SetShadows(true);
     },
     {"SHADOW", "VARIANCESHADOWMAPPING", "USE_TEXTURE"},
     {},
     {"SHADOWMAPPING"}},
    {"tone mapping none after filmic",
     [](M& m) {
       m.SetTonemapping(TKarvonaTonemapping::tmFilmic);
       m.SetTonemapping(TKarvonaTonemapping::tmNone);
     },
     {},
     {},
     {"TONEMAP_FILMIC"}},
    {"Lambert", [](M& m) { m.SetShadingModel(TKarvonaShadingModel::smLambert); }, {}, {},
     {"BLINNPHONG", "PHONG", "PBR"}},
    {"PBR specular texture is a fragment define", [](M& m) { m.SetUsePBRSpecularTexture(true); }, {}, {"SpecularMapTexture"}, {}},
  };
  for (const SetterCase& c : cases)
  {
    SCOPED_TRACE(c.Name);
    // A fresh material for each row keeps defines set by one row from leaking into the next.
    FMaterial.reset(TMaterial::Create<TKarvonaDefaultMaterial>(nullptr));
    c.Run(*FMaterial);
    for (const auto& d : c.InBoth)
      EXPECT_TRUE(Both(d)) << d;
    for (const auto& d : c.InFragmentOnly)
      EXPECT_TRUE(F(d) && !V(d)) << d;
    for (const auto& d : c.Absent)
      EXPECT_FALSE(V(d) || F(d)) << d;
  }
  // Runs on the material left by the last row. The row above looked for TONEMAP_FILMIC alone; this
  // sweep catches any define with the prefix. Searching backwards from position 0 can match only
  // at the start of the name, so npos means no such prefix.
  FMaterial->SetTonemapping(TKarvonaTonemapping::tmFilmic);
  FMaterial->SetTonemapping(TKarvonaTonemapping::tmNone);
  for (const auto& [name, value] : FMaterial->FragmentShaderNode()->Defines())
    EXPECT_EQ(name.rfind("TONEMAP_", 0), std::string::npos) << name;
}

// The material's setter and the fragment text read one table: the define a
// tone mapping sets is the one the text recognises, and only that one.
TEST_F(DefaultMaterial, EachToneMappingSetsTheDefineTheTextRecognises)
{
  const std::pair<TKarvonaTonemapping, const char*> named[] = {
    {TKarvonaTonemapping::tmExposure, "TONEMAP_EXPOSURE"},
    {TKarvonaTonemapping::tmFilmic, "TONEMAP_FILMIC"},
    {TKarvonaTonemapping::tmUncharted2, "TONEMAP_UNCHARTED2"},
  };
  for (const auto& [value, define] : named)
  {
    FMaterial->SetTonemapping(value);
    EXPECT_STREQ(KarvonaGLSLText::ToneMapDefine(*FMaterial->FragmentShaderNode()), define);
  }
  // Value 0 is skipped, since each value tried must set exactly one define. The material is reused
  // throughout, so a define left over from the previous value would raise the count to 2.
  for (int i = 1; i < KarvonaTonemappingCount; ++i)
  {
    FMaterial->SetTonemapping(static_cast<TKarvonaTonemapping>(i));
    int toneMapDefines = 0;
    for (const auto& [name, value] : FMaterial->FragmentShaderNode()->Defines())
      toneMapDefines += name.rfind("TONEMAP_", 0) == 0 ? 1 : 0;
    EXPECT_EQ(toneMapDefines, 1) << i;
    EXPECT_NE(KarvonaGLSLText::ToneMapDefine(*FMaterial->FragmentShaderNode()), nullptr) << i;
  }
}

TEST_F(DefaultMaterial, ClampsScalarsSilently)
{
  // Parallax levels are held to 4..256: 1000 becomes 256 and, below, 1 becomes 4. Shininess of 150
  // stops at 100 and an intensity of -1 at 0, with no exception.
  FMaterial->SetParallaxLevels(1000);
  FMaterial->SetShininess(150);
  FMaterial->SetShadingIntensity(-1);
  EXPECT_EQ(FMaterial->GetParallaxLevels(), 256);
  EXPECT_EQ(FMaterial->GetShininess(), 100.0f);
  EXPECT_EQ(FMaterial->GetShadingIntensity(), 0.0f);
  FMaterial->SetParallaxLevels(1);
  EXPECT_EQ(FMaterial->GetParallaxLevels(), 4);
}

TEST_F(DefaultMaterial, ShaderNamesAreUniqueAndStable)
{
  const std::regex pattern("^default-[0-9A-F]{16}\\.f[vp]s$");
  EXPECT_TRUE(std::regex_match(FMaterial->VertexShaderName(), pattern));
  EXPECT_TRUE(std::regex_match(FMaterial->FragmentShaderName(), pattern));
  EXPECT_NE(FMaterial->VertexShaderName(), FMaterial->FragmentShaderName());
  TObjectPtr<TKarvonaDefaultMaterial> other(TMaterial::Create<TKarvonaDefaultMaterial>(nullptr));
  EXPECT_NE(other->VertexShaderName(), FMaterial->VertexShaderName());
  // A copy, so the later comparison is with the name as it was before the feature changed.
  const std::string before = FMaterial->VertexShaderName();
  FMaterial->SetUseLighting(true);
  EXPECT_EQ(FMaterial->VertexShaderName(), before);
}

TEST_F(DefaultMaterial, PoolDeclaredAsArrayNamesItsSamplers)
{
  TKarvonaTexturePool& pool = *FMaterial->Textures();
  pool.DeclareAsArray = true;
  for (const char* name : {"a", "b", "c"})
    pool.Add()->SetDisplayName(name);
  TKarvonaTexturePoolEntry* own = pool.Add();
  own->SetDisplayName("Own");
  // Keeps this entry out of the array: it retains its own sampler name, whereas a, b and c are
  // renamed by index.
  own->SetIgnoreInArray(true);
  FMaterial->UpdateShaderProgram();

  std::vector<std::string> names;
  for (const TContextShaderVariable& v : FMaterial->FragmentShaderSource().Variables)
    names.push_back(v.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"PoolTexture[0]", "PoolTexture[1]", "PoolTexture[2]", "Own"}));
  const std::string text(FMaterial->FragmentShaderSource().Code.begin(), FMaterial->FragmentShaderSource().Code.end());
  // The text puts an underscore before each sampler, while the variable list above holds the names
  // without it. The array size and PoolTextures both count 3, leaving out the ignored entry.
  EXPECT_NE(text.find("uniform sampler2D _PoolTexture[3];"), std::string::npos);
  EXPECT_NE(text.find("uniform sampler2D _Own;"), std::string::npos);
  EXPECT_EQ(FMaterial->ShaderData().Material.PoolTextures, 3);

  pool.Clear();
  FMaterial->UpdateShaderProgram();
  const std::string empty(FMaterial->FragmentShaderSource().Code.begin(),
                          FMaterial->FragmentShaderSource().Code.end());
  // GLSL does not allow an array of size zero, so an empty pool still declares one element while
  // PoolTextures reports 0.
  EXPECT_NE(empty.find("_PoolTexture[1];"), std::string::npos);
  EXPECT_EQ(FMaterial->ShaderData().Material.PoolTextures, 0);
}
} // namespace
