/*
 * Exercises the DAE loader from raw bytes to a filed definition: encodings, zipped documents,
 * animations, and loads into an asset package. Helpers build documents and archives in memory, and
 * the fixture passes them through one loader object. The package tests check where the definition
 * ends up, that a failed load leaves nothing behind, and that the loader copes when a callback
 * removes the asset, group, package or manager it is working with. Several of them also check that
 * the loader entry of the current thread is null again after the load.
 */
#include "DAETestSupport.h"

#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/assets/Karvona.AssetsManager.Archives.h"
#include "lib/formats/loader/Karvona.AssetsManager.Model.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/assets/Karvona.Utils.Zip.h"
#include "lib/formats/dae/Karvona.DAE.Loader.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/ZLib.h"
#include "platform/xml/XMLErrors.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

namespace
{

// A document whose one geometry carries the name, with the declaration
// given (none for an empty one).
std::string NamedDocument(const std::string& name, const std::string& declaration = "<?xml version=\"1.0\"?>")
{
  // The name goes into the attribute unescaped, so a test must not pass quotes, ampersands or
  // angle brackets.
  return declaration +
         "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">"
         "<library_geometries><geometry id=\"g\" name=\"" +
         name + "\"><mesh/></geometry></library_geometries></COLLADA>";
}

TBytes Utf16(const std::string& ascii, bool bigEndian)
{
  // Starts with the byte-order mark and then widens each character to two bytes with a zero high
  // byte, so "A" (0x41) becomes 41 00 or 00 41. That is correct UTF-16 for ASCII text only. The
  // declaration names no encoding, which leaves the mark as the only hint.
  TBytes bytes = bigEndian ? TBytes{0xFE, 0xFF} : TBytes{0xFF, 0xFE};
  for (char c : ascii)
  {
    const auto unit = static_cast<uint8_t>(c);
    if (bigEndian)
      bytes.insert(bytes.end(), {0, unit});
    else
      bytes.insert(bytes.end(), {unit, 0});
  }
  return bytes;
}

TBytes Bytes(const std::string& text)
{
  return TBytes(text.begin(), text.end());
}

TBytes Zip(const std::vector<std::pair<std::string, std::string>>& entries)
{
  // The stream is declared outside the inner block because the zip writer works on it until it is
  // closed. The bytes are taken after that, since a zip's directory of entries comes at the end of
  // the archive. Entries keep the order given.
  TBytesStream archive;
  {
    TKarvonaZipFile zip;
    zip.Open(archive, TZipMode::zmWrite);
    for (const auto& [name, text] : entries)
      zip.Add(Bytes(text), name);
    zip.Close();
  }
  return archive.Bytes();
}

class DAELoaderTest : public testing::Test
{
protected:
  // Lookups by extension and the creation of model assets in package groups rely on the registered
  // classes, so this runs before each test.
  void SetUp() override { RegisterKarvonaFormats(); }

  std::shared_ptr<TModelDef> Load(const TBytes& bytes, const TKarvonaLoadOptions& options = AllOptions())
  {
    TBytesStream stream(bytes);
    return FLoader.LoadModelDefFromStream(stream, options);
  }

  std::string GeometryName(const TBytes& bytes)
  {
    // The reference cast throws if the loader returned another kind of model. The name is returned
    // as a copy, since the model goes away with this scope.
    auto def = Load(bytes);
    return dynamic_cast<TDAEModel&>(*def).FindGeometryMesh("#g", true)->FName;
  }

  TKarvonaLoaderDAE FLoader;
};

}  // namespace

TEST_F(DAELoaderTest, DocumentsInEveryEncodingAndOpening)
{
  EXPECT_EQ(GeometryName(Bytes("\xEF\xBB\xBF" + NamedDocument("bom"))), "bom");
  EXPECT_EQ(GeometryName(Utf16(NamedDocument("le"), false)), "le");
  EXPECT_EQ(GeometryName(Utf16(NamedDocument("be"), true)), "be");
  // Without a declaration the root element is the very first thing in the bytes; the next case
  // puts a comment in front of it instead.
  EXPECT_EQ(GeometryName(Bytes(NamedDocument("bare", ""))), "bare");
  EXPECT_EQ(GeometryName(Bytes(NamedDocument("commented", "<!-- made by hand -->\n"))), "commented");
  // UTF-8 without a byte-order mark keeps its non-ASCII names intact.
  EXPECT_EQ(GeometryName(Bytes(NamedDocument("Gelenk_\xC3\x84"))), "Gelenk_\xC3\x84");
}

TEST_F(DAELoaderTest, ZipEntries)
{
  // An entry called just ".dae" is found even when it is not the first one. The following cases
  // show that its case does not matter and that a lone document under another name is accepted
  // too.
  EXPECT_EQ(GeometryName(Zip({{"readme.txt", "x"}, {".dae", NamedDocument("dot")}})), "dot");
  EXPECT_EQ(GeometryName(Zip({{".DAE", NamedDocument("upper")}})), "upper");
  EXPECT_EQ(GeometryName(Zip({{"model.dae", NamedDocument("model")}})), "model");
  // ".dae" wins over another document.
  EXPECT_EQ(GeometryName(Zip({{"model.dae", NamedDocument("model")}, {".dae", NamedDocument("dot")}})), "dot");
  // Two documents and no ".dae" entry leave no rule to choose by, so the load raises. The message
  // and the exception type need a load each.
  EXPECT_EQ(MessageOf([&] { Load(Zip({{"a.dae", NamedDocument("a")}, {"b.dae", NamedDocument("b")}})); }),
            "Die angegebene Datei wurde nicht gefunden");
  EXPECT_THROW(Load(Zip({{"a.dae", NamedDocument("a")}, {"b.dae", NamedDocument("b")}})), EZipException);
}

TEST_F(DAELoaderTest, NeitherDocumentNorArchiveIsAParseError)
{
  // Bytes that are neither a zip nor XML end in the XML parser's error, not in a zip error, and so
  // does an empty stream.
  EXPECT_THROW(Load(Bytes("\x01\x02 garbage")), EDOMParseError);
  EXPECT_THROW(Load(TBytes{}), EDOMParseError);
}

TEST_F(DAELoaderTest, RegisteredUnderDae)
{
  // A dynamic_cast of null gives null, so this one check fails both for a missing registration and
  // for a loader of another class. The upper-case extension must match as well.
  EXPECT_NE(dynamic_cast<TKarvonaLoaderDAE*>(TKarvonaLoader::GetLoaderByExtension(".DAE")), nullptr);
}

TEST_F(DAELoaderTest, ThreadLoaderIsClearedAfterSuccessAndFailure)
{
  Load(Bytes(NamedDocument("ok")));
  EXPECT_EQ(TKarvonaLoader::GetCurrentLoaderThreadInfo().Loader, nullptr);
  // The unclosed element makes the parser raise in the middle of the load, so the entry has to be
  // cleared on the exception path too.
  EXPECT_ANY_THROW(Load(Bytes("<?xml version=\"1.0\"?><COLLADA><broken")));
  EXPECT_EQ(TKarvonaLoader::GetCurrentLoaderThreadInfo().Loader, nullptr);
}

TEST_F(DAELoaderTest, MissingAdditionalAnimationIsLoggedAndSkipped)
{
  TKarvonaLoadOptions options = AllOptions();
  options.AdditionalAnimations.push_back("no/such/run.dae");
  // The capture has to exist before the load, because the log line is the only sign of the skipped
  // file: the load itself succeeds.
  TLogCapture log;
  auto def = Load(Bytes(NamedDocument("ok")), options);
  ASSERT_NE(def, nullptr);
  const std::vector<std::string> lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "failed to load animation from file implicitly:\r\nno/such/run.dae"),
            lines.end());
}

TEST_F(DAELoaderTest, AnimationOntoAnotherFormatRaises)
{
  // A plain TModelDef stands for a model read by another format. It must be refused with the full
  // text, whereas a null model in the last check just gives a null result.
  TModelDef other;
  TBytesStream stream(Bytes(Collada("")));
  EXPECT_EQ(MessageOf([&] { FLoader.LoadAnimationDefFromStream(&other, stream, "run.dae"); }),
            "TKarvonaLoaderDAE.LoadAnimationDefFromStream() failed - TModelDef is not compatible with TDAEModel\r\n\r\n"
            "WARNING #1: In case you are working with an embedded model,\r\n"
            "you need to setup a model file with all animations before embedding into your project!\r\n\r\n"
            "WARNING #2: It is not allowed to apply a DAE animation file onto another fileformat!");
  EXPECT_EQ(FLoader.LoadAnimationDefFromStream(nullptr, stream, "run.dae"), nullptr);
}

TEST_F(DAELoaderTest, AnimationFromAZippedDocument)
{
  auto def = Load(Bytes(NamedDocument("ok")));
  // The animation document takes the same route through the archive as a model document does.
  TBytesStream stream(Zip({{".dae", Collada("<library_animations><animation/></library_animations>")}}));
  TAnimationDef* animation = FLoader.LoadAnimationDefFromStream(def.get(), stream, "dir/run.dae");
  ASSERT_NE(animation, nullptr);
  // The id is the file name without its directory: "dir/run.dae" becomes "run.dae".
  EXPECT_EQ(animation->Id(), "run.dae");
  // The returned pointer is the entry the model owns in its list, so it must not be deleted by the
  // caller or used after the model is gone.
  EXPECT_EQ(animation, def->Animations()->back().get());
}

TEST_F(DAELoaderTest, AnimationThroughTheRegistryIsTheOneTheModelHolds)
{
  auto def = Load(Bytes(NamedDocument("ok")));
  TBytesStream stream(Bytes(Collada("<library_animations><animation/></library_animations>")));
  // Goes through the static entry point of the registry instead of the DAE loader itself; the
  // result must still be the object in the model's list and not a second one.
  TAnimationDef* animation = TKarvonaLoader::LoadUndefinedAnimationDefFromStream(def.get(), stream, "walk.dae");
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->Id(), "walk.dae");
  EXPECT_EQ(animation, def->Animations()->back().get());
}

TEST_F(DAELoaderTest, PackageAssetWithADefinitionIsReturnedUnread)
{
  TKarvonaAssetsManager manager;
  TKarvonaAssetsPackage* package = manager.AddEmptyPackage("In-Memory");
  auto* asset = static_cast<TKarvonaModelAsset*>(package->GetGroup(0)->AddEmptyAsset("c.dae", false));
  auto held = std::make_shared<TModelDef>();
  asset->SetModel(held);
  TBytesStream stream(Bytes("not read at all"));
  // A position other than 0 makes both a read and a rewind visible. The text is no document
  // either, so parsing it would raise.
  stream.SetPosition(5);
  // Found by file name, and named in the options.
  for (TKarvonaAsset* named : {static_cast<TKarvonaAsset*>(nullptr), static_cast<TKarvonaAsset*>(asset)})
  {
    // With no asset named, "dir/c.dae" has to lead to the asset "c.dae" by its file name alone.
    // With the asset named, the same shared definition must come back.
    EXPECT_EQ(FLoader.LoadModelDefFromStream(stream, TKarvonaLoadOptions("dir/c.dae", package, named)), held);
    EXPECT_EQ(stream.Position(), 5);
  }
  EXPECT_EQ(TKarvonaLoader::GetCurrentLoaderThreadInfo().Loader, nullptr);
}

TEST_F(DAELoaderTest, LoadIntoPackageFilesTheDefinitionInAModelAsset)
{
  TKarvonaAssetsManager manager;
  TKarvonaAssetsPackage* package = manager.AddEmptyPackage("In-Memory");
  auto def = Load(Bytes(NamedDocument("ok")), TKarvonaLoadOptions("dir/c.dae", package, nullptr));
  auto* asset = dynamic_cast<TKarvonaModelAsset*>(package->GetGroup(0)->FindAssetByFilename("c.dae", false));
  ASSERT_NE(asset, nullptr);
  // The links run both ways: the asset holds the definition the caller got, and the definition
  // points back to its asset and package.
  EXPECT_EQ(asset->Model(), def);
  EXPECT_EQ(def->Asset(), asset);
  EXPECT_EQ(def->Package(), package);
  EXPECT_EQ(package->GetGroup(0)->Count(), 1);
  // The next load of the file takes the filed definition.
  EXPECT_EQ(Load(Bytes("unread"), TKarvonaLoadOptions("dir/c.dae", package, nullptr)), def);
}

TEST_F(DAELoaderTest, FailedLoadLeavesThePackageUnchanged)
{
  TKarvonaAssetsManager manager;
  TKarvonaAssetsPackage* package = manager.AddEmptyPackage("In-Memory");
  // This asset has no definition, so naming it in the options cannot end the load early; the bytes
  // are really read.
  auto* kept = static_cast<TKarvonaModelAsset*>(package->GetGroup(0)->AddEmptyAsset("kept.dae", false));
  // The inputs fail at different stages: while parsing, while choosing an archive entry, and in
  // the material step after the document has parsed.
  const std::vector<std::pair<std::string, TBytes>> failing = {
      {"broken document", Bytes("<?xml version=\"1.0\"?><COLLADA><broken")},
      {"no archive entry", Zip({{"a.dae", NamedDocument("a")}, {"b.dae", NamedDocument("b")}})},
      {"material without effect",
       Bytes(Collada("<library_materials><material id=\"m\"><instance_effect url=\"#none\"/></material>"
                     "</library_materials>"))},
  };
  for (const auto& [what, bytes] : failing)
  {
    // A new file, and a model asset without definition named by the options.
    for (TKarvonaAsset* named : {static_cast<TKarvonaAsset*>(nullptr), static_cast<TKarvonaAsset*>(kept)})
    {
      EXPECT_ANY_THROW(Load(bytes, TKarvonaLoadOptions("dir/new.dae", package, named))) << what;
      // The one asset left is "kept.dae". A count of 2 would mean that the asset made for
      // "new.dae" outlived the failed load.
      EXPECT_EQ(package->GetGroup(0)->Count(), 1) << what;
      EXPECT_EQ(package->GetGroup(0)->FindAssetByFilename("new.dae", false), nullptr) << what;
      EXPECT_EQ(kept->Model(), nullptr) << what;
      EXPECT_TRUE(package->GetArchive().GetFileNames().empty()) << what;
      EXPECT_EQ(TKarvonaLoader::GetCurrentLoaderThreadInfo().Loader, nullptr) << what;
    }
  }
  // The image a failed load imported under its new model asset goes with it.
  EXPECT_ANY_THROW(Load(Bytes(Collada("<library_images><image id=\"i\"><init_from>t.png</init_from></image>"
                                      "</library_images><library_materials><material id=\"m\"><instance_effect "
                                      "url=\"#none\"/></material></library_materials>")),
                        TKarvonaLoadOptions("dir/new.dae", package, nullptr)));
  // The image is imported before the material step raises, so taking back the new model asset must
  // also take back what was added below it.
  EXPECT_EQ(package->GetGroup(0)->Count(), 1);
  EXPECT_TRUE(package->GetArchive().GetFileNames().empty());
}

namespace
{
// A game's deflate method for as long as it lives: it inflates as the
// standard one does and runs act once, before its first read.
class TInflateCallOut
{
public:
  explicit TInflateCallOut(std::function<void()> act)
  {
    // Shared ownership lets the registered handler keep the action after this constructor returns,
    // and copies of the handler see the same pending state.
    auto pending = std::make_shared<std::function<void()>>(std::move(act));
    TKarvonaZipFile::RegisterCompressionHandler(
      zcDeflate,
      [](TStream& stream, TKarvonaZipFile&, const TZipHeader&) -> std::unique_ptr<TStream> {
        // The value -15 selects raw deflate without a zlib header, which is how zip entries store
        // their data; the reading side must use the same value.
        return std::make_unique<TZCompressionStream>(stream, TZCompressionLevel::zcDefault, -15);
      },
      [pending](TStream& stream, TKarvonaZipFile&, const TZipHeader&) -> std::unique_ptr<TStream> {
        // The action is taken out before it runs, so a further read, even one started by the
        // action itself, finds it empty and only inflates.
        if (*pending)
          std::exchange(*pending, nullptr)();
        return std::make_unique<TZDecompressionStream>(stream, -15);
      });
  }
  // Handlers are registered for the whole process, so the standard ones must be back before other
  // code reads an archive.
  ~TInflateCallOut() { RegisterZipCompressionHandlers(); }
  // A copy's destructor would restore the standard handlers while the first object is still meant
  // to be in charge.
  TInflateCallOut(const TInflateCallOut&) = delete;
  TInflateCallOut& operator=(const TInflateCallOut&) = delete;
};
}  // namespace

// A zipped document is read through the archive's decompression method,
// which may be a game's, before the load files anything: there it may remove
// the model asset the load is for or the models group, remove the package,
// free the manager, or raise. For a load into the asset the options name
// and for one into a new asset, the load touches nothing that went (asan),
// files the definition only in an asset still its package's, refuses a load
// into a package that went, and lets a raise reach the caller; the package,
// while it lives, takes the next load as usual.
TEST_F(DAELoaderTest, AZippedDocumentsDecompressionHandlerMoves)
{
  struct TWorld
  {
    // The order of the members matters, since each initializer uses the one before it. The guarded
    // pointers read as null once their object is freed, which lets the test ask afterwards what is
    // left.
    std::unique_ptr<TKarvonaAssetsManager> Manager = std::make_unique<TKarvonaAssetsManager>();
    TGuarded<TKarvonaAssetsPackage> Package = Manager->AddEmptyPackage("level");
    TGuarded<TKarvonaAsset> Kept = Package->GetGroup(0)->AddEmptyAsset("kept.dae", false);
  };
  struct TMove
  {
    const char* Name;
    std::function<void(TWorld&)> Act;
    const char* Error; // what the load raises; null when it completes
    // Counts only for a load into a new asset: false when the move took away the group the asset
    // would have gone into.
    bool FilesInTheModelsGroup;
  };
  const TMove moves[] = {
    {"remove the asset", [](TWorld& w) { w.Package->GetGroup(0)->RemoveAsset(w.Kept->Id()); }, nullptr, true},
    {"remove the models group", [](TWorld& w) { w.Package->RemoveGroup(0); }, nullptr, false},
    {"remove the package", [](TWorld& w) { w.Manager->RemovePackage("level"); }, "a handler freed its package",
     false},
    {"free the manager", [](TWorld& w) { w.Manager.reset(); }, "a handler freed its package", false},
    {"raise", [](TWorld&) { throw EZipException("raised by a handler"); }, "raised by a handler", false},
  };
  TLogCapture log;
  // Packed before any call-out is registered, so only reading can trigger a move.
  const TBytes zipped = Zip({{".dae", NamedDocument("zipped")}});
  for (const bool named : {true, false})
    for (const TMove& move : moves)
    {
      SCOPED_TRACE(std::string(named ? "the asset named" : "a new asset") + ": " + move.Name);
      TWorld w;
      // The options carry plain pointers fetched before the move. By the time the document is
      // unpacked they may point at freed objects, and that is the situation under test.
      const TKarvonaLoadOptions options(named ? "dir/kept.dae" : "dir/new.dae", w.Package.Get(),
                                        named ? w.Kept.Get() : nullptr);
      std::shared_ptr<TModelDef> def;
      std::string error;
      {
        // The inner block ends the call-out before the checks, so the next load further down
        // inflates with the standard handlers.
        const TInflateCallOut callOut([&] { move.Act(w); });
        try
        {
          def = Load(zipped, options);
        }
        catch (const Exception& e)
        {
          error = e.Message();
        }
      }
      if (move.Error != nullptr)
      {
        EXPECT_NE(error.find(move.Error), std::string::npos) << error;
        EXPECT_EQ(def, nullptr);
      }
      else
      {
        ASSERT_NE(def, nullptr) << error;
        EXPECT_EQ(dynamic_cast<TDAEModel&>(*def).FindGeometryMesh("#g", true)->FName, "zipped");
        TKarvonaAsset* filed = w.Package->FindAsset(named ? "kept.dae" : "new.dae", false);
        // Of the four combinations that complete, only a new asset with "remove the asset" is
        // filed, as that move takes "kept.dae" and leaves the group. For the named asset both
        // moves remove the target, so the definition is returned with no asset.
        EXPECT_EQ(filed != nullptr, !named && move.FilesInTheModelsGroup);
        EXPECT_EQ(def->Asset(), filed);
      }
      // After "remove the package" and "free the manager" nothing remains to load into.
      if (!w.Package)
        continue;
      // The move that removed the models group left the package without a place for model assets;
      // Initialize brings the group back before the next load.
      if (w.Package->GetGroup(0) == nullptr)
        w.Package->Initialize();
      auto next = Load(zipped, TKarvonaLoadOptions("dir/next.dae", w.Package.Get(), nullptr));
      EXPECT_EQ(next->Asset(), w.Package->FindAsset("next.dae", false));
      EXPECT_NE(next->Asset(), nullptr);
    }
}

// A document loaded into a package from a stream that one of the package's
// assets holds, whose AssetAdd handler (before or after the new model asset
// is added) removes that asset: the loader read the document before the add,
// as the KMF loader does, and files it whole. Used to parse the freed
// stream.
TEST_F(DAELoaderTest, ALoadFromAnAssetsStreamSurvivesTheAddHandlerRemovingIt)
{
  const std::pair<const char*, TBytes> documents[] = {
    {"a document", Bytes(NamedDocument("held"))},
    {"a zipped document", Zip({{".dae", NamedDocument("held")}})},
  };
  for (const auto& [what, bytes] : documents)
    for (const bool after : {false, true})
    {
      SCOPED_TRACE(std::string(what) + (after ? ", removed after the add" : ", removed before the add"));
      TKarvonaAssetsManager manager;
      TKarvonaAssetsPackage* package = manager.AddEmptyPackage("level");
      // The document is copied into an asset of the same package, and the load reads from that
      // asset's stream. Removing the asset therefore frees the very stream passed to the loader.
      auto* holder = static_cast<TKarvonaStreamAsset*>(package->GetGroup(4)->AddEmptyAsset("doc.xml", false));
      TBytesStream source(bytes);
      holder->ImportFromStream("doc.xml", &source, {});
      const TGuarded<TKarvonaAsset> held(holder);
      // The conditional below selects one of the two handler members to assign to, so each pass
      // hooks either the moment before the add or the one after it.
      int removed = 0;
      (after ? package->OnModifyAfter : package->OnModifyBefore) =
        [&](TObject*, TKarvonaPackageEvent event, TObject*) {
          // The guard turns null with the removal, so later events do nothing. Holds makes sure
          // the asset is still in its group before it is removed from there.
          if (event == TKarvonaPackageEvent::AssetAdd && held && held->Group()->Holds(held.Get()))
          {
            ++removed;
            held->Group()->RemoveAsset(held->Id());
          }
        };
      // Both handlers are cleared right after the load, because the lambda refers to locals that
      // are destroyed before the manager is.
      auto def = FLoader.LoadModelDefFromStream(holder->Stream(), TKarvonaLoadOptions("dir/new.dae", package, nullptr));
      package->OnModifyBefore = nullptr;
      package->OnModifyAfter = nullptr;
      EXPECT_EQ(removed, 1);
      EXPECT_FALSE(held);
      ASSERT_NE(def, nullptr);
      // Getting the name back shows that the content had been read before its source was freed.
      EXPECT_EQ(dynamic_cast<TDAEModel&>(*def).FindGeometryMesh("#g", true)->FName, "held");
      EXPECT_EQ(def->Asset(), package->FindAsset("new.dae", false));
    }
}
