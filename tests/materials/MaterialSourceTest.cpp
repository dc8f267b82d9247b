#include "MaterialTestSupport.h"

#include "lib/materials/Karvona.Material.Default.Nodes.h"
#include "platform/fmx/MessageManager.h"
#include "tests/support/ExceptionMessage.h"

namespace
{
using MaterialSource = MaterialOnContext;

TKarvonaBitmapPoolEntry* AddPlain(TKarvonaDefaultMaterialSource& source, const std::string& name)
{
  return source.AddBitmap(name, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TKarvonaTextureDataType::dtUnsignedByte,
                          false, false, false, TContextShaderKind::PixelShader, TKarvonaTextureKind::Texture2D);
}

TEST_F(MaterialSource, PoolLimitAndEmptyNameLeaveThePoolAlone)
{
  for (int i = 0; i < 16; ++i)
    AddPlain(*FSource, "T" + std::to_string(i));
  EXPECT_EQ(MessageOf([&] { AddPlain(*FSource, "T16"); }),
            "failed to add bitmap to pool - maximum number of textures in pool reached = 16");
  EXPECT_EQ(FSource->Bitmaps()->Count(), 16);
  FSource->RemoveBitmap("T0");
  EXPECT_EQ(MessageOf([&] { AddPlain(*FSource, ""); }),
            "failed to add bitmap to pool - no entry name supplied!");
  EXPECT_EQ(FSource->Bitmaps()->Count(), 15);
  EXPECT_EQ(Material().Textures()->Count(), 15);
}

TEST_F(MaterialSource, AddBitmapReplacesAnEntryOfAnotherKindOnly)
{
  TKarvonaBitmapPoolEntry* first = AddPlain(*FSource, "X");
  EXPECT_EQ(AddPlain(*FSource, "X"), first);
  TKarvonaBitmapPoolEntry* cube =
    FSource->AddBitmap("X", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA, TKarvonaTextureDataType::dtUnsignedByte,
                       true, false, true, TContextShaderKind::PixelShader, TKarvonaTextureKind::CubeMap);
  EXPECT_EQ(cube->GetTextureKind(), TKarvonaTextureKind::CubeMap);
  EXPECT_EQ(FSource->Bitmaps()->Count(), 1);
}

TEST_F(MaterialSource, ShadowsAddAndRemoveTheEightShadowMapEntries)
{
  FSource->SetShadows(true);
  for (int i = 0; i < 8; ++i)
    EXPECT_NE(FSource->FindBitmapEntryByName("ShadowMapTexture" + std::to_string(i)), nullptr) << i;
  EXPECT_EQ(FSource->FindBitmapEntryByName("ShadowMapTexture8"), nullptr);
  EXPECT_TRUE(FSource->FindBitmapEntryByName("ShadowMapTexture0")->IsDynamic());
  FSource->SetShadows(false);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(FSource->FindBitmapEntryByName("ShadowMapTexture" + std::to_string(i)), nullptr) << i;
}

TEST_F(MaterialSource, DepthPassDefinesDepthAndNilKeepsTheKey)
{
  TFakeDepthPass depth;
  FSource->SetDepthPass(&depth);
  EXPECT_TRUE(Material().FragmentShaderNode()->Defined("DEPTH"));
  FSource->SetDepthPass(nullptr);
  EXPECT_FALSE(Material().FragmentShaderNode()->Defined("DEPTH"));
  EXPECT_TRUE(FSource->Inputs().ContainsKey("DepthTexture"));
  EXPECT_EQ(FSource->DepthPass(), nullptr);
}

TEST_F(MaterialSource, FreeingTheReflectionPassClearsIt)
{
  TObjectPtr<TFakeReflectionPass> pass(new TFakeReflectionPass());
  FSource->SetReflectionPass(pass.get());
  pass.reset();
  EXPECT_EQ(FSource->ReflectionPass(), nullptr);
}

TEST_F(MaterialSource, TextureWithoutEntryRaisesOutsideDesignMode)
{
  TBitmap pixels(2, 2);
  EXPECT_EQ(MessageOf([&] { FSource->SetTexture(&pixels); }), "Texture0 not activated in material");
  EXPECT_EQ(MessageOf([&] { (void)FSource->GetNormalMap(); }), "NormalMapTexture not activated in material");
  FSource->SetDesigning(true);
  EXPECT_EQ(FSource->GetTexture(), nullptr);
  FSource->SetTexture(&pixels); // design mode: enables the entry when the material allows it
  FSource->SetUseTexture0(true);
  FSource->SetTexture(&pixels);
  ASSERT_NE(FSource->GetTexture(), nullptr);
  EXPECT_EQ(FSource->GetTexture()->Width(), 2);
}

TEST_F(MaterialSource, TextureZeroEntryFollowsUseTexture0)
{
  FSource->SetUseTexture0(true);
  TKarvonaBitmapPoolEntry* entry = FSource->FindBitmapEntryByName("Texture0");
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->IgnoreInArray());
  EXPECT_EQ(Material().FindTexturePoolEntryByName("Texture0")->DisplayName(), "Texture0");
  FSource->SetUseTexture0(false);
  EXPECT_EQ(FSource->FindBitmapEntryByName("Texture0"), nullptr);
}

TEST_F(MaterialSource, ContextResetRebuildsTheTexturePool)
{
  AddPlain(*FSource, "A");
  Material().Textures()->Clear();
  TMessageManager::DefaultManager().SendMessage(nullptr, TContextResetMessage());
  ASSERT_EQ(Material().Textures()->Count(), 1);
  EXPECT_EQ(Material().Textures()->Items(0)->DisplayName(), "A");
}

TEST_F(MaterialSource, SpecularAndParallaxMapsGetTheirEntries)
{
  FSource->DefaultMaterial()->SetUseSpecularMapping(true);
  FSource->DefaultMaterial()->SetUseParallaxOcclusion(true);
  FSource->UpdateDefaultBitmaps();
  EXPECT_NE(FSource->FindBitmapEntryByName("SpecularMapTexture"), nullptr);
  ASSERT_NE(FSource->FindBitmapEntryByName("POMTexture"), nullptr);
  EXPECT_EQ(FSource->FindBitmapEntryByName("POMTexture")->GetFormat(), TPixelFormatEx::RGBA);
  FSource->DefaultMaterial()->SetUseSpecularMapping(false);
  FSource->UpdateDefaultBitmaps();
  EXPECT_NE(FSource->FindBitmapEntryByName("SpecularMapTexture"), nullptr); // never removed
}
} // namespace
