// Asset kinds: texture decoding from files, archives and limits; stream
// assets; model assets and the loader's road through a package.
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/assets/Karvona.AssetsManager.Archives.h"
#include "lib/formats/loader/Karvona.AssetsManager.Model.h"
#include "lib/formats/loader/Karvona.Loader.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"
#include "platform/fmx/Bitmap.h"
#include "platform/rtl/FileStream.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/Paths.h"
#include "tests/assets/ZipTestSupport.h"
#include "platform/fmx/CallOut.h"
#include "platform/fmx/FireEvent.h"
#include "tests/support/CallOutSite.h"
#include "tests/support/ExceptionMessage.h"

using namespace ziptest;

namespace
{
// Two levels above the test data folder, the root from which the DDS and TGA case finds its sample
// files under fuzz/corpus.
const std::string kSource = std::string(KARVONA_TEST_DATA_DIR) + "/../..";

void WritePng(const std::string& fileName, int width, int height)
{
  TBitmap bitmap(width, height);
  bitmap.Clear(0xFF336699);
  bitmap.SaveToFile(fileName);
}

// Exports the model as JSON-format KMF in memory. Only the first Size() bytes are copied, so
// whatever the stream's buffer holds past its end stays out of the result.
TBytes KmfOf(TModelDef& model)
{
  TKarvonaKMFExporter exporter;
  exporter.SetFormat(TKarvonaKMFFormat::JSONFormat);
  exporter.SetOptions({});
  TBytesStream stream;
  exporter.SaveToStream(model, stream);
  return TBytes(stream.Bytes().begin(), stream.Bytes().begin() + stream.Size());
}

// Members are destroyed in reverse order, so the manager goes first, while the temporary folder it
// may have read from still exists. Keep FDir declared before FManager.
class AssetKinds : public ZipTest
{
protected:
  TempFolder FDir;
  TKarvonaAssetsManager FManager;
};

// The limits belong to the loader current on this thread, and count when Bitmap() decodes, not at
// import: the import here runs before they are set. The picture keeps its proportions: 1024x512
// within 256x256 is scaled by a quarter, giving 256x128.
TEST_F(AssetKinds, TextureHonoursCurrentLoaderLimits)
{
  const std::string png = FDir / "big.png";
  WritePng(png, 1024, 512);
  TKarvonaTextureAsset texture;
  texture.ImportFromFile(png, {});
  TKarvonaLoadOptions options;
  options.TextureLimits = TPoint{256, 256};
  // Must come before the first Bitmap() call, which is the one that decodes.
  TKarvonaLoader::SetCurrentThreadLoader(TKarvonaLoader::GetLoaderByExtension(".kmf"), options);
  const auto& bitmap = texture.Bitmap();
  TKarvonaLoader::UnsetCurrentThreadLoader();
  // Puts default options in place of the 256x256 limit, so that later tests on this thread do not
  // inherit it.
  TKarvonaLoader::SetCurrentThreadLoader(nullptr, TKarvonaLoadOptions());
  EXPECT_EQ(256, bitmap->Width());
  EXPECT_EQ(128, bitmap->Height());
}

TEST_F(AssetKinds, TextureExtensionWithoutDotIsUnsupported)
{
  const std::string png = FDir / "a.png";
  WritePng(png, 2, 2);
  TKarvonaTextureAsset texture;
  texture.ImportFromFile(png, {});
  // Replaces the extension taken from the file name. The dot is part of the extension, so "png"
  // matches no format although the file itself is a good PNG.
  texture.SetExtension("png");
  EXPECT_EQ("AssetsManager.TextureAsset - unsupported file format \"png\"", MessageOf([&] { texture.Bitmap(); }));
}

// Neither file is ever created: the import accepts the name, and the error comes only from
// Bitmap(). With the extension set empty, the file name decides: "a" has none at all, while "a."
// yields a lone dot, which is reported as invalid rather than missing.
TEST_F(AssetKinds, TextureNameWithoutUsableExtensionIsRefused)
{
  struct Case
  {
    std::string name, message;
  };
  for (const Case& c : {Case{"a", "AssetsManager.TextureAsset exception - missing file extension ``"},
                        Case{"a.", "AssetsManager.TextureAsset exception - invalid file extension `.`"}})
  {
    TKarvonaTextureAsset texture;
    texture.ImportFromFile(FDir / c.name, {});
    texture.SetExtension("");
    EXPECT_EQ(c.message, MessageOf([&] { texture.Bitmap(); })) << c.name;
  }
}

TEST_F(AssetKinds, DdsAndTgaTexturesDecode)
{
  struct Case
  {
    std::string File;
    int Width, Height;
  };
  // The expected sizes are those in the sample names, 6x4 and 7x5; unequal sides would show up
  // swapped dimensions.
  for (const Case& c : {Case{"fuzz/corpus/dds/rgb_6x4.dds", 6, 4}, Case{"fuzz/corpus/tga/rgb_raw_7x5.tga", 7, 5}})
  {
    SCOPED_TRACE(c.File);
    // The import works on a copy in the temporary folder, such as Trgb_6x4.dds, so the sample in
    // the source tree is not at risk.
    const std::string copy = FDir / ("T" + ExtractFileName(c.File));
    fs::copy_file(kSource + "/" + c.File, copy);
    TKarvonaTextureAsset texture;
    texture.ImportFromFile(copy, {});
    EXPECT_EQ(c.Width, texture.Bitmap()->Width());
    EXPECT_EQ(c.Height, texture.Bitmap()->Height());
  }
}

TEST_F(AssetKinds, TextureReadFromArchiveNeverTouchesDisk)
{
  // A package written elsewhere names a file that exists here: an asset
  // read from the archive without its data entry does not read it.
  const std::string local = FDir / "here.png";
  WritePng(local, 3, 3);
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("m");
  TKarvonaArchiveReference& archive = package->GetArchive();
  // The manifest's OriginalFilename is the full path of the real 3x3 picture, so a fallback to
  // disk would succeed and be noticed.
  TBytesStream manifest(Bytes("{\"Type\":\"Karvona.AssetsManager.TKarvonaTextureAsset\",\"Id\":"
                              "\"{11111111-2222-3333-4444-555555555555}\",\"Filename\":\"here.png\",\"OriginalFilename\":\"" +
                              local + "\"}"));
  archive.AddFromStream(manifest, "TEXTURE/{11111111-2222-3333-4444-555555555555}/asset.json");
  TBytesStream stray(Bytes("x"));
  // A file in the asset's folder whose name is not the manifest's here.png, so it must not be
  // taken for the asset's data.
  archive.AddFromStream(stray, "TEXTURE/{11111111-2222-3333-4444-555555555555}/other.png");
  TBytesStream bytes;
  package->SaveToStream(bytes);
  // Saving leaves the position at the end; loading reads from the current position, so each load
  // needs a rewind.
  bytes.SetPosition(0);
  TKarvonaAssetsManager other;
  TKarvonaAssetsPackage* loaded = other.AddEmptyPackage("n");
  loaded->LoadFromStream(bytes);
  auto* texture = dynamic_cast<TKarvonaTextureAsset*>(
    loaded->GetGroup(1)->FindAsset(StringToGUID("{11111111-2222-3333-4444-555555555555}")));
  ASSERT_NE(nullptr, texture);
  {
    TLogCapture log;
    // Had here.png been read from disk, the bitmap would be 3x3 instead of empty.
    EXPECT_TRUE(texture->Bitmap()->IsEmpty());
    EXPECT_FALSE(log.Lines().empty());
  }

  // The missing file goes to the log's sink, a game's code: one that frees
  // the asset ends the read with an error, and nothing more is written to it.
  bytes.SetPosition(0);
  // A second package from the same bytes gives a texture that has not been asked for its bitmap
  // yet.
  TKarvonaAssetsPackage* again = other.AddEmptyPackage("again");
  again->LoadFromStream(bytes);
  const TGuarded<TKarvonaAsset> freed(
    again->GetGroup(1)->FindAsset(StringToGUID("{11111111-2222-3333-4444-555555555555}")));
  ASSERT_TRUE(freed);
  // The guard turns false once the asset is freed, so a further log line does not free it twice.
  // The sink captures a local by reference and must be replaced before the test returns.
  const TLogSink previous = Log.SetSink([&](const std::string&) {
    if (freed)
      freed->Free();
  });
  EXPECT_THROW((void)dynamic_cast<TKarvonaTextureAsset&>(*freed.Get()).Bitmap(), EKarvonaAssetsException);
  (void)Log.SetSink(previous);
  EXPECT_FALSE(freed);
}

// A texture imported here decodes its file when first asked for. The
// decoded image tells its change (the switch stands in for a handler there
// that frees the asset, shown last), and a file that does not decode goes
// to the log's sink, a game's code: where either frees the asset, the read
// raises and nothing more is written to it.
TEST_F(AssetKinds, ATextureFreedWhileItsFileIsDecodedRaises)
{
  const std::string png = FDir / "wood.png";
  WritePng(png, 2, 2);
  const std::string bad = FDir / "bad.png";
  {
    // The inner block closes the file before the import opens it.
    TFileStream file(bad, fmCreate);
    const TBytes junk = Bytes("not an image");
    file.WriteBuffer(junk.data(), static_cast<int64_t>(junk.size()));
  }
  // The site is found by this piece of source text, so a change to that line in Bitmap.cpp must be
  // repeated here.
  const std::string change = CallOutSiteOf(KARVONA_SOURCE_DIR, "platform/fmx/Bitmap.cpp", "OnChange, *this);");
  const std::string freed = "AssetsManager.TextureAsset - asset freed while its image was read";
  // Dereferences the guard before calling Bitmap(), so the asset must still be alive when this is
  // called.
  const auto read = [](const TGuarded<TKarvonaAsset>& texture) {
    return MessageOf([&] { (void)dynamic_cast<TKarvonaTextureAsset&>(*texture.Get()).Bitmap(); });
  };
  {
    SCOPED_TRACE("the decoded image's change");
    const TGuarded<TKarvonaAsset> texture(new TKarvonaTextureAsset());
    texture->ImportFromFile(png, {});
    callout::SetMove(change, 1, "o1");
    (void)FireEvent(TCallOutSite({texture.Get()}, "lib/assets/Shown.cpp", 1), TEvent<void()>());
    EXPECT_EQ(freed, read(texture));
    // Switched off before the next block, which must see only the sink's effect.
    callout::Off();
    EXPECT_FALSE(texture);
  }
  {
    SCOPED_TRACE("the log's sink told of a file that does not decode");
    const TGuarded<TKarvonaAsset> texture(new TKarvonaTextureAsset());
    texture->ImportFromFile(bad, {});
    const TLogSink previous = Log.SetSink([&](const std::string&) {
      if (texture)
        texture->Free();
    });
    EXPECT_EQ(freed, read(texture));
    (void)Log.SetSink(previous);
    EXPECT_FALSE(texture);
  }
}

TEST_F(AssetKinds, StreamAssetsLowerCaseExtensionAndCheckIt)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("p");
  TBytesStream sound(Bytes("ID3..."));
  TKarvonaAsset* mp3 = package->GetAssetFromStream(2, "Song.MP3", &sound);
  EXPECT_EQ(".mp3", mp3->Extension());
  EXPECT_EQ(static_cast<int64_t>(6), static_cast<TKarvonaStreamAsset*>(mp3)->Stream().Size());
  TBytesStream other(Bytes("x"));
  // The file was named Notes.TXT, yet the message says ".txt": the extension is lowered before it
  // is checked.
  EXPECT_EQ("AssetsManager.AudioAsset - unsupported file format \".txt\"",
            MessageOf([&] { package->GetAssetFromStream(2, "Notes.TXT", &other); }));
  // The refused import leaves no asset behind.
  EXPECT_EQ(package->GetGroup(2)->Assets(), std::vector<TKarvonaAsset*>{mp3});
  // Re-importing shorter data keeps no stale tail.
  TBytesStream shorter(Bytes("ab"));
  mp3->ImportFromStream("Song.mp3", &shorter, {});
  EXPECT_EQ(2, static_cast<TKarvonaStreamAsset*>(mp3)->Stream().Size());
}

TEST_F(AssetKinds, ModelAssetHasTenSubGroupsInIdOrder)
{
  TKarvonaModelAsset model;
  const std::vector<std::string> names = {"MODEL",    "TEXTURE",   "AUDIO",  "VIDEO",  "MISC",
                                          "DIALOGUE", "INVENTORY", "SCRIPT", "PREFAB", "SKILLS"};
  // Stops the test before the loop indexes by a wrong count. The positions are the group numbers
  // used elsewhere here, such as 1 for textures and 2 for audio.
  ASSERT_EQ(10, model.SubGroupCount());
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(names[static_cast<size_t>(i)], model.GetSubGroup(i)->DisplayName());
}

TEST_F(AssetKinds, ModelAssetSizeIsItsOwnClassAndItsNameInUtf16)
{
  TKarvonaModelAsset model; // no definition yet: nothing more to count
  model.SetFilename("木.kmf");
  // The name counts in UTF-16 units, not UTF-8 bytes: one for the character and four for ".kmf",
  // so 5 units of 2 bytes, where UTF-8 would take 7 bytes.
  EXPECT_EQ(int64_t(sizeof(TKarvonaModelAsset)) + 2 * 5, model.GetSize());
}

class AssetLoaderRoad : public AssetKinds
{
};

TEST_F(AssetLoaderRoad, AssetWithDefinitionIsUsedWithoutOpeningTheFile)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("In-Memory");
  auto* asset = static_cast<TKarvonaModelAsset*>(package->GetGroup(0)->AddEmptyAsset("c.kmf", false));
  auto def = std::make_shared<TModelDef>();
  asset->SetModel(def);
  // The folder does not exist, so only the asset already filed as c.kmf can supply the result, and
  // it is the very same definition object.
  EXPECT_EQ(def, TKarvonaLoader::LoadUndefinedModelDefFromFile(package, "/no/such/folder/c.kmf"));
}

TEST_F(AssetLoaderRoad, KmfLoadIntoPackageFilesAndStoresItsAsset)
{
  TModelDef source;
  source.SetId("M");
  TBytesStream kmf(KmfOf(source));
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("In-Memory");
  auto def = TKarvonaLoader::LoadUndefinedModelDefFromStream(kmf, package, "m.kmf", "");
  ASSERT_EQ(1, package->GetGroup(0)->Count());
  auto* asset = dynamic_cast<TKarvonaModelAsset*>(package->GetGroup(0)->Assets()[0]);
  ASSERT_NE(nullptr, asset);
  // The link runs both ways: the asset shares ownership of the definition, and the definition
  // points back to the asset. The local def keeps the definition alive after the asset is removed
  // below.
  EXPECT_EQ(def, asset->Model());
  EXPECT_EQ(asset, def->Asset());
  EXPECT_TRUE(package->GetArchive().FileExists(asset->GetArchivePath() + "/m.kmf"));
  package->GetGroup(0)->RemoveAsset(asset->Id());
  EXPECT_EQ(nullptr, def->Asset()); // the shared definition forgets the freed asset

  // An asset without a definition receives the new one.
  auto* empty = static_cast<TKarvonaModelAsset*>(package->GetGroup(0)->AddEmptyAsset("n.kmf", false));
  ASSERT_EQ(1, package->GetGroup(0)->Count());
  kmf.SetPosition(0);
  // The name n.kmf matches the empty asset added above, which is how the new definition reaches
  // it.
  auto second = TKarvonaLoader::LoadUndefinedModelDefFromStream(kmf, package, "n.kmf", "");
  EXPECT_EQ(second, empty->Model());
}

TEST_F(AssetLoaderRoad, FailedLoadLeavesPackageAsItWas)
{
  TKarvonaAssetsPackage* package = FManager.AddEmptyPackage("In-Memory");
  TModelDef source;
  TBytes bad = KmfOf(source);
  bad.resize(40); // the body breaks off
  TBytesStream kmf(bad);
  EXPECT_ANY_THROW(TKarvonaLoader::LoadUndefinedModelDefFromStream(kmf, package, "bad.kmf", ""));
  // Both places a successful load writes to are checked, the model group and the archive, so a
  // failure may leave neither an asset nor a stored file.
  EXPECT_EQ(0, package->GetGroup(0)->Count());
  EXPECT_TRUE(package->GetArchive().GetFileNames().empty());
}
} // namespace
