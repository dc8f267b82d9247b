// Every material variant drawn for real through its own source: its
// shaders compile, link and put colour on the quad.
#include "tests/support/EngineQuadHarness.h"

#include "lib/materials/Karvona.Material.Blinn.h"
#include "lib/materials/Karvona.Material.BumpMap.h"
#include "lib/materials/Karvona.Material.Lambert.h"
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
} // namespace
