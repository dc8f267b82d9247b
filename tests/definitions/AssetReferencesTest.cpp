// A model definition points at its package, its model asset and the texture
// assets of that package without owning them; the definition may outlive
// them all. Each freed by each way it goes, then the model used the ordinary
// way (saved, its bitmaps asked for, freed): the references read nil.
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/assets/Karvona.Utils.Zip.h"
#include "lib/definitions/Karvona.DefTypes.BitmapCache.h"
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Texture.h"
#include "platform/fmx/Bitmap.h"
#include "platform/rtl/MemoryStream.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// A package whose TEXTURE group holds t.png (decoded, 2x2) and another asset
// as the model's, and a model of that package whose material uses the
// texture.
struct TWorld
{
  TWorld()
  {
    RegisterZipCompressionHandlers();
    Package = Manager->AddEmptyPackage("level");
    TBitmap image(2, 2);
    TMemoryStream png;
    image.SaveToStream(png);
    png.SetPosition(0);
    Texture = dynamic_cast<TKarvonaTextureAsset*>(Package->GetAssetFromStream(1, "t.png", &png));
    // Any asset stands for the model's (the model kind lives above the
    // definitions).
    ModelAsset = Package->GetGroup(4)->AddEmptyAsset("m.txt", false);
    Model = NewModel();
  }

  std::shared_ptr<TModelDef> NewModel()
  {
    auto model = std::make_shared<TModelDef>(nullptr, Package);
    model->SetAsset(ModelAsset);
    TMaterialDef::Create(model.get(), "m")->AddTexture(TColorChannelDef::Diffuse, Texture, false);
    return model;
  }
  TTextureDef& TextureDef() const { return *Model->FindMaterialById("m")->GetTexture(TColorChannelDef::Diffuse); }

  std::unique_ptr<TKarvonaAssetsManager> Manager = std::make_unique<TKarvonaAssetsManager>();
  TGuarded<TKarvonaAssetsPackage> Package;
  TGuarded<TKarvonaTextureAsset> Texture;
  TGuarded<TKarvonaAsset> ModelAsset;
  std::shared_ptr<TModelDef> Model;
};

// Saving the model of a removed package and freeing that model used to read
// the freed texture assets.
TEST(AssetReferences, EachWayATextureAssetGoesThenTheModelUsed)
{
  struct TPath
  {
    const char* Name;
    bool PackageGoes;
    std::function<void(TWorld&)> Free;
  };
  const std::vector<TPath> paths = {
    {"RemoveAsset", false,
     [](TWorld& w) { w.Package->GetGroup(1)->RemoveAsset(w.Texture->Id()); }},
    {"its group removed", false, [](TWorld& w) { w.Package->RemoveGroup("TEXTURE"); }},
    {"its package removed", true, [](TWorld& w) { w.Manager->RemovePackage("level"); }},
    {"the manager freed", true, [](TWorld& w) { w.Manager.reset(); }},
    {"another model holding it freed first, then its package removed", true,
     [](TWorld& w) {
       auto other = w.NewModel();
       other.reset();
       EXPECT_TRUE(w.Texture);
       EXPECT_EQ(w.TextureDef().AssetRef(), w.Texture.Get());
       w.Manager->RemovePackage("level");
     }},
  };
  for (const TPath& path : paths)
  {
    SCOPED_TRACE(path.Name);
    TWorld world;
    ASSERT_TRUE(world.Texture);
    ASSERT_EQ(world.Model->TextureAssets().size(), 1u);

    path.Free(world);

    EXPECT_FALSE(world.Texture);
    EXPECT_EQ(world.TextureDef().AssetRef(), nullptr);
    EXPECT_TRUE(world.Model->TextureAssets().empty());
    EXPECT_EQ(world.Model->Package() == nullptr, path.PackageGoes);
    EXPECT_EQ(world.Model->Asset() == nullptr, path.PackageGoes);
    // Saved, with the texture's asset as null.
    auto json = world.Model->ToJSON();
    EXPECT_NE(json->ToJSON().find("\"Asset\":null"), std::string::npos);
    EXPECT_EQ(world.TextureDef().GetAssetBitmapInstance(false), nullptr);
    TKarvonaBitmapCache cache(nullptr);
    world.Model->RequestBitmapCache(&cache);
    EXPECT_EQ(cache.Count(), 0);
    world.Model.reset(); // freed: frees only its standalone assets
  }
}

// A model that holds its package's model asset reads it as nil once the
// asset goes, also while the package lives.
TEST(AssetReferences, TheModelAssetGoesAlone)
{
  TWorld world;
  ASSERT_TRUE(world.ModelAsset);
  world.Package->GetGroup(4)->RemoveAsset(world.ModelAsset->Id());
  EXPECT_FALSE(world.ModelAsset);
  EXPECT_EQ(world.Model->Asset(), nullptr);
  EXPECT_EQ(world.Model->Package(), world.Package.Get());
}
} // namespace
