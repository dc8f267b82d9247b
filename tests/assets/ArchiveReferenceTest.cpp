// Archive references: sharing and counting in the registry, entry deletion
// that compacts the archive, reads that never write, and package saves.
#include "lib/assets/Karvona.AssetsManager.Archives.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "tests/assets/ZipTestSupport.h"
#include "platform/fmx/CallOut.h"
#include "platform/rtl/FileStream.h"
#include "tests/support/CallOutSite.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

using namespace ziptest;

namespace
{
class ArchiveReference : public ZipTest
{
protected:
  static void Add(TKarvonaArchiveReference& archive, const std::string& name, const std::string& text)
  {
    TBytesStream stream(Bytes(text));
    archive.AddFromStream(stream, name);
  }
  static std::string Read(TKarvonaArchiveReference& archive, const std::string& name)
  {
    TBytesStream stream;
    TZipHeader header;
    archive.ReadToStream(name, &stream, header);
    const TBytes& bytes = stream.Bytes();
    return std::string(bytes.begin(), bytes.begin() + stream.Size());
  }

  TempFolder FDir;
  TKarvonaArchiveReferences FRegistry;
};

TEST_F(ArchiveReference, SharesOneCountedReferencePerExactName)
{
  const std::string name = FDir / "pack.zip";
  TKarvonaArchiveReference* first = FRegistry.CreateArchiveByFilename(name);
  EXPECT_EQ(first, FRegistry.CreateArchiveByFilename(name));
  EXPECT_EQ(2, first->RefCount());

  TKarvonaArchiveReference* other = FRegistry.CreateArchiveByFilename(FDir / "PACK.zip");
  EXPECT_NE(first, other);
  EXPECT_EQ(2, FRegistry.Count());

  first->DecRef();
  EXPECT_TRUE(FRegistry.ArchiveExists(name));
  first->DecRef();
  EXPECT_FALSE(FRegistry.ArchiveExists(name));
  other->DecRef();
  EXPECT_EQ(0, FRegistry.Count());
}

TEST_F(ArchiveReference, StreamOfRegisteredNameIsIgnored)
{
  TBytesStream first(MakeArchive({{"a.txt", Bytes("one")}}));
  TBytesStream second(MakeArchive({{"b.txt", Bytes("two")}}));
  TKarvonaArchiveReference* archive = FRegistry.CreateArchiveByStream("In-Memory", &first);
  EXPECT_EQ(archive, FRegistry.CreateArchiveByStream("In-Memory", &second));
  EXPECT_EQ(std::vector<std::string>{"a.txt"}, archive->GetFileNames());
  archive->DecRef();
  archive->DecRef(); // frees the in-memory bytes without error
  EXPECT_EQ(0, FRegistry.Count());
}

TEST_F(ArchiveReference, ReadsOfMissingFileCreateNothing)
{
  const std::string name = FDir / "absent.zip";
  TKarvonaArchiveReference* archive = FRegistry.CreateArchiveByFilename(name);
  EXPECT_FALSE(archive->FileExists("x"));
  EXPECT_TRUE(archive->GetFileNames().empty());
  archive->DeleteFile("x");
  EXPECT_FALSE(fs::exists(name));
  Add(*archive, "x", "data"); // the first write makes the file
  EXPECT_TRUE(fs::exists(name));
  EXPECT_TRUE(archive->FileExists("X"));
  EXPECT_EQ("data", Read(*archive, "x"));
  archive->DecRef();
}

TEST_F(ArchiveReference, ReadsLeaveFileBytesAlone)
{
  const std::string name = FDir / "p.zip";
  WriteFile(name, MakeArchive({{"a", Bytes("A")}, {"b", Bytes("B")}}));
  const TBytes before = ReadFile(name);
  TKarvonaArchiveReference* archive = FRegistry.CreateArchiveByFilename(name);
  EXPECT_TRUE(archive->FileExists("a"));
  EXPECT_EQ("B", Read(*archive, "b"));
  archive->DeleteFile("absent");
  EXPECT_EQ(before, ReadFile(name));
  archive->DecRef();
}

TEST_F(ArchiveReference, MissingEntryRaises)
{
  TKarvonaArchiveReference* archive = FRegistry.CreateArchiveInMemory("m");
  Add(*archive, "a", "A");
  EXPECT_THROW(Read(*archive, "b"), EZipException);
  archive->DecRef();
}

TEST_F(ArchiveReference, DeletingMiddleEntryCompactsAndKeepsLaterEntries)
{
  const std::string name = FDir / "p.zip";
  TKarvonaArchiveReference* archive = FRegistry.CreateArchiveByFilename(name);
  Add(*archive, "first", std::string(300, 'a'));
  Add(*archive, "middle", "some middle content that will go");
  Add(*archive, "last", "the last entry");
  const auto sizeBefore = fs::file_size(name);
  archive->DeleteFile("MIDDLE");
  EXPECT_LT(fs::file_size(name), sizeBefore);
  EXPECT_EQ((std::vector<std::string>{"first", "last"}), archive->GetFileNames());
  EXPECT_EQ(std::string(300, 'a'), Read(*archive, "first"));
  EXPECT_EQ("the last entry", Read(*archive, "last")); // its CRC is checked on reading
  if (HaveTool("unzip"))
  {
    EXPECT_EQ(0, RunCommand("unzip -tqq '" + name + "' >/dev/null").ExitStatus);
  }
  Add(*archive, "after", "added after the delete");
  EXPECT_EQ("added after the delete", Read(*archive, "after"));
  EXPECT_EQ("the last entry", Read(*archive, "last"));
  archive->DecRef();
}

TEST_F(ArchiveReference, DeletingOnlyEntryLeavesNoData)
{
  TKarvonaArchiveReference* archive = FRegistry.CreateArchiveInMemory("m");
  Add(*archive, "only", "content");
  archive->DeleteFile("only");
  EXPECT_TRUE(archive->GetFileNames().empty());
  auto& memory = static_cast<TKarvonaInMemoryArchiveReference*>(archive)->Stream();
  EXPECT_EQ(22, memory.Size()); // the end record alone
  archive->DecRef();
}

TEST_F(ArchiveReference, DeletingAbsentNameChangesNoByte)
{
  TKarvonaArchiveReference* archive = FRegistry.CreateArchiveInMemory("m");
  Add(*archive, "a", "A");
  auto& memory = static_cast<TKarvonaInMemoryArchiveReference*>(archive)->Stream();
  const TBytes before(static_cast<const uint8_t*>(memory.Memory()),
                      static_cast<const uint8_t*>(memory.Memory()) + memory.Size());
  archive->DeleteFile("b");
  const TBytes after(static_cast<const uint8_t*>(memory.Memory()),
                     static_cast<const uint8_t*>(memory.Memory()) + memory.Size());
  EXPECT_EQ(before, after);
  archive->DecRef();
}

TEST_F(ArchiveReference, FolderWithoutTemporaryFileRaisesWriteAccessMessage)
{
  // A folder that does not exist refuses the temporary file as a read-only
  // one would, also for root.
  const std::string folder = FDir / "missing/";
  TKarvonaArchiveReference* archive = FRegistry.CreateArchiveByFilename(folder + "p.zip");
  try
  {
    Add(*archive, "a", "A");
    ADD_FAILURE() << "no exception";
  }
  catch (const Exception& e)
  {
    EXPECT_EQ("Failed to read/write package - missing write-access in folder: " + folder, e.Message());
  }
  EXPECT_FALSE(fs::exists(folder));
  archive->DecRef();
}

TEST_F(ArchiveReference, SaveCopiesArchiveAndReplacesTarget)
{
  TKarvonaAssetsPackage package;
  TKarvonaArchiveReference* archive = FRegistry.CreateArchiveInMemory("m");
  Add(*archive, "a", "A");
  const std::string target = FDir / "out.zip";
  WriteFile(target, Bytes("old content"));
  archive->SaveToFile(package, target);
  TKarvonaArchiveReference* copy = FRegistry.CreateArchiveByFilename(target);
  EXPECT_EQ("A", Read(*copy, "a"));

  TBytesStream stream;
  copy->SaveToStream(package, stream);
  EXPECT_EQ(ReadFile(target), TBytes(stream.Bytes().begin(), stream.Bytes().begin() + stream.Size()));
  copy->SaveToFile(package, target); // its own name: nothing to copy
  EXPECT_EQ("A", Read(*copy, "a"));
  copy->DecRef();
  archive->DecRef();
}
// A batch on a file archive and on an in-memory one: the archive's bytes as
// they stand, and the files of the folder.
struct TBatchCase
{
  const char* Kind;
  std::function<TKarvonaArchiveReference*(TKarvonaArchiveReferences&, const std::string& folder)> Make;
};

TBytes ArchiveBytes(TKarvonaArchiveReference& archive, const std::string& folder)
{
  if (auto* memory = dynamic_cast<TKarvonaInMemoryArchiveReference*>(&archive))
  {
    const auto* data = static_cast<const uint8_t*>(memory->Stream().Memory());
    return TBytes(data, data + memory->Stream().Size());
  }
  return ReadFile(folder + "/p.zip");
}

std::vector<std::string> FolderFiles(const std::string& folder)
{
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<TBatchCase>& BatchCases()
{
  static const std::vector<TBatchCase> cases = {
    {"file", [](TKarvonaArchiveReferences& r, const std::string& folder) { return r.CreateArchiveByFilename(folder + "/p.zip"); }},
    {"memory", [](TKarvonaArchiveReferences& r, const std::string&) { return r.CreateArchiveInMemory("m"); }},
  };
  return cases;
}

TEST_F(ArchiveReference, BatchReplacesTheArchiveOnceAtItsEnd)
{
  for (const TBatchCase& c : BatchCases())
  {
    SCOPED_TRACE(c.Kind);
    TempFolder dir;
    TKarvonaArchiveReference* archive = c.Make(FRegistry, dir.Path());
    Add(*archive, "a", "A");
    const TBytes before = ArchiveBytes(*archive, dir.Path());
    const std::vector<std::string> files = FolderFiles(dir.Path());

    archive->Batch([&] {
      Add(*archive, "b", "B");
      archive->Batch([&] { Add(*archive, "c", "C"); }); // nested: still one batch
      archive->DeleteFile("a");
      // Reads see the batch's writes; the archive itself is not replaced yet.
      EXPECT_TRUE(archive->FileExists("B"));
      EXPECT_FALSE(archive->FileExists("a"));
      EXPECT_EQ("C", Read(*archive, "c"));
      EXPECT_EQ(before, ArchiveBytes(*archive, dir.Path()));
    });

    EXPECT_EQ((std::vector<std::string>{"b", "c"}), archive->GetFileNames());
    EXPECT_EQ("B", Read(*archive, "b"));
    EXPECT_EQ("C", Read(*archive, "c"));
    EXPECT_EQ(files, FolderFiles(dir.Path())); // no temporary file left
    archive->DecRef();
  }
  if (HaveTool("unzip"))
  {
    TKarvonaArchiveReference* archive = BatchCases()[0].Make(FRegistry, FDir.Path());
    archive->Batch([&] {
      for (int i = 0; i < 5; ++i)
        Add(*archive, "e" + std::to_string(i), std::string(100 + i, 'x'));
      archive->DeleteFile("e2");
    });
    EXPECT_EQ(0, RunCommand("unzip -tqq '" + FDir / "p.zip" + "'").ExitStatus);
    archive->DecRef();
  }
}

TEST_F(ArchiveReference, BatchWithoutWritesMakesNoTemporaryFile)
{
  // A folder where nothing can be written still reads in a batch.
  const std::string folder = FDir / "missing";
  TKarvonaArchiveReference* archive = FRegistry.CreateArchiveByFilename(folder + "/p.zip");
  bool found = true;
  archive->Batch([&] { found = archive->FileExists("a"); });
  EXPECT_FALSE(found);
  EXPECT_FALSE(fs::exists(folder));
  archive->DecRef();
}

// A batch's work is a game's code: the call-out switch reaches it, in the
// outermost batch and in one inside it, and its raise there keeps nothing
// of the batch.
TEST_F(ArchiveReference, ABatchsWorkIsCalledOutToAndItsRaiseKeepsNothing)
{
  for (const char* site : {"// the outermost batch", "// a batch inside the running one"})
  {
    SCOPED_TRACE(site);
    TempFolder dir;
    TKarvonaArchiveReference* archive = BatchCases()[0].Make(FRegistry, dir.Path());
    Add(*archive, "a", "A");
    const std::vector<std::string> files = FolderFiles(dir.Path());
    callout::SetMove(CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/assets/Karvona.AssetsManager.Archives.cpp", site), 1,
                     "raise");
    bool nestedRan = false;
    EXPECT_THROW(archive->Batch([&] {
      Add(*archive, "b", "B");
      archive->Batch([&] { nestedRan = true; });
    }),
                 Exception);
    callout::Off();
    EXPECT_FALSE(nestedRan);
    EXPECT_EQ(std::vector<std::string>{"a"}, archive->GetFileNames());
    EXPECT_EQ(files, FolderFiles(dir.Path()));
    archive->DecRef();
  }
}

TEST_F(ArchiveReference, FailedBatchKeepsNothingAndRaisesTheFirstError)
{
  struct TFailure
  {
    const char* Name;
    std::function<void(TKarvonaArchiveReference&)> Work;
    std::string Message;
  };
  const std::vector<TFailure> failures = {
    {"work raises after writing",
     [](TKarvonaArchiveReference& a) {
       Add(a, "b", "B");
       throw Exception("x");
     },
     "x"},
    // A failed write is raised at the batch's end also when work carries on.
    {"work swallows a failed write",
     [](TKarvonaArchiveReference& a) {
       Add(a, "b", "B");
       try
       {
         Add(a, "", "no name");
       }
       catch (const EZipException&)
       {
       }
       EXPECT_THROW(Add(a, "c", "C"), EZipException); // no write after a failure
     },
     "Dateiname darf nicht leer sein"},
  };
  for (const TBatchCase& c : BatchCases())
    for (const TFailure& f : failures)
    {
      SCOPED_TRACE(std::string(c.Kind) + ": " + f.Name);
      TempFolder dir;
      TKarvonaArchiveReference* archive = c.Make(FRegistry, dir.Path());
      Add(*archive, "a", "A");
      const TBytes before = ArchiveBytes(*archive, dir.Path());
      const std::vector<std::string> files = FolderFiles(dir.Path());
      try
      {
        archive->Batch([&] { f.Work(*archive); });
        ADD_FAILURE() << "no exception";
      }
      catch (const Exception& e)
      {
        EXPECT_EQ(f.Message, e.Message());
      }
      EXPECT_EQ(before, ArchiveBytes(*archive, dir.Path()));
      EXPECT_EQ(files, FolderFiles(dir.Path()));
      // The next write works as usual.
      Add(*archive, "d", "D");
      EXPECT_EQ((std::vector<std::string>{"a", "d"}), archive->GetFileNames());
      archive->DecRef();
    }
}

TEST_F(ArchiveReference, OpenKeepsOtherThreadsOutUntilItsClose)
{
  TKarvonaArchiveReference* archive = FRegistry.CreateArchiveInMemory("m");
  archive->Open();
  archive->Open(); // nested on the same thread
  EXPECT_TRUE(archive->IsOpened());
  Add(*archive, "a.txt", "one");
  std::vector<std::string> seen;
  std::thread reader([&] { seen = archive->GetFileNames(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Add(*archive, "b.txt", "two");
  // Another thread cannot give back this thread's Open.
  std::string closeError;
  std::thread([&] {
    try { archive->Close(); }
    catch (const Exception& e) { closeError = e.Message(); }
  }).join();
  EXPECT_FALSE(closeError.empty());
  archive->Close();
  EXPECT_TRUE(archive->IsOpened());
  archive->Close();
  reader.join();
  EXPECT_FALSE(archive->IsOpened());
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), seen); // never between the two writes
  archive->Close(); // unmatched: nothing to give back
  EXPECT_EQ("two", Read(*archive, "b.txt"));
  archive->DecRef();
}
} // namespace
