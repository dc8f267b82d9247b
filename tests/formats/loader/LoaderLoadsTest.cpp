#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.VertexCache.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/formats/loader/Karvona.Loader.ModelSeam.h"
#include "lib/formats/loader/Karvona.Loader.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"
#include "lib/formats/kmf/Karvona.KMF.Loader.h"

#include "tests/assets/ZipTestSupport.h"

#include "platform/fmx/Component.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/MemoryStream.h"

#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <thread>

// Stands in for the scene-graph model component: it keeps the definition
// it was built from.
class TKarvonaModel : public TComponent
{
public:
  using TComponent::TComponent;
  std::shared_ptr<TModelDef> Def;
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
  const std::vector<std::pair<const char*, std::function<TKarvonaModel*(TComponent*)>>> loads = {
    {"LoadModelFromDef", [&](TComponent* owner) {
       return TKarvonaLoader::LoadModelFromDef(owner, def, {TAnimationCachingFlag::AllAttributes});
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
      const bool raises = move == TMove::Raise || move == TMove::FreeThenRaise;
      TKarvonaModel* model = nullptr;
      if (raises)
        EXPECT_EQ(MessageOf([&] { model = run(GOwner.Get()); }), "raised by a handler");
      else
        model = run(GOwner.Get());
      const bool existing = std::string(load) == "LoadExistingModelFromDef";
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
