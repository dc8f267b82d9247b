/*
 * Checks how a texture definition reads and writes JSON, how it finds, creates, shares or frees
 * the asset behind it, and how it hands out that asset's bitmap. Many cases go through one helper
 * that builds a texture on a material and feeds it JSON text; others read a whole model or
 * construct textures around given assets. The state they share is the model's list of texture
 * assets: textures add to it, and an asset equal to a listed one is not listed twice. Image files
 * are written before anything imports them, and tests that free their assets by hand, or keep them
 * on the stack, empty the model's list at the end.
 */
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Texture.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "platform/fmx/Bitmap.h"

#include "DefTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
// A 2 x 1 image: red on the left, blue on the right.
void WritePng(const std::string& fileName)
{
  // Names such as "tex/x.png" point into a subfolder that a new temporary folder lacks, so the
  // parent is made before saving.
  std::filesystem::create_directories(std::filesystem::path(fileName).parent_path());
  TBitmap bitmap(2, 1);
  TBitmapData data;
  // ASSERT_TRUE leaves only this helper when it fails: the calling test goes on, without an image
  // file.
  ASSERT_TRUE(bitmap.Map(TMapAccess::Write, data));
  // Colours are alpha, red, green, blue from the high byte down, so 0xFFFF0000 is opaque red and
  // 0xFF0000FF opaque blue.
  data.SetPixel(0, 0, 0xFFFF0000);
  data.SetPixel(1, 0, 0xFF0000FF);
  bitmap.Unmap(data);
  bitmap.SaveToFile(fileName);
}

TAlphaColor PixelAt(TBitmap& bitmap, int x, int y)
{
  TBitmapData data;
  // A function that returns a value cannot use ASSERT_TRUE, so a failed map is reported here and
  // the read still goes ahead.
  EXPECT_TRUE(bitmap.Map(TMapAccess::Read, data));
  const TAlphaColor color = data.GetPixel(x, y);
  bitmap.Unmap(data);
  return color;
}

// Builds a Diffuse texture without an asset, then reads the text over it. The texture gets the
// material as a plain pointer, so the caller's material has to outlive the result.
std::unique_ptr<TTextureDef> ReadTexture(TMaterialDef& material, const std::string& text)
{
  auto texture = std::make_unique<TTextureDef>(&material, TColorChannelDef::Diffuse, nullptr, false);
  texture->FromJSON(material.Model(), *ParseObject(text));
  return texture;
}
} // namespace

TEST(TTextureDef, DefaultsAndTheirText)
{
  auto material = TMaterialDef::Create(nullptr, "m");
  TTextureDef texture(material.get(), TColorChannelDef::Normal, nullptr, false);
  texture.SetId("t");
  // The whole text is compared, so the order of the pairs, the number of decimals and the choice
  // between ordinals and names are all fixed. The channel and formats are written as numbers,
  // while flips, wraps and filters are written as names.
  EXPECT_EQ(texture.ToJSON()->ToJSON(),
            R"({"Type":"Karvona.DefTypes.TTextureDef","Id":"t","Channel":4,"Flipping":"Vertical",)"
            R"("Tiling":"1.0000000 1.0000000","IsDynamic":false,"IgnoreInArray":false,)"
            R"("Destination":"PixelShader","Sampler":{"Type":"Karvona.DefTypes.TSamplerDef","Id":"",)"
            R"("Kind":"Texture2D","InternalFormat":59,"Format":4,"DataType":1,)"
            R"("BorderColor":"0.0000 0.0000 0.0000 0.0000","MinFilter":"Linear","MagFilter":"Linear",)"
            R"("WrapS":"ClampToEdge","WrapT":"ClampToEdge","WrapR":"ClampToEdge"},"Asset":null})");
}

TEST(TTextureDef, ReadingFlipsWrapsAndDestinations)
{
  TModelDef model;
  auto material = TMaterialDef::Create(&model, "m");
  // Reading without "Flipping" leaves the set empty, although the texture built in code above
  // writes "Vertical".
  EXPECT_TRUE(ReadTexture(*material, "{}")->Flipping.IsEmpty());
  // An unknown name in the list is dropped without an error and the known ones are kept.
  EXPECT_EQ(ReadTexture(*material, R"({"Flipping": "Horizontal,Bogus"})")->Flipping,
            TTextureFlippings{TTextureFlipping::Horizontal});

  struct Case
  {
    const char* json;
    TKarvonaTextureWrap wrapS;
  };
  // The two places for a wrap know different names: "repeat" works beside the sampler but falls
  // back to ClampToEdge inside it, where "REPEATED" is understood. Case and surrounding blanks do
  // not matter. When both are given the sampler decides, so the last row yields Clamp, not
  // Repeated.
  const Case wraps[] = {
    {R"({"Sampler": {"WrapS": "repeat"}})", TKarvonaTextureWrap::ClampToEdge},
    {R"({"Sampler": {"WrapS": "REPEATED"}})", TKarvonaTextureWrap::Repeated},
    {R"({"WrapS": "repeat"})", TKarvonaTextureWrap::Repeated},
    {R"({"WrapS": " Mirrored_Repeat "})", TKarvonaTextureWrap::MirroredRepeat},
    {R"({"WrapS": "repeat", "Sampler": {"WrapS": "Clamp"}})", TKarvonaTextureWrap::Clamp},
  };
  for (const Case& c : wraps)
    EXPECT_EQ(ReadTexture(*material, c.json)->WrapS(), c.wrapS) << c.json;

  EXPECT_EQ(ReadTexture(*material, R"({"Destination": "VERTEXSHADER"})")->Destination,
            TContextShaderKind::VertexShader);
  // An empty destination is no error; it reads as the pixel shader, which is also what a new
  // texture writes.
  EXPECT_EQ(ReadTexture(*material, R"({"Destination": ""})")->Destination, TContextShaderKind::PixelShader);
  EXPECT_EQ(ReadTexture(*material, R"({"Sampler": {"Kind": "CUBEMAP"}})")->Sampler().TextureKind,
            TKarvonaTextureKind::CubeMap);
  EXPECT_EQ(ReadTexture(*material, R"({"Sampler": {"Kind": "Texture2DArray"}})")->Sampler().TextureKind,
            TKarvonaTextureKind::Texture2D);
  // The unknown MagFilter neither raises nor disturbs the MinFilter next to it.
  EXPECT_EQ(ReadTexture(*material, R"({"Sampler": {"MinFilter": "NEAREST", "MagFilter": "x"}})")->Sampler().MinFilter,
            TTextureFilter::Nearest);
}

TEST(TTextureDef, RefusesOrdinalsAndAssetsItCannotUse)
{
  TModelDef model;
  auto material = TMaterialDef::Create(&model, "m");
  struct Case
  {
    const char* json;
    const char* message;
  };
  // The ordinals sit just outside their ranges, mostly one past the top: 18 where 17 is the last
  // channel, and -1 for the lower end. For assets, a missing type and a type of the wrong class
  // give different messages.
  const Case cases[] = {
    {R"({"Channel": 18})", "\"Channel\" value 18 is out of range 0 to 17"},
    {R"({"Sampler": {"InternalFormat": 80}})", "\"InternalFormat\" value 80 is out of range 0 to 79"},
    {R"({"Sampler": {"Format": -1}})", "\"Format\" value -1 is out of range 0 to 79"},
    {R"({"Sampler": {"DataType": 12}})", "\"DataType\" value 12 is out of range 0 to 11"},
    {R"({"Asset": {"Id": "x"}})", "failed to load asset - type not set"},
    {R"({"Asset": {"Type": "TFoo"}})", "TextureDef contains a not compatible asset: TFoo"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MessageOf([&] { ReadTexture(*material, c.json); }), c.message) << c.json;
}

TEST(TTextureDef, AssetFileNamesAreTakenFromTheModelsFolder)
{
  TTempFolder folder;
  WritePng(folder / "tex/x.png");
  TModelDef model;
  model.SetFilename(folder / "models/m.kmf");
  // The file being read sets no "Filename", yet the folder it was read from
  // still decides.
  model.FromJSON(*ParseObject(
    R"({"Materials": [{"Id": "m", "Textures": [{"Asset": {"Type": "TKarvonaTextureAsset", "Filename": "../tex/x.png"}}]}]})"));
  // The JSON names no channel, yet the texture is found under Diffuse.
  TTextureDef* texture = model.FindMaterialById("m")->GetTexture(TColorChannelDef::Diffuse);
  ASSERT_NE(texture->AssetRef(), nullptr);
  // The texture created this asset while reading, so it must free it. Without a package the asset
  // belongs to no group and counts as standalone.
  EXPECT_TRUE(texture->IsAssetOwner);
  EXPECT_TRUE(texture->AssetRef()->IsStandalone());
  // The ".." is resolved: "models" plus "../tex/x.png" becomes "tex/x.png" in the temporary
  // folder.
  EXPECT_EQ(texture->AssetRef()->OriginalFilename(), folder / "tex/x.png");
  EXPECT_EQ(model.TextureAssets().size(), 1u);
  const auto bitmap = texture->GetAssetBitmapInstance(true);
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->Width(), 2);
}

TEST(TTextureDef, AnEqualAssetOfTheModelIsSharedNotRegisteredAgain)
{
  TModelDef model;
  const char* text =
    R"({"Materials": [{"Id": "a", "Textures": [{"Asset": {"Type": "TKarvonaTextureAsset", "Filename": "t.png"}}]},
                      {"Id": "b", "Textures": [{"Asset": {"Type": "TKarvonaTextureAsset", "Filename": "t.png"}}]}]})";
  // The test writes no t.png, so the two entries are matched by what they describe, not by their
  // pixels.
  model.FromJSON(*ParseObject(text));
  TTextureDef* first = model.FindMaterialById("a")->GetTexture(TColorChannelDef::Diffuse);
  TTextureDef* second = model.FindMaterialById("b")->GetTexture(TColorChannelDef::Diffuse);
  EXPECT_EQ(first->AssetRef(), second->AssetRef());
  // Exactly one of the two textures may own the shared asset, or it would be freed twice. Material
  // "a" is read first, so its texture is the owner.
  EXPECT_TRUE(first->IsAssetOwner);
  EXPECT_FALSE(second->IsAssetOwner);
  EXPECT_EQ(model.TextureAssets().size(), 1u);
}

// Two textures handed their own assets for one file: the model keeps the
// first, and the second texture still frees its own (a leak under asan else).
TEST(TTextureDef, AnOwnedAssetTheModelRefusesIsFreedByItsTexture)
{
  TModelDef model;
  auto materialA = TMaterialDef::Create(&model, "a");
  auto materialB = TMaterialDef::Create(&model, "b");
  auto makeAsset = [] {
    auto* asset = new TKarvonaTextureAsset(nullptr);
    // The name is set without touching the disk. Both assets carry "same.png" but separate
    // bitmaps, so it is the name that makes them equal.
    asset->ImportFromCachedBitmap("same.png", std::make_shared<TBitmap>(1, 1));
    return asset;
  };
  TKarvonaTextureAsset* kept = makeAsset();
  TKarvonaTextureAsset* refused = makeAsset();
  // The constructor itself offers the asset to the material's model; nothing else in this test has
  // registered one when the list is checked below.
  auto first = std::make_unique<TTextureDef>(materialA.get(), TColorChannelDef::Diffuse, kept, true);
  auto second = std::make_unique<TTextureDef>(materialB.get(), TColorChannelDef::Diffuse, refused, true);
  ASSERT_EQ(model.TextureAssets().size(), 1u);
  EXPECT_EQ(model.TextureAssets()[0], kept);
  // Offering an asset that is already listed counts as success, while an equal but different
  // object is refused.
  EXPECT_TRUE(model.RegisterTextureAsset(kept));
  EXPECT_FALSE(model.RegisterTextureAsset(refused));
  // Here refused is freed by its own texture, though the model never listed it; kept goes with
  // first afterwards.
  second.reset();
  first.reset();
  model.ClearTextureAssets();
}

TEST(TTextureDef, APackageAssetIsFoundOrAddedByItsGuid)
{
  TTempFolder folder;
  WritePng(folder / "x.png");
  TKarvonaAssetsPackage package;
  package.AddGroup({});
  TKarvonaAssetsGroup* textures = package.AddGroup(TKarvonaAssetClass::Of<TKarvonaTextureAsset>());
  const TGUID known = StringToGUID("{00000000-0000-0000-0000-000000000001}");
  TKarvonaAsset* existing = textures->AddEmptyAsset(known);

  // The model gets the package by address, so the package is declared first and destroyed after
  // it.
  TModelDef model(nullptr, &package);
  model.SetFilename(folder / "m.kmf");
  auto material = TMaterialDef::Create(&model, "m");
  auto found = ReadTexture(*material, R"({"Asset": {"Type": "TKarvonaTextureAsset", "Id": ")" +
                                        GUIDToString(known) + "\"}}");
  EXPECT_EQ(found->AssetRef(), existing);

  // No asset has this GUID, so one is added to the group. The type may be written with its unit
  // name, as here, or without it, as above.
  auto added = ReadTexture(*material, R"({"Asset": {"Type": "Karvona.AssetsManager.TKarvonaTextureAsset",
    "Id": "{00000000-0000-0000-0000-000000000002}", "Filename": "elsewhere/x.png"}})");
  EXPECT_EQ(textures->Count(), 2);
  ASSERT_NE(added->AssetRef(), nullptr);
  EXPECT_EQ(added->AssetRef()->Group(), textures);
  // There is no "elsewhere" folder, so the file of the same name beside the model is taken.
  EXPECT_EQ(added->AssetRef()->OriginalFilename(), folder / "x.png");
  EXPECT_FALSE(added->AssetRef()->IsStandalone());
}

TEST(TTextureDef, TheSharedBitmapIsFlippedOnceAndBack)
{
  TTempFolder folder;
  WritePng(folder / "x.png");
  TModelDef model;
  auto material = TMaterialDef::Create(&model, "m");
  TKarvonaTextureAsset asset(nullptr);
  asset.ImportFromFile(folder / "x.png", {});
  TTextureDef* texture = material->AddTexture(TColorChannelDef::Diffuse, &asset, false);
  texture->Flipping = {TTextureFlipping::Horizontal};
  texture->SetWrapS(TKarvonaTextureWrap::MirroredRepeat);

  // Asking for the shared bitmap is what applies Flipping and the wrap modes to it. Mirrored left
  // to right, the red and blue pixels change places, so blue is now at x = 0.
  auto bitmap = texture->GetAssetBitmapInstance(false);
  EXPECT_EQ(bitmap.get(), asset.Bitmap().get());
  EXPECT_EQ(PixelAt(*bitmap, 0, 0), 0xFF0000FFu);
  EXPECT_EQ(dynamic_cast<TKarvonaTextureBitmap&>(*bitmap).WrapS, TKarvonaTextureWrap::MirroredRepeat);
  // The asset remembers its flips, so a second request changes nothing; flipping again would bring
  // red back to x = 0.
  texture->GetAssetBitmapInstance(false);
  EXPECT_EQ(PixelAt(*bitmap, 0, 0), 0xFF0000FFu);
  texture->Flipping = {};
  // With no flips wanted, the one already made is undone and the remembered state becomes empty.
  texture->GetAssetBitmapInstance(false);
  EXPECT_EQ(PixelAt(*bitmap, 0, 0), 0xFFFF0000u);
  EXPECT_TRUE(texture->FlipState().IsEmpty());

  // A copy is the caller's alone and is not flipped.
  texture->Flipping = {TTextureFlipping::Horizontal};
  auto copy = texture->GetAssetBitmapInstance(true);
  EXPECT_NE(copy.get(), bitmap.get());
  EXPECT_EQ(PixelAt(*copy, 0, 0), 0xFFFF0000u);

  TKarvonaTextureAsset missing(nullptr);
  // Importing a file that does not exist raises nothing; the error comes only when the bitmap is
  // asked for.
  missing.ImportFromFile(folder / "none.png", {});
  TTextureDef empty(material.get(), TColorChannelDef::Diffuse, &missing, false);
  EXPECT_EQ(MessageOf([&] { empty.GetAssetBitmapInstance(false); }),
            "failed to request bitmap instance of texture asset - texture was not loaded physically yet");
  // The model held the two assets by reference only.
  EXPECT_EQ(model.TextureAssets().size(), 2u);
  // Both assets are locals declared after the model and so destroyed before it; the list is
  // emptied while they still exist.
  model.ClearTextureAssets();
}

// The shared bitmap tells each flip to its change handler, which may free
// the asset holding it: the second flip and the answer hold the bitmap, not
// the asset.
TEST(TTextureDef, AFlipsChangeHandlerMayFreeTheAsset)
{
  TTempFolder folder;
  WritePng(folder / "x.png");
  TModelDef model;
  auto material = TMaterialDef::Create(&model, "m");
  auto* asset = new TKarvonaTextureAsset(nullptr);
  asset->ImportFromFile(folder / "x.png", {});
  // The guard turns null once the asset is deleted, which makes the handler's second delete
  // harmless.
  const TGuarded<TKarvonaTextureAsset> watch(asset);
  TTextureDef* texture = material->AddTexture(TColorChannelDef::Diffuse, asset, false);
  texture->Flipping = {TTextureFlipping::Vertical, TTextureFlipping::Horizontal};
  int changes = 0;
  asset->Bitmap()->OnChange = [&](TBitmap&) {
    ++changes;
    delete watch.Get();
  };
  const std::shared_ptr<TBitmap> bitmap = texture->GetAssetBitmapInstance(false);
  EXPECT_EQ(watch.Get(), nullptr);
  // The image is one pixel high, so a vertical flip leaves no trace in its pixels; only this count
  // shows that it was made.
  EXPECT_EQ(changes, 2);
  ASSERT_NE(bitmap, nullptr);
  // Both flips were made on the bitmap, which outlives its asset.
  EXPECT_EQ(PixelAt(*bitmap, 0, 0), 0xFF0000FFu);
  model.ClearTextureAssets();
}

TEST(TTextureDef, WithoutMaterialThereIsNoPackage)
{
  TTextureDef texture;
  EXPECT_EQ(MessageOf([&] { texture.GetAssetsPackage(); }),
            "failed to get package - material of TTextureDef not assigned");
}
