/*
 * Checks how effects and images of a document turn into material definitions and texture assets.
 * Model subclasses put effect records in place themselves, so the material step can be tested
 * apart from the reading of effects. One group of tests covers colours, kinds and texture
 * channels; the other covers image paths and which asset an image record refers to, with and
 * without a package. Effect records only point to image records, which the model's image list
 * owns, so images have to be read before effects and effects before materials.
 */
#include "DAETestSupport.h"

#include "lib/definitions/Karvona.DefTypes.Texture.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

namespace
{

// The id includes the "#", because materials look an effect up by the url they give. Each map has
// its own colour, so a mix-up of two channels would show.
std::unique_ptr<TKVEffect> MakeEffect(const std::string& id)
{
  auto effect = std::make_unique<TKVEffect>();
  effect->FId = id;
  effect->FKind = TMaterialDefKind::mkPhong;
  effect->Map(TKVPhongMapMode::Diffuse).Color = {0.1f, 0.2f, 0.3f, 1};
  effect->Map(TKVPhongMapMode::Ambient).Color = {0.4f, 0.5f, 0.6f, 1};
  effect->Map(TKVPhongMapMode::Emission).Color = {0.7f, 0.8f, 0.9f, 1};
  effect->Map(TKVPhongMapMode::Specular).Color = {1, 1, 1, 0.5f};
  return effect;
}

// A model whose effect records are made by the test, since the effect step
// is not part of this import yet: the material step reads them by url.
class TEffectModel : public TDAEModel
{
public:
  // The record is in the list before the load begins, so the material step finds it although the
  // document has no effect library.
  TEffectModel() { FEffects.push_back(MakeEffect("#fx")); }
};

std::unique_ptr<TDAEModel> LoadMaterials(const std::string& materials)
{
  auto model = std::make_unique<TEffectModel>();
  const std::string text = Collada("<library_materials>" + materials + "</library_materials>");
  TBytesStream stream(TBytes(text.begin(), text.end()));
  model->LoadFromStream(stream, "x/m.dae", AllOptions());
  return model;
}

void ExpectColor(const TAlphaColorF& actual, const TAlphaColorF& expected)
{
  EXPECT_FLOAT_EQ(actual.R, expected.R);
  EXPECT_FLOAT_EQ(actual.G, expected.G);
  EXPECT_FLOAT_EQ(actual.B, expected.B);
  EXPECT_FLOAT_EQ(actual.A, expected.A);
}

}  // namespace

TEST(DAEMaterials, EffectGivesKindAndColours)
{
  // The url "#FX" has to find the record "#fx", so the case of the id is ignored.
  auto model = LoadMaterials("<material id=\"mat\"><instance_effect url=\"#FX\"/></material>");
  const TMaterialDef* material = model->FindMaterialById("mat");
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->Kind, TMaterialDefKind::mkPhong);
  ExpectColor(material->Diffuse, {0.1f, 0.2f, 0.3f, 1});
  ExpectColor(material->Ambient, {0.4f, 0.5f, 0.6f, 1});
  ExpectColor(material->Emissive, {0.7f, 0.8f, 0.9f, 1});
  ExpectColor(material->Specular, {1, 1, 1, 0.5f});
}

TEST(DAEMaterials, MissingEffectRaises)
{
  // Loaded twice, because MessageOf gives the text and the exception type needs a check of its
  // own.
  EXPECT_EQ(MessageOf([] { LoadMaterials("<material id=\"mat\"><instance_effect url=\"#e\"/></material>"); }),
            "Effekt-ID #e nicht gefunden. Datei ist beschädigt.");
  EXPECT_THROW(LoadMaterials("<material id=\"mat\"><instance_effect url=\"#e\"/></material>"), EDAEError);
}

TEST(DAEMaterials, TextureRecordWithoutAssetRaises)
{
  TDAEModel model;
  TDAETexture image;
  image.FId = "img";
  // Diffuse and displacement are both tried, since a displacement texture also decides the
  // material's kind. A record without an asset must be refused for either.
  for (TKVPhongMapMode map : {TKVPhongMapMode::Diffuse, TKVPhongMapMode::Displacement})
  {
    auto effect = MakeEffect("#fx");
    effect->Map(map).Texture = &image;
    const std::shared_ptr<TMaterialDef> material = TMaterialDef::Create(&model, "");
    EXPECT_EQ(MessageOf([&] { model.ApplyEffect(*material, *effect); }),
              "asset not assigned - failed to add texture def to material");
  }
}

TEST(DAEImages, InitFromNamesAFileBesideTheDocument)
{
  TDAEModel model;
  // Relative names are resolved against the directory of this file, so it must be set first.
  model.SetFilename("x/m.dae");
  // Percent escapes are decoded, so "tex%20a.png" gives "x/tex a.png", but a plus sign stays as it
  // is. Backslashes become slashes. A file URL loses its scheme, and an absolute path does not get
  // the "x/" in front.
  EXPECT_EQ(model.ImageFilePath("tex%20a.png"), "x/tex a.png");
  EXPECT_EQ(model.ImageFilePath("a+b.png"), "x/a+b.png");
  EXPECT_EQ(model.ImageFilePath("sub\\t.png"), "x/sub/t.png");
  EXPECT_EQ(model.ImageFilePath("file:///data/a.png"), "/data/a.png");
  EXPECT_EQ(model.ImageFilePath("/abs/a.png"), "/abs/a.png");
}

TEST(DAEImages, RecordsOfBothVersions)
{
  // The first image has its path directly in init_from, the second in a ref element inside it.
  // Both must give a record, in document order.
  auto model = LoadDocument(
      Collada("<library_images><image id=\"i14\" name=\"old\"><init_from>t%20a.png</init_from></image>"
              "<image id=\"i15\"><init_from><ref>file:///data/b.png</ref></init_from></image></library_images>"),
      AllOptions("x/m.dae"));
  ASSERT_EQ(model->FImageList.size(), 2u);
  EXPECT_EQ(model->FImageList[0]->FId, "i14");
  EXPECT_EQ(model->FImageList[0]->FName, "old");
  EXPECT_EQ(model->FImageList[0]->FPath, "x/t a.png");
  EXPECT_EQ(model->FImageList[1]->FPath, "/data/b.png");
}

namespace
{

// The effect is left empty because TTexturedEffectModel makes its own record under the same id.
// Both materials refer to it, so one image ends up shared between them.
const char* const kImageDocument =
    "<library_images><image id=\"img\"><init_from>a.png</init_from></image></library_images>"
    "<library_effects><effect id=\"fx\"/></library_effects>"
    "<library_materials><material id=\"m1\"><instance_effect url=\"#fx\"/></material>"
    "<material id=\"m2\"><instance_effect url=\"#fx\"/></material></library_materials>";

// Every texturable map of the effect uses the document's first image, as
// the effect step will link them.
class TTexturedEffectModel : public TDAEModel
{
public:
  using TDAEModel::TDAEModel;

protected:
  // Relies on the images having been read already; at(0) throws otherwise. The maps are set in a
  // mixed order on purpose of the channel test, which expects a fixed order whatever the order
  // here.
  void ReadEffects(IXMLLibrary_effects_type&) override
  {
    auto effect = MakeEffect("#fx");
    for (TKVPhongMapMode map : {TKVPhongMapMode::Specular, TKVPhongMapMode::Emission, TKVPhongMapMode::Displacement,
                                TKVPhongMapMode::Ambient, TKVPhongMapMode::Diffuse})
      effect->Map(map).Texture = FImageList.at(0).get();
    FEffects.push_back(std::move(effect));
  }
};

std::unique_ptr<TDAEModel> LoadImages(TKarvonaAssetsPackage* package, TKarvonaAsset* owner,
                                      const std::string& body = kImageDocument)
{
  auto model = std::make_unique<TTexturedEffectModel>(nullptr, package);
  // The owner must be set before loading, since the image step looks for textures below that
  // asset. A null owner leaves the package's own texture group, and a null package leaves neither.
  model->SetAsset(owner);
  const std::string text = Collada(body);
  TBytesStream stream(TBytes(text.begin(), text.end()));
  model->LoadFromStream(stream, "x/m.dae", AllOptions("x/m.dae"));
  return model;
}

}  // namespace

TEST(DAEImages, WithoutPackageTheRecordImportsTheFile)
{
  auto model = LoadImages(nullptr, nullptr);
  auto* asset = dynamic_cast<TKarvonaTextureAsset*>(model->FImageList.at(0)->Asset());
  ASSERT_NE(asset, nullptr);
  // The original name keeps the resolved path, while the file name is only its last part.
  EXPECT_EQ(asset->OriginalFilename(), "x/a.png");
  EXPECT_EQ(asset->Filename(), "a.png");
  // Embedded pixels name no file: no asset, and using one raises.
  auto embedded = LoadDocument(Collada("<library_images><image id=\"h\"><init_from><hex format=\"RGB\">00</hex>"
                                       "</init_from></image></library_images>"));
  EXPECT_EQ(embedded->FImageList.at(0)->Asset(), nullptr);
}

TEST(DAEImages, WithPackageTheTextureAssetIsLookedUp)
{
  RegisterKarvonaFormats(); // the model asset class
  TKarvonaAssetsManager manager;
  TKarvonaAssetsPackage* package = manager.AddEmptyPackage("In-Memory");
  auto* owner = package->GetGroup(0)->AddEmptyAsset("m.dae", false);
  // Both assets are called "a.png", so only comparing pointers tells which of the two was found.
  TKarvonaAsset* own = owner->GetSubGroup(1)->AddEmptyAsset("a.png", false);
  TKarvonaAsset* shared = package->GetGroup(1)->AddEmptyAsset("a.png", false);

  // Under the model's asset, else in the package's texture group; the
  // package keeps its assets.
  for (auto [modelAsset, expected] : {std::pair{owner, own}, std::pair<TKarvonaAsset*, TKarvonaAsset*>{nullptr, shared}})
  {
    auto model = LoadImages(package, modelAsset);
    EXPECT_EQ(model->FImageList.at(0)->Asset(), expected);
    // The material's texture must refer to the asset the image record found, not to a copy of it.
    EXPECT_EQ(model->FindMaterialById("m1")->GetTexture(TColorChannelDef::Diffuse)->AssetRef(), expected);
    // The model is destroyed before the lookups, to show that its records do not take the
    // package's assets with them.
    model.reset();
    EXPECT_EQ(package->GetGroup(1)->FindAssetByFilename("a.png", false), shared);
    EXPECT_EQ(owner->GetSubGroup(1)->FindAssetByFilename("a.png", false), own);
  }

  // An image the package lacks is imported (no file is opened for it):
  // into the model asset's texture sub-group, else the package's.
  const std::string other = "<library_images><image id=\"b\"><init_from>b%20c.png</init_from></image>"
                            "</library_images>";
  auto intoOwner = LoadImages(package, owner, other);
  // The asset is filed under the decoded name, so "b%20c.png" is found as "b c.png".
  auto* imported = dynamic_cast<TKarvonaTextureAsset*>(owner->GetSubGroup(1)->FindAssetByFilename("b c.png", false));
  ASSERT_NE(imported, nullptr);
  EXPECT_EQ(intoOwner->FImageList.at(0)->Asset(), imported);
  EXPECT_EQ(imported->OriginalFilename(), "x/b c.png");
  // This must be checked before the next load, which has no owner and files the same name in
  // exactly this group.
  EXPECT_EQ(package->GetGroup(1)->FindAssetByFilename("b c.png", false), nullptr);
  auto intoPackage = LoadImages(package, nullptr, other);
  EXPECT_NE(package->GetGroup(1)->FindAssetByFilename("b c.png", false), nullptr);
}

TEST(DAEMaterials, TextureChannelsOfAnEffectShareOneImageAsset)
{
  auto model = LoadImages(nullptr, nullptr);
  const TKarvonaAsset* image = model->FImageList.at(0)->Asset();
  for (const char* id : {"m1", "m2"})
  {
    const TMaterialDef* material = model->FindMaterialById(id);
    ASSERT_NE(material, nullptr);
    // The effect itself says mkPhong; having both a specular and a displacement texture changes
    // the kind.
    EXPECT_EQ(material->Kind, TMaterialDefKind::mkBumpMap) << "displacement beside a specular texture";
    ASSERT_NE(material->Textures(), nullptr);
    std::vector<TColorChannelDef> channels;
    for (const auto& texture : *material->Textures())
    {
      channels.push_back(texture->Channel);
      EXPECT_EQ(texture->AssetRef(), image);
      EXPECT_TRUE(texture->Flipping.IsEmpty());
    }
    // Comparing whole lists checks the order as well and that no channel occurs twice. The
    // displacement map appears as Normal and the emission map as Emissive.
    EXPECT_EQ(channels, (std::vector<TColorChannelDef>{TColorChannelDef::Diffuse, TColorChannelDef::Ambient,
                                                       TColorChannelDef::Emissive, TColorChannelDef::Specular,
                                                       TColorChannelDef::Normal}));
  }
  // Two materials and five channels on one image: freed once with the model
  // (the sanitizer build checks it).
  model.reset();
}

TEST(DAEMaterials, ADisplacementTextureMakesANormalMapUnlessASpecularOneMakesABumpMap)
{
  auto model = LoadImages(nullptr, nullptr);
  TDAETexture* image = model->FImageList.at(0).get();
  // The first case has the displacement texture alone, the second adds a specular one. That
  // changes the kind and puts a Specular channel in front of the Normal channel.
  const struct
  {
    bool Specular;
    TMaterialDefKind Kind;
    std::vector<TColorChannelDef> Channels;
  } cases[] = {
      {false, TMaterialDefKind::mkNormalMap, {TColorChannelDef::Normal}},
      {true, TMaterialDefKind::mkBumpMap, {TColorChannelDef::Specular, TColorChannelDef::Normal}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.Specular);
    auto effect = MakeEffect("#bump");
    effect->Map(TKVPhongMapMode::Displacement).Texture = image;
    if (c.Specular)
      effect->Map(TKVPhongMapMode::Specular).Texture = image;
    // A new material for each case, so that no channel from the previous one is left in the list.
    const std::shared_ptr<TMaterialDef> material = TMaterialDef::Create(model.get(), "");
    model->ApplyEffect(*material, *effect);
    EXPECT_EQ(material->Kind, c.Kind);
    std::vector<TColorChannelDef> channels;
    for (const auto& texture : *material->Textures())
      channels.push_back(texture->Channel);
    EXPECT_EQ(channels, c.Channels);
  }
}

// An image record reads its package asset as nil once a handler of the
// package freed it, so the material step refuses the record instead of
// using the freed asset.
TEST(DAEImages, ARecordWhosePackageAssetAHandlerFreedIsRefused)
{
  RegisterKarvonaFormats();
  // Declared before the guard and the handler's other captures are used, the manager keeps the
  // package alive through the whole load.
  TKarvonaAssetsManager manager;
  TKarvonaAssetsPackage* package = manager.AddEmptyPackage("In-Memory");
  // Held guarded, as a game's handler holds what it did not make: another
  // handler may free it.
  const TGuarded<TKarvonaAsset> first(package->GetGroup(1)->AddEmptyAsset("a.png", false));
  package->OnModifyAfter = [&](TObject*, TKarvonaPackageEvent e, TObject* item) {
    // The record for "a.png" has found its asset by the time "b.png" is imported. That import
    // raises the event and removes "a.png"; from then on the guard is null and further events
    // change nothing.
    if (e == TKarvonaPackageEvent::AssetAdd && item != nullptr && first && item != first.Get())
      package->GetGroup(1)->RemoveAsset(first->Id());
  };
  // The constant is cut at its effect library, so the two images here replace its single one while
  // effects and materials stay. The searched tag must remain in the constant, because a failed
  // search would give an offset outside the string.
  const std::string body = std::string("<library_images><image id=\"img\"><init_from>a.png</init_from></image>"
                                       "<image id=\"img2\"><init_from>b.png</init_from></image></library_images>") +
                           (kImageDocument + std::string(kImageDocument).find("<library_effects>"));
  // The effect uses the first image, whose asset is gone by the time the materials are made.
  EXPECT_EQ(MessageOf([&] { LoadImages(package, nullptr, body); }),
            "asset not assigned - failed to add texture def to material");
}
