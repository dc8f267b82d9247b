// The material factory over plain platform owners: sharing one source per
// definition, the kinds and their settings, textures, layered definitions
// and the ownership of everything it makes.
#include "MaterialTestSupport.h"

#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Refs.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/materials/Karvona.Material.Blinn.h"
#include "lib/materials/Karvona.Material.DefTag.h"
#include "lib/materials/Karvona.Material.BumpMap.h"
#include "lib/materials/Karvona.Material.Lambert.h"
#include "lib/materials/Karvona.Material.Layered.h"
#include "lib/materials/Karvona.Material.PBR.h"
#include "lib/materials/Karvona.Material.Phong.h"
#include "lib/materials/Karvona.Material.VertexColor.h"
#include "lib/materials/Karvona.Material.h"

#include "platform/fmx/CallOut.h"
#include "tests/support/CallOutSite.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
class MaterialFactory : public MaterialOnContext
{
protected:
  ~MaterialFactory() override
  {
    SetMaterialSearchRootQuery(nullptr);
    FOwner.reset();
  }

  std::shared_ptr<TMaterialDef> Def(const std::string& id, TMaterialDefKind kind)
  {
    std::shared_ptr<TMaterialDef> def = TMaterialDef::Create(&FModel, id);
    def->Kind = kind;
    return def;
  }
  // A texture of the channel whose asset holds a 1 x 1 bitmap of colour.
  static void AddTexture(TMaterialDef& def, TColorChannelDef channel, TAlphaColor colour)
  {
    auto pixels = std::make_shared<TKarvonaTextureBitmap>();
    pixels->SetSize(1, 1);
    pixels->Clear(colour);
    // A model keeps one asset per file name: each texture gets its own.
    static int serial = 0;
    auto* asset = new TKarvonaTextureAsset(nullptr);
    asset->ImportFromCachedBitmap("t" + std::to_string(++serial) + ".png", pixels);
    asset->SetIsStandalone(true);
    def.AddTexture(channel, asset, true);
  }
  static TAlphaColor PixelOf(TBitmap* bitmap)
  {
    TBitmapData data;
    if (bitmap == nullptr || !bitmap->Map(TMapAccess::Read, data))
      return 0;
    const TAlphaColor colour = data.GetPixel(0, 0);
    bitmap->Unmap(data);
    return colour;
  }
  TMaterialSource* Make(TMaterialDef& def) { return TKarvonaMaterial::CreateMaterial(FOwner.get(), &def); }
  // Owned by and parented to the owner, not stored, tagged with def.
  void ExpectPlaced(TMaterialSource* source, const TMaterialDef* def)
  {
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->Owner(), FOwner.get());
    EXPECT_EQ(source->Parent(), FOwner.get());
    EXPECT_FALSE(source->Stored());
    EXPECT_EQ(source->TagObject(), def);
  }

  TModelDef FModel;
  TObjectPtr<TFmxObject> FOwner{new TFmxObject(nullptr)};
};

TEST_F(MaterialFactory, MeshesReferringToOneDefinitionShareOneSource)
{
  auto def = Def("wood", TMaterialDefKind::mkLambert);
  TMaterialRefDef first, second;
  first.SetReference(def.get());
  second.SetReference(def.get());
  TMaterialSource* source = TKarvonaMaterial::CreateMaterial(FOwner.get(), &FModel, &first);
  ExpectPlaced(source, def.get());
  const int made = FOwner->ComponentCount();
  EXPECT_EQ(TKarvonaMaterial::CreateMaterial(FOwner.get(), &FModel, &second), source);
  EXPECT_EQ(FOwner->ComponentCount(), made);
}

TEST_F(MaterialFactory, TheSearchStartsAtTheRootTheSceneAnswers)
{
  static TFmxObject* root = nullptr;
  TObjectPtr<TFmxObject> model(new TFmxObject(nullptr));
  auto* mesh = new TFmxObject(model.get());
  root = model.get();
  auto def = Def("wood", TMaterialDefKind::mkLambert);
  TMaterialRefDef ref;
  ref.SetReference(def.get());
  TMaterialSource* shared = TKarvonaMaterial::CreateMaterial(FOwner.get(), &FModel, &ref);
  // Made under another owner: a search from the mesh alone misses it.
  shared->SetParent(nullptr);
  model->InsertComponent(shared);
  SetMaterialSearchRootQuery([](TFmxObject*) { return root; });
  EXPECT_EQ(TKarvonaMaterial::CreateMaterial(mesh, &FModel, &ref), shared);
  SetMaterialSearchRootQuery(nullptr);
  TMaterialSource* own = TKarvonaMaterial::CreateMaterial(mesh, &FModel, &ref);
  EXPECT_NE(own, shared);
  EXPECT_EQ(own->Owner(), mesh);
}

TEST_F(MaterialFactory, AnUnboundReferenceResolvesByIdOrGivesNil)
{
  auto def = Def("stone", TMaterialDefKind::mkPhong);
  TMaterialRefDef known, unknown;
  known.SetId("stone");
  unknown.SetId("missing");
  EXPECT_EQ(TKarvonaMaterial::CreateMaterial(FOwner.get(), &FModel, &unknown), nullptr);
  EXPECT_EQ(TKarvonaMaterial::CreateMaterial(FOwner.get(), nullptr, &known), nullptr);
  EXPECT_EQ(TKarvonaMaterial::CreateMaterial(FOwner.get(), &FModel, nullptr), nullptr);
  EXPECT_EQ(FOwner->ComponentCount(), 0);
  TMaterialSource* source = TKarvonaMaterial::CreateMaterial(FOwner.get(), &FModel, &known);
  EXPECT_NE(dynamic_cast<TKarvonaPhongMaterialSource*>(source), nullptr);
  ExpectPlaced(source, def.get());
  EXPECT_EQ(TKarvonaMaterial::CreateMaterial(FOwner.get(), static_cast<TMaterialDef*>(nullptr)), nullptr);
}

TEST_F(MaterialFactory, EachKindBuildsItsVariantOwnedByTheOwner)
{
  struct KindCase
  {
    int Kind;
    const TClassInfo& Source;
  };
  const KindCase cases[] = {
    {static_cast<int>(TMaterialDefKind::mkDefault), TKarvonaLambertMaterialSource::StaticClassInfo()},
    {static_cast<int>(TMaterialDefKind::mkColor), TKarvonaLambertMaterialSource::StaticClassInfo()},
    {static_cast<int>(TMaterialDefKind::mkLambert), TKarvonaLambertMaterialSource::StaticClassInfo()},
    {static_cast<int>(TMaterialDefKind::mkPhong), TKarvonaPhongMaterialSource::StaticClassInfo()},
    {static_cast<int>(TMaterialDefKind::mkBlinnPhong), TKarvonaBlinnMaterialSource::StaticClassInfo()},
    {static_cast<int>(TMaterialDefKind::mkNormalMap), TKarvonaNormalMapMaterialSource::StaticClassInfo()},
    {static_cast<int>(TMaterialDefKind::mkBumpMap), TKarvonaBumpMapMaterialSource::StaticClassInfo()},
    {static_cast<int>(TMaterialDefKind::mkLayered), TKarvonaLayeredMaterialSource::StaticClassInfo()},
    {static_cast<int>(TMaterialDefKind::mkVertexColor), TKarvonaVertexColorMaterialSource::StaticClassInfo()},
    {static_cast<int>(TMaterialDefKind::mkCustom), TKarvonaDefaultMaterialSource::StaticClassInfo()},
    {static_cast<int>(TMaterialDefKind::mkPBR), TKarvonaPBRMaterialSource::StaticClassInfo()},
    {99, TKarvonaLambertMaterialSource::StaticClassInfo()},
  };
  for (const KindCase& c : cases)
  {
    SCOPED_TRACE(c.Kind);
    auto def = Def("k" + std::to_string(c.Kind), static_cast<TMaterialDefKind>(c.Kind));
    TMaterialSource* source = Make(*def);
    ExpectPlaced(source, def.get());
    EXPECT_EQ(source->ClassInfo().ClassName(), c.Source.ClassName());
  }
}

TEST_F(MaterialFactory, SpecPowerBecomesShininess)
{
  const std::pair<float, float> cases[] = {{0.25f, 25}, {12.2f, 13}, {500, 100}, {0.5f, 50}};
  for (const auto& [specPow, shininess] : cases)
  {
    SCOPED_TRACE(specPow);
    auto def = Def("", TMaterialDefKind::mkLambert);
    def->SpecPow = specPow;
    auto* source = dynamic_cast<TKarvonaDefaultMaterialSource*>(Make(*def));
    EXPECT_FLOAT_EQ(source->DefaultMaterial()->GetShininess(), shininess);
  }
}

TEST_F(MaterialFactory, ColoursAndSettingsComeFromTheDefinition)
{
  auto def = Def("c", TMaterialDefKind::mkPhong);
  def->Diffuse = {0.1f, 0.2f, 0.3f, 1};
  def->Emissive = {0.4f, 0, 0, 1};
  def->Ambient = {0.05f, 0.15f, 0.25f, 0.5f};
  def->Specular = {0.6f, 0.5f, 0.4f, 0.75f};
  def->Clipping = {0.3f, 0.9f, 0.1f, 0.25f};
  def->UseClipping = true;
  def->Brightness = 2;
  def->UseReflection = true;
  def->Tonemapping = TKarvonaTonemapping::tmFilmic;
  auto& m = *dynamic_cast<TKarvonaDefaultMaterialSource*>(Make(*def))->DefaultMaterial();
  EXPECT_FLOAT_EQ(m.GetDiffuse().G, 0.2f);
  EXPECT_FLOAT_EQ(m.GetEmissive().R, 0.4f);
  EXPECT_EQ(m.GetAmbient(), def->Ambient);
  EXPECT_EQ(m.GetSpecular(), def->Specular);
  EXPECT_EQ(m.GetClippingColor(), def->Clipping);
  EXPECT_TRUE(m.GetUseColorClipping());
  EXPECT_FLOAT_EQ(m.GetBrightness(), 2);
  EXPECT_TRUE(m.Reflections());
  EXPECT_EQ(m.GetTonemapping(), TKarvonaTonemapping::tmFilmic);
  EXPECT_FALSE(m.GetUseTexturing()); // no diffuse texture
}

TEST_F(MaterialFactory, ColourKindNeverTextures)
{
  auto def = Def("c", TMaterialDefKind::mkColor);
  AddTexture(*def, TColorChannelDef::Diffuse, 0xFFFF0000);
  auto* source = dynamic_cast<TKarvonaLambertMaterialSource*>(Make(*def));
  ASSERT_NE(source, nullptr);
  EXPECT_FALSE(source->DefaultMaterial()->GetUseTexturing());
  EXPECT_FALSE(source->DefaultMaterial()->GetUseTexture0());
}

TEST_F(MaterialFactory, DiffuseTextureFillsTexture0)
{
  for (TMaterialDefKind kind : {TMaterialDefKind::mkLambert, TMaterialDefKind::mkDefault, TMaterialDefKind::mkCustom})
  {
    SCOPED_TRACE(static_cast<int>(kind));
    auto def = Def("", kind);
    AddTexture(*def, TColorChannelDef::Diffuse, 0xFF00FF00);
    auto* source = dynamic_cast<TKarvonaDefaultMaterialSource*>(Make(*def));
    EXPECT_TRUE(source->DefaultMaterial()->GetUseTexture0());
    EXPECT_EQ(PixelOf(source->GetTexture()), 0xFF00FF00u);
  }
}

TEST_F(MaterialFactory, NormalMapKindTakesDiffuseAndNormalTextures)
{
  auto def = Def("n", TMaterialDefKind::mkNormalMap);
  AddTexture(*def, TColorChannelDef::Diffuse, 0xFF0000FF);
  AddTexture(*def, TColorChannelDef::Normal, 0xFF8080FF);
  auto* source = dynamic_cast<TKarvonaNormalMapMaterialSource*>(Make(*def));
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(source->DefaultMaterial()->GetUseTexture0());
  EXPECT_EQ(PixelOf(source->GetTexture()), 0xFF0000FFu);
  EXPECT_EQ(PixelOf(source->GetNormalMap()), 0xFF8080FFu);

  auto bare = Def("b", TMaterialDefKind::mkNormalMap);
  auto* plain = dynamic_cast<TKarvonaNormalMapMaterialSource*>(Make(*bare));
  EXPECT_FALSE(plain->DefaultMaterial()->GetUseTexture0());
}

TEST_F(MaterialFactory, BumpMapKindTakesTheSpecularMap)
{
  auto def = Def("b", TMaterialDefKind::mkBumpMap);
  AddTexture(*def, TColorChannelDef::Specular, 0xFF404040);
  auto* source = dynamic_cast<TKarvonaBumpMapMaterialSource*>(Make(*def));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(PixelOf(source->GetSpecularMap()), 0xFF404040u);
  EXPECT_FALSE(source->DefaultMaterial()->GetUseTexturing()); // no diffuse texture
}

TEST_F(MaterialFactory, PBRKindSwitchesItsTexturesByChannel)
{
  auto def = Def("p", TMaterialDefKind::mkPBR);
  def->Emissive = {1, 0, 0, 1};
  def->Metallic = 0.5f;
  AddTexture(*def, TColorChannelDef::Emissive, 0xFF202020);
  AddTexture(*def, TColorChannelDef::Roughness, 0xFF303030);
  auto* source = dynamic_cast<TKarvonaPBRMaterialSource*>(Make(*def));
  ASSERT_NE(source, nullptr);
  const TKarvonaDefaultMaterial& m = *source->DefaultMaterial();
  const TAlphaColorF emissive = m.GetEmissive();
  EXPECT_FLOAT_EQ(emissive.R, 1);
  EXPECT_FLOAT_EQ(emissive.G, 1);
  EXPECT_FLOAT_EQ(emissive.B, 1);
  EXPECT_TRUE(m.GetUsePBREmissiveTexture());
  EXPECT_TRUE(m.GetUsePBRRoughnessTexture());
  EXPECT_FALSE(m.GetUsePBRAlbedoTexture());
  EXPECT_FALSE(m.GetUsePBRMetallicTexture());
  EXPECT_FALSE(m.GetUseParallaxOcclusion());
  EXPECT_FLOAT_EQ(m.GetNormalIntensity(), 1);
  EXPECT_FLOAT_EQ(m.GetMetallicBias(), 0.5f);
  EXPECT_EQ(PixelOf(source->GetEmissiveTexture()), 0xFF202020u);
  EXPECT_EQ(PixelOf(source->GetRoughnessTexture()), 0xFF303030u);
}

TEST_F(MaterialFactory, LayeredKindMakesOneSourcePerLayerInOrder)
{
  auto def = Def("layered", TMaterialDefKind::mkLayered);
  const TMaterialDefKind kinds[] = {TMaterialDefKind::mkLambert, TMaterialDefKind::mkPhong,
                                    TMaterialDefKind::mkVertexColor};
  for (TMaterialDefKind kind : kinds)
  {
    std::shared_ptr<TMaterialDef> layer = TMaterialDef::Create(nullptr, "");
    layer->Kind = kind;
    def->AddLayeredMaterial(layer);
  }
  auto* layered = dynamic_cast<TKarvonaLayeredMaterialSource*>(Make(*def));
  ASSERT_NE(layered, nullptr);
  ExpectPlaced(layered, def.get());
  EXPECT_EQ(FOwner->ComponentCount(), 4);
  ASSERT_EQ(layered->Materials()->Count(), 3);
  for (int i = 0; i < 3; ++i)
  {
    TMaterialSource* layer = layered->Materials()->Items(i)->Material();
    ExpectPlaced(layer, (*def->Materials())[static_cast<size_t>(i)].get());
  }
  EXPECT_NE(dynamic_cast<TKarvonaPhongMaterialSource*>(layered->Materials()->Items(1)->Material()), nullptr);
}

TEST_F(MaterialFactory, ALayeredDefinitionInsideItselfFailsAndLeavesNothing)
{
  auto def = Def("loop", TMaterialDefKind::mkLayered);
  def->AddLayeredMaterial(TMaterialDef::Create(nullptr, "a"));
  def->AddLayeredMaterial(def);
  EXPECT_THROW(Make(*def), Exception);
  EXPECT_EQ(FOwner->ComponentCount(), 0);
  EXPECT_EQ(FOwner->ChildrenCount(), 0);
  def->ClearLayeredMaterials(); // breaks the ownership cycle
}

TEST_F(MaterialFactory, ATextureWithoutPixelsFailsAndFreesTheSource)
{
  auto def = Def("empty", TMaterialDefKind::mkLambert);
  auto* asset = new TKarvonaTextureAsset(nullptr);
  asset->ImportFromCachedBitmap("e.png", std::make_shared<TKarvonaTextureBitmap>());
  def->AddTexture(TColorChannelDef::Diffuse, asset, true);
  EXPECT_THROW(Make(*def), Exception);
  EXPECT_EQ(FOwner->ComponentCount(), 0);
}

// A step of a new source's set-up calls out (here its pool's update), and a
// game's code there may free the source: the making then fails, touching
// nothing freed, and leaves nothing behind. No handler of a game's can be
// set there yet, so the call-out switch stands in.
TEST_F(MaterialFactory, ASetUpStepThatFreesTheNewSourceFailsTheMaking)
{
  auto def = Def("n", TMaterialDefKind::mkNormalMap);
  AddTexture(*def, TColorChannelDef::Diffuse, 0xFF0000FF);
  AddTexture(*def, TColorChannelDef::Normal, 0xFF8080FF);
  callout::SetMove(CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/materials/Karvona.Material.Types.Pools.cpp",
                                 "FireEvent({pool}, pool->OnUpdate, this)"),
                   1, "a");
  try
  {
    Make(*def);
    ADD_FAILURE() << "made";
  }
  catch (const EComponentError& e)
  {
    EXPECT_EQ(e.Message(), "The material source was freed while it was being set up");
  }
  callout::Off();
  EXPECT_EQ(FOwner->ComponentCount(), 0);
  // The factory still makes the source once nothing frees it.
  EXPECT_NE(dynamic_cast<TKarvonaNormalMapMaterialSource*>(Make(*def)), nullptr);
}

// Each kind's constructor builds its material, whose change (the source's
// own handler, with no user yet) is a call out: the switch stands in for a
// game's code there, freeing the owner it was shown and the source being
// made with it. At each such change, the base's and a kind's own, the
// making fails with the component's error and leaves nothing.
TEST_F(MaterialFactory, AnOwnerFreedWhileItsSourceIsMadeFailsTheMaking)
{
  const std::string change = CallOutSiteOf(KARVONA_SOURCE_DIR, "platform/fmx/Material.cpp", "OnChange, *this);");
  const struct
  {
    const char* Name;
    std::function<void(TComponent*)> Make;
  } kinds[] = {
    {"default", [](TComponent* owner) { (void)new TKarvonaDefaultMaterialSource(owner); }},
    {"POM", [](TComponent* owner) { (void)new TKarvonaPOMMaterialSource(owner); }},
    {"PBR", [](TComponent* owner) { (void)new TKarvonaPBRMaterialSource(owner); }},
    {"bump map", [](TComponent* owner) { (void)new TKarvonaBumpMapMaterialSource(owner); }},
  };
  const TEvent<void()> none;
  for (const auto& kind : kinds)
  {
    unsigned freed = 0;
    for (unsigned at = 1;; ++at)
    {
      SCOPED_TRACE(std::string(kind.Name) + ", change " + std::to_string(at));
      const TGuarded<TFmxObject> owner(new TFmxObject(nullptr));
      callout::SetMove(change, at, "o1");
      // Shown as an engine call out shows it, the latest object shown.
      (void)FireEvent(TCallOutSite({owner.Get()}, "lib/materials/Shown.cpp", 1), none);
      std::string error;
      try
      {
        kind.Make(owner.Get());
      }
      catch (const EComponentError& e)
      {
        error = e.Message();
      }
      callout::Off();
      if (owner)
      {
        EXPECT_EQ(error, "");
        EXPECT_EQ(owner->ComponentCount(), 1);
        owner->Free();
        break;
      }
      EXPECT_EQ(error, "The component was freed while it was being created");
      freed = at;
    }
    EXPECT_GT(freed, 0u) << kind.Name;
  }
}

// A source is set up from a definition its model holds, and each change of
// the new source's material is a call out: a game's code there may free the
// model. Its definition then stays whole until the safe point, so at each
// change in turn the making completes from it; a layered definition's walk
// stops after the layer under way where its owner went.
TEST_F(MaterialFactory, ADefinitionFreedWhileASourceIsSetUpFromItFailsTheMaking)
{
  // Stands in for the model component: it holds the model definition that
  // holds the material definition, and goes by Free.
  struct THolder : TComponent
  {
    using TComponent::TComponent;
    TModelDef Model;
  };
  const std::string change = CallOutSiteOf(KARVONA_SOURCE_DIR, "platform/fmx/Material.cpp", "OnChange, *this);");
  const TMaterialDefKind kinds[] = {TMaterialDefKind::mkDefault, TMaterialDefKind::mkLambert,
                                    TMaterialDefKind::mkNormalMap, TMaterialDefKind::mkBumpMap,
                                    TMaterialDefKind::mkCustom,   TMaterialDefKind::mkPBR,
                                    TMaterialDefKind::mkLayered};
  const TEvent<void()> none;
  for (const TMaterialDefKind kind : kinds)
  {
    unsigned freed = 0;
    for (unsigned at = 1;; ++at)
    {
      SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)) + ", change " + std::to_string(at));
      auto* holder = new THolder(nullptr);
      const TGuarded<TComponent> live(holder);
      TMaterialDef& def = *TMaterialDef::Create(&holder->Model, "held");
      def.Kind = kind;
      def.UseReflection = true;
      def.UseRefraction = true;
      if (kind == TMaterialDefKind::mkLayered)
      {
        for (const TMaterialDefKind layerKind : {TMaterialDefKind::mkLambert, TMaterialDefKind::mkPhong})
        {
          std::shared_ptr<TMaterialDef> layer = TMaterialDef::Create(nullptr, "");
          layer->Kind = layerKind;
          AddTexture(*layer, TColorChannelDef::Diffuse, 0xFF0000FF);
          def.AddLayeredMaterial(layer);
        }
      }
      else
      {
        AddTexture(def, TColorChannelDef::Diffuse, 0xFF0000FF);
        AddTexture(def, TColorChannelDef::Normal, 0xFF8080FF);
      }
      callout::SetMove(change, at, "o1");
      // Shown as an engine call out shows it, the latest object shown.
      (void)FireEvent(TCallOutSite({holder}, "lib/materials/Shown.cpp", 1), none);
      std::string error;
      TMaterialSource* made = nullptr;
      try
      {
        made = Make(def);
      }
      catch (const EComponentError& e)
      {
        error = e.Message();
      }
      callout::Off();
      const bool moved = !live;
      if (live)
        holder->Free(); // the changes are past, or a later object shown took the move
      if (moved && made == nullptr)
      {
        EXPECT_EQ(error, "The material definition was freed while a source was being set up from it");
        EXPECT_EQ(FOwner->ComponentCount(), 0);
        freed = at;
        continue;
      }
      // Gone after the set-up's last read, the definition leaves a whole source.
      while (FOwner->ComponentCount() > 0)
        FOwner->Components(0)->Free();
      if (!moved)
        break;
    }
    // A holder freed by a game's code keeps its memory, and the definition
    // it holds by value, whole until the safe point: every making reads a
    // whole definition and completes.
    EXPECT_EQ(freed, 0u) << static_cast<int>(kind);
  }

  // The layered walk's owner goes at a change of a layer's making, with the
  // layered source and the layers made so far: the making fails and frees
  // nothing twice. Objects shown later than the owner (the sources made so
  // far) come first among the other objects, so each of the first few is
  // tried.
  unsigned ownerFreed = 0;
  for (const char* move : {"o1", "o2", "o3", "o4"})
    for (unsigned at = 1; at <= 40; ++at)
    {
      SCOPED_TRACE(std::string("owner, ") + move + ", change " + std::to_string(at));
      auto def = Def("layers" + std::string(move) + std::to_string(at), TMaterialDefKind::mkLayered);
      for (int i = 0; i < 2; ++i)
      {
        std::shared_ptr<TMaterialDef> layer = TMaterialDef::Create(nullptr, "");
        layer->Kind = TMaterialDefKind::mkLambert;
        AddTexture(*layer, TColorChannelDef::Diffuse, 0xFF0000FF);
        def->AddLayeredMaterial(layer);
      }
      const TGuarded<TFmxObject> owner(new TFmxObject(nullptr));
      callout::SetMove(change, at, move);
      (void)FireEvent(TCallOutSite({owner.Get()}, "lib/materials/Shown.cpp", 1), none);
      std::string error;
      try
      {
        (void)TKarvonaMaterial::CreateMaterial(owner.Get(), def.get());
      }
      catch (const EComponentError& e)
      {
        error = e.Message();
      }
      callout::Off();
      if (owner)
      {
        owner->Free(); // no such change or object, or a source made so far took the move
        continue;
      }
      EXPECT_TRUE(error == "The material source was freed while it was being set up" ||
                  error == "The component was freed while it was being created")
          << error;
      ++ownerFreed;
    }
  EXPECT_GT(ownerFreed, 4u);
}

// Setting a texture assigns it to the pool entry's bitmap, whose own change
// handler may free the source (its pool and the entry with it): the setter
// ends there.
TEST_F(MaterialFactory, ATextureBitmapsHandlerThatFreesItsSourceEndsTheSetter)
{
  auto def = Def("n", TMaterialDefKind::mkNormalMap);
  AddTexture(*def, TColorChannelDef::Diffuse, 0xFF0000FF);
  auto* source = dynamic_cast<TKarvonaNormalMapMaterialSource*>(Make(*def));
  ASSERT_NE(source, nullptr);
  const TGuarded<TKarvonaNormalMapMaterialSource> live(source);
  source->FindBitmapByName("Texture0")->OnChange = [source](TBitmap&) { source->Free(); };
  TKarvonaTextureBitmap other(2, 2);
  source->SetTexture(&other);
  EXPECT_FALSE(live);
  EXPECT_EQ(FOwner->ComponentCount(), 0);
}

// The factory hands out the source already made for a definition, found by
// the definition the source was tagged with. Once that definition is freed,
// its source names no definition, and a later definition made in the same
// memory is a stranger to it: it gets a source of its own kind.
TEST_F(MaterialFactory, ASourceOfAFreedDefinitionIsNoSourceOfALaterOneAtItsAddress)
{
  const struct
  {
    const char* name;
    TMaterialDefKind kind;
  } rows[] = {{"a default source", TMaterialDefKind::mkLambert}, {"a layered source", TMaterialDefKind::mkLayered}};
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    std::shared_ptr<TMaterialDef> first = TMaterialDef::Create(nullptr, "");
    first->Kind = row.kind;
    TMaterialRefDef ref;
    ref.SetReference(first.get());
    TMaterialSource* old = TKarvonaMaterial::CreateMaterial(FOwner.get(), &FModel, &ref);
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(MaterialSourceDefinition(old), first.get());
    const void* address = first.get();
    first.reset();
    EXPECT_EQ(MaterialSourceDefinition(old), nullptr);
    EXPECT_EQ(old->TagObject(), address) << "the platform tag itself is left as it was";
    // The plain build's allocator hands the freed memory back at once; the
    // sanitizer's keeps it aside, and there the nil read above is the row.
    std::vector<std::shared_ptr<TMaterialDef>> others;
    std::shared_ptr<TMaterialDef> second;
    for (int i = 0; i < 64 && !second; ++i)
    {
      std::shared_ptr<TMaterialDef> def = TMaterialDef::Create(nullptr, "");
      (def.get() == address ? second : others.emplace_back()) = def;
    }
    if (second)
    {
      second->Kind = TMaterialDefKind::mkPhong;
      TMaterialRefDef again;
      again.SetReference(second.get());
      TMaterialSource* made = TKarvonaMaterial::CreateMaterial(FOwner.get(), &FModel, &again);
      EXPECT_NE(made, old);
      EXPECT_NE(dynamic_cast<TKarvonaPhongMaterialSource*>(made), nullptr);
      EXPECT_EQ(MaterialSourceDefinition(made), second.get());
    }
  }
}

// A source's tag names its definition only while the tag is the one the
// source was made with: a game that sets the tag to anything else takes the
// source out of the factory's hands, and the definition gets a new source.
TEST_F(MaterialFactory, ASourceWhoseTagWasSetElsewhereNamesNoDefinition)
{
  const struct
  {
    const char* name;
    TMaterialDefKind kind;
    bool toAnother; // else cleared
  } rows[] = {
    {"a default source, its tag cleared", TMaterialDefKind::mkLambert, false},
    {"a layered source, its tag set to another definition", TMaterialDefKind::mkLayered, true},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    std::shared_ptr<TMaterialDef> def = TMaterialDef::Create(nullptr, "");
    def->Kind = row.kind;
    const std::shared_ptr<TMaterialDef> another = TMaterialDef::Create(nullptr, "");
    TMaterialRefDef ref;
    ref.SetReference(def.get());
    TMaterialSource* old = TKarvonaMaterial::CreateMaterial(FOwner.get(), &FModel, &ref);
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(MaterialSourceDefinition(old), def.get());
    old->SetTagObject(row.toAnother ? another.get() : nullptr);
    EXPECT_EQ(MaterialSourceDefinition(old), nullptr);
    TMaterialSource* made = TKarvonaMaterial::CreateMaterial(FOwner.get(), &FModel, &ref);
    EXPECT_NE(made, old);
    EXPECT_EQ(MaterialSourceDefinition(made), def.get());
  }
}
} // namespace
