// An archive's progress handler, doing what a caller may try from it: free
// the archive, close or reopen it, read or add through it, free another
// archive, or raise. Freeing ends the operation without committing anything;
// the others are refused with a clear error, a raise reaches the caller, and
// the archive stays usable.
#include "tests/assets/ZipTestSupport.h"
#include "tests/support/HandlerMoves.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ziptest;

namespace
{
class ZipProgressMoves : public ZipTest
{
protected:
  std::string Name(const std::string& file) const { return FDir.Path() + "/" + file; }

  TempFolder FDir;
};

enum class TMove
{
  Free,
  Close,
  Reopen,
  Read,
  Add,
  FreeOther,
  Raise,
};

// The operations that report progress, each on an archive Prepare opened
// for it.
struct TOperation
{
  const char* Name;
  bool Writes;
  std::function<void(TKarvonaZipFile&, const std::string& folder)> Run;
};

TEST_F(ZipProgressMoves, EveryProgressReportTimesEveryMove)
{
  const std::string source = Name("source.txt");
  WriteFile(source, Bytes("some data to add"));
  const TBytes archive = MakeArchive({{"a.txt", Bytes("alpha")}, {"b.txt", Bytes("beta")}});
  const TBytes oldArchive = MakeArchive({{"old.txt", Bytes("old")}});
  const std::vector<TOperation> operations = {
    {"Add bytes", true, [](TKarvonaZipFile& z, const std::string&) { z.Add(Bytes("new data"), "new.txt"); }},
    {"Add a file", true, [source](TKarvonaZipFile& z, const std::string&) { z.Add(source, "file.txt"); }},
    {"Extract to a stream", false,
     [](TKarvonaZipFile& z, const std::string&) {
       TBytesStream out;
       z.Extract("a.txt", out);
     }},
    {"Extract to a folder", false, [](TKarvonaZipFile& z, const std::string& folder) { z.Extract("a.txt", folder); }},
    {"ExtractAll", false, [](TKarvonaZipFile& z, const std::string& folder) { z.ExtractAll(folder); }},
  };
  const std::vector<std::pair<TMove, const char*>> moves = {
    {TMove::Free, "free the archive"},  {TMove::Close, "close it"},     {TMove::Reopen, "reopen it"},
    {TMove::Read, "read through it"},   {TMove::Add, "add through it"}, {TMove::FreeOther, "free another archive"},
    {TMove::Raise, "raise"},
  };
  int n = 0;
  for (const TOperation& op : operations)
    for (const auto& [move, moveName] : moves)
    {
      SCOPED_TRACE(std::string(op.Name) + ": " + moveName);
      const std::string file = Name("archive" + std::to_string(++n) + ".zip");
      const std::string folder = Name("out" + std::to_string(n));
      WriteFile(file, op.Writes ? oldArchive : archive);
      auto zip = std::make_unique<TKarvonaZipFile>();
      auto other = std::make_unique<TKarvonaZipFile>();
      zip->Open(file, op.Writes ? TZipMode::zmWrite : TZipMode::zmRead);
      TGuarded<TKarvonaZipFile> watched(zip.get());
      bool done = false;
      std::string refusal;
      zip->OnProgress = [&, m = move](TKarvonaZipFile& sender, const std::string&, const TZipHeader&, int64_t) {
        if (std::exchange(done, true))
          return;
        switch (m)
        {
        case TMove::Free: zip.reset(); break;
        case TMove::Close: sender.Close(); break;
        case TMove::Reopen: sender.Open(file, TZipMode::zmRead); break;
        case TMove::Read:
        {
          TBytes bytes;
          sender.Read(0, bytes);
          break;
        }
        case TMove::Add: sender.Add(Bytes("x"), "x.txt"); break;
        case TMove::FreeOther: other.reset(); break;
        case TMove::Raise: HandlerMoves::RaiseFromHandler(); break;
        }
      };
      bool raised = false;
      try
      {
        op.Run(*zip, folder);
      }
      catch (const EZipException& e)
      {
        refusal = e.Message();
      }
      catch (const HandlerMoves::EHandlerRaised&)
      {
        raised = true;
      }
      EXPECT_TRUE(done);
      switch (move)
      {
      case TMove::Free:
        EXPECT_FALSE(watched);
        EXPECT_EQ(refusal, "");
        // Nothing is committed: a written archive keeps its old content, an
        // extracted file is not put in place.
        EXPECT_EQ(ReadFile(file), op.Writes ? oldArchive : archive);
        EXPECT_FALSE(fs::exists(folder + "/a.txt"));
        break;
      case TMove::Close:
      case TMove::Reopen:
      case TMove::Read:
      case TMove::Add:
        EXPECT_NE(refusal.find("from its own progress handler"), std::string::npos) << refusal;
        // Still open and usable: the entries before the refused one stay.
        EXPECT_NO_THROW(zip->Close());
        if (!op.Writes)
        {
          EXPECT_EQ(ReadFile(file), archive);
        }
        break;
      case TMove::FreeOther:
        EXPECT_EQ(refusal, "");
        EXPECT_EQ(other, nullptr);
        EXPECT_NO_THROW(zip->Close());
        break;
      case TMove::Raise:
        // The raise reaches the caller; the archive closes, is whole on disk
        // and opens again (an archive read is as it was).
        EXPECT_TRUE(raised);
        EXPECT_NO_THROW(zip->Close());
        EXPECT_NO_THROW(zip->Open(file, TZipMode::zmRead));
        if (!op.Writes)
        {
          TBytes first;
          EXPECT_NO_THROW(zip->Read(0, first));
          EXPECT_EQ(first, Bytes("alpha"));
        }
        zip->Close();
        break;
      }
    }
}

// A handler that only watches sees every report, and the archive is whole.
TEST_F(ZipProgressMoves, AQuietHandlerHearsEveryEntry)
{
  const std::string file = Name("quiet.zip");
  TKarvonaZipFile zip;
  std::vector<std::string> heard;
  zip.OnProgress = [&](TKarvonaZipFile&, const std::string& name, const TZipHeader&, int64_t) {
    heard.push_back(name);
  };
  zip.Open(file, TZipMode::zmWrite);
  const std::string source = Name("s.txt");
  WriteFile(source, Bytes("s"));
  zip.Add(source, "s.txt");
  zip.Close();
  zip.Open(file, TZipMode::zmRead);
  zip.ExtractAll(Name("quiet"));
  zip.Close();
  EXPECT_EQ(heard, (std::vector<std::string>{source, "s.txt"}));
  EXPECT_EQ(ReadFile(Name("quiet/s.txt")), Bytes("s"));
}
} // namespace
