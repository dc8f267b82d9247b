// A model's source file, asset package and embedded KMF data, and the keys
// it stores back into a definition.
#include "tests/scene/ModelTestSupport.h"

#include "lib/definitions/Karvona.DefTypes.BitmapCache.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"
#include "platform/fmx/CallOut.h"
#include "platform/rtl/FileStream.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/MemoryStream.h"
#include "tests/support/CallOutSite.h"
#include "tests/support/TempFolder.h"

#include <algorithm>
#include <filesystem>
#include <string>

namespace
{
class KarvonaModelSource : public ModelTest
{
protected:
  void SetUp() override
  {
    ModelTest::SetUp();
    RegisterKarvonaFormats();
    FFile = FDir / "hero.kmf";
    // The file is saved in the JSON format, so the zipped data that the first test finds embedded
    // must have been encoded anew and cannot be the file's bytes.
    TKarvonaKMFExporter::SaveModelDefToFile(*MakeHeroDef(), FFile, TKarvonaKMFFormat::JSONFormat, {});
  }

  const TTempFolder FDir{"karvona-model"};
  std::string FFile;
};

TEST_F(KarvonaModelSource, SettingTheSourceLoadsAndEmbedsTheModelAsZippedBSON)
{
  auto* model = new TKarvonaModel(FRoot.get());
  model->SetSource(FFile);
  const size_t meshes = model->Meshes().size();
  EXPECT_GE(meshes, 2u);
  ASSERT_NE(model->BinaryData(), nullptr);
  const TBytes& bytes = model->BinaryData()->Bytes();
  // The checks below read up to index 32, where the compressed part starts. A zlib stream opens
  // with two header bytes, so more than 34 bytes also means that there is content behind them.
  ASSERT_GT(bytes.size(), 34u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 10), "Karvona3D ");
  TBytesStream copy(bytes);
  const TKarvonaKMFHeader header = TKarvonaKMFHeader::ReadFrom(copy);
  EXPECT_EQ(header.Format, 0);
  EXPECT_TRUE(header.Options.Contains(TKarvonaKMFOption::Zipped));
  // A zlib stream: deflate with a 32 KiB window.
  EXPECT_EQ(bytes[32], 0x78);
  // Left at the start, so that the next reader of the embedded data need not rewind it.
  EXPECT_EQ(model->BinaryData()->Position(), 0);
  ASSERT_NE(model->TextureCache(), nullptr);

  // The same source again rebuilds from the embedded data alone.
  std::filesystem::remove(FFile);
  model->SetSource(FFile);
  EXPECT_EQ(model->Meshes().size(), meshes);
  EXPECT_EQ(model->MeshAt(0)->QualifiedName(), "Body");

  // A host keeps the embedded data and hands it to a new model.
  TBytesStream kept;
  // The stream is passed on below without a rewind, so the writing and the reading method settle
  // its position between them.
  model->WriteEmbeddedData(kept);
  auto* restored = new TKarvonaModel(FRoot.get());
  restored->SetSource(FFile);
  // The file was removed above and this new model has nothing embedded yet, so setting the source
  // alone leaves it empty until ReadEmbeddedData fills it.
  EXPECT_TRUE(restored->Meshes().empty());
  restored->ReadEmbeddedData(kept, nullptr);
  EXPECT_EQ(restored->Meshes().size(), meshes);
}

TEST_F(KarvonaModelSource, AnUnreadableFileLeavesTheModelEmpty)
{
  const std::string broken = FDir / "broken.kmf";
  {
    // The inner block closes the file before the model opens it.
    TFileStream file(broken, fmCreate);
    file.WriteBuffer("not a model", 11);
  }
  auto* model = new TKarvonaModel(FRoot.get());
  TLogCapture log;
  // A failed load is reported in the log and does not throw, so the state has to be checked
  // afterwards.
  model->SetSource(broken);
  const std::vector<std::string> lines = log.Lines();
  // The fixed prefix is 27 characters long, so a longer line proves that the reason was added to
  // it.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("Failed to load model data: ") && l.size() > 27;
  }));
  EXPECT_EQ(model->Def(), nullptr);
  EXPECT_EQ(model->ChildrenCount(), 0);
  EXPECT_TRUE(model->BinaryData() == nullptr || model->BinaryData()->Size() == 0);
}

TEST_F(KarvonaModelSource, APackageLoadedModelGoesWithItsPackageName)
{
  auto manager = std::make_unique<TKarvonaAssetsManager>();
  TKarvonaAssetsPackage* package = manager->AddEmptyPackage("In-Memory");
  auto* model = new TKarvonaModel(FRoot.get());
  // The model gets a plain pointer and the test keeps the ownership, which lets it end the manager
  // while the models live on. It has to be set before the package name can find a package.
  model->SetAssetsManager(manager.get());
  model->SetSource(FFile);
  model->SetPackageName("In-Memory");
  EXPECT_EQ(model->GetPackage(), package);
  const size_t meshes = model->Meshes().size();
  EXPECT_GE(meshes, 2u);

  // An empty name drops the definition, the meshes and the package together, although the source
  // is still set. Naming the package again brings back the same number of meshes.
  model->SetPackageName("");
  EXPECT_EQ(model->Def(), nullptr);
  EXPECT_TRUE(model->Meshes().empty());
  EXPECT_EQ(model->GetPackage(), nullptr);

  model->SetPackageName("In-Memory");
  ASSERT_EQ(model->Meshes().size(), meshes);
  // A copy keeps the manager and names the package.
  auto* copy = dynamic_cast<TKarvonaModel*>(model->Duplicate(FRoot.get(), false));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->AssetsManager(), manager.get());
  EXPECT_EQ(copy->PackageName(), "In-Memory");

  // Both models must let go of what came through the manager, so the copy has to have been
  // registered with it in its own right.
  manager.reset();
  for (TKarvonaModel* m : {model, copy})
  {
    EXPECT_EQ(m->AssetsManager(), nullptr);
    EXPECT_EQ(m->PackageName(), "");
    EXPECT_EQ(m->GetPackage(), nullptr);
    EXPECT_EQ(m->Def(), nullptr);
    EXPECT_TRUE(m->Meshes().empty());
  }
}

// A manager's users are told of its end through the call-out path; where a
// move stands in for the model's own user there, the model still reads no
// manager that went.
TEST_F(KarvonaModelSource, AModelNotToldOfItsManagersEndReadsNoManager)
{
  auto manager = std::make_unique<TKarvonaAssetsManager>();
  manager->AddEmptyPackage("In-Memory");
  auto* model = new TKarvonaModel(FRoot.get());
  model->SetAssetsManager(manager.get());
  model->SetPackageName("In-Memory");
  ASSERT_NE(model->GetPackage(), nullptr);
  // The site is found by the text of the statement in the package source, so a change to that
  // statement has to be repeated here. The move raises there, in place of the notice to the model.
  callout::SetMove(CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/assets/Karvona.AssetsManager.Package.cpp",
                                 "return FireEvent({manager}, std::function<void()>"),
                   1, "raise");
  manager.reset();
  // Switched off before the checks, so that they run along the normal path.
  callout::Off();
  // No notice arrived, so these reads show that the model finds out by itself that the manager has
  // gone.
  EXPECT_EQ(model->AssetsManager(), nullptr);
  EXPECT_EQ(model->GetPackage(), nullptr);
}

TEST_F(KarvonaModelSource, StoreToDefinitionWritesTheModelKeys)
{
  // A model whose file is missing stays empty but keeps its source and the
  // yellow wireframe default.
  const std::string missing = FDir / "missing.kmf";
  auto* model = new TKarvonaModel(FRoot.get());
  model->SetSource(missing);
  TModelDef out;
  model->StoreToDefinition(&out);
  const TProperties& keys = out.Properties();
  TValue value;
  // Keys are written for default values too, such as false here and the empty package name below,
  // so a reader finds them present.
  ASSERT_TRUE(keys.TryGetValue("ShowJoints", value));
  EXPECT_FALSE(value.AsBoolean());
  ASSERT_TRUE(keys.TryGetValue("JointsColor", value));
  const auto joints = value.AsType<TAlphaColorF>();
  EXPECT_EQ(joints.R + joints.G + joints.B + joints.A, 0.0f);
  ASSERT_TRUE(keys.TryGetValue("WireframeMaterial", value));
  EXPECT_EQ(value.AsString(), "Color");
  ASSERT_TRUE(keys.TryGetValue("WireframeColor", value));
  const auto yellow = value.AsType<TAlphaColorF>();
  // Full red and green without blue, fully opaque: the same yellow a cleared model goes back to.
  EXPECT_EQ(yellow.R, 1.0f);
  EXPECT_EQ(yellow.G, 1.0f);
  EXPECT_EQ(yellow.B, 0.0f);
  EXPECT_EQ(yellow.A, 1.0f);
  ASSERT_TRUE(keys.TryGetValue("Source", value));
  EXPECT_EQ(value.AsString(), missing);
  ASSERT_TRUE(keys.TryGetValue("PackageName", value));
  EXPECT_EQ(value.AsString(), "");
  TMeshDef mesh;
  // A mesh definition is refused by its type and not filled with model keys.
  EXPECT_THROW(model->StoreToDefinition(&mesh), EInvalidCast);
}

} // namespace
