// Every material variant drawn for real through its own source: its
// shaders compile, link and put colour on the quad.
#include "tests/support/EngineQuadHarness.h"

#include "lib/materials/Karvona.Material.Blinn.h"
#include "lib/materials/Karvona.Material.BumpMap.h"
#include "lib/materials/Karvona.Material.Lambert.h"
#include "lib/materials/Karvona.Material.NormalMap.h"
#include "lib/materials/Karvona.Material.PBR.h"
#include "lib/materials/Karvona.Material.Phong.h"
#include "lib/materials/Karvona.Material.VertexColor.h"

#include <functional>
#include <string>

namespace
{
class VariantsDraw : public EngineQuad
{
protected:
  void TearDown() override
  {
    FSource.reset();
    EngineQuad::TearDown();
  }

  // Fills every bitmap entry the source keeps with one colour: normal maps
  // flat, everything else grey.
  void FillBitmaps()
  {
    TKarvonaBitmapPool* pool = FSource->Bitmaps();
    for (int i = 0; i < pool->Count(); ++i)
    {
      TKarvonaBitmapPoolEntry* entry = pool->Items(i);
      if (entry->IsDynamic())
        continue;
      TBitmap pixels(1, 1);
      pixels.Clear(entry->Name() == "NormalMapTexture" ? 0xFF8080FF : 0xFFC0C0C0);
      entry->SetBitmap(&pixels);
    }
  }

  TObjectPtr<TKarvonaDefaultMaterialSource> FSource;
};

struct VariantCase
{
  const char* Name;
  std::function<TKarvonaDefaultMaterialSource*()> Make;
};

template <class T>
VariantCase Variant(const char* name)
{
  return {name, [] { return new T(nullptr); }};
}

TEST_F(VariantsDraw, EveryVariantCompilesLinksAndDraws)
{
  const VariantCase cases[] = {
    Variant<TKarvonaVertexColorMaterialSource>("vertex colour"), Variant<TKarvonaLambertMaterialSource>("Lambert"),
    Variant<TKarvonaPhongMaterialSource>("Phong"),          Variant<TKarvonaBlinnMaterialSource>("Blinn-Phong"),
    Variant<TKarvonaNormalMapMaterialSource>("normal map"), Variant<TKarvonaBumpMapMaterialSource>("bump map"),
    Variant<TKarvonaPOMMaterialSource>("POM"),              Variant<TKarvonaPBRMaterialSource>("PBR"),
  };
  for (const VariantCase& c : cases)
  {
    for (bool texturing : {true, false})
    {
      SCOPED_TRACE(std::string(c.Name) + (texturing ? "" : ", texturing off"));
      FSource.reset(c.Make());
      FillBitmaps();
      if (!texturing)
        FSource->DefaultMaterial()->SetUseTexturing(false);
      std::array<int, 4> centre{};
      ASSERT_NO_THROW(centre = Centre(FSource->Material()));
      EXPECT_FALSE(FSource->DefaultMaterial()->ErrorOnBuildingShader());
      EXPECT_NE(TKarvonaContext::GetCurrentProgram(), nullptr);
      EXPECT_NE(centre[0] + centre[1] + centre[2], 0) << "the clear colour";
    }
  }
}

TEST_F(VariantsDraw, LambertShowsTheDiffuseColourOnAWhiteTexture)
{
  FSource.reset(new TKarvonaLambertMaterialSource(nullptr));
  TKarvonaDefaultMaterial& m = *FSource->DefaultMaterial();
  m.SetDiffuse({0.5f, 0.25f, 0.75f, 1});
  m.SetAmbient({0, 0, 0, 1});
  m.SetEmissive({0, 0, 0, 1});
  TBitmap white(1, 1);
  white.Clear(0xFFFFFFFF);
  FSource->SetTexture(&white);
  ExpectNear(Centre(FSource->Material()), {128, 64, 191});
  // Untextured, the diffuse colour is the base colour and the lit factor
  // both, as for the default material.
  m.SetUseTexturing(false);
  ExpectNear(Centre(FSource->Material()), {64, 16, 143});
}

// The quad's tangent frame is x, y, z. A flat texel lights like no normal
// map; a texel tilted towards a slanted light, along the tangent or along
// the binormal, lights like a surface facing the light; tilted away, darker.
// The parallax-occlusion source has a bumped normal of its own form.
TEST_F(VariantsDraw, NormalMapTexelTiltsTheLitColourThroughTheTangentFrame)
{
  const VariantCase sources[] = {
    Variant<TKarvonaNormalMapMaterialSource>("normal map"),
    Variant<TKarvonaPOMMaterialSource>("POM"),
  };
  for (const VariantCase& source : sources)
  {
    SCOPED_TRACE(source.Name);
    FSource.reset(source.Make());
    if (auto* pom = dynamic_cast<TKarvonaPOMMaterialSource*>(FSource.get()))
      pom->SetParallaxDiscardEdges(false);
    TKarvonaDefaultMaterial& m = *FSource->DefaultMaterial();
    m.SetDiffuse({0.8f, 0.8f, 0.8f, 1});
    m.SetAmbient({0, 0, 0, 1});
    m.SetEmissive({0, 0, 0, 1});
    m.SetSpecular({0, 0, 0, 1});
    FSource->SetNormalIntensity(1);
    FSource->SetUseDisplacementMapping(false);
    TBitmap white(1, 1);
    white.Clear(0xFFFFFFFF);
    FSource->SetTexture(&white);

    const TKarvonaShaderLight light = FContext->ShaderLights().at(0);
    // The centre lit by a light shining towards -towardsLight; texel 0 draws
    // without the normal map.
    const auto lit = [&](const TVector3D& towardsLight, TAlphaColor texel) {
      TKarvonaShaderLight slanted = light;
      slanted.Direction = {-towardsLight.X, -towardsLight.Y, -towardsLight.Z, 1};
      FContext->ClearLights();
      FContext->AddLight(slanted);
      FSource->SetUseNormalMapping(texel != 0);
      if (texel != 0)
      {
        TBitmap map(1, 1);
        map.Clear(texel);
        FSource->SetNormalMap(&map);
      }
      return Centre(FSource->Material());
    };
    const TRgba facing = lit({0, 0, 1, 0}, 0);
    EXPECT_GT(facing[0], 150);
    EXPECT_LT(facing[0], 250) << "saturated: the cases below could not differ";
    // Tilted by the light's angle towards it and away from it: normals
    // (+-0.6, 0, 0.8) and (0, +-0.6, 0.8).
    const struct
    {
      const char* Name;
      TVector3D TowardsLight;
      TAlphaColor Towards;
      TAlphaColor Away;
    } cases[] = {
      {"along the tangent", {0.6f, 0, 0.8f, 0}, 0xFFCC80E6, 0xFF3380E6},
      {"along the binormal", {0, 0.6f, 0.8f, 0}, 0xFF80CCE6, 0xFF8033E6},
    };
    for (const auto& c : cases)
    {
      SCOPED_TRACE(c.Name);
      const TRgba unmapped = lit(c.TowardsLight, 0);
      EXPECT_LT(unmapped[0], facing[0] - 20);
      ExpectNear(lit(c.TowardsLight, 0xFF8080FF), {unmapped[0], unmapped[1], unmapped[2]}, 3, "flat texel");
      ExpectNear(lit(c.TowardsLight, c.Towards), {facing[0], facing[1], facing[2]}, 3, "towards the light");
      EXPECT_LT(lit(c.TowardsLight, c.Away)[0], unmapped[0] - 40);
    }
    // The next source starts from the harness's light.
    FContext->ClearLights();
    FContext->AddLight(light);
  }
}
} // namespace
