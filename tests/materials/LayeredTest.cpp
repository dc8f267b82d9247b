// The layered material and its source without a GL context: layers, their
// lookups and lifetime, shader names and what applying does to a context.
#include "MaterialTestSupport.h"

#include "lib/materials/Karvona.Material.Layered.h"
#include "platform/rtl/Exceptions.h"
#include "tests/context/FakeContextClass.h"

#include <regex>

namespace
{
using LayeredMaterial = MaterialOnContext;

// Gives typed access to the material that a layered source holds. The source's material has to be
// a TKarvonaLayeredMaterial, since the cast's result is dereferenced directly. The tests below
// keep the source alive for as long as they use the reference.
TKarvonaLayeredMaterial& LayeredOf(TKarvonaLayeredMaterialSource& source)
{
  return *dynamic_cast<TKarvonaLayeredMaterial*>(source.Material());
}

// Covers both lookups: by index alone the material answers the layer item, while the overload that
// also takes a context answers the source the layer refers to.
TEST_F(LayeredMaterial, LayersAreListedInOrderAndLookupsStopAtTheCount)
{
  TObjectPtr<TKarvonaLayeredMaterialSource> layered(new TKarvonaLayeredMaterialSource(nullptr));
  TKarvonaLayeredMaterial& material = LayeredOf(*layered);
  EXPECT_EQ(material.GetMaterialsCount(), 0);
  EXPECT_EQ(material.GetMaterialItem(0), nullptr);
  TObjectPtr<TKarvonaDefaultMaterialSource> a(new TKarvonaDefaultMaterialSource(nullptr));
  layered->AddLayer("a", a.get());
  // A layer without a source still counts and can still be looked up as an item.
  TKarvonaLayeredMaterialItem* b = layered->AddLayer("b", nullptr);
  EXPECT_EQ(material.GetMaterialsCount(), 2);
  EXPECT_EQ(material.GetMaterialItem(0)->DisplayName(), "a");
  EXPECT_EQ(material.GetMaterialItem(1), b);
  // With two layers the valid indices are 0 and 1, so 2 is the first one past the end and -1 lies
  // below the start.
  EXPECT_EQ(material.GetMaterialItem(2), nullptr);
  EXPECT_EQ(material.GetMaterialItem(-1), nullptr);
  EXPECT_EQ(material.GetMaterialItem(nullptr, 0), a.get());
  // Index 1 is in range here: the null is layer b's missing source, not a failed range check.
  EXPECT_EQ(material.GetMaterialItem(nullptr, 1), nullptr);
}

// The sources belong to a separate component, so the layers only refer to them. One is freed
// directly and the other through its owner, and both have to clear the reference.
TEST_F(LayeredMaterial, ALayerForgetsItsSourceWhenTheSourceIsFreed)
{
  TObjectPtr<TKarvonaLayeredMaterialSource> layered(new TKarvonaLayeredMaterialSource(nullptr));
  TObjectPtr<TComponent> elsewhere(new TComponent(nullptr));
  auto* a = new TKarvonaDefaultMaterialSource(elsewhere.get());
  auto* b = new TKarvonaDefaultMaterialSource(elsewhere.get());
  layered->AddLayer("a", a);
  layered->AddLayer("b", b);
  // The layer item stays in the list and only its source becomes null, so b keeps index 1.
  a->Free();
  EXPECT_EQ(layered->Materials()->Items(0)->Material(), nullptr);
  EXPECT_EQ(layered->Materials()->Items(1)->Material(), b);
  elsewhere.reset();
  EXPECT_EQ(layered->Materials()->Items(1)->Material(), nullptr);
}

// Moving a layer's source to another owner keeps the layer; freeing it
// there clears it.
TEST_F(LayeredMaterial, ALayerKeepsItsSourceAcrossAnOwnerMove)
{
  TObjectPtr<TKarvonaLayeredMaterialSource> layered(new TKarvonaLayeredMaterialSource(nullptr));
  TObjectPtr<TComponent> first(new TComponent(nullptr));
  TObjectPtr<TComponent> second(new TComponent(nullptr));
  auto* a = new TKarvonaDefaultMaterialSource(first.get());
  layered->AddLayer("a", a);
  // Inserting the source into a second owner takes it out of the first. The layer must not mistake
  // that removal for a free, and it still has to notice when the second owner destroys the source.
  second->InsertComponent(a);
  EXPECT_EQ(layered->Materials()->Items(0)->Material(), a);
  second.reset();
  EXPECT_EQ(layered->Materials()->Items(0)->Material(), nullptr);
}

TEST_F(LayeredMaterial, AssigningLayersCopiesNamesAndSources)
{
  TObjectPtr<TKarvonaLayeredMaterialSource> from(new TKarvonaLayeredMaterialSource(nullptr));
  TObjectPtr<TKarvonaLayeredMaterialSource> to(new TKarvonaLayeredMaterialSource(nullptr));
  TObjectPtr<TKarvonaDefaultMaterialSource> a(new TKarvonaDefaultMaterialSource(nullptr));
  from->AddLayer("a", a.get());
  // The target gets items of its own, but they refer to the same source object; the source is not
  // cloned.
  to->SetMaterials(from->Materials());
  ASSERT_EQ(to->Materials()->Count(), 1);
  EXPECT_EQ(to->Materials()->Items(0)->DisplayName(), "a");
  EXPECT_EQ(to->Materials()->Items(0)->Material(), a.get());
  a.reset(); // both copies forget it
  EXPECT_EQ(to->Materials()->Items(0)->Material(), nullptr);
  EXPECT_EQ(from->Materials()->Items(0)->Material(), nullptr);
}

TEST_F(LayeredMaterial, EachMaterialRegistersItsOwnDepthPair)
{
  TObjectPtr<TKarvonaLayeredMaterialSource> one(new TKarvonaLayeredMaterialSource(nullptr));
  TObjectPtr<TKarvonaLayeredMaterialSource> two(new TKarvonaLayeredMaterialSource(nullptr));
  // Accepts names such as Layered-12.fvs and Layered-12.fps. Both shaders are matched against the
  // same pattern, so it does not tell a vertex name from a pixel name.
  const std::regex name("^Layered-[0-9]+\\.f[vp]s$");
  std::vector<std::string> names;
  for (auto* source : {one.get(), two.get()})
  {
    TKarvonaLayeredMaterial& m = LayeredOf(*source);
    ASSERT_NE(m.VertexShader(), nullptr);
    ASSERT_NE(m.PixelShader(), nullptr);
    EXPECT_TRUE(std::regex_match(m.VertexShader()->Name(), name)) << m.VertexShader()->Name();
    EXPECT_TRUE(std::regex_match(m.PixelShader()->Name(), name)) << m.PixelShader()->Name();
    const TContextShaderVariable* mvp = m.VertexShader()->FindVariable("MVPMatrix");
    ASSERT_NE(mvp, nullptr);
    EXPECT_EQ(mvp->Kind, TContextShaderVariableKind::Matrix);
    EXPECT_EQ(mvp->Size, 4);
    names.push_back(m.VertexShader()->Name());
  }
  // Both sources are still alive here, so their materials need different numbers at the same time.
  // A failed assertion in the loop ends the test, which means both names are present.
  EXPECT_NE(names[0], names[1]);
}

TEST_F(LayeredMaterial, ApplyingMarksTheEngineContextsNextDraw)
{
  TObjectPtr<TKarvonaLayeredMaterialSource> layered(new TKarvonaLayeredMaterialSource(nullptr));
  TKarvonaLayeredMaterial& material = LayeredOf(*layered);
  // Applying leaves a pointer to this material in the engine context, where the draw can find it.
  material.Apply(*FContext);
  EXPECT_EQ(FContext->CurrentLayeredMaterial(), &material);

  // Apply accepts this context by type but needs the engine's own class, so the cast raises
  // instead of the material being recorded nowhere.
  TNullContext other;
  EXPECT_THROW(material.Apply(other), EInvalidCast);
}
} // namespace
