// The layered material on the engine context: the depth-only pair draws
// first, then each layer that still has a material.
#include "tests/support/EngineQuadHarness.h"

#include "lib/materials/Karvona.Material.Lambert.h"
#include "lib/materials/Karvona.Material.Layered.h"

namespace
{
class LayeredDraw : public EngineQuad
{
protected:
  void TearDown() override
  {
    FLayered.reset();
    FLayers.reset();
    EngineQuad::TearDown();
  }

  // A Lambert source owned by FLayers, added as a layer.
  TKarvonaLambertMaterialSource* AddLayer(const std::string& name)
  {
    auto* source = new TKarvonaLambertMaterialSource(FLayers.get());
    source->DefaultMaterial()->SetUseTexturing(false);
    FLayered->AddLayer(name, source);
    return source;
  }
  int DrawCalls()
  {
    ResetDrawCallDiagnostics();
    Centre(FLayered->Material());
    return DrawStatistics.DrawCalls.load();
  }

  TObjectPtr<TComponent> FLayers{new TComponent(nullptr)};
  TObjectPtr<TKarvonaLayeredMaterialSource> FLayered{new TKarvonaLayeredMaterialSource(nullptr)};
};

TEST_F(LayeredDraw, DrawsOnceForTheDepthPairAndOnceForEachLayer)
{
  AddLayer("a");
  TKarvonaLambertMaterialSource* b = AddLayer("b");
  EXPECT_EQ(DrawCalls(), 3);
  EXPECT_EQ(FContext->CurrentLayeredMaterial(), nullptr);
  b->Free();
  EXPECT_EQ(DrawCalls(), 2);
}

TEST_F(LayeredDraw, WithoutLayersTheDepthPairAloneLeavesTransparentBlack)
{
  EXPECT_EQ(DrawCalls(), 1);
  EXPECT_NE(TKarvonaContext::GetCurrentProgram(), nullptr);
  const std::array<int, 4> centre = Centre(FLayered->Material());
  EXPECT_EQ(centre, (std::array<int, 4>{0, 0, 0, 0}));
}
} // namespace
