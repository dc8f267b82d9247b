// The materials room under the lifetime rule. Its events - a behaviour's
// OnAttached and OnDetached, a bitmap pool's OnUpdate - times what a game
// does from a handler; and every reference it holds to what it does not own
// (an item's behaviour, a layer's source, an input's pass), freed by each
// path and then used the ordinary way.
#include "MaterialTestSupport.h"

#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/definitions/Karvona.DefTypes.Behaviours.h"
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Texture.h"
#include "lib/materials/Karvona.Material.BumpMap.h"
#include "lib/materials/Karvona.Material.Layered.h"
#include "lib/materials/Karvona.Material.PBR.h"
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/CallOut.h"
#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/Exceptions.h"
#include "tests/support/CallOutSite.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
class TNullBehaviour : public TKarvonaMaterialBehaviour
{
public:
  using TKarvonaMaterialBehaviour::TKarvonaMaterialBehaviour;
  bool DoOnRegisterUniformBuffer(std::string& name, void*& ubo, int32_t& size) override
  {
    name = "Extra";
    size = 16;
    ubo = AllocateBehaviourBlock(size);
    return true;
  }
  void DoOnCreateShader(TKarvonaNodeBuilder&, TContextShaderKind) override {}
  void DoOnUpdateShader(TKarvonaNodeBuilder&, TContextShaderKind) override {}
  void DoOnRemoveShader(TKarvonaNodeBuilder&, TContextShaderKind) override {}
  void Apply(TMaterial&, TContext3D&, TKarvonaMaterialBehaviourItem&) override { ++Applied; }
  int Applied = 0;
};

using MaterialHandlerMoves = MaterialOnContext;

// Stands in for the scene's model class, found by its registered name.
class TKarvonaModel : public TFmxObject
{
  KARVONA_CLASS(TKarvonaModel, TFmxObject, "Karvona.Model")

public:
  using TFmxObject::TFmxObject;
};

// A source with two behaviours, B1 (whose handlers act) and B2; the
// handler's closure is read after the move, which may free its holder.
struct TBehaviourWorld
{
  TBehaviourWorld()
  {
    for (TKarvonaMaterialBehaviour* b : {B1.get(), B2.get()})
      Behaviours.push_back(b);
  }
  TKarvonaMaterialBehaviourCollection& Items() { return *Source->DefaultMaterial()->Behaviours(); }
  // What lives is whole: each item holds a live behaviour or none, and the
  // material applies and registers its blocks.
  void Use(TContext3D& context)
  {
    if (!Source)
      return;
    for (int i = 0; i < Items().Count(); ++i)
    {
      TKarvonaMaterialBehaviour* b = Items().Items(i)->Behaviour();
      EXPECT_TRUE(b == nullptr || b == B1.get() || b == B2.get());
      Items().Items(i)->OnRegisterUniformBuffer(*Source->Material(), context, nullptr);
    }
    Source->DefaultMaterial()->DoApplyBehaviours(context);
  }

  TObjectPtr<TKarvonaDefaultMaterialSource> Source{new TKarvonaDefaultMaterialSource(nullptr)};
  TObjectPtr<TNullBehaviour> B1{new TNullBehaviour(nullptr)};
  TObjectPtr<TNullBehaviour> B2{new TNullBehaviour(nullptr)};
  std::vector<TKarvonaMaterialBehaviour*> Behaviours;
};

// OnAttached and OnDetached, reached by each way of setting a behaviour,
// times every move; "OnAttached: free the behaviour" used to read the freed
// behaviour's handler.
TEST_F(MaterialHandlerMoves, BehaviourEventsTimesEveryMove)
{
  struct TOperation
  {
    const char* Name;
    bool Detached; // the row acts in B1's OnDetached, else in its OnAttached
    std::function<void(TBehaviourWorld&)> Prepare, Run;
  };
  const auto nothing = [](TBehaviourWorld&) {};
  const auto attachB1 = [](TBehaviourWorld& w) { w.Source->AttachMaterialBehaviour(w.B1.get()); };
  const std::vector<TOperation> operations = {
    {"AttachMaterialBehaviour", false, nothing, attachB1},
    {"an item's SetBehaviour", false, nothing, [](TBehaviourWorld& w) { w.Items().Add()->SetBehaviour(w.B1.get()); }},
    {"SetBehaviour replacing it", true, attachB1,
     [](TBehaviourWorld& w) { w.Items().Items(0)->SetBehaviour(w.B2.get()); }},
    {"SetBehaviour(nullptr)", true, attachB1, [](TBehaviourWorld& w) { w.Items().Items(0)->SetBehaviour(nullptr); }},
  };
  const std::vector<std::pair<const char*, std::function<void(TBehaviourWorld&)>>> moves = {
    {"free the behaviour", [](TBehaviourWorld& w) { w.B1.reset(); }},
    {"free the material source", [](TBehaviourWorld& w) { w.Source.reset(); }},
    {"free the other behaviour", [](TBehaviourWorld& w) { w.B2.reset(); }},
    {"detach it", [](TBehaviourWorld& w) { w.Source->DetachMaterialBehaviour(w.B1.get()); }},
    {"set another on the item", [](TBehaviourWorld& w) { w.Items().Items(0)->SetBehaviour(w.B2.get()); }},
    {"clear the behaviours", [](TBehaviourWorld& w) { w.Source->ClearMaterialsBehaviours(); }},
  };
  for (const TOperation& op : operations)
    for (const auto& [name, move] : moves)
    {
      SCOPED_TRACE(std::string(op.Name) + ": " + name);
      TBehaviourWorld world;
      op.Prepare(world);
      bool done = false;
      TNotifyEvent handler = [&, &move = move, heard = std::string("x")](TObject*) {
        if (std::exchange(done, true))
          return;
        move(world);
        EXPECT_EQ(heard, "x");
      };
      (op.Detached ? world.B1->OnDetached : world.B1->OnAttached) = handler;

      op.Run(world);

      EXPECT_TRUE(done);
      world.Use(*FContext);
    }
}

// A pool entry and the pool's other entries across OnUpdate: every change
// that tells the pool, times freeing the entry, the source owning the pool,
// another entry, or clearing the pool.
TEST_F(MaterialHandlerMoves, BitmapPoolUpdateTimesEveryMove)
{
  using TSource = TObjectPtr<TKarvonaDefaultMaterialSource>;
  TBitmap pixels(2, 2);
  auto asset = std::make_unique<TKarvonaTextureAsset>();
  asset->ImportFromCachedBitmap("p.png", std::make_shared<TKarvonaTextureBitmap>(2, 2));
  TTextureDef texture(nullptr, TColorChannelDef::Diffuse, asset.get(), false);
  const auto add = [](TSource& s, const char* name) -> TKarvonaBitmapPoolEntry* {
    return s->AddBitmap(name, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA, TKarvonaTextureDataType::dtUnsignedByte,
                        false, true, false, TContextShaderKind::PixelShader, TKarvonaTextureKind::Texture2D);
  };
  const std::vector<std::pair<const char*, std::function<void(TSource&, TKarvonaBitmapPoolEntry&)>>> changes = {
    {"the pool's Add", [](TSource& s, TKarvonaBitmapPoolEntry&) { s->Bitmaps()->Add(); }},
    {"SetDisplayName", [](TSource&, TKarvonaBitmapPoolEntry& e) { e.SetDisplayName("renamed"); }},
    {"SetTiling", [](TSource&, TKarvonaBitmapPoolEntry& e) { e.SetTiling({2, 2}); }},
    {"SetWrapS", [](TSource&, TKarvonaBitmapPoolEntry& e) { e.SetWrapS(TKarvonaTextureWrap::Repeated); }},
    {"SetFormat", [](TSource&, TKarvonaBitmapPoolEntry& e) { e.SetFormat(TPixelFormatEx::RGBA); }},
    {"SetPixelFormat",
     [](TSource&, TKarvonaBitmapPoolEntry& e) {
       e.SetPixelFormat(TKarvonaTextureKind::Texture2D, TPixelFormatEx::RGBA16F, TPixelFormatEx::RGBA,
                        TKarvonaTextureDataType::dtFloat, false);
     }},
    {"SetBitmap", [&pixels](TSource&, TKarvonaBitmapPoolEntry& e) { e.SetBitmap(&pixels); }},
    {"LoadFromDefinition", [&texture](TSource&, TKarvonaBitmapPoolEntry& e) { e.LoadFromDefinition(&texture); }},
  };
  const std::vector<std::pair<const char*, std::function<void(TSource&, TKarvonaBitmapPoolEntry*)>>> moves = {
    {"delete the entry",
     [](TSource& s, TKarvonaBitmapPoolEntry* e) {
       if (e != nullptr)
         s->Bitmaps()->Delete(e->Index());
     }},
    {"free the source", [](TSource& s, TKarvonaBitmapPoolEntry*) { s.reset(); }},
    {"delete another entry", [](TSource& s, TKarvonaBitmapPoolEntry*) { s->RemoveBitmap("Texture0"); }},
    {"clear the pool", [](TSource& s, TKarvonaBitmapPoolEntry*) { s->Bitmaps()->Clear(); }},
  };
  for (const auto& [changeName, change] : changes)
    for (const auto& [moveName, move] : moves)
    {
      SCOPED_TRACE(std::string(changeName) + ": " + moveName);
      TSource source(new TKarvonaDefaultMaterialSource(nullptr));
      TKarvonaBitmapPoolEntry* entry = add(source, "Extra");
      ASSERT_NE(entry, nullptr);
      bool done = false;
      source->Bitmaps()->OnUpdate = [&, &move = move, heard = std::string("x")](TObject* sender) {
        if (std::exchange(done, true))
          return;
        move(source, dynamic_cast<TKarvonaBitmapPoolEntry*>(sender));
        EXPECT_EQ(heard, "x");
      };
      change(source, *entry);
      EXPECT_TRUE(done);
      if (!source)
        continue;
      // What lives is whole.
      source->SyncTexturePool();
      for (int i = 0; i < source->Bitmaps()->Count(); ++i)
        EXPECT_NE(source->Bitmaps()->Items(i)->Bitmap(), nullptr);
    }
}

// A texture-pool entry holds the texture of a bitmap entry it does not own:
// the bitmap entry deleted or the pool cleared, with no OnUpdate to sync the
// material, or removed by the source, the entry reads nil and the next apply
// binds nothing freed; the source syncs anew whole.
TEST_F(MaterialHandlerMoves, ATexturePoolEntryReadsNilOnceItsBitmapGoes)
{
  const std::pair<const char*, std::function<void(TKarvonaDefaultMaterialSource&)>> paths[] = {
    {"Bitmaps()->Delete", [](TKarvonaDefaultMaterialSource& s) {
       s.Bitmaps()->Delete(s.FindBitmapEntryByName("Texture0")->Index());
     }},
    {"Bitmaps()->Clear", [](TKarvonaDefaultMaterialSource& s) { s.Bitmaps()->Clear(); }},
    {"RemoveBitmap", [](TKarvonaDefaultMaterialSource& s) { s.RemoveBitmap("Texture0"); }},
  };
  const TBitmap pixels(2, 2);
  for (const auto& [name, free] : paths)
  {
    SCOPED_TRACE(name);
    TObjectPtr<TKarvonaDefaultMaterialSource> source(new TKarvonaDefaultMaterialSource(nullptr));
    source->SetUseTexture0(true);
    source->SetTexture(&pixels);
    TKarvonaTexturePool& pool = *source->DefaultMaterial()->Textures();
    const TKarvonaTexturePoolEntry* held = source->DefaultMaterial()->FindTexturePoolEntryByName("Texture0");
    ASSERT_NE(held, nullptr);
    ASSERT_NE(held->Texture(), nullptr);
    const int entries = pool.Count();
    free(*source);
    // Unsynced, the material's entry stays and reads nil.
    if (pool.Count() == entries)
    {
      EXPECT_EQ(held->Texture(), nullptr);
    }
    TRecordingContext::Events.clear();
    source->DefaultMaterial()->DoApplyTexturePool(*FContext);
    source->SyncTexturePool();
    for (int i = 0; i < pool.Count(); ++i)
      EXPECT_NE(pool.Items(i)->Texture(), nullptr);
    source->DefaultMaterial()->DoApplyTexturePool(*FContext);
  }
}

// Each reference of the room, freed by each path, then used the ordinary
// way: the reference reads nil. A holder set by copying (Assign) is checked
// beside the original.
TEST_F(MaterialHandlerMoves, GuardedReferencesTimesEveryWayToFreeTheTarget)
{
  enum class TPath
  {
    Free,
    OwnerFreed,
    MovedThenFreed,
    OtherHolderDroppedFirst,
  };
  const std::vector<std::pair<TPath, const char*>> paths = {
    {TPath::Free, "Free"},
    {TPath::OwnerFreed, "its owner freed"},
    {TPath::MovedThenFreed, "moved to another owner, then that owner freed"},
    {TPath::OtherHolderDroppedFirst, "another holder dropped it first, then Free"},
  };
  // Frees target (owned by first) along path; other drops its reference first
  // for that path; the holder is told nothing but reads the target again.
  struct TTargets
  {
    TObjectPtr<TComponent> First{new TComponent(nullptr)};
    TObjectPtr<TComponent> Second{new TComponent(nullptr)};
  };
  const auto freeAlong = [](TPath path, TTargets& owners, TComponent* target, const std::function<void()>& drop,
                            const std::function<bool()>& stillHeld) {
    switch (path)
    {
    case TPath::Free: target->Free(); break;
    case TPath::OwnerFreed: owners.First.reset(); break;
    case TPath::MovedThenFreed:
      owners.Second->InsertComponent(target);
      EXPECT_TRUE(stillHeld()); // an owner move keeps the reference
      owners.Second.reset();
      break;
    case TPath::OtherHolderDroppedFirst:
      drop();
      EXPECT_TRUE(stillHeld());
      target->Free();
      break;
    }
  };

  for (const auto& [path, pathName] : paths)
  {
    {
      SCOPED_TRACE(std::string("an item's behaviour: ") + pathName);
      TTargets owners;
      auto* behaviour = new TNullBehaviour(owners.First.get());
      TObjectPtr<TKarvonaDefaultMaterialSource> source(new TKarvonaDefaultMaterialSource(nullptr));
      TObjectPtr<TKarvonaDefaultMaterialSource> copy(new TKarvonaDefaultMaterialSource(nullptr));
      TObjectPtr<TKarvonaDefaultMaterialSource> other(new TKarvonaDefaultMaterialSource(nullptr));
      source->AttachMaterialBehaviour(behaviour);
      copy->SetBehaviours(source->GetBehaviours()); // Assign copies the reference
      other->AttachMaterialBehaviour(behaviour);
      TKarvonaMaterialBehaviourItem* item = source->GetBehaviours()->Items(0);
      freeAlong(path, owners, behaviour, [&] { other->DetachMaterialBehaviour(behaviour); },
                [&] { return item->Behaviour() == behaviour; });
      for (auto* s : {source.get(), copy.get()})
      {
        EXPECT_EQ(s->GetBehaviours()->Items(0)->Behaviour(), nullptr);
        s->GetBehaviours()->Items(0)->OnRegisterUniformBuffer(*s->Material(), *FContext, nullptr);
        s->DefaultMaterial()->DoApplyBehaviours(*FContext);
        s->StoreToDefinition(TMaterialDef::Create(nullptr, "m").get());
      }
    }
    {
      SCOPED_TRACE(std::string("a layer's source: ") + pathName);
      TTargets owners;
      auto* layer = new TKarvonaDefaultMaterialSource(owners.First.get());
      TObjectPtr<TKarvonaLayeredMaterialSource> layered(new TKarvonaLayeredMaterialSource(nullptr));
      TObjectPtr<TKarvonaLayeredMaterialSource> copy(new TKarvonaLayeredMaterialSource(nullptr));
      TObjectPtr<TKarvonaLayeredMaterialSource> other(new TKarvonaLayeredMaterialSource(nullptr));
      layered->AddLayer("a", layer);
      copy->SetMaterials(layered->Materials());
      other->AddLayer("a", layer);
      freeAlong(path, owners, layer, [&] { other->Materials()->Items(0)->SetMaterial(nullptr); },
                [&] { return layered->Materials()->Items(0)->Material() == layer; });
      for (auto* s : {layered.get(), copy.get()})
      {
        auto& material = *dynamic_cast<TKarvonaLayeredMaterial*>(s->Material());
        EXPECT_EQ(material.GetMaterialItem(FContext.get(), 0), nullptr);
        EXPECT_EQ(TMaterialSource::ValidMaterial(material.GetMaterialItem(FContext.get(), 0)), nullptr);
        material.Apply(*FContext);
      }
    }
    {
      SCOPED_TRACE(std::string("an input's pass: ") + pathName);
      TTargets owners;
      auto* pass = new TFakeDepthPass(owners.First.get());
      TObjectPtr<TKarvonaDefaultMaterialSource> source(new TKarvonaDefaultMaterialSource(nullptr));
      TObjectPtr<TKarvonaDefaultMaterialSource> other(new TKarvonaDefaultMaterialSource(nullptr));
      source->SetDepthPass(pass);
      source->SetInput("CustomTexture", pass);
      other->SetDepthPass(pass);
      freeAlong(path, owners, pass, [&] { other->SetDepthPass(nullptr); },
                [&] { return source->GetDepthPass() == pass && source->GetInput("CustomTexture") == pass; });
      EXPECT_EQ(source->GetDepthPass(), nullptr);
      EXPECT_EQ(source->GetInput("CustomTexture"), nullptr);
      // The depth input's free also turns depth mapping off.
      EXPECT_FALSE(source->DefaultMaterial()->DepthMapping());
      TRecordingContext::Events.clear();
      source->DefaultMaterial()->DoApplyInputPassTextures(*FContext);
      source->DefaultMaterial()->DoApplyDepthMap(*FContext);
      EXPECT_EQ(BoundTextures(), std::vector<std::string>{});
    }
  }
}
} // namespace

namespace
{
// An input's pass that is no component has no free notice to clear the
// input: the input reads nil once the pass goes, and the next apply binds
// nothing of it.
TEST_F(MaterialHandlerMoves, AnInputPassThatIsNoComponentReadsNilOnceItGoes)
{
  TObjectPtr<TKarvonaDefaultMaterialSource> source(new TKarvonaDefaultMaterialSource(nullptr));
  auto pass = std::make_unique<TFakeController>();
  source->SetInput("CustomTexture", pass.get());
  ASSERT_EQ(source->GetInput("CustomTexture"), pass.get());
  pass.reset();
  EXPECT_EQ(source->GetInput("CustomTexture"), nullptr);
  TRecordingContext::Events.clear();
  source->DefaultMaterial()->DoApplyInputPassTextures(*FContext);
  EXPECT_EQ(BoundTextures(), std::vector<std::string>{});
}

// A source holds one link per input that holds a pass: an input set to
// another pass (or none) drops its link, and the others keep theirs.
TEST_F(MaterialHandlerMoves, EachInputHoldsOneLinkToItsPass)
{
  struct TCountingSource : TKarvonaDefaultMaterialSource
  {
    using TKarvonaDefaultMaterialSource::TKarvonaDefaultMaterialSource;
    void Notification(TComponent* component, TOperation operation) override
    {
      Told += component == Watched && operation == opRemove;
      TKarvonaDefaultMaterialSource::Notification(component, operation);
    }
    const TComponent* Watched = nullptr;
    int Told = 0;
  };
  for (const bool keepOne : {false, true})
  {
    SCOPED_TRACE(keepOne ? "one of two inputs dropped" : "the only input dropped");
    TObjectPtr<TCountingSource> source(new TCountingSource(nullptr));
    TObjectPtr<TFakeSMPass> pass(new TFakeSMPass());
    source->Watched = pass.get();
    source->SetInput("A", pass.get());
    if (keepOne)
      source->SetInput("B", pass.get());
    source->SetInput("A", nullptr);
    pass.reset();
    EXPECT_EQ(source->Told, keepOne ? 1 : 0);
    EXPECT_EQ(source->GetInput("B"), nullptr);
  }
}
} // namespace

namespace
{
// Runs its act once from its Apply.
class TActingBehaviour : public TNullBehaviour
{
public:
  using TNullBehaviour::TNullBehaviour;
  void Apply(TMaterial& material, TContext3D& context, TKarvonaMaterialBehaviourItem& item) override
  {
    TNullBehaviour::Apply(material, context, item);
    if (auto act = std::exchange(Act, nullptr))
      act();
  }
  // The first apply initialises the block first: with ActOnInitialize the
  // act runs there.
  void DoOnInitializeUniformBuffer(TMaterial& material, bool& initialized) override
  {
    TNullBehaviour::DoOnInitializeUniformBuffer(material, initialized);
    if (ActOnInitialize)
      if (auto act = std::exchange(Act, nullptr))
        act();
  }
  std::function<void()> Act;
  bool ActOnInitialize = false;
};

// A behaviour's Apply, run by every draw of its material, times every move:
// the walk reads the behaviours again after each, stops once the material
// went with its source, and a raise leaves the walk. The next apply then
// reaches what is left.
TEST_F(MaterialHandlerMoves, BehaviourApplyTimesEveryMove)
{
  struct TWorld
  {
    TObjectPtr<TKarvonaDefaultMaterialSource> Source{new TKarvonaDefaultMaterialSource(nullptr)};
    TObjectPtr<TActingBehaviour> B1{new TActingBehaviour(nullptr)};
    TObjectPtr<TNullBehaviour> B2{new TNullBehaviour(nullptr)};
  };
  const struct
  {
    const char* move;
    std::function<void(TWorld&)> act;
    int othersApplied; // B2, in the walk the move was made in
    bool raises;
  } rows[] = {
    {"free the material source", [](TWorld& w) { w.Source.reset(); }, 0, false},
    {"free the behaviour", [](TWorld& w) { w.B1.reset(); }, 1, false},
    {"free the other behaviour", [](TWorld& w) { w.B2.reset(); }, 0, false},
    {"detach it", [](TWorld& w) { w.Source->DetachMaterialBehaviour(w.B1.get()); }, 0, false},
    {"clear the behaviours", [](TWorld& w) { w.Source->ClearMaterialsBehaviours(); }, 0, false},
    {"set the property being applied",
     [](TWorld& w) { w.Source->DefaultMaterial()->Behaviours()->Items(0)->SetBehaviour(w.B2.get()); }, 1, false},
    {"raise", [](TWorld&) { throw Exception("raised"); }, 0, true},
  };
  for (const bool onInitialize : {false, true})
    for (const auto& row : rows)
    {
      SCOPED_TRACE(std::string(row.move) + (onInitialize ? ", from DoOnInitializeUniformBuffer" : ", from Apply"));
      TWorld world;
      world.Source->AttachMaterialBehaviour(world.B1.get());
      world.Source->AttachMaterialBehaviour(world.B2.get());
      world.B1->ActOnInitialize = onInitialize;
      world.B1->Act = [&world, &row] { row.act(world); };
      const auto walk = [&world, this] { world.Source->DefaultMaterial()->DoApplyBehaviours(*FContext); };
      if (row.raises)
      {
        EXPECT_THROW(walk(), Exception);
      }
      else
        walk();
      if (world.B2)
      {
        EXPECT_EQ(world.B2->Applied, row.othersApplied);
      }
      if (!world.Source)
        continue;
      // What is left applies whole: B2 once for each item it is on.
      if (!world.B2)
      {
        walk();
        continue;
      }
      const int before = world.B2->Applied;
      int items = 0;
      TKarvonaMaterialBehaviourCollection& collection = *world.Source->DefaultMaterial()->Behaviours();
      for (int i = 0; i < collection.Count(); ++i)
        items += collection.Items(i)->Behaviour() == world.B2.get();
      walk();
      EXPECT_EQ(world.B2->Applied, before + items);
    }
}

// A user told of a change (TMaterialSource::NotifyUsers, reached from
// TKarvonaDefaultMaterial::DoChange) may free the source, raise or drop
// another user. The source's own runs of setters, each of which changes the
// material several times (and syncs the bitmap pool between), tell the users
// once, as their last step: a user freeing the source at the first change
// used to leave the rest of the run on the freed source and material.
TEST_F(MaterialHandlerMoves, AUserToldOfAChangeTimesEveryMove)
{
  struct TUser : IMaterialSourceUser
  {
    std::function<void()> OnChanged;
    int Told = 0;
    void MaterialChanged(TMaterialSource&) override
    {
      ++Told;
      if (auto act = std::exchange(OnChanged, nullptr))
        act();
    }
    void MaterialSourceFreed(TMaterialSource&) override {}
  };
  using TSource = TObjectPtr<TKarvonaDefaultMaterialSource>;
  const TBitmap pixels(2, 2);
  const TKarvonaBitmapPoolEntry* added = nullptr;
  using TMake = std::function<TKarvonaDefaultMaterialSource*()>;
  const auto make = []<class T>(T*) -> TMake { return [] { return new T(nullptr); }; };
  // A definition with the extension of a variant source, which its load
  // reads after the base load told the users.
  const auto withExtension = [](const char* name, const char* key, TValue value) {
    return [=](TKarvonaDefaultMaterialSource& s) {
      auto def = TMaterialDef::Create(nullptr, "m");
      def->ShadingModel = TKarvonaShadingModel::smPBR;
      def->AddExtension(name)->Properties().AddOrSetValue(key, value);
      s.LoadFromDefinition(def.get());
    };
  };
  const struct
  {
    const char* Call;
    std::function<void(TKarvonaDefaultMaterialSource&)> Prepare;
    std::function<void(TKarvonaDefaultMaterialSource&)> Change;
    TMake Make = [] { return new TKarvonaDefaultMaterialSource(nullptr); };
  } calls[] = {
    {"SetShadingModel (one change)", {},
     [](TKarvonaDefaultMaterialSource& s) { s.SetShadingModel(TKarvonaShadingModel::smPhong); }},
    {"TKarvonaDefaultMaterialSource::SetShadows", {}, [](TKarvonaDefaultMaterialSource& s) { s.SetShadows(true); }},
    {"TKarvonaDefaultMaterialSource::SetShadowMethod", {},
     [](TKarvonaDefaultMaterialSource& s) { s.SetShadowMethod(TKarvonaShadowMethod::VarianceShadowMapping); }},
    {"TKarvonaDefaultMaterialSource::SetUseTexture0", {},
     [](TKarvonaDefaultMaterialSource& s) { s.SetUseTexture0(true); }},
    {"TKarvonaDefaultMaterial::SetReflections (PassesChanged)", {},
     [](TKarvonaDefaultMaterialSource& s) { s.DefaultMaterial()->SetReflections(true); }},
    // Answers no entry once the source went.
    {"TKarvonaDefaultMaterialSource::AddBitmap", {},
     [&added](TKarvonaDefaultMaterialSource& s) {
       added = s.AddBitmap("Extra", TPixelFormatEx::RGBA8, TPixelFormatEx::RGBA,
                           TKarvonaTextureDataType::dtUnsignedByte, false, false, false,
                           TContextShaderKind::PixelShader, TKarvonaTextureKind::Texture2D);
     }},
    {"TKarvonaDefaultMaterialSource::SetTexture", [](TKarvonaDefaultMaterialSource& s) { s.SetUseTexture0(true); },
     [&pixels](TKarvonaDefaultMaterialSource& s) { s.SetTexture(&pixels); }},
    {"TKarvonaDefaultMaterialSource::SetNormalMap",
     [](TKarvonaDefaultMaterialSource& s) {
       s.SetUseNormalMapping(true);
       s.UpdateDefaultBitmaps();
     },
     [&pixels](TKarvonaDefaultMaterialSource& s) { s.SetNormalMap(&pixels); }},
    {"TKarvonaDefaultMaterialSource::SetTextureTiling", [](TKarvonaDefaultMaterialSource& s) { s.SetUseTexture0(true); },
     [](TKarvonaDefaultMaterialSource& s) { s.SetTextureTiling(0, {2, 2}); }},
    {"TKarvonaDefaultMaterialSource::UpdateDefaultBitmaps",
     [](TKarvonaDefaultMaterialSource& s) { s.DefaultMaterial()->SetUseNormalMapping(true); },
     [](TKarvonaDefaultMaterialSource& s) { s.UpdateDefaultBitmaps(); }},
    {"TKarvonaDefaultMaterialSource::LoadFromDefinition", {},
     [](TKarvonaDefaultMaterialSource& s) {
       auto def = TMaterialDef::Create(nullptr, "m");
       def->ShadingModel = TKarvonaShadingModel::smPBR;
       def->UseReflection = true;
       def->AddExtension("Shading")->Properties().AddOrSetValue("Shadows", TValue(true));
       s.LoadFromDefinition(def.get());
     }},
    // Entries the material allows but the pool lacks, each told of by its
    // add; the variants add theirs around the base's.
    {"TKarvonaDefaultMaterialSource::UpdateDefaultBitmapEntries",
     [](TKarvonaDefaultMaterialSource& s) {
       s.DefaultMaterial()->SetUseNormalMapping(true);
       s.DefaultMaterial()->UpdateAllowedTextures();
     },
     [](TKarvonaDefaultMaterialSource& s) { s.UpdateDefaultBitmapEntries(); }},
    {"TKarvonaBumpMapMaterialSource::UpdateDefaultBitmapEntries",
     [](TKarvonaDefaultMaterialSource& s) { s.RemoveBitmap("SpecularMapTexture"); },
     [](TKarvonaDefaultMaterialSource& s) { s.UpdateDefaultBitmapEntries(); },
     make(static_cast<TKarvonaBumpMapMaterialSource*>(nullptr))},
    {"TKarvonaPOMMaterialSource::UpdateDefaultBitmapEntries",
     [](TKarvonaDefaultMaterialSource& s) { s.RemoveBitmap("POMTexture"); },
     [](TKarvonaDefaultMaterialSource& s) { s.UpdateDefaultBitmapEntries(); },
     make(static_cast<TKarvonaPOMMaterialSource*>(nullptr))},
    {"TKarvonaPBRMaterialSource::UpdateDefaultBitmapEntries",
     [](TKarvonaDefaultMaterialSource& s) { s.RemoveBitmap("MetalnessTexture"); },
     [](TKarvonaDefaultMaterialSource& s) { s.UpdateDefaultBitmapEntries(); },
     make(static_cast<TKarvonaPBRMaterialSource*>(nullptr))},
    {"TKarvonaPOMMaterialSource::LoadFromDefinition", {},
     withExtension("ParallaxOcclusionMapping", "ParallaxLevels", TValue(7)),
     make(static_cast<TKarvonaPOMMaterialSource*>(nullptr))},
    {"TKarvonaPBRMaterialSource::LoadFromDefinition", {}, withExtension("PBR", "UsePBRAOTexture", TValue(true)),
     make(static_cast<TKarvonaPBRMaterialSource*>(nullptr))},
  };
  enum class TMove { FreeSource, Raise, DropTheOtherUser };
  const std::pair<TMove, const char*> moves[] = {
    {TMove::FreeSource, "free the source"},
    {TMove::Raise, "raise"},
    {TMove::DropTheOtherUser, "drop the other user"},
  };
  for (const auto& call : calls)
    for (const auto& [move, moveName] : moves)
      for (const bool first : {true, false})
      {
        SCOPED_TRACE(std::string(call.Call) + ": " + moveName + (first ? ", by the first user" : ", by the last"));
        // Made first, so that they outlive the source on every way out.
        TUser users[2];
        TSource source(call.Make());
        for (TUser& user : users)
          source->AddUser(&user);
        if (call.Prepare)
          call.Prepare(*source);
        TUser& acting = users[first ? 0 : 1];
        TUser& other = users[first ? 1 : 0];
        const int told[2] = {users[0].Told, users[1].Told};
        switch (move)
        {
        case TMove::FreeSource: acting.OnChanged = [&source] { source.reset(); }; break;
        case TMove::Raise: acting.OnChanged = [] { throw Exception("raised"); }; break;
        case TMove::DropTheOtherUser: acting.OnChanged = [&source, &other] { source->RemoveUser(&other); }; break;
        }
        added = nullptr;
        if (move == TMove::Raise)
        {
          EXPECT_THROW(call.Change(*source), Exception);
        }
        else
          call.Change(*source);
        if (added)
        {
          EXPECT_EQ(source->FindBitmapEntryByName("Extra"), added);
        }
        // Each user is told once of the whole run, the acting one first
        // when it is first; none after the source went or it was dropped.
        EXPECT_EQ(acting.Told - told[first ? 0 : 1], 1);
        EXPECT_EQ(other.Told - told[first ? 1 : 0], first ? 0 : 1);
        if (move == TMove::FreeSource)
        {
          EXPECT_EQ(source, nullptr);
          continue;
        }
        // The run was applied whole: the next change tells whoever is left,
        // and the material applies.
        const int before = acting.Told;
        source->SetShadingModel(TKarvonaShadingModel::smLambert);
        EXPECT_EQ(acting.Told, before + 1);
        source->DefaultMaterial()->DoApplyBehaviours(*FContext);
        source->SyncTexturePool();
        for (TUser& user : users)
          source->RemoveUser(&user);
      }
  // A run that raises part-way (a definition with more textures than the
  // pool takes) tells its users of what it changed, once; the raise goes on.
  {
    TUser user;
    TSource source(new TKarvonaDefaultMaterialSource(nullptr));
    source->AddUser(&user);
    auto def = TMaterialDef::Create(nullptr, "m");
    def->ShadingModel = TKarvonaShadingModel::smPBR;
    for (int i = 0; i <= MaxBitmapPoolEntries; ++i)
      def->AddTexture(TColorChannelDef::UserSpecific, nullptr, false);
    EXPECT_THROW(source->LoadFromDefinition(def.get()), Exception);
    EXPECT_EQ(user.Told, 1);
    EXPECT_EQ(source->GetShadingModel(), TKarvonaShadingModel::smPBR);
    source->RemoveUser(&user);
  }
}

// A load from a definition attaches the behaviours it refers to, whose
// OnAttached may free the source (or the model owning it), raise, or both,
// in the middle of the load: the load stops there, its run of setters ends on the
// material it began with only while that lives, and a user hears of the
// load once, or of the free alone. Used to go on with the freed source.
// OnAttached may also drop the game's last reference to the definition
// being loaded: the load reads it whole to its end. Used to read it freed.
TEST_F(MaterialHandlerMoves, ABehaviourAttachedByALoadTimesEveryMove)
{
  struct TUser : IMaterialSourceUser
  {
    int Told = 0, Freed = 0;
    void MaterialChanged(TMaterialSource&) override { ++Told; }
    void MaterialSourceFreed(TMaterialSource&) override { ++Freed; }
  };
  RegisterClass(TKarvonaModel::StaticClassInfo());
  enum class TMove { FreeSource, FreeModel, Raise, FreeSourceAndRaise, DropDefinition };
  const std::pair<TMove, const char*> moves[] = {
    {TMove::FreeSource, "free the source"},
    {TMove::FreeModel, "free the model owning it"},
    {TMove::Raise, "raise"},
    {TMove::FreeSourceAndRaise, "free the source, then raise"},
    {TMove::DropDefinition, "drop the last reference to the definition"},
  };
  for (const auto& [move, moveName] : moves)
  {
    SCOPED_TRACE(moveName);
    // Made first, so that it outlives the source on every way out.
    TUser user;
    TObjectPtr<TKarvonaModel> model(new TKarvonaModel(nullptr));
    TMaterialBehaviourDef behaviourDef;
    behaviourDef.SetId("b1");
    auto* behaviour = new TNullBehaviour(model.get());
    behaviour->SetDef(&behaviourDef);
    const TGuarded<TKarvonaDefaultMaterialSource> source(new TKarvonaDefaultMaterialSource(model.get()));
    source->SetParent(model.get());
    source->AddUser(&user);
    // Settings after the references: the load must not reach them once
    // the source went.
    auto def = TMaterialDef::Create(nullptr, "m");
    def->AddMaterialBehaviourRef("Glow", &behaviourDef);
    def->AddExtension("Shading")->Properties().AddOrSetValue("Shadows", TValue(true));
    behaviour->OnAttached = [&, move = move](TObject*) {
      switch (move)
      {
      case TMove::FreeSource: source->Free(); break;
      case TMove::FreeModel: model.reset(); break;
      case TMove::Raise: throw Exception("raised");
      case TMove::FreeSourceAndRaise: source->Free(); throw Exception("raised");
      case TMove::DropDefinition: def.reset(); break;
      }
    };
    if (move == TMove::Raise || move == TMove::FreeSourceAndRaise)
    {
      EXPECT_THROW(source->LoadFromDefinition(def.get()), Exception);
    }
    else
      source->LoadFromDefinition(def.get());
    EXPECT_EQ(static_cast<bool>(source), move == TMove::Raise || move == TMove::DropDefinition);
    if (!source)
    {
      EXPECT_EQ(user.Freed, 1);
      EXPECT_EQ(user.Told, 0) << "no change told of a freed source";
      continue;
    }
    // The raise leaves the load part-done, told once and whole: the
    // behaviour stays attached, and the next change tells again.
    EXPECT_EQ(user.Told, 1);
    EXPECT_TRUE(source->MaterialBehaviourAttached(behaviour));
    // The settings after the references were read from the definition.
    EXPECT_EQ(source->GetShadows(), move == TMove::DropDefinition);
    source->DefaultMaterial()->DoApplyBehaviours(*FContext);
    source->SetShadingModel(TKarvonaShadingModel::smLambert);
    EXPECT_EQ(user.Told, 2);
    source->RemoveUser(&user);
    ProcessDeferredFrees();
  }
  UnregisterClass(TKarvonaModel::StaticClassInfo());
}

// The load finds each behaviour it refers to by a search whose filter is a
// call out: what runs there may free the component shown or the model
// owning the source, and the load stops with the source. The filter is the
// engine's own, so the call-out switch stands in for a game's code there.
TEST_F(MaterialHandlerMoves, ASearchForABehaviourThatFreesTheModelEndsTheLoad)
{
  RegisterClass(TKarvonaModel::StaticClassInfo());
  const std::string site =
    CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/utils/Karvona.Control.Helpers.cpp", "FireEventFor({component}, false, filter");
  for (const char* move : {"a", "up1"})
  {
    SCOPED_TRACE(move);
    TObjectPtr<TKarvonaModel> model(new TKarvonaModel(nullptr));
    TMaterialBehaviourDef behaviourDef;
    behaviourDef.SetId("b1");
    (new TNullBehaviour(model.get()))->SetDef(&behaviourDef);
    const TGuarded<TKarvonaDefaultMaterialSource> source(new TKarvonaDefaultMaterialSource(model.get()));
    source->SetParent(model.get());
    auto def = TMaterialDef::Create(nullptr, "m");
    def->AddMaterialBehaviourRef("Glow", &behaviourDef);
    def->AddExtension("Shading")->Properties().AddOrSetValue("Shadows", TValue(true));
    // The search shows the model first: "a" frees it there; "up1" frees the
    // owner of the component shown second, the model again.
    callout::SetMove(site, std::string(move) == "a" ? 1 : 2, move);
    source->LoadFromDefinition(def.get());
    callout::Off();
    if (!source)
    {
      (void)model.release(); // went with its tree
      continue;
    }
    ADD_FAILURE() << "the move freed nothing of the source";
  }
  UnregisterClass(TKarvonaModel::StaticClassInfo());
}
} // namespace

namespace
{
// A texture bitmap's Assign tells of the change last, once the bitmap is
// whole and no longer updating: the bitmap's own handler, its pool's
// OnUpdate or a material user told of the change may free the bitmap (with
// its pool entry or its source) or raise. Used to write the bitmap's state
// after the change was told, into the freed bitmap.
TEST_F(MaterialHandlerMoves, ATextureBitmapsAssignTimesEveryMove)
{
  struct TUser : IMaterialSourceUser
  {
    std::function<void()> OnChanged;
    void MaterialChanged(TMaterialSource&) override
    {
      if (auto act = std::exchange(OnChanged, nullptr))
        act();
    }
    void MaterialSourceFreed(TMaterialSource&) override {}
  };
  struct TWorld
  {
    TObjectPtr<TKarvonaDefaultMaterialSource> Source{new TKarvonaDefaultMaterialSource(nullptr)};
    std::unique_ptr<TKarvonaTextureBitmap> Own = std::make_unique<TKarvonaTextureBitmap>(1, 1);
    TUser User;
    TKarvonaTextureBitmap* Pooled() const { return Source ? Source->FindBitmapByName("Texture0") : nullptr; }
  };
  enum class THeard { TheBitmap, ThePool, AUser };
  const struct
  {
    const char* Move;
    THeard Where;
    std::function<void(TWorld&)> Act;
    bool Raises;
  } rows[] = {
    {"the bitmap's OnChange frees it", THeard::TheBitmap, [](TWorld& w) { w.Own.reset(); }, false},
    {"the bitmap's OnChange raises", THeard::TheBitmap, [](TWorld&) { throw Exception("raised"); }, true},
    {"the pool's OnUpdate frees the source", THeard::ThePool, [](TWorld& w) { w.Source.reset(); }, false},
    {"the pool's OnUpdate deletes the entry", THeard::ThePool,
     [](TWorld& w) { w.Source->RemoveBitmap("Texture0"); }, false},
    {"the pool's OnUpdate raises", THeard::ThePool, [](TWorld&) { throw Exception("raised"); }, true},
    {"a user told of the change frees the source", THeard::AUser, [](TWorld& w) { w.Source.reset(); }, false},
    {"a user told of the change raises", THeard::AUser, [](TWorld&) { throw Exception("raised"); }, true},
  };
  TKarvonaTextureBitmap pixels(4, 2);
  pixels.Clear(0xFF102030);
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Move);
    TWorld world;
    world.Source->SetUseTexture0(true);
    world.Source->AddUser(&world.User);
    TKarvonaTextureBitmap* target = row.Where == THeard::TheBitmap ? world.Own.get() : world.Pooled();
    ASSERT_NE(target, nullptr);
    // The change is told once the bitmap is whole: no longer updating.
    const auto act = [&world, &row, target] {
      EXPECT_FALSE(target->IsUpdating());
      row.Act(world);
    };
    switch (row.Where)
    {
    case THeard::TheBitmap: target->OnChange = [act](TBitmap&) { act(); }; break;
    case THeard::ThePool:
      world.Source->Bitmaps()->OnUpdate = [act, once = std::make_shared<bool>(false)](TObject*) {
        if (!std::exchange(*once, true))
          act();
      };
      break;
    case THeard::AUser: world.User.OnChanged = act; break;
    }
    const TKarvonaTextureBitmap* own = world.Own.get();
    if (row.Raises)
    {
      EXPECT_THROW(target->Assign(pixels), Exception);
    }
    else
      target->Assign(pixels);
    // What is left holds the copy whole and is no longer updating.
    const TKarvonaTextureBitmap* left = row.Where == THeard::TheBitmap ? world.Own.get() : world.Pooled();
    if (left == nullptr || (row.Where != THeard::TheBitmap && left != target))
      continue;
    EXPECT_EQ(left, row.Where == THeard::TheBitmap ? own : target);
    EXPECT_FALSE(left->IsUpdating());
    EXPECT_EQ(left->Width(), 4);
    EXPECT_EQ(left->Height(), 2);
    if (world.Source)
      world.Source->RemoveUser(&world.User);
  }
}

// Freeing the pass a source holds as its depth pass turns the source's depth
// mapping off: its users hear of it once, after the source forgot every
// input holding the pass, so one of them may free the source (or raise,
// which the free's notice logs). Used to walk the freed source's inputs.
TEST_F(MaterialHandlerMoves, TheDepthPassFreedTimesEveryMoveOfAUser)
{
  struct TUser : IMaterialSourceUser
  {
    std::function<void()> OnChanged;
    int Told = 0;
    void MaterialChanged(TMaterialSource&) override
    {
      ++Told;
      if (auto act = std::exchange(OnChanged, nullptr))
        act();
    }
    void MaterialSourceFreed(TMaterialSource&) override {}
  };
  for (const bool freeSource : {true, false})
  {
    SCOPED_TRACE(freeSource ? "a user frees the source" : "a user does nothing");
    // Made first, so that it outlives the source on every way out.
    TUser user;
    TObjectPtr<TKarvonaDefaultMaterialSource> source(new TKarvonaDefaultMaterialSource(nullptr));
    TObjectPtr<TFakeDepthPass> pass(new TFakeDepthPass());
    TObjectPtr<TFakeSMPass> other(new TFakeSMPass());
    source->SetDepthPass(pass.get());
    source->SetInput("CustomTexture", pass.get());
    source->SetInput("Kept", other.get());
    source->AddUser(&user);
    if (freeSource)
      user.OnChanged = [&source] { source.reset(); };
    pass.reset();
    EXPECT_EQ(user.Told, 1);
    if (freeSource)
    {
      EXPECT_EQ(source, nullptr);
      continue;
    }
    EXPECT_EQ(source->GetDepthPass(), nullptr);
    EXPECT_EQ(source->GetInput("CustomTexture"), nullptr);
    EXPECT_EQ(source->GetInput("Kept"), other.get());
    EXPECT_FALSE(source->DefaultMaterial()->DepthMapping());
    source->RemoveUser(&user);
  }
}
} // namespace
