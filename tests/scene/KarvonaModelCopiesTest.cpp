// The central proof of the model: a model and its 16 copies share one
// definition, and the definition goes exactly once, after its last holder,
// whichever order they are freed in.
#include "tests/scene/ModelTestSupport.h"

#include "platform/fmx/Objects3D.h"
#include "platform/rtl/Log.h"

#include <algorithm>
#include <vector>

namespace
{
// Says where the original stands among the 17 holders, itself and 16 copies, when they are freed.
enum class TFreeOrder
{
  OriginalFirst,
  CopiesFirst,
  Interleaved,
};

class KarvonaModelCopies : public ModelTest, public ::testing::WithParamInterface<TFreeOrder>
{
protected:
  void SetUp() override
  {
    ModelTest::SetUp();
    FViewportNode = Make<TDummy>("Viewport");
    FHolder = new TComponent(FRoot.get());
    auto def = MakeHeroDef();
    // The plain pointer is taken before def is moved into the model. The fixture therefore holds
    // nothing, and the count of destroyed definitions depends on the models alone.
    FDef = def.get();
    FModel = Build(std::move(def), FHolder);
    // The parent lies outside the tree that gets copied. Copies cannot resolve it, so they start
    // without a parent and log a warning.
    FModel->SetParent(FViewportNode);
    FModel->SetNewViewport(&FViewport);
  }

  // Copies are owned by FHolder like the original and made without materials, so they share its
  // sources. A failed cast would put a null in the list.
  std::vector<TKarvonaModel*> MakeCopies()
  {
    std::vector<TKarvonaModel*> copies;
    for (int i = 0; i < 16; ++i)
      copies.push_back(dynamic_cast<TKarvonaModel*>(FModel->Duplicate(FHolder, false)));
    return copies;
  }

  TDummy* FViewportNode = nullptr;
  TComponent* FHolder = nullptr;
  TKarvonaModel* FModel = nullptr;
  TModelDef* FDef = nullptr;
};

TEST_F(KarvonaModelCopies, SixteenCopiesShareTheDefinitionAndTheMaterialSources)
{
  ASSERT_EQ(FModel->Meshes().size(), 2u);
  TMaterialSource* wood = FModel->MeshAt(0)->GetMaterialSource();
  ASSERT_NE(wood, nullptr);
  EXPECT_EQ(FModel->MeshAt(1)->GetMaterialSource(), wood);

  // Opened before the copies are made, because the warnings are written during Duplicate.
  TLogCapture log;
  const std::vector<TKarvonaModel*> copies = MakeCopies();
  for (TKarvonaModel* copy : copies)
  {
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, FModel);
    EXPECT_EQ(copy->Parent(), nullptr);
    EXPECT_EQ(copy->Owner(), FHolder);
    EXPECT_EQ(copy->Def(), FDef);
    EXPECT_TRUE(IsGeneratedName(copy->Name(), "KarvonaModel")) << copy->Name();
    ASSERT_EQ(copy->Meshes().size(), FModel->Meshes().size());
    for (size_t i = 0; i < copy->Meshes().size(); ++i)
    {
      EXPECT_NE(copy->Meshes()[i], FModel->Meshes()[i]);
      EXPECT_EQ(copy->Meshes()[i]->GetMaterialSource(), wood);
    }
  }
  const std::vector<std::string> lines = log.Lines();
  // One warning for each copy: the viewport node is the single parent that cannot be resolved.
  // More would mean that links inside the copied tree broke too.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.starts_with("<WARNING> failed to resolve parent object");
                          }),
            16);
  EXPECT_EQ(TCountedModelDef::Destroyed, 0);
}

TEST_P(KarvonaModelCopies, TheDefinitionGoesOnceAfterItsLastHolder)
{
  std::vector<TKarvonaModel*> copies = MakeCopies();
  std::vector<TComponent*> order;
  switch (GetParam())
  {
  case TFreeOrder::OriginalFirst:
    order.push_back(FModel);
    order.insert(order.end(), copies.begin(), copies.end());
    break;
  case TFreeOrder::CopiesFirst:
    order.insert(order.end(), copies.begin(), copies.end());
    order.push_back(FModel);
    break;
  case TFreeOrder::Interleaved:
    for (size_t i = 0; i < copies.size(); ++i)
    {
      order.push_back(copies[i]);
      // The original follows the copy with index 7, so eight copies go before it and eight after
      // it.
      if (i == 7)
        order.push_back(FModel);
    }
    break;
  }
  for (size_t i = 0; i < order.size(); ++i)
  {
    // Checked before each free, so the count must still be 0 when 16 of the 17 holders have gone;
    // the last one brings it to 1.
    EXPECT_EQ(TCountedModelDef::Destroyed, 0) << "before freeing holder " << i;
    order[i]->Free();
  }
  EXPECT_EQ(TCountedModelDef::Destroyed, 1);
  // Taking down the remaining owner tree must not release the definition a second time.
  FRoot.reset();
  EXPECT_EQ(TCountedModelDef::Destroyed, 1);
}

INSTANTIATE_TEST_SUITE_P(Orders, KarvonaModelCopies,
                         ::testing::Values(TFreeOrder::OriginalFirst, TFreeOrder::CopiesFirst,
                                           TFreeOrder::Interleaved),
                         [](const auto& info) {
                           switch (info.param)
                           {
                           case TFreeOrder::OriginalFirst: return std::string("OriginalFirst");
                           case TFreeOrder::CopiesFirst: return std::string("CopiesFirst");
                           default: return std::string("Interleaved");
                           }
                         });

TEST_F(KarvonaModelCopies, CopiesOutliveTheOriginalWithoutItsMaterialSources)
{
  std::vector<TKarvonaModel*> copies = MakeCopies();
  FModel->Free();
  for (TKarvonaModel* copy : copies)
  {
    EXPECT_EQ(copy->Def(), FDef);
    // The sources end with the original that owns them, and the copies' meshes must then read null
    // instead of a stale pointer.
    for (TKarvonaMesh* mesh : copy->Meshes())
      EXPECT_EQ(mesh->GetMaterialSource(), nullptr);
  }
  TKarvonaModel* copy = copies.front();
  // Copies do not get the original's viewport, so one is set before rendering.
  copy->SetNewViewport(&FViewport);
  // The list of draws is shared by the whole test program; cleared here, it counts this copy's
  // meshes alone. One draw per mesh is expected, even without a material.
  TMeshRecordingContext::Draws.clear();
  for (TKarvonaMesh* mesh : copy->Meshes())
    EXPECT_NO_THROW(mesh->RenderInternal());
  EXPECT_EQ(TMeshRecordingContext::Draws.size(), copy->Meshes().size());
}

} // namespace
