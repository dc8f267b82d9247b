#include "MaterialTestSupport.h"

#include "lib/definitions/Karvona.DefTypes.Behaviours.h"
#include "lib/definitions/Karvona.DefTypes.Texture.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/materials/Karvona.Material.PBR.h"
#include "platform/fmx/CallOut.h"
#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/Log.h"
#include "tests/support/CallOutSite.h"
#include "tests/support/ExceptionMessage.h"
#include "tests/support/QuietBehaviour.h"

#include <functional>

namespace
{
using MaterialDefinition = MaterialOnContext;

std::shared_ptr<TMaterialDef> NewDef() { return TMaterialDef::Create(nullptr, "m"); }

TEST_F(MaterialDefinition, StoreThenLoadRestoresColoursFeaturesPixelsAndTiling)
{
  TKarvonaDefaultMaterial& m = Material();
  m.SetShadingModel(TKarvonaShadingModel::smPhong);
  m.SetUseLighting(true);
  FSource->SetUseTexture0(true);
  m.SetUseNormalMapping(true);
  FSource->UpdateDefaultBitmaps();
  m.SetDiffuse({0.25f, 0.5f, 0.75f, 1});
  m.SetShininess(40);
  FSource->SetShadows(true);
  TBitmap pixels(3, 2);
  pixels.Clear(0xFF112233);
  FSource->SetTexture(&pixels);
  FSource->SetTextureTiling(FSource->FindBitmapEntryByName("Texture0")->Index(), {2, 4});

  auto def = NewDef();
  FSource->StoreToDefinition(def.get());
  EXPECT_EQ(def->TypeName, "Karvona.Material.Default.TKarvonaDefaultMaterialSource");
  EXPECT_EQ(def->Textures()->size(), 2u); // Texture0 and the normal map; shadow maps come from "Shading"
  ASSERT_NE(def->GetTexture(TColorChannelDef::Diffuse), nullptr);
  EXPECT_TRUE(def->GetExtension("Shading")->Properties().Items("Shadows").AsBoolean());
  EXPECT_FALSE(def->GetExtension("Displacement")->Properties().Items("DisplacementMap").AsBoolean());
  pixels.Clear(0xFF000000);
  FSource->SetTexture(&pixels); // later edits stay out of the stored definition

  TObjectPtr<TKarvonaDefaultMaterialSource> back(TKarvonaDefaultMaterialSource::CreateFromDefinition(nullptr, def.get()));
  TKarvonaDefaultMaterial& b = *back->DefaultMaterial();
  EXPECT_EQ(back->TagDefinition(), def.get());
  EXPECT_EQ(b.GetShadingModel(), TKarvonaShadingModel::smPhong);
  EXPECT_TRUE(b.GetUseLighting());
  EXPECT_TRUE(b.GetUseTexture0());
  EXPECT_TRUE(b.GetUseNormalMapping());
  EXPECT_TRUE(b.Shadows());
  EXPECT_EQ(b.GetDiffuse(), (TAlphaColorF{0.25f, 0.5f, 0.75f, 1}));
  EXPECT_EQ(b.GetShininess(), 40.0f);
  TKarvonaBitmapPoolEntry* entry = back->FindBitmapEntryByName("Texture0");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->TilingY(), 4.0f);
  ASSERT_EQ(entry->Bitmap()->Width(), 3);
  TBitmapData data;
  ASSERT_TRUE(entry->Bitmap()->Map(TMapAccess::Read, data));
  EXPECT_EQ(data.GetPixel(1, 1), 0xFF112233u);
  entry->Bitmap()->Unmap(data);
}

TEST_F(MaterialDefinition, ChannelsOfEntryNames)
{
  FSource->AddBitmap("LightMap", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TKarvonaTextureDataType::dtUnsignedByte,
                     false, false, false, TContextShaderKind::PixelShader, TKarvonaTextureKind::Texture2D);
  FSource->AddBitmap("Mine", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TKarvonaTextureDataType::dtUnsignedByte,
                     false, false, false, TContextShaderKind::PixelShader, TKarvonaTextureKind::Texture2D);
  auto def = NewDef();
  FSource->StoreToDefinition(def.get());
  FSource->StoreToDefinition(def.get()); // twice: replaced, not doubled
  ASSERT_EQ(def->Textures()->size(), 2u);
  EXPECT_EQ((*def->Textures())[0]->Channel, TColorChannelDef::Lightmap);
  EXPECT_EQ((*def->Textures())[1]->Channel, TColorChannelDef::UserSpecific);
  EXPECT_EQ(def->Extensions()->size(), 3u);
}

// An entry whose name the texture asset refuses fails the store before
// anything is written: the definition keeps its textures and values, and
// the assets made for the entries before it are freed (asan's leak check).
TEST_F(MaterialDefinition, AFailedStoreLeavesTheDefinitionAsItWas)
{
  for (const char* name : {"LightMap", "Mine"})
    FSource->AddBitmap(name, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TKarvonaTextureDataType::dtUnsignedByte,
                       false, false, false, TContextShaderKind::PixelShader, TKarvonaTextureKind::Texture2D);
  auto def = NewDef();
  FSource->StoreToDefinition(def.get());
  ASSERT_EQ(def->Textures()->size(), 2u);
  const TTextureDef* first = (*def->Textures())[0].get();
  const TKarvonaTextureAsset* asset = first->AssetRef();
  const float specPow = def->SpecPow;

  Material().SetShininess(specPow + 7);
  FSource->FindBitmapEntryByName("Mine")->SetName("");
  EXPECT_EQ(MessageOf([&] { FSource->StoreToDefinition(def.get()); }), "AssetsManager.TextureAsset - filename empty");
  ASSERT_EQ(def->Textures()->size(), 2u);
  EXPECT_EQ((*def->Textures())[0].get(), first);
  EXPECT_EQ(first->AssetRef(), asset);
  EXPECT_EQ(asset->OriginalFilename(), "LightMap");
  EXPECT_EQ(def->SpecPow, specPow);
}

// Each entry's pixels are copied for the store, and each copy tells its
// change, a call out (the copy is the store's own: the switch stands in for
// a game's code there, freeing the object it was shown). A source freed
// there, of each kind, stops the store, which leaves the definition as it
// was; an entry freed there is left out.
TEST_F(MaterialDefinition, AStoreOutlivesWhatItsPixelCopiesChangeFrees)
{
  const std::string change = CallOutSiteOf(KARVONA_SOURCE_DIR, "platform/fmx/Bitmap.cpp", "OnChange, *this);");
  const auto defaultKind = [] { return new TKarvonaDefaultMaterialSource(nullptr); };
  const struct
  {
    const char* Name;
    std::function<TKarvonaDefaultMaterialSource*()> Make;
    bool FreesTheEntry; // the first one copied, else the source
  } rows[] = {
    {"a default source freed", defaultKind, false},
    {"a POM source freed", [] { return new TKarvonaPOMMaterialSource(nullptr); }, false},
    {"a PBR source freed", [] { return new TKarvonaPBRMaterialSource(nullptr); }, false},
    {"a default source's entry freed", defaultKind, true},
  };
  const TEvent<void()> none;
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    const TGuarded<TKarvonaDefaultMaterialSource> source(row.Make());
    for (const char* name : {"LightMap", "Mine"})
      source->AddBitmap(name, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TKarvonaTextureDataType::dtUnsignedByte,
                        false, false, false, TContextShaderKind::PixelShader, TKarvonaTextureKind::Texture2D);
    auto def = NewDef();
    source->StoreToDefinition(def.get());
    const size_t stored = def->Textures()->size();
    const TTextureDef* first = stored > 0 ? (*def->Textures())[0].get() : nullptr;
    const float specPow = def->SpecPow;
    source->SetShininess(specPow + 7);

    const TGuarded<TKarvonaBitmapPoolEntry> entry(source->FindBitmapEntryByName("LightMap"));
    callout::SetMove(change, 1, "o1");
    // Shown as an engine call out shows it, the latest object shown.
    if (row.FreesTheEntry)
      (void)FireEvent(TCallOutSite({entry.Get()}, "lib/materials/Shown.cpp", 1), none);
    else
      (void)FireEvent(TCallOutSite({source.Get()}, "lib/materials/Shown.cpp", 1), none);
    source->StoreToDefinition(def.get());
    callout::Off();
    // A freed source's entries are its parts: they go with its destruction,
    // at the safe point. An entry freed itself reads nil at once.
    if (!row.FreesTheEntry)
      ProcessDeferredFrees();
    EXPECT_FALSE(entry);
    EXPECT_EQ(static_cast<bool>(source), row.FreesTheEntry);
    if (source)
    {
      EXPECT_EQ(def->Textures()->size() + 1, stored);
      EXPECT_EQ(def->GetTexture(TColorChannelDef::Lightmap), nullptr);
      EXPECT_NE(def->GetTexture(TColorChannelDef::UserSpecific), nullptr);
      EXPECT_EQ(def->SpecPow, specPow + 7);
      source->Free();
      continue;
    }
    EXPECT_EQ(def->Textures()->size(), stored);
    EXPECT_EQ(stored > 0 ? (*def->Textures())[0].get() : nullptr, first);
    EXPECT_EQ(def->SpecPow, specPow);
  }
}

TEST_F(MaterialDefinition, SpecPowBecomesShininess)
{
  const std::pair<float, float> cases[] = {{0.5f, 0.5f}, {12.2f, 13}, {300, 100}};
  for (const auto& [specPow, shininess] : cases)
  {
    auto def = NewDef();
    def->SpecPow = specPow;
    FSource->LoadFromDefinition(def.get());
    EXPECT_EQ(Material().GetShininess(), shininess) << specPow;
  }
}

TEST_F(MaterialDefinition, TwoUserTexturesKeepTwoEntries)
{
  auto def = NewDef();
  def->AddTexture(TColorChannelDef::UserSpecific, nullptr, false);
  def->AddTexture(TColorChannelDef::UserSpecific, nullptr, false);
  FSource->LoadFromDefinition(def.get());
  EXPECT_NE(FSource->FindBitmapEntryByName("Texture2"), nullptr);
  EXPECT_NE(FSource->FindBitmapEntryByName("Texture3"), nullptr);
}

// Each texture's entry tells its pool's update as it loads, a call out:
// what runs there may free the source or raise, at any texture's. The
// load stops with the source, or passes the raise on from a source left
// whole. The pool's handler is the source's own while it loads, so the
// call-out switch stands in for a game's code there.
TEST_F(MaterialDefinition, APoolUpdateThatFreesTheSourceOrRaisesEndsTheLoad)
{
  const std::string site = CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/materials/Karvona.Material.Types.Pools.cpp",
                                         "FireEvent({pool}, pool->OnUpdate, this)");
  auto def = NewDef();
  def->AddTexture(TColorChannelDef::UserSpecific, nullptr, false);
  def->AddTexture(TColorChannelDef::UserSpecific, nullptr, false);
  def->AddExtension("Shading")->Properties().AddOrSetValue("Shadows", TValue(true));
  unsigned reached = 0;
  for (unsigned call = 1;; ++call)
  {
    SCOPED_TRACE(call);
    const TGuarded<TKarvonaDefaultMaterialSource> freed(new TKarvonaDefaultMaterialSource(nullptr));
    callout::SetMove(site, call, "a");
    freed->LoadFromDefinition(def.get());
    callout::Off();
    if (freed)
    {
      freed->Free();
      break;
    }
    reached = call;

    TObjectPtr<TKarvonaDefaultMaterialSource> raising(new TKarvonaDefaultMaterialSource(nullptr));
    callout::SetMove(site, call, "raise");
    EXPECT_THROW(raising->LoadFromDefinition(def.get()), Exception);
    callout::Off();
    raising->SyncTexturePool();
    EXPECT_FALSE(raising->GetShadows()) << "the load stopped at the raise";
  }
  EXPECT_GE(reached, 2u) << "each texture's load calls out";
}

// The tiling setter tells the pool's update of its entry too (the source's
// own handler: the switch stands in): a free of the source there ends the
// setter, and a raise goes on to its caller.
TEST_F(MaterialDefinition, APoolUpdateThatFreesTheSourceOrRaisesEndsTheTilingSetter)
{
  const std::string site = CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/materials/Karvona.Material.Types.Pools.cpp",
                                         "FireEvent({pool}, pool->OnUpdate, this)");
  const auto make = [] {
    auto* source = new TKarvonaDefaultMaterialSource(nullptr);
    source->SetUseTexture0(true);
    source->UpdateDefaultBitmaps();
    return source;
  };
  const TGuarded<TKarvonaDefaultMaterialSource> freed(make());
  const int index = freed->FindBitmapEntryByName("Texture0")->Index();
  callout::SetMove(site, 1, "a");
  freed->SetTextureTiling(index, {2, 4});
  callout::Off();
  EXPECT_FALSE(freed);

  TObjectPtr<TKarvonaDefaultMaterialSource> raising(make());
  callout::SetMove(site, 1, "raise");
  EXPECT_THROW(raising->SetTextureTiling(index, {2, 4}), Exception);
  callout::Off();
  EXPECT_EQ(raising->GetTextureTiling(index), TPointF(2, 4));
}

TEST_F(MaterialDefinition, SpecularTextureDependsOnTheShadingModel)
{
  auto def = NewDef();
  def->AddTexture(TColorChannelDef::Specular, nullptr, false);
  FSource->LoadFromDefinition(def.get());
  EXPECT_TRUE(Material().GetUseSpecular());
  EXPECT_TRUE(Material().GetUseSpecularMapping());
  EXPECT_FALSE(Material().GetUsePBRSpecularTexture());
  def->ShadingModel = TKarvonaShadingModel::smPBR;
  TObjectPtr<TKarvonaDefaultMaterialSource> pbr(TKarvonaDefaultMaterialSource::CreateFromDefinition(nullptr, def.get()));
  EXPECT_TRUE(pbr->DefaultMaterial()->GetUsePBRSpecularTexture());
}

TEST_F(MaterialDefinition, WrongExtensionTypeRaisesAndKeepsEarlierValues)
{
  auto def = NewDef();
  TExtensionDef* shading = def->AddExtension("Shading");
  shading->Properties().AddOrSetValue("ShadingIntensity", TValue(2.5f));
  shading->Properties().AddOrSetValue("ShadowMethod", TValue(true));
  EXPECT_THROW(FSource->LoadFromDefinition(def.get()), EInvalidCast);
  EXPECT_EQ(Material().GetShadingIntensity(), 2.5f);
}

TEST_F(MaterialDefinition, NoTexturesLeavesThePoolAndMapsAlone)
{
  Material().SetUseNormalMapping(true);
  FSource->AddBitmap("Keep", TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TKarvonaTextureDataType::dtUnsignedByte,
                     false, false, false, TContextShaderKind::PixelShader, TKarvonaTextureKind::Texture2D);
  auto def = NewDef();
  FSource->LoadFromDefinition(def.get());
  EXPECT_TRUE(Material().GetUseNormalMapping());
  EXPECT_NE(FSource->FindBitmapEntryByName("Keep"), nullptr);
}
} // namespace

namespace
{
// Stands in for the scene's model class, found by its registered name.
class TKarvonaModel : public TFmxObject
{
  KARVONA_CLASS(TKarvonaModel, TFmxObject, "Karvona.Model")

public:
  using TFmxObject::TFmxObject;
};

TEST_F(MaterialDefinition, UnresolvedBehaviourReferenceIsLoggedAndStillSearched)
{
  RegisterClass(TKarvonaModel::StaticClassInfo());
  TObjectPtr<TKarvonaModel> model(new TKarvonaModel(nullptr));
  auto* behaviour = new TQuietBehaviour(model.get());
  TMaterialBehaviourDef behaviourDef;
  behaviourDef.SetId("b1");
  behaviour->SetDef(&behaviourDef);
  auto* source = new TKarvonaDefaultMaterialSource(model.get());
  source->SetParent(model.get());

  auto def = NewDef();
  def->AddMaterialBehaviourRef("Glow", &behaviourDef)->SetReference(nullptr);
  TLogCapture log;
  source->LoadFromDefinition(def.get());
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                           "failed to find material behaviour reference \"b1\" (\"Glow\") on loading material from definition"}));
  EXPECT_TRUE(source->MaterialBehaviourAttached(behaviour));
  model.reset();
  UnregisterClass(TKarvonaModel::StaticClassInfo());
}
} // namespace
