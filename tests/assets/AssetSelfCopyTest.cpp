// Every call of the assets room that copies from an argument - a zip
// archive's adds and comments, an archive reference's bytes and entries, a
// package's loads, names and groups, a group's assigns and adds, an asset's
// imports - given its target itself or a part of its target: the target
// holds (and writes) afterwards what it does when given an equal copy of the
// argument held elsewhere.
#include "lib/assets/Karvona.AssetsManager.Archives.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/formats/loader/Karvona.AssetsManager.Model.h"
#include "platform/fmx/Bitmap.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/MemoryStream.h"
#include "tests/assets/ModelFileSupport.h"
#include "tests/assets/ZipTestSupport.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

using namespace ziptest;

namespace
{
// Reads from the first byte whatever the stream's position was, and leaves the position at the
// end. A caller that then hands the same stream on as a source has to rewind it first, as the rows
// below do.
std::string Text(TStream& stream)
{
  std::string text(static_cast<size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  // An empty string has no bytes to fill, so an empty stream gives "" without a read.
  if (!text.empty())
    stream.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
  return text;
}

// Each GUID as "{id}": two runs of a row make different ones.
std::string NoGuids(const std::string& text)
{
  // Static, so the pattern is compiled once, on the first call. It needs the braces: a GUID
  // written without them stays in the text.
  static const std::regex guid("\\{[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\}");
  return std::regex_replace(text, guid, "{id}");
}

// Short data as it is, longer as its size and hash.
std::string Digest(const std::string& given)
{
  // GUIDs go before the size and hash are taken, so data that differs in its GUIDs alone gives one
  // digest. The size shown is therefore that of the replaced text: each 38-character GUID counts
  // as the 4 of "{id}".
  const std::string data = NoGuids(given);
  // 40 bytes are still shown whole; 41 become a size and a hash. The hash is compared just within
  // one process, so it need not be the same from one build to the next.
  if (data.size() <= 40)
    return data;
  return std::to_string(data.size()) + " bytes #" + std::to_string(std::hash<std::string>()(data));
}

// A copy that no longer depends on the stream. The rows use it to make the equal copy before the
// call under test; like Text, it leaves the stream at its end.
TBytes BytesOf(TStream& stream)
{
  const std::string text = Text(stream);
  return TBytes(text.begin(), text.end());
}

// Each entry's name and data, in order.
std::string Entries(const TBytes& archive)
{
  // Reopens the finished bytes with a new reader, so the text shows what was really written and
  // not what the writing object still remembers. Each entry's comment follows its data in square
  // brackets, and the archive's comment comes last in braces.
  TBytesStream stream(archive);
  TKarvonaZipFile zip;
  zip.Open(stream, TZipMode::zmRead);
  std::string text;
  for (int i = 0; i < zip.FileCount(); ++i)
  {
    TBytes data;
    zip.Read(i, data);
    text += NoGuids(zip.FileName(i)) + "=" + Digest(std::string(data.begin(), data.end())) + "[" + zip.FileComment(i) + "];";
  }
  return text + "{" + zip.Comment() + "}";
}

// The same idea for an archive reference, but entries are looked up by name instead of index, and
// comments are left out.
std::string Entries(TKarvonaArchiveReference& archive)
{
  std::string text;
  for (const std::string& name : archive.GetFileNames())
  {
    TBytesStream data;
    TZipHeader header;
    archive.ReadToStream(name, &data, header);
    text += NoGuids(name) + "=" + Digest(Text(data)) + ";";
  }
  return text;
}

// The package's listing, with each stream asset's data.
std::string Outline(TKarvonaAssetsPackage& package)
{
  // The log goes in as it is, without NoGuids, so a GUID printed there would make two runs differ.
  std::string text = package.Log();
  // A std::function and not auto, because the lambda calls itself through its own name. The
  // references it captures stay valid since it is called within this function alone.
  std::function<void(TKarvonaAssetsGroup&)> group = [&](TKarvonaAssetsGroup& g) {
    for (TKarvonaAsset* asset : g.Assets())
    {
      // Other kinds of asset show up through the log alone. Text moves the asset's stream to its
      // end, so taking an outline is not free of side effects on positions.
      if (auto* stream = dynamic_cast<TKarvonaStreamAsset*>(asset))
        text += asset->Filename() + "=" + Digest(Text(stream->Stream())) + ";";
      // Goes down into the asset's own sub-groups, so nested assets are described too, however
      // deep they lie.
      for (int i = 0; i < asset->SubGroupCount(); ++i)
        group(*asset->GetSubGroup(i));
    }
  };
  for (TKarvonaAssetsGroup* g : package.Groups())
    group(*g);
  return text;
}

// What the package holds and what its save holds, read back into another
// manager's package.
std::string OutlineAndSaved(TKarvonaAssetsPackage& package)
{
  // Taken before the save, so it describes the state the call under test left behind, untouched by
  // the saving that follows.
  std::string text = Outline(package);
  // The save and reload part needs a managed package; without a manager the outline alone is the
  // result.
  if (package.Manager() == nullptr)
    return text;
  TBytesStream saved;
  package.GetArchive();
  package.SaveToStream(saved);
  // The save leaves the position behind the bytes it wrote; the load has to start at the first
  // one.
  saved.SetPosition(0);
  // A manager of its own keeps the reloaded package apart from the first one's archives and
  // assets, so what it shows can come from the saved bytes alone.
  TKarvonaAssetsManager other;
  TKarvonaAssetsPackage* reloaded = other.AddEmptyPackage(package.DisplayName());
  reloaded->LoadFromStream(saved);
  // Made into text while the other manager is still alive, since the reloaded package is reached
  // through a plain pointer and the manager goes at the end of this function.
  std::string savedText = Outline(*reloaded);
  // The reloaded package names no file.
  return text + " | saved: " + savedText;
}

TBytes Archive(size_t size = 3000)
{
  std::string big;
  for (size_t i = 0; big.size() < size; ++i)
    big += "line " + std::to_string(i) + "\n";
  // One long entry, one short one and one stored without compression, so that rows can copy from a
  // stored entry as well as from one added with the default method.
  return MakeArchive({{"a.txt", Bytes(big)}, {"b.txt", Bytes("beta")}, {"s.txt", Bytes("stored"), zcStored}},
                     "the archive");
}

// A saved package holding MISC/y.txt ("why").
TBytes SavedPackage()
{
  // Local to this function: the package goes with it, and just the copied bytes are returned.
  TKarvonaAssetsManager manager;
  TKarvonaAssetsPackage* package = manager.AddEmptyPackage("saved");
  TBytesStream data(Bytes("why"));
  package->GetAssetFromStream(4, "y.txt", &data);
  TBytesStream stream;
  package->SaveToStream(stream);
  return BytesOf(stream);
}

// Adds the text as an asset, to the MISC group unless told otherwise. The source stream is local,
// so the asset must have taken its bytes when the call returns. The cast to a reference throws
// std::bad_cast if the group makes something other than a stream asset. The result belongs to the
// package.
TKarvonaStreamAsset& AddText(TKarvonaAssetsPackage& package, const std::string& name, const std::string& text,
                             int group = 4)
{
  TBytesStream data(Bytes(text));
  return dynamic_cast<TKarvonaStreamAsset&>(*package.GetAssetFromStream(group, name, &data));
}

// Keeps the state the rows share outside their own objects: a folder for their files and the
// process-wide XDG_DATA_HOME, which later tests in the same process would otherwise see changed.
class AssetSelfCopy : public ZipTest
{
protected:
  // Runs after the body even when an expectation failed. An empty FDataHome is taken to mean that
  // the variable was not set before, so a test in this fixture has to call HomeHere first.
  void TearDown() override
  {
    if (FDataHome)
      setenv("XDG_DATA_HOME", FDataHome->c_str(), 1);
    else
      unsetenv("XDG_DATA_HOME");
  }

  // "{HOME}" expands to the test's folder.
  void HomeHere()
  {
    // The old value is copied before setenv, which may make the pointer from getenv invalid. Call
    // this once per test: a second call would store the test's own folder as the value to restore.
    if (const char* home = std::getenv("XDG_DATA_HOME"))
      FDataHome = home;
    // The slash at the end lets "{HOME}home.pkg" name a file inside the folder.
    setenv("XDG_DATA_HOME", (FDir.Path() + "/").c_str(), 1);
  }

  // Shared by all rows. Files that a run may change, such as again.pkg and home.pkg, are written
  // anew by each run.
  TempFolder FDir;
  // No value means the variable was unset, which is not the same as set to an empty string;
  // TearDown restores the two differently.
  std::optional<std::string> FDataHome;
};

struct TRow
{
  // More than a label: the loop at the end looks for "GUID" in it, in capitals, and then expects
  // the row to raise. Do not use that word in the name of a row that should succeed.
  const char* Name;
  // Runs the call, its argument taken from its target (fromItself) or
  // from an equal copy held elsewhere, and describes the outcome.
  std::function<std::string(bool fromItself)> Run;
};

// What a call gives, or the class of what it raised.
std::string Outcome(const std::function<std::string()>& call)
{
  // Turns a raise into text, so that two runs can also be compared by how they fail. What does not
  // derive from Exception passes through and fails the test.
  try
  {
    return call();
  }
  catch (const Exception& e)
  {
    // The loop recognises a raise by this prefix, so change both together.
    return "raised: " + e.Message();
  }
}

// Each run builds its own managers, packages and archives, so the first run of a row cannot change
// what the second starts from.
TEST_F(AssetSelfCopy, EveryCopyFromItselfOrFromInsideItGivesWhatAnEqualCopyGives)
{
  const TBytes savedPackage = SavedPackage();
  const std::string savedFile = FDir.Path() + "/saved.pkg";
  WriteFile(savedFile, savedPackage);
  // Before the rows run, because two of them use "{HOME}" in a file name.
  HomeHere();
  const std::string modelFile = FDir.Path() + "/cube.kmf";
  WriteModelFile(modelFile);
  // Each zip entry records when it was added (to two seconds): both runs of
  // a row, and the archives one run makes, add at the same time.
  const TClockOverride sameTime([] { return EncodeDateTime(2020, 2, 3, 4, 5, 6, 0); });

  // A zip archive open for reading and writing, given one of its own
  // entries (read through the archive) as the data of a new one.
  const auto addOwnEntry = [](const char* entryName, TZipCompression method) {
    // Captures by value, since the returned lambda outlives this call. The entry name is copied as
    // a pointer, so it has to be a string literal or something else that lives as long. The inner
    // lambda may capture by reference because Outcome calls it at once.
    return [=](bool fromItself) {
      return Outcome([&] {
        TBytesStream stream(Archive());
        TBytesStream elsewhere(Archive());
        TKarvonaZipFile zip;
        zip.Open(stream, TZipMode::zmReadWrite);
        TKarvonaZipFile other;
        other.Open(elsewhere, TZipMode::zmRead);
        std::unique_ptr<TStream> entry;
        TZipHeader header;
        (fromItself ? zip : other).Read(entryName, entry, header);
        // In the own run the source reads from the same stream that the new entry is written to.
        // Reads and writes share one position there, so Add has to keep them apart to store the
        // right bytes.
        zip.Add(*entry, "copy.txt", method);
        // Lets go of the entry's reader before the archive it reads through is closed.
        entry.reset();
        zip.Close();
        return Entries(BytesOf(stream));
      });
    };
  };

  // Rows that use the saved package, the files or the folder capture by reference. That holds
  // because the table lives in the test body, next to what it refers to.
  const TRow rows[] = {
    // --- the zip archive
    {"an archive's entry added again under another name, deflated", addOwnEntry("a.txt", zcDeflate)},
    {"an archive's entry added again under another name, stored", addOwnEntry("a.txt", zcStored)},
    {"an archive's stored entry added again, deflated", addOwnEntry("s.txt", zcDeflate)},
    {"an archive's own stream added as an entry",
     [](bool fromItself) {
       return Outcome([&] {
         TBytesStream stream(Archive());
         TBytesStream elsewhere(Archive());
         TKarvonaZipFile zip;
         zip.Open(stream, TZipMode::zmReadWrite);
         // Opening the archive moved its stream. Back at the start, the whole archive is on offer
         // as the new entry's data.
         stream.SetPosition(0);
         // The source grows while it is being read. The entry has to be the archive as it stood
         // before the Add, which is what the other copy holds.
         zip.Add(fromItself ? static_cast<TStream&>(stream) : elsewhere, "self.zip");
         zip.Close();
         return Entries(BytesOf(stream));
       });
     }},
    {"an archive's entry name added as an entry's data",
     [](bool fromItself) {
       return Outcome([&] {
         TBytesStream stream(Archive());
         TKarvonaZipFile zip;
         zip.Open(stream, TZipMode::zmReadWrite);
         // A copy taken before the Add. The other run passes the name straight from the archive's
         // entry information, while the archive is gaining an entry.
         const TBytes elsewhere = zip.FileInfo(0).FileName;
         zip.Add(fromItself ? zip.FileInfo(0).FileName : elsewhere, "name.txt");
         zip.Close();
         return Entries(BytesOf(stream));
       });
     }},
    {"an archive's comments set to their own",
     [](bool fromItself) {
       return Outcome([&] {
         TBytesStream stream(Archive());
         TKarvonaZipFile zip;
         zip.Open(stream, TZipMode::zmReadWrite);
         const std::string comment = zip.Comment();
         const std::string fileComment = zip.FileComment(1);
         zip.SetComment(fromItself ? zip.Comment() : comment);
         // Source and target are different entries here: entry 0 receives the comment of entry 1.
         zip.SetFileComment(0, fromItself ? zip.FileComment(1) : fileComment);
         zip.Close();
         return Entries(BytesOf(stream));
       });
     }},
    // --- archive references
    {"an in-memory archive's bytes replaced by themselves",
     [](bool fromItself) {
       return Outcome([&] {
         TKarvonaArchiveReferences registry;
         auto& archive = static_cast<TKarvonaInMemoryArchiveReference&>(*registry.CreateArchiveInMemory("m"));
         TBytesStream archiveBytes(Archive());
         archive.ApplyStream(&archiveBytes);
         // Copied through BytesOf, which leaves the archive's stream at its end; hence the rewind
         // that follows.
         TBytesStream elsewhere(BytesOf(archive.Stream()));
         archive.Stream().SetPosition(0);
         // Target and source are one stream in the own run. Emptying the target before the source
         // has been read would leave nothing to copy.
         archive.ApplyStream(fromItself ? static_cast<TStream*>(&archive.Stream()) : &elsewhere);
         const std::string text = Entries(archive);
         // Gives up the reference after the text is built, as the archive may not outlive it.
         archive.DecRef();
         return text;
       });
     }},
    {"an in-memory archive given its own bytes as an entry",
     [](bool fromItself) {
       return Outcome([&] {
         TKarvonaArchiveReferences registry;
         auto& archive = static_cast<TKarvonaInMemoryArchiveReference&>(*registry.CreateArchiveInMemory("m"));
         TBytesStream archiveBytes(Archive());
         archive.ApplyStream(&archiveBytes);
         TBytesStream elsewhere(BytesOf(archive.Stream()));
         archive.Stream().SetPosition(0);
         // self.zip has to hold the archive's bytes from before the entry was added, although
         // adding it rewrites those very bytes.
         archive.AddFromStream(fromItself ? static_cast<TStream&>(archive.Stream()) : elsewhere, "self.zip");
         const std::string text = Entries(archive);
         archive.DecRef();
         return text;
       });
     }},
    {"a package saved into its own archive's bytes",
     [](bool fromItself) {
       return Outcome([&] {
         TKarvonaAssetsManager manager;
         TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
         AddText(*package, "x.txt", "ex");
         auto& archive = static_cast<TKarvonaInMemoryArchiveReference&>(package->GetArchive());
         TBytesStream elsewhere(BytesOf(archive.Stream()));
         archive.Stream().SetPosition(0);
         elsewhere.SetPosition(0);
         // Here the flag picks the destination and not the source: the save writes over the
         // archive that belongs to the package being saved.
         TStream& target = fromItself ? static_cast<TStream&>(archive.Stream()) : elsewhere;
         package->SaveToStream(target);
         // In the own run target and archive are one stream, so this part is 1 by itself. The
         // expected text must then also say 1, which means a save elsewhere has to be as long as
         // the package's own archive.
         return Entries(BytesOf(target)) + " the archive's size: " +
                std::to_string(target.Size() == archive.Stream().Size());
       });
     }},
    // --- packages
    {"a package loaded from its own archive's bytes",
     [](bool fromItself) {
       return Outcome([&] {
         TKarvonaAssetsManager manager;
         TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
         AddText(*package, "x.txt", "ex");
         auto& archive = static_cast<TKarvonaInMemoryArchiveReference&>(package->GetArchive());
         TBytesStream elsewhere(BytesOf(archive.Stream()));
         archive.Stream().SetPosition(0);
         package->LoadFromStream(fromItself ? static_cast<TStream&>(archive.Stream()) : elsewhere);
         // The count shows whether the load left an additional archive registered or dropped one,
         // which the outline alone might not tell.
         return OutlineAndSaved(*package) + " archives: " + std::to_string(manager.ArchiveReferences().Count());
       });
     }},
    {"a package loaded from one of its own assets' data",
     [&](bool fromItself) {
       return Outcome([&] {
         TKarvonaAssetsManager manager;
         TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
         AddText(*package, "x.txt", "ex");
         // The asset's data is a whole saved package, so the source of the load lies inside the
         // package being replaced. If the load dropped the old assets before reading, it would
         // read from an asset that is gone.
         TKarvonaStreamAsset& inner = AddText(*package, "inner.txt", std::string(savedPackage.begin(), savedPackage.end()));
         TBytesStream elsewhere(BytesOf(inner.Stream()));
         inner.Stream().SetPosition(0);
         package->LoadFromStream(fromItself ? inner.Stream() : elsewhere);
         return OutlineAndSaved(*package);
       });
     }},
    {"a package loaded from the file one of its own assets names",
     [&](bool fromItself) {
       return Outcome([&] {
         TKarvonaAssetsManager manager;
         TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
         // The asset carries the full path of a real package file as its name, so that name can be
         // loaded from. The own run passes it while the load is replacing the package that holds
         // the asset.
         TKarvonaAsset* named = package->GetGroup(4)->AddEmptyAsset(savedFile, true);
         const std::string elsewhere = named->Filename();
         package->LoadFromFile(fromItself ? named->Filename() : elsewhere);
         return Outline(*package);
       });
     }},
    {"a package loaded again from its own file name",
     [&](bool fromItself) {
       return Outcome([&] {
         TKarvonaAssetsManager manager;
         TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
         // Written in each run, so nothing the first run does to the file can reach the second.
         const std::string again = FDir.Path() + "/again.pkg";
         WriteFile(again, savedPackage);
         package->LoadFromFile(again);
         // Makes the package differ from its file. If the second load took effect in one run but
         // not in the other, x.txt would tell the two outlines apart.
         AddText(*package, "x.txt", "ex");
         const std::string elsewhere = package->Filename();
         package->LoadFromFile(fromItself ? package->Filename() : elsewhere);
         return Outline(*package);
       });
     }},
    {"a package given its own file name",
     [&](bool fromItself) {
       return Outcome([&] {
         WriteFile(FDir.Path() + "/home.pkg", savedPackage);
         TKarvonaAssetsManager manager;
         TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
         package->SetFilename("{HOME}home.pkg");
         // Taken after the first SetFilename, so it equals whatever form of the name the package
         // keeps.
         const std::string elsewhere = package->Filename();
         package->SetFilename(fromItself ? package->Filename() : elsewhere);
         return Outline(*package);
       });
     }},
    {"a package given the file name one of its own assets holds",
     [&](bool fromItself) {
       return Outcome([&] {
         WriteFile(FDir.Path() + "/home.pkg", savedPackage);
         TKarvonaAssetsManager manager;
         TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
         TKarvonaAsset* named = package->GetGroup(4)->AddEmptyAsset("{HOME}home.pkg", true);
         const std::string elsewhere = named->Filename();
         package->SetFilename(fromItself ? named->Filename() : elsewhere);
         return Outline(*package);
       });
     }},
    {"a package's name set to its own",
     [](bool fromItself) {
       TKarvonaAssetsManager manager;
       // Long names are kept on the heap, while short ones usually sit inside the string object.
       // Reading a name after its storage was released is thus more likely to show here.
       TKarvonaAssetsPackage* package = manager.AddEmptyPackage("a package with a name longer than a short one");
       const std::string elsewhere = package->DisplayName();
       package->SetDisplayName(fromItself ? package->DisplayName() : elsewhere);
       return Outline(*package);
     }},
    // Assigned from itself, a package or a group changes nothing: its
    // assets stay (from another, it takes names and groups only).
    {"a package assigned from itself changes nothing",
     [](bool fromItself) {
       TKarvonaAssetsManager manager;
       TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
       AddText(*package, "x.txt", "ex");
       // Outlines are not meant to show GUIDs, so the package's identity is compared on its own
       // and added as 1 or 0.
       const TGUID guid = package->GUID();
       // There is no equal copy in this row: the other run makes no assignment, and its untouched
       // package is what the self-assignment has to match.
       if (fromItself)
         package->Assign(*package);
       return OutlineAndSaved(*package) + std::to_string(package->GUID() == guid);
     }},
    {"a package's groups set to its own",
     [](bool fromItself) {
       TKarvonaAssetsManager manager;
       TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
       TKarvonaAssetsPackage* elsewhere = manager.AddEmptyPackage("q");
       AddText(*package, "x.txt", "ex");
       package->AddGroup(TKarvonaAssetClass::Of<TKarvonaStreamAsset>());
       // Done in both runs, so that q holds an equal list of groups for the run that does not pass
       // the package's own.
       elsewhere->SetGroups(package->Groups());
       package->SetGroups(fromItself ? package->Groups() : elsewhere->Groups());
       return Outline(*package);
     }},
    // --- groups
    {"a group assigned from itself changes nothing",
     [](bool fromItself) {
       TKarvonaAssetsManager manager;
       TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
       AddText(*package, "x.txt", "ex");
       TKarvonaAssetsGroup* misc = package->GetGroup(4);
       if (fromItself)
         misc->Assign(*misc);
       return OutlineAndSaved(*package);
     }},
    {"a group assigned from a sub-group of one of its assets",
     [](bool fromItself) {
       TKarvonaAssetsManager manager;
       TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
       TKarvonaAssetsPackage* elsewhere = manager.AddEmptyPackage("q");
       TKarvonaAsset& x = AddText(*package, "x.txt", "ex");
       x.AddSubGroup(TKarvonaAssetClass::Of<TKarvonaScriptAsset>())->AddEmptyAsset("y.pas", false);
       // This sub-group has no y.pas, unlike the one in p. Assign takes names and groups but not
       // assets, so that difference must not reach the result.
       elsewhere->GetGroup(4)->AddEmptyAsset("x.txt", false)->AddSubGroup(TKarvonaAssetClass::Of<TKarvonaScriptAsset>());
       // In the own run this plain pointer leads into an asset of the very group that is assigned
       // to. If Assign removed that asset first, the pointer would dangle.
       TKarvonaAssetsGroup* source =
         (fromItself ? *package : *elsewhere).GetGroup(4)->FindAssetByFilename("x.txt", false)->GetSubGroup(0);
       package->GetGroup(4)->Assign(*source);
       return Outline(*package);
     }},
    {"a group added for the class of one of the package's groups",
     [](bool fromItself) {
       TKarvonaAssetsManager manager;
       TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
       TKarvonaAssetsPackage* elsewhere = manager.AddEmptyPackage("q");
       TKarvonaAssetsGroup* added =
         package->AddGroup((fromItself ? package : elsewhere)->GetGroup(4)->AssetClass());
       // Name and index are included so that the new group must also be called the same and stand
       // in the same place, whichever package its class came from.
       return added->DisplayName() + std::to_string(package->GetGroupIndex(added)) + Outline(*package);
     }},
    {"an asset added under the name of one of the group's assets",
     [](bool fromItself) {
       TKarvonaAssetsManager manager;
       TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
       TKarvonaAsset& x = AddText(*package, "a-name-longer-than-the-short-string-buffer.txt", "ex");
       const std::string elsewhere = x.Filename();
       package->GetGroup(4)->AddEmptyAsset(fromItself ? x.Filename() : elsewhere, false);
       return Outline(*package);
     }},
    {"an asset added with the GUID of one of the group's assets",
     [](bool fromItself) {
       TKarvonaAssetsManager manager;
       TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
       TKarvonaAsset& x = AddText(*package, "x.txt", "ex");
       const TGUID elsewhere = x.Id();
       // The setup stays outside, so a raise there fails the test instead of passing for the
       // refusal this row expects.
       return Outcome([&] {
         package->GetGroup(4)->AddEmptyAsset(fromItself ? x.Id() : elsewhere);
         return Outline(*package);
       });
     }},
    {"an asset added from the data of one of the group's assets",
     [](bool fromItself) {
       TKarvonaAssetsManager manager;
       TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
       TKarvonaStreamAsset& x = AddText(*package, "x.txt", "some data of the asset");
       TBytesStream elsewhere(BytesOf(x.Stream()));
       // BytesOf left the asset's stream at its end; without the rewind the two sources would not
       // start at the same byte.
       x.Stream().SetPosition(0);
       package->GetAssetFromStream(4, "c.txt", fromItself ? &x.Stream() : &elsewhere);
       return OutlineAndSaved(*package);
     }},
    {"a sub-asset added from its owner's data",
     [](bool fromItself) {
       TKarvonaAssetsManager manager;
       TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
       TKarvonaStreamAsset& x = AddText(*package, "x.txt", "the owner's data");
       // This becomes sub-group 0, the index that GetSubAssetFromStream is given below, so it has
       // to exist first.
       x.AddSubGroup(TKarvonaAssetClass::Of<TKarvonaMiscAsset>());
       TBytesStream elsewhere(BytesOf(x.Stream()));
       x.Stream().SetPosition(0);
       x.GetSubAssetFromStream(0, "u.txt", fromItself ? &x.Stream() : &elsewhere);
       return OutlineAndSaved(*package);
     }},
    // --- assets
    {"a stream asset imported from its own data",
     [](bool fromItself) {
       TKarvonaAssetsManager manager;
       TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
       TKarvonaStreamAsset& x = AddText(*package, "x.txt", "the asset's own data");
       TBytesStream elsewhere(BytesOf(x.Stream()));
       x.Stream().SetPosition(0);
       // The import replaces the data it is reading from, so it has to have the bytes in hand
       // before it clears or overwrites the asset's stream.
       x.ImportFromStream("x.txt", fromItself ? &x.Stream() : &elsewhere, {});
       return OutlineAndSaved(*package);
     }},
    {"a stream asset imported from the rest of its own data",
     [](bool fromItself) {
       TKarvonaAssetsManager manager;
       TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
       TKarvonaStreamAsset& x = AddText(*package, "x.txt", "0123456789");
       TBytesStream elsewhere(BytesOf(x.Stream()));
       // Both sources stand at 4, so an import that goes on from the current position takes
       // "456789". The own run then has to keep those six bytes while the ten it came from are
       // replaced.
       x.Stream().SetPosition(4);
       elsewhere.SetPosition(4);
       x.ImportFromStream("x.txt", fromItself ? &x.Stream() : &elsewhere, {});
       return OutlineAndSaved(*package);
     }},
    {"a stream asset outside a package imported from its own data",
     [](bool fromItself) {
       // No manager and no package here, so there is no outline to take; the asset's data alone is
       // compared.
       TKarvonaMiscAsset x;
       TBytesStream data(Bytes("loose data"));
       x.ImportFromStream("x.txt", &data, {});
       TBytesStream elsewhere(BytesOf(x.Stream()));
       x.Stream().SetPosition(0);
       x.ImportFromStream("x.txt", fromItself ? &x.Stream() : &elsewhere, {});
       return Text(x.Stream());
     }},
    {"a stream asset imported under its own name",
     [](bool fromItself) {
       TKarvonaAssetsManager manager;
       TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
       TKarvonaStreamAsset& x = AddText(*package, "a-name-longer-than-the-short-string-buffer.txt", "ex");
       const std::string elsewhere = x.Filename();
       // The data is new and the same in both runs; what varies is just where the name comes from.
       TBytesStream data(Bytes("new"));
       x.ImportFromStream(fromItself ? x.Filename() : elsewhere, &data, {});
       return OutlineAndSaved(*package);
     }},
    {"a texture asset imported under its own original name",
     [](bool fromItself) {
       TKarvonaAssetsManager manager;
       TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
       auto& t = dynamic_cast<TKarvonaTextureAsset&>(
         *package->GetGroup(1)->AddEmptyAsset("folder-with-a-long-name/t.png", false));
       TBitmap image(3, 2);
       image.Clear(0xFF336699);
       TBytesStream png;
       image.SaveToStream(png);
       png.SetPosition(0);
       // A first import, so that the asset has an original file name to hand back to the second.
       t.ImportFromStream("folder-with-a-long-name/t.png", &png, {TAssetImportFlag::Cached});
       const std::string elsewhere = t.OriginalFilename();
       // The first import has read the image, so it is rewound for the second.
       png.SetPosition(0);
       t.ImportFromStream(fromItself ? t.OriginalFilename() : elsewhere, &png, {TAssetImportFlag::Cached});
       // The width is that of the 3 by 2 image, so the text ends in 3 if the second import kept
       // the picture.
       return Outline(*package) + t.OriginalFilename() + std::to_string(t.Bitmap()->Width());
     }},
    {"a model asset given its own model",
     [&](bool fromItself) {
       TKarvonaAssetsManager manager;
       TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
       auto& model = dynamic_cast<TKarvonaModelAsset&>(*package->AddAssetFromFile(modelFile));
       // Copying a shared pointer shares the model, so both runs pass the same model. What varies
       // is whether the pointer is fetched from the asset or held outside it.
       const std::shared_ptr<TModelDef> elsewhere = model.Model();
       model.SetModel(fromItself ? model.Model() : elsewhere);
       // Adds 1 if the model still names this asset as its owner. Detaching the old model after
       // attaching the new one would break that link when both are the same.
       return Outline(*package) + model.Model()->Id() + std::to_string(model.Model()->Asset() == &model);
     }},
    {"a model asset imported under its own name",
     [&](bool fromItself) {
       TKarvonaAssetsManager manager;
       TKarvonaAssetsPackage* package = manager.AddEmptyPackage("p");
       TKarvonaAsset* asset = package->GetGroup(0)->AddEmptyAsset("models/the-cube.kmf", true);
       const std::string elsewhere = asset->Filename();
       TBytesStream data(ReadFile(modelFile));
       asset->ImportFromStream(fromItself ? asset->Filename() : elsewhere, &data, {});
       auto& model = dynamic_cast<TKarvonaModelAsset&>(*asset);
       // The model keeps a file name of its own, so it is added to show that the given name
       // arrived there as well.
       return Outline(*package) + model.Model()->Filename();
     }},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Name);
    // The run with the separate copy comes first, because its outcome is the standard for the
    // other one.
    const std::string expected = row.Run(false);
    // Only a GUID taken twice is refused, given a copy too.
    const bool refused = std::string(row.Name).find("GUID") != std::string::npos;
    // Without this check, two runs that failed with the same message would count as equal. A raise
    // is accepted, and then required, just for the row whose name has "GUID" in it.
    EXPECT_EQ(expected.rfind("raised", 0) == 0, refused) << expected;
    // EXPECT and not ASSERT, so one failing row does not keep the later ones from running.
    EXPECT_EQ(row.Run(true), expected);
  }
}
} // namespace
