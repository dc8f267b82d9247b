#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.BitmapCache.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.VertexCache.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/formats/loader/Karvona.AssetsManager.Model.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/formats/loader/Karvona.Loader.ModelSeam.h"
#include "lib/formats/loader/Karvona.Loader.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"
#include "lib/formats/kmf/Karvona.KMF.Loader.h"

#include "tests/assets/ZipTestSupport.h"

#include "platform/fmx/Component.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/Paths.h"

#include "tests/support/ExceptionMessage.h"
#include "tests/support/HandlerMoves.h"

#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <thread>

// Stands in for the scene-graph model component: it keeps the definition
// it was built from, and owns a texture cache that its loads may name.
class TKarvonaModel : public TComponent
{
public:
  using TComponent::TComponent;
  std::shared_ptr<TModelDef> Def;
  std::unique_ptr<TKarvonaBitmapCache> TextureCache = std::make_unique<TKarvonaBitmapCache>(nullptr);
};

namespace
{

// Records what the registry hands it and makes a definition named after
// the path.
class TRecordingLoader : public TKarvonaLoader
{
public:
  std::shared_ptr<TModelDef> LoadModelDefFromStream(TStream&, const TKarvonaLoadOptions& options) override
  {
    Options = options;
    auto def = std::make_shared<TModelDef>();
    def->SetId(options.FileInfo.PathOrUID);
    return def;
  }
  TAnimationDef* LoadAnimationDefFromStream(TModelDef*, TStream&, const std::string& fileName) override
  {
    AnimationFile = fileName;
    return nullptr;
  }

  TKarvonaLoadOptions Options;
  std::string AnimationFile;
};

TRecordingLoader& Recorder()
{
  static TRecordingLoader* recorder = [] {
    RegisterKarvonaFormats();
    auto owned = std::make_unique<TRecordingLoader>();
    TRecordingLoader* loader = owned.get();
    TKarvonaLoader::RegisterLoader(".rec", std::move(owned));
    return loader;
  }();
  return *recorder;
}

int GModelsCreated = 0;

class LoaderLoads : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Recorder().Options = {};
    GModelsCreated = 0;
    FPrevious = SetKarvonaModelSeam({
      [](TComponent* owner) {
        ++GModelsCreated;
        return new TKarvonaModel(owner);
      },
      [](TKarvonaModel& model, std::shared_ptr<TModelDef> def) { model.Def = std::move(def); },
      [](TKarvonaModel& model) -> TComponent* { return &model; },
    });
  }
  void TearDown() override { SetKarvonaModelSeam(FPrevious); }

  TKarvonaModelSeam FPrevious;
};

void WriteKmf(const std::string& fileName, const std::string& id)
{
  TModelDef def;
  def.SetId(id);
  TKarvonaKMFExporter::SaveModelDefToFile(def, fileName, TKarvonaKMFFormat::BSONFormat, {TKarvonaKMFOption::Zipped});
}

}  // namespace

TEST_F(LoaderLoads, ChooseTheLoaderByTheExtensionInAnyCase)
{
  TScoped<TComponent> owner(nullptr);
  TBytesStream stream;
  for (const std::string path : {"MODEL.REC", "model.rec"})
  {
    TKarvonaModel* model = TKarvonaLoader::LoadUndefinedModelFromStream(&owner, nullptr, stream, path, {});
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->Owner(), &owner);
    EXPECT_EQ(model->Def->Id(), path);
    // The loader learns the extension as written.
    EXPECT_EQ(Recorder().Options.FileInfo.Ext, path.substr(5));
  }
  // An explicit extension wins over the path's.
  TKarvonaLoader::LoadUndefinedModelDefFromStream(stream, nullptr, "model.dae", ".Rec");
  EXPECT_EQ(Recorder().Options.FileInfo.Ext, ".Rec");
}

TEST_F(LoaderLoads, UnknownExtensionsCreateNothing)
{
  TScoped<TKarvonaModel> model(nullptr);
  TBytesStream stream;
  struct TCase
  {
    std::string Path;
    std::function<void(const std::string&)> Load;
    std::string Message;
  };
  const TCase cases[] = {
    {"noext", [&](const std::string& p) { TKarvonaLoader::LoadUndefinedModelFromStream(nullptr, nullptr, stream, p, {}); },
     "model format not supported: noext"},
    {"dir.rec/noext",
     [&](const std::string& p) { TKarvonaLoader::LoadUndefinedExistingModelFromStream(model, nullptr, stream, p, {}); },
     "model format not supported: dir.rec/noext"},
    {"x.obj", [&](const std::string& p) { TKarvonaLoader::LoadUndefinedModelFromFile(nullptr, nullptr, p, {}); },
     "model format not supported: x.obj"},
    {"x.obj", [&](const std::string& p) { TKarvonaLoader::LoadUndefinedExistingModelFromFile(model, nullptr, p, {}); },
     "model format not supported: x.obj"},
    {"noext", [&](const std::string& p) { TKarvonaLoader::LoadUndefinedModelDefFromStream(stream, nullptr, p, ""); },
     "model format not supported: noext - check if unit is included \"Karvona.Loader\""},
    {"x.obj", [&](const std::string& p) { TKarvonaLoader::LoadUndefinedModelDefFromStream(stream, nullptr, p, ""); },
     "model format not supported: x.obj - check if unit is included \"Karvona.obj.Loader\""},
  };
  for (const TCase& c : cases)
  {
    const std::string message = MessageOf([&] { c.Load(c.Path); });
    EXPECT_EQ(message, c.Message);
  }
  EXPECT_EQ(GModelsCreated, 0);
  EXPECT_EQ(model.Def, nullptr);
  EXPECT_EQ(Recorder().Options.FileInfo.PathOrUID, "");
}

TEST_F(LoaderLoads, AnExplicitLowerCaseKmfGivesWayToThePath)
{
  ziptest::TempFolder dir;
  const std::string kmfNamedRec = dir / "x.rec";
  WriteKmf(kmfNamedRec, "from kmf");
  TScoped<TKarvonaModel> model(nullptr);

  TKarvonaLoadOptions options(kmfNamedRec, ".kmf", nullptr, nullptr);
  TKarvonaLoader::LoadUndefinedExistingModelFromFile(model, options);
  EXPECT_EQ(model.Def->Id(), kmfNamedRec) << "the .rec loader read it";
  EXPECT_EQ(Recorder().Options.FileInfo.Ext, ".rec");

  options.FileInfo.Ext = ".KMF";
  TKarvonaLoader::LoadUndefinedExistingModelFromFile(model, options);
  EXPECT_EQ(model.Def->Id(), "from kmf");

  // Other loads keep ".kmf" as given.
  EXPECT_EQ(TKarvonaLoader::LoadUndefinedModelDefFromFile(TKarvonaLoadOptions(kmfNamedRec, ".kmf", nullptr, nullptr))
              ->Id(),
            "from kmf");
}

TEST_F(LoaderLoads, ModelsFromDefinitions)
{
  TScoped<TComponent> owner(nullptr);
  EXPECT_EQ(TKarvonaLoader::LoadModelFromDef(&owner, nullptr, TAnimationCachingFlags{}), nullptr);
  TScoped<TKarvonaModel> existing(nullptr);
  TKarvonaLoader::LoadExistingModelFromDef(existing, nullptr, TAnimationCachingFlags{});
  EXPECT_EQ(GModelsCreated, 0);
  EXPECT_EQ(owner.ComponentCount(), 0);
  EXPECT_EQ(existing.Def, nullptr);

  auto def = std::make_shared<TModelDef>();
  TKarvonaModel* model = TKarvonaLoader::LoadModelFromDef(&owner, def, TAnimationCachingFlags{});
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->Def, def);
  EXPECT_EQ(model->Owner(), &owner);
  TKarvonaLoader::LoadExistingModelFromDef(existing, def, TAnimationCachingFlags{});
  EXPECT_EQ(existing.Def, def);

  SetKarvonaModelSeam({});
  EXPECT_THROW(TKarvonaLoader::LoadModelFromDef(&owner, def, TAnimationCachingFlags{}), EKarvonaLoaderException);
}

// A model whose building raises is freed, half-built parts and all: its
// owner keeps none of it, and one without an owner does not leak (asan).
TEST_F(LoaderLoads, AModelThatFailsToBuildIsFreedOwnedOrNot)
{
  SetKarvonaModelSeam({
    [](TComponent* owner) {
      ++GModelsCreated;
      return new TKarvonaModel(owner);
    },
    [](TKarvonaModel& model, std::shared_ptr<TModelDef>) {
      new TComponent(&model);
      throw EKarvonaLoaderException("broken model");
    },
    [](TKarvonaModel& model) -> TComponent* { return &model; },
  });
  auto def = std::make_shared<TModelDef>();
  TScoped<TComponent> owner(nullptr);
  TBytesStream stream;
  EXPECT_EQ(MessageOf([&] { TKarvonaLoader::LoadModelFromDef(&owner, def, TAnimationCachingFlags{}); }),
            "broken model");
  EXPECT_EQ(MessageOf([&] { TKarvonaLoader::LoadUndefinedModelFromStream(&owner, nullptr, stream, "m.rec", {}); }),
            "broken model");
  EXPECT_EQ(owner.ComponentCount(), 0);
  EXPECT_EQ(MessageOf([&] { TKarvonaLoader::LoadModelFromDef(nullptr, def, TAnimationCachingFlags{}); }),
            "broken model");
  EXPECT_EQ(GModelsCreated, 3);
}

// Building a model runs the game's code (its parts join it and its owner, an
// animation may start): a handler there may free the model or its owner,
// restart the build, or raise. The load answers null for a model that went,
// frees a model whose build raised once, and the next load builds as usual.
TEST_F(LoaderLoads, ABuildsHandlerMovesTimesEveryLoad)
{
  enum class TMove { FreeSender, FreeOwner, FreeSibling, FreeThenRaise, Restart, Raise };
  const std::vector<std::pair<TMove, const char*>> moves = {
    {TMove::FreeSender, "free the model"},     {TMove::FreeOwner, "free its owner"},
    {TMove::FreeSibling, "free a sibling"},    {TMove::FreeThenRaise, "free the model, then raise"},
    {TMove::Restart, "build the model again"}, {TMove::Raise, "raise"},
  };
  static TMove GMove;
  static TGuarded<TComponent> GOwner, GSibling;
  static bool GInside;
  SetKarvonaModelSeam({
    [](TComponent* owner) {
      ++GModelsCreated;
      return new TKarvonaModel(owner);
    },
    [](TKarvonaModel& model, std::shared_ptr<TModelDef> def) {
      model.Def = def;
      if (std::exchange(GInside, true))
        return;
      switch (GMove)
      {
      case TMove::FreeSender: model.Free(); break;
      case TMove::FreeOwner: GOwner->Free(); break;
      case TMove::FreeSibling: GSibling->Free(); break;
      case TMove::FreeThenRaise:
        model.Free();
        throw EKarvonaLoaderException("raised by a handler");
      case TMove::Restart: TKarvonaLoader::LoadExistingModelFromDef(model, def, {TAnimationCachingFlag::AllAttributes}); break;
      case TMove::Raise: throw EKarvonaLoaderException("raised by a handler");
      }
    },
    [](TKarvonaModel& model) -> TComponent* { return &model; },
  });
  const auto def = std::make_shared<TModelDef>();
  // A definition with an animation, made anew for each row: the build
  // caches its animations only for a model that lived through it.
  std::shared_ptr<TModelDef> animated;
  const std::vector<std::pair<const char*, std::function<TKarvonaModel*(TComponent*)>>> loads = {
    {"LoadModelFromDef", [&](TComponent* owner) {
       return TKarvonaLoader::LoadModelFromDef(owner, def, {TAnimationCachingFlag::AllAttributes});
     }},
    {"LoadModelFromDef of a definition with an animation", [&](TComponent* owner) {
       return TKarvonaLoader::LoadModelFromDef(owner, animated, {TAnimationCachingFlag::AllAttributes});
     }},
    {"LoadExistingModelFromDef of a definition with an animation", [&](TComponent* owner) -> TKarvonaModel* {
       TGuarded<TComponent> model(new TKarvonaModel(owner));
       TKarvonaLoader::LoadExistingModelFromDef(*static_cast<TKarvonaModel*>(model.Get()), animated,
                                                {TAnimationCachingFlag::AllAttributes});
       return static_cast<TKarvonaModel*>(model.Get());
     }},
    {"LoadUndefinedModelFromStream", [](TComponent* owner) {
       TBytesStream stream;
       return TKarvonaLoader::LoadUndefinedModelFromStream(owner, nullptr, stream, "m.rec",
                                                           {TAnimationCachingFlag::AllAttributes});
     }},
    {"LoadExistingModelFromDef", [&](TComponent* owner) -> TKarvonaModel* {
       TGuarded<TComponent> model(new TKarvonaModel(owner));
       TKarvonaLoader::LoadExistingModelFromDef(*static_cast<TKarvonaModel*>(model.Get()), def,
                                                {TAnimationCachingFlag::AllAttributes});
       return static_cast<TKarvonaModel*>(model.Get());
     }},
  };
  for (const auto& entry : loads)
    for (const auto& [move, moveName] : moves)
    {
      const char* load = entry.first;
      const auto& run = entry.second;
      SCOPED_TRACE(std::string(load) + ": " + moveName);
      GMove = move;
      GInside = false;
      GOwner = new TComponent(nullptr);
      GSibling = new TComponent(GOwner.Get());
      animated = std::make_shared<TModelDef>();
      const TAnimationDef* walk = animated->AddEmptyAnimation("walk");
      const bool raises = move == TMove::Raise || move == TMove::FreeThenRaise;
      TKarvonaModel* model = nullptr;
      if (raises)
        EXPECT_EQ(MessageOf([&] { model = run(GOwner.Get()); }), "raised by a handler");
      else
        model = run(GOwner.Get());
      const bool existing = std::string(load).starts_with("LoadExistingModelFromDef");
      if (std::string(load).ends_with("with an animation"))
      {
        EXPECT_EQ(walk->CachingFlags().IsEmpty(), move != TMove::FreeSibling && move != TMove::Restart)
          << "the animations of a model that went were cached";
      }
      switch (move)
      {
      case TMove::FreeSender:
      case TMove::FreeOwner:
        EXPECT_EQ(model, nullptr);
        break;
      case TMove::FreeThenRaise:
      case TMove::Raise:
        // A new model whose build raised is freed; an existing one stays.
        EXPECT_EQ(GOwner->ComponentCount(), (existing && move == TMove::Raise ? 1 : 0) + 1);
        break;
      case TMove::FreeSibling:
      case TMove::Restart:
        ASSERT_NE(model, nullptr);
        EXPECT_NE(model->Def, nullptr);
        EXPECT_EQ(model->Owner(), GOwner.Get());
        break;
      }
      EXPECT_EQ(static_cast<bool>(GSibling), move != TMove::FreeSibling && move != TMove::FreeOwner);
      // The next load builds as usual.
      GInside = true;
      if (!GOwner)
        GOwner = new TComponent(nullptr);
      TKarvonaModel* next = run(GOwner.Get());
      ASSERT_NE(next, nullptr);
      EXPECT_NE(next->Def, nullptr);
      GOwner->Free();
      EXPECT_FALSE(GSibling);
    }
}

namespace
{

// A game's own loader for a format the engine reads with none of its own.
// Each definition it loads first runs Act once: the game's code, or the
// package handlers a load fires. As a loader that files its definitions
// through LoadModelDefIntoPackage, it runs Act while it reads the input
// (where a format's decompression handler runs).
class TActingLoader : public TKarvonaLoader
{
public:
  explicit TActingLoader(bool intoPackage) : FIntoPackage(intoPackage) {}

  std::shared_ptr<TModelDef> LoadModelDefFromStream(TStream&, const TKarvonaLoadOptions& options) override
  {
    if (!FIntoPackage)
    {
      RunAct();
      auto def = std::make_shared<TModelDef>();
      def->SetId("read " + ExtractFileName(options.FileInfo.PathOrUID));
      return def;
    }
    return LoadModelDefIntoPackage(
      options,
      [&](TKarvonaAssetsPackage* package) {
        auto def = std::make_shared<TModelDef>(nullptr, package);
        RunAct();
        return def;
      },
      [&](TModelDef& def) { def.SetId("read " + ExtractFileName(options.FileInfo.PathOrUID)); });
  }

  static inline std::function<void()> Act;

private:
  static void RunAct()
  {
    if (Act)
      std::exchange(Act, nullptr)();
  }

  bool FIntoPackage;
};

// ".ply" files are read by the plain acting loader, ".stl" files by the one
// filing through the package.
void RegisterActingLoaders()
{
  static const bool registered = [] {
    Recorder();
    TKarvonaLoader::RegisterLoader(".ply", std::make_unique<TActingLoader>(false));
    TKarvonaLoader::RegisterLoader(".stl", std::make_unique<TActingLoader>(true));
    return true;
  }();
  (void)registered;
}

// A manager on the heap (a move may free it) with the package the loads
// name ("level": its models group holds the empty model assets m.ply and
// m.stl) and another one; an owner with a model built before.
struct TLoadWorld
{
  TLoadWorld()
  {
    Package = Manager->AddEmptyPackage("level");
    Sibling = Manager->AddEmptyPackage("other");
    for (const char* name : {"m.ply", "m.stl"})
      Package->GetGroup(0)->AddEmptyAsset(name, false);
    Owner = new TComponent(nullptr);
    Model = new TKarvonaModel(Owner.Get());
  }
  ~TLoadWorld()
  {
    if (Owner)
      Owner->Free();
  }

  TKarvonaModelAsset* Asset(const std::string& name) const
  {
    return Package ? dynamic_cast<TKarvonaModelAsset*>(Package->FindAsset(name, false)) : nullptr;
  }

  std::unique_ptr<TKarvonaAssetsManager> Manager = std::make_unique<TKarvonaAssetsManager>();
  TGuarded<TKarvonaAssetsPackage> Package, Sibling;
  TGuarded<TComponent> Owner, Model;
};

}  // namespace

// A model load runs the game's code: its own loader, and the handlers the
// load fires (the package's, a decompression handler's). There it may remove
// the asset the definition is for or its group, remove the package or every
// package, free the manager, the owner of the model to be built or the model
// being loaded (with the texture cache the options name), or raise. Every
// entry point of the registry, the model asset's import and a loader filing
// through the package, times each move: the load touches nothing that went
// (asan), files the definition only in an asset still its group's (a removed
// one does not come back with the package's archive), builds nothing for an
// owner that went, refuses a load into a package that went, and a raise
// reaches the caller, filing nothing; then what lives loads, saves and
// reloads as usual.
TEST_F(LoaderLoads, ADefinitionLoadsMovesTimesEveryEntryPoint)
{
  RegisterActingLoaders();
  TLogCapture log;
  ziptest::TempFolder dir;
  for (const char* name : {"m.ply", "m.stl", "x.ply"})
    ziptest::WriteFile(dir / name, ziptest::Bytes("model"));
  enum class TKind { Definition, NewModel, ExistingModel };
  struct TEntry
  {
    const char* Name;
    TKind Kind;
    const char* Asset; // the package's asset the load is for (none for "")
    std::function<std::shared_ptr<TModelDef>(TLoadWorld&)> Run;
  };
  // The model's texture cache comes along, as the model's own loads pass it.
  const auto options = [&](TLoadWorld& w, const char* name, bool named) {
    TKarvonaLoadOptions result(dir / name, w.Package.Get(), named ? w.Asset(name) : nullptr);
    result.BitmapCache = static_cast<TKarvonaModel*>(w.Model.Get())->TextureCache.get();
    return result;
  };
  const auto modelDef = [](TComponent* model) {
    return model ? static_cast<TKarvonaModel*>(model)->Def : nullptr;
  };
  const auto import = [](TLoadWorld& w, const char* name) -> std::shared_ptr<TModelDef> {
    const TGuarded<TKarvonaAsset> asset(w.Asset(name));
    TBytesStream stream;
    asset->ImportFromStream(name, &stream, {});
    return asset ? static_cast<TKarvonaModelAsset*>(asset.Get())->Model() : nullptr;
  };
  const TEntry entries[] = {
    {"LoadUndefinedModelDefFromStream, the asset named", TKind::Definition, "m.ply",
     [&](TLoadWorld& w) {
       TBytesStream stream;
       return TKarvonaLoader::LoadUndefinedModelDefFromStream(stream, options(w, "m.ply", true));
     }},
    {"LoadUndefinedModelDefFromStream, the asset found by its path", TKind::Definition, "m.ply",
     [&](TLoadWorld& w) {
       TBytesStream stream;
       return TKarvonaLoader::LoadUndefinedModelDefFromStream(stream, options(w, "m.ply", false));
     }},
    {"LoadUndefinedModelDefFromFile", TKind::Definition, "m.ply",
     [&](TLoadWorld& w) { return TKarvonaLoader::LoadUndefinedModelDefFromFile(options(w, "m.ply", false)); }},
    {"TKarvonaModelAsset::ImportFromStream", TKind::Definition, "m.ply",
     [&](TLoadWorld& w) { return import(w, "m.ply"); }},
    {"TKarvonaModelAsset::ImportFromStream, LoadModelDefIntoPackage", TKind::Definition, "m.stl",
     [&](TLoadWorld& w) { return import(w, "m.stl"); }},
    {"LoadModelDefIntoPackage, the asset named", TKind::Definition, "m.stl",
     [&](TLoadWorld& w) {
       TBytesStream stream;
       return TKarvonaLoader::LoadUndefinedModelDefFromStream(stream, options(w, "m.stl", true));
     }},
    {"LoadModelDefIntoPackage, a new asset", TKind::Definition, "",
     [&](TLoadWorld& w) {
       TBytesStream stream;
       return TKarvonaLoader::LoadUndefinedModelDefFromStream(stream, options(w, "n.stl", false));
     }},
    {"TKarvonaModelAsset::ImportIntoGroup, LoadModelDefIntoPackage", TKind::Definition, "",
     [&](TLoadWorld& w) -> std::shared_ptr<TModelDef> {
       TBytesStream stream;
       TKarvonaAsset* asset = TKarvonaModelAsset::ImportIntoGroup(*w.Package->GetGroup(0), dir / "n.stl", stream, {});
       return asset ? static_cast<TKarvonaModelAsset*>(asset)->Model() : nullptr;
     }},
    {"LoadUndefinedModelFromStream (TKarvonaLoader::LoadModelFromStream)", TKind::NewModel, "m.ply",
     [&](TLoadWorld& w) {
       TBytesStream stream;
       return modelDef(TKarvonaLoader::LoadUndefinedModelFromStream(w.Owner.Get(), stream, options(w, "m.ply", false)));
     }},
    {"LoadUndefinedModelFromFile (TKarvonaLoader::LoadModelFromFile)", TKind::NewModel, "m.ply",
     [&](TLoadWorld& w) {
       return modelDef(TKarvonaLoader::LoadUndefinedModelFromFile(w.Owner.Get(), options(w, "m.ply", false)));
     }},
    {"LoadUndefinedExistingModelFromStream (TKarvonaLoader::LoadExistingModelFromStream)", TKind::ExistingModel,
     "m.ply",
     [&](TLoadWorld& w) {
       TBytesStream stream;
       const TGuarded<TComponent> model(w.Model);
       TKarvonaLoader::LoadUndefinedExistingModelFromStream(*static_cast<TKarvonaModel*>(model.Get()), stream,
                                                            options(w, "m.ply", false));
       return modelDef(model);
     }},
    {"LoadUndefinedExistingModelFromFile (TKarvonaLoader::LoadExistingModelFromFile)", TKind::ExistingModel, "m.ply",
     [&](TLoadWorld& w) {
       const TGuarded<TComponent> model(w.Model);
       TKarvonaLoader::LoadUndefinedExistingModelFromFile(*static_cast<TKarvonaModel*>(model.Get()),
                                                          options(w, "m.ply", false));
       return modelDef(model);
     }},
  };
  enum class TMove
  {
    RemoveAsset,
    RemoveGroup,
    RemovePackage,
    ClearPackages,
    FreeManager,
    FreeOwner,
    FreeModel,
    FreeSibling,
    Raise
  };
  const std::pair<TMove, const char*> moves[] = {
    {TMove::RemoveAsset, "remove the asset"},       {TMove::RemoveGroup, "remove the models group"},
    {TMove::RemovePackage, "remove the package"},   {TMove::ClearPackages, "clear the packages"},
    {TMove::FreeManager, "free the manager"},       {TMove::FreeOwner, "free the owner"},
    {TMove::FreeModel, "free the model"},           {TMove::FreeSibling, "remove another package"},
    {TMove::Raise, "raise"},
  };
  for (const TEntry& entry : entries)
    for (const auto& row : moves)
    {
      const TMove move = row.first;
      SCOPED_TRACE(std::string(entry.Name) + ": " + row.second);
      TLoadWorld w;
      const TGuarded<TKarvonaAsset> asset(w.Asset(entry.Asset));
      const TGuarded<TComponent> sibling(new TComponent(w.Owner.Get()));
      TActingLoader::Act = [&w, &asset, move] {
        switch (move)
        {
        case TMove::RemoveAsset:
          if (asset)
            asset->Group()->RemoveAsset(asset->Id());
          break;
        case TMove::RemoveGroup: w.Package->RemoveGroup(0); break;
        case TMove::RemovePackage: w.Manager->RemovePackage("level"); break;
        case TMove::ClearPackages: w.Manager->ClearPackages(); break;
        case TMove::FreeManager: w.Manager.reset(); break;
        case TMove::FreeOwner: w.Owner->Free(); break;
        case TMove::FreeModel: w.Model->Free(); break;
        case TMove::FreeSibling: w.Manager->RemovePackage("other"); break;
        case TMove::Raise: HandlerMoves::RaiseFromHandler(); break;
        }
      };
      const int before = GModelsCreated;
      const bool packageGoes = move == TMove::RemovePackage || move == TMove::ClearPackages ||
                               move == TMove::FreeManager;
      const bool intoPackage = std::string(entry.Name).find("LoadModelDefIntoPackage") != std::string::npos;
      const bool imports = std::string(entry.Name).starts_with("TKarvonaModelAsset::Import");
      std::shared_ptr<TModelDef> def;
      std::string error;
      try
      {
        def = entry.Run(w);
      }
      catch (const HandlerMoves::EHandlerRaised& e)
      {
        error = e.what();
      }
      catch (const EKarvonaAssetsException& e)
      {
        error = e.Message();
      }
      EXPECT_FALSE(TActingLoader::Act) << "the move did not run";
      TActingLoader::Act = nullptr;
      EXPECT_EQ(static_cast<bool>(w.Package), !packageGoes);
      const bool assetGoes = packageGoes || move == TMove::RemoveAsset || move == TMove::RemoveGroup;
      if (*entry.Asset != '\0')
      {
        EXPECT_EQ(static_cast<bool>(asset), !assetGoes);
      }
      if (move == TMove::Raise)
      {
        EXPECT_EQ(error, "raised by a handler");
        EXPECT_EQ(def, nullptr);
      }
      else if (intoPackage && packageGoes)
      {
        // A load filing into a package that went is refused.
        EXPECT_NE(error.find("a handler freed its package"), std::string::npos) << error;
      }
      else
        EXPECT_EQ(error, "");
      switch (entry.Kind)
      {
      case TKind::Definition:
        if (move == TMove::Raise || (intoPackage && packageGoes))
          break;
        if (imports && assetGoes)
          break; // the import stops with its asset or group
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->Id(), "read " + std::string(*entry.Asset ? entry.Asset : "n.stl"));
        // Filed in the asset while it is its package's (the one the load
        // made for it, without one); else in none.
        if (TKarvonaModelAsset* filed = *entry.Asset ? static_cast<TKarvonaModelAsset*>(asset.Get()) : w.Asset("n.stl"))
        {
          EXPECT_EQ(filed->Model(), def);
          EXPECT_EQ(def->Asset(), filed);
        }
        else
          EXPECT_EQ(def->Asset(), nullptr);
        break;
      case TKind::NewModel:
        if (move == TMove::FreeOwner || move == TMove::Raise)
        {
          // Nothing is built for an owner that went.
          EXPECT_EQ(def, nullptr);
          EXPECT_EQ(GModelsCreated, before);
          break;
        }
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->Id(), "read m.ply");
        EXPECT_EQ(w.Owner->ComponentCount(), (move == TMove::FreeModel ? 1 : 2) + 1);
        break;
      case TKind::ExistingModel:
        if (move == TMove::FreeOwner || move == TMove::FreeModel || move == TMove::Raise)
        {
          EXPECT_EQ(def, nullptr);
          break;
        }
        ASSERT_NE(def, nullptr);
        EXPECT_EQ(def->Id(), "read m.ply");
        break;
      }
      if (asset && move == TMove::Raise)
      {
        EXPECT_EQ(static_cast<TKarvonaModelAsset*>(asset.Get())->Model(), nullptr);
      }
      EXPECT_EQ(static_cast<bool>(sibling), move != TMove::FreeOwner);

      // The next loads, saves and reloads go as usual.
      if (!w.Manager)
        w.Manager = std::make_unique<TKarvonaAssetsManager>();
      if (!w.Package)
        w.Package = w.Manager->AddEmptyPackage("level");
      if (!w.Package->GetGroup(0))
        w.Package->Initialize();
      TBytesStream stream;
      auto next = TKarvonaLoader::LoadUndefinedModelDefFromStream(
        stream, TKarvonaLoadOptions("x.ply", w.Package.Get(), w.Package->GetGroup(0)->AddEmptyAsset("x.ply", false)));
      ASSERT_NE(next, nullptr);
      EXPECT_EQ(next->Asset(), w.Asset("x.ply"));
      TBytesStream saved;
      w.Package->GetArchive();
      w.Package->SaveToStream(saved);
      TBytesStream copy(TBytes(saved.Bytes().begin(), saved.Bytes().begin() + saved.Size()));
      TKarvonaAssetsPackage* reloaded = w.Manager->AddEmptyPackage("reloaded");
      reloaded->LoadFromStream(copy);
      auto* loaded = dynamic_cast<TKarvonaModelAsset*>(reloaded->FindAsset("x.ply", false));
      ASSERT_NE(loaded, nullptr);
      ASSERT_NE(loaded->Model(), nullptr);
      EXPECT_EQ(loaded->Model()->Id(), "read x.ply");
      // An asset removed during the load stays out of the package's archive.
      if ((move == TMove::RemoveAsset || move == TMove::RemoveGroup) && *entry.Asset != '\0')
      {
        EXPECT_EQ(reloaded->FindAsset(entry.Asset, false), nullptr);
      }
      if (!w.Owner)
        w.Owner = new TComponent(nullptr);
      TKarvonaModel* built = TKarvonaLoader::LoadUndefinedModelFromStream(w.Owner.Get(), stream,
                                                                          TKarvonaLoadOptions("x.ply", nullptr, nullptr));
      ASSERT_NE(built, nullptr);
      EXPECT_EQ(built->Def->Id(), "read x.ply");
    }
}

// A package keeps the load options a game stores on it from one of its loads
// to the next, and what they name may go in between: the texture cache (the
// model owning it freed), the asset or the package. What went reads nil, and
// the package's next load goes as though it had not been named: its model
// asset reads its definition back, filed in it.
TEST_F(LoaderLoads, APackagesStoredOptionsForgetWhatWentBeforeItsNextLoad)
{
  TLogCapture log;
  ziptest::TempFolder dir;
  WriteKmf(dir / "hero.kmf", "hero");
  TBytes saved;
  {
    TKarvonaAssetsManager manager;
    TKarvonaAssetsPackage* level = manager.AddEmptyPackage("level");
    ASSERT_NE(level->AddAssetFromFile(dir / "hero.kmf"), nullptr);
    TBytesStream stream;
    level->GetArchive();
    level->SaveToStream(stream);
    saved.assign(stream.Bytes().begin(), stream.Bytes().begin() + stream.Size());
  }
  enum class TGoes { TextureCache, Asset, Package };
  const std::pair<TGoes, const char*> rows[] = {
    {TGoes::TextureCache, "the texture cache freed"},
    {TGoes::Asset, "the asset removed"},
    {TGoes::Package, "the package removed"},
  };
  for (const auto& [goes, name] : rows)
  {
    SCOPED_TRACE(name);
    TKarvonaAssetsManager manager;
    TKarvonaAssetsPackage* level = manager.AddEmptyPackage("level");
    TKarvonaAssetsPackage* other = manager.AddEmptyPackage("other");
    TBytesStream first(saved);
    level->LoadFromStream(first);
    TKarvonaAsset* hero = level->FindAsset("hero.kmf", false);
    ASSERT_NE(hero, nullptr);
    // Each row names only the one that goes (besides a package that stays).
    auto model = std::make_unique<TKarvonaModel>(nullptr);
    auto stored = std::make_shared<TKarvonaLoadOptions>("", goes == TGoes::Package ? other : level,
                                                        goes == TGoes::Asset ? hero : nullptr);
    if (goes == TGoes::TextureCache)
      stored->BitmapCache = model->TextureCache.get();
    level->SetUserLoadOptions(stored);
    switch (goes)
    {
    case TGoes::TextureCache: model.reset(); break;
    case TGoes::Asset: level->GetGroup(0)->RemoveAsset(hero->Id()); break;
    case TGoes::Package: manager.RemovePackage("other"); break;
    }
    EXPECT_TRUE(stored->BitmapCache == nullptr);
    EXPECT_TRUE(stored->Asset == nullptr);
    EXPECT_EQ(stored->Package == nullptr, goes == TGoes::Package);

    TBytesStream again(saved);
    level->LoadFromStream(again);
    auto* reread = dynamic_cast<TKarvonaModelAsset*>(level->FindAsset("hero.kmf", false));
    ASSERT_NE(reread, nullptr);
    ASSERT_NE(reread->Model(), nullptr);
    EXPECT_EQ(reread->Model()->Id(), "hero");
    EXPECT_EQ(reread->Model()->Asset(), reread);
    EXPECT_EQ(reread->Model()->Package(), level);
    EXPECT_EQ(reread->GetLoadOptions().Package == nullptr, goes == TGoes::Package);
  }
}

TEST_F(LoaderLoads, ModelFilesAreReadNotDownloaded)
{
  ziptest::TempFolder dir;
  const std::string path = dir / "m.kmf";
  WriteKmf(path, "local");
  const TBytes before = ziptest::ReadFile(path);

  TLogCapture log;
  TKarvonaLoadOptions options(path, nullptr, nullptr);
  // Without an owner the model is the caller's to free.
  TKarvonaModel* model = TKarvonaLoader::LoadUndefinedModelFromFile(nullptr, options);
  EXPECT_EQ(model->Def->Id(), "local");
  model->Free();
  EXPECT_EQ(ziptest::ReadFile(path), before);

  options.FileInfo.OpenFormat = TKarvonaFileOpenFormat::fofDownload;
  options.FileInfo.URL = "https://user:hunter2@example.invalid/m.kmf";
  options.FileInfo.Password = "hunter2";
  options.FileInfo.ClientSecret = "hunter2";
  const std::function<void()> downloads[] = {
    [&] { TKarvonaLoader::LoadUndefinedModelFromFile(nullptr, options); },
    [&] { TKarvonaLoader::LoadUndefinedModelDefFromFile(options); },
    [&] { TKarvonaLoader::GetLoaderByExtension(".kmf")->LoadModelDefFromFile(options); },
    [&] {
      TScoped<TKarvonaModel> model(nullptr);
      TKarvonaLoader::LoadUndefinedExistingModelFromFile(model, options);
    },
  };
  for (const auto& download : downloads)
  {
    try
    {
      download();
      ADD_FAILURE() << "no exception";
    }
    catch (const EKarvonaLoaderException& e)
    {
      EXPECT_EQ(e.Message(), "model download not supported: " + path);
    }
  }
  for (const std::string& line : log.Lines())
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

TEST_F(LoaderLoads, AnimationsGoToTheLoaderOfTheirOwnExtension)
{
  TModelDef model;
  model.SetFilename("models/hero.kmf");
  TBytesStream stream;

  TKarvonaLoader::LoadUndefinedAnimationDefFromStream(&model, stream, "walk.REC");
  EXPECT_EQ(Recorder().AnimationFile, "walk.REC");

  // Without an extension of its own, the model's decides (the KMF loader
  // reads no animations).
  Recorder().AnimationFile.clear();
  EXPECT_EQ(TKarvonaLoader::LoadUndefinedAnimationDefFromStream(&model, stream, "walk"), nullptr);
  EXPECT_EQ(Recorder().AnimationFile, "");

  model.SetFilename("models/hero");
  EXPECT_EQ(MessageOf([&] { TKarvonaLoader::LoadUndefinedAnimationDefFromStream(&model, stream, "walk"); }),
            "model format not supported: models/hero");
  EXPECT_EQ(MessageOf([&] { TKarvonaLoader::LoadUndefinedAnimationDefFromFile(&model, "walk.bvh"); }),
            "model format not supported: walk.bvh");
}

// Each thread sees the options of its own load while both are loading.
TEST(LoaderThreads, EachThreadSeesItsOwnOptions)
{
  class TBarrierLoader : public TKarvonaLoader
  {
  public:
    std::shared_ptr<TModelDef> LoadModelDefFromStream(TStream&, const TKarvonaLoadOptions& options) override
    {
      SetCurrentThreadLoader(this, options);
      Meet.arrive_and_wait();  // both threads have set theirs
      const TKarvonaLoaderThreadInfo info = GetCurrentLoaderThreadInfo();
      Meet.arrive_and_wait();
      UnsetCurrentThreadLoader();
      auto def = std::make_shared<TModelDef>();
      def->SetId(info.Loader == this ? info.Options.FileInfo.PathOrUID + "@" + std::to_string(info.Options.TextureLimits.X)
                                     : "wrong loader");
      return def;
    }
    std::barrier<> Meet{2};
  };
  TKarvonaLoader::RegisterLoader(".meet", std::make_unique<TBarrierLoader>());
  const TKarvonaLoaderThreadInfo mine = TKarvonaLoader::GetCurrentLoaderThreadInfo();

  std::string seen[2];
  std::thread threads[2];
  for (int i = 0; i < 2; ++i)
    threads[i] = std::thread([&seen, i] {
      TKarvonaLoadOptions options("thread" + std::to_string(i) + ".meet", nullptr, nullptr);
      options.TextureLimits = {100 + i, 100 + i};
      TBytesStream stream;
      seen[i] = TKarvonaLoader::LoadUndefinedModelDefFromStream(stream, options)->Id();
      const TKarvonaLoaderThreadInfo after = TKarvonaLoader::GetCurrentLoaderThreadInfo();
      if (after.Loader || after.Options.TextureLimits.X != 100 + i)
        seen[i] += " (not unset)";
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(seen[0], "thread0.meet@100");
  EXPECT_EQ(seen[1], "thread1.meet@101");
  // This thread's own information is untouched.
  EXPECT_EQ(TKarvonaLoader::GetCurrentLoaderThreadInfo().Loader, mine.Loader);
  EXPECT_EQ(TKarvonaLoader::GetCurrentLoaderThreadInfo().Options.FileInfo.PathOrUID, mine.Options.FileInfo.PathOrUID);
}

namespace
{

std::vector<TVertexData> Vertices(int count)
{
  std::vector<TVertexData> vertices(count);
  for (int i = 0; i < count; ++i)
    vertices[i].Position = TPoint3D(static_cast<float>(i), static_cast<float>(i * i % 5), 0);
  return vertices;
}

// The vertex counts of the sub-meshes, checking that each holds the next
// run of vertices and indices counted from its own first vertex.
std::vector<int> SubMeshes(TMeshDef& def)
{
  std::vector<int> counts;
  if (!def.GetMeshes())
    return counts;
  int start = 0;
  for (const auto& child : *def.GetMeshes())
  {
    auto& sub = dynamic_cast<TMeshDef&>(*child);
    EXPECT_EQ(sub.Id(), def.Id() + "_" + std::to_string(counts.size()));
    const int n = sub.GetVertexSource()->Length();
    EXPECT_EQ(sub.GetIndexSource()->Length(), n);
    for (int k = 0; k < n; ++k)
    {
      EXPECT_EQ(sub.GetVertexSource()->Vertices(k).X, static_cast<float>(start + k));
      EXPECT_EQ(sub.GetIndexSource()->Indices(k), static_cast<uint32_t>(k));
    }
    counts.push_back(n);
    start += n;
  }
  return counts;
}

class LoaderMeshBuilding : public ::testing::Test
{
protected:
  void SetUp() override { FCache.NormalsAvailable = FCache.TangentsAvailable = FCache.TexCoordsAvailable = true; }
  void TearDown() override
  {
    TKarvonaLoader::MeshSplitting = false;
    TKarvonaLoader::MeshSplitLimit = 0;
  }

  TVertexCache FCache;
};

}  // namespace

TEST_F(LoaderMeshBuilding, SplitsOnlyWithAPositiveLimitAndKeepsTrianglesWhole)
{
  std::vector<TTriangleIndex> triangles;
  for (uint32_t t = 0; t < 4; ++t)
    triangles.push_back({3 * t, 3 * t + 1, 3 * t + 2});
  struct TCase
  {
    bool Splitting;
    int32_t Limit;
    std::vector<int> Parts;  // empty: the mesh itself holds everything
  };
  const TCase cases[] = {
    {false, 6, {}}, {true, 0, {}}, {true, -6, {}}, {true, 12, {}},
    {true, 6, {6, 6}}, {true, 9, {9, 3}}, {true, 7, {6, 6}}, {true, 2, {3, 3, 3, 3}},
  };
  for (const TCase& c : cases)
  {
    TKarvonaLoader::MeshSplitting = c.Splitting;
    TKarvonaLoader::MeshSplitLimit = c.Limit;
    TMeshDef def;
    def.SetId("m");
    TKarvonaLoader::LoadDefFromData(&def, &FCache, Vertices(12), triangles);
    EXPECT_EQ(SubMeshes(def), c.Parts) << c.Splitting << " " << c.Limit;
    if (c.Parts.empty())
    {
      EXPECT_EQ(def.GetVertexSource()->Length(), 12);
      EXPECT_EQ(def.GetIndexSource()->Length(), 12);
    }
    else
      EXPECT_EQ(def.GetVertexSource(), nullptr);
  }

  // Points split the same way, without rounding.
  TKarvonaLoader::MeshSplitting = true;
  TKarvonaLoader::MeshSplitLimit = 2;
  FCache.IndexKind = TCacheIndexKind::ikPointIndex;
  FCache.Vertices() = Vertices(5);
  FCache.PointIndices() = {0, 1, 2, 3, 4};
  TMeshDef points;
  points.SetId("p");
  TKarvonaLoader::LoadDefFromData(&points, &FCache);
  EXPECT_EQ(SubMeshes(points), (std::vector<int>{2, 2, 1}));
}

TEST_F(LoaderMeshBuilding, TooFewVerticesForTheIndexRangesRaise)
{
  TKarvonaLoader::MeshSplitting = true;
  TKarvonaLoader::MeshSplitLimit = 6;
  const std::vector<TTriangleIndex> triangles = {{0, 1, 2}, {3, 4, 5}, {0, 1, 2}, {3, 4, 5}};
  TMeshDef def;
  def.SetId("m");
  const std::string message =
    MessageOf([&] { TKarvonaLoader::LoadDefFromData(&def, &FCache, Vertices(6), triangles); });
  EXPECT_EQ(message.rfind("failed to split up mesh into multiple meshes - ", 0), 0u) << message;
  // The sub-meshes made so far stay.
  ASSERT_NE(def.GetMeshes(), nullptr);
  EXPECT_EQ(def.GetMeshes()->size(), 2u);
}

TEST_F(LoaderMeshBuilding, CalculatesOnlyWhatTheSourceLacked)
{
  const std::vector<TTriangleIndex> triangles = {{0, 1, 2}};
  TMeshDef given;
  TKarvonaLoader::LoadDefFromData(&given, &FCache, Vertices(3), triangles);
  EXPECT_EQ(given.GetVertexSource()->Normals(0), TPoint3D(0, 0, 0));

  FCache.NormalsAvailable = false;
  TMeshDef computed;
  TKarvonaLoader::LoadDefFromData(&computed, &FCache, Vertices(3), triangles);
  EXPECT_NE(computed.GetVertexSource()->Normals(0), TPoint3D(0, 0, 0));

  TMeshDef untouched;
  TKarvonaLoader::LoadDefFromData(&untouched, &FCache, {}, triangles);
  EXPECT_EQ(untouched.GetVertexSource(), nullptr);
}
