// An archive's progress handler, doing what a caller may try from it: free
// the archive, close or reopen it, read or add through it, free another
// archive, or raise. Freeing ends the operation without committing anything;
// the others are refused with a clear error, a raise reaches the caller, and
// the archive stays usable. The same for a method's compression handlers.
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

// A method's compression and decompression handlers are call-outs of the
// archive too (RegisterCompressionHandler; Add calls the one, a read the
// other). From either a caller may raise, close or reopen the archive, free
// it, or free it and then the stream it was opened on: a close or reopen is
// refused with a clear error and a raise reaches the caller, the archive
// staying usable with no half-written entry listed; a free ends an add
// without committing anything and makes a read raise, touching neither the
// archive nor its stream again.
TEST_F(ZipProgressMoves, CompressionHandlersTimesEveryMove)
{
  constexpr TZipCompression kMethod = 77; // a method of this test's own
  enum class TCallMove
  {
    Raise,
    Close,
    Reopen,
    Free,
    FreeStream,
  };
  // The move the next handler call makes; the handlers pass the data
  // through unchanged.
  auto move = std::make_shared<std::function<void(TKarvonaZipFile&)>>();
  const auto handler = [move](TStream& stream, TKarvonaZipFile& zip, const TZipHeader&) -> std::unique_ptr<TStream> {
    auto entry = std::make_unique<TStoredStream>(stream);
    if (*move)
      std::exchange(*move, nullptr)(zip);
    return entry;
  };
  TKarvonaZipFile::RegisterCompressionHandler(kMethod, handler, handler);
  const TBytes base = MakeArchive({{"a.txt", Bytes("alpha")}, {"m.txt", Bytes("mine"), kMethod}});
  const std::string reopened = Name("reopened.zip");
  WriteFile(reopened, base);

  struct TOperation
  {
    const char* Name;
    bool Writes;
    std::function<void(TKarvonaZipFile&)> Run;
  };
  const std::vector<TOperation> operations = {
    {"Add (compression)", true, [](TKarvonaZipFile& z) { z.Add(Bytes("new data"), "new.txt", kMethod); }},
    {"Read into bytes (decompression)", false,
     [](TKarvonaZipFile& z) {
       TBytes bytes;
       z.Read("m.txt", bytes);
     }},
    {"Read an entry stream (decompression)", false,
     [](TKarvonaZipFile& z) {
       std::unique_ptr<TStream> entry;
       TZipHeader header;
       z.Read("m.txt", entry, header);
     }},
    {"Extract to a stream (decompression)", false,
     [](TKarvonaZipFile& z) {
       TBytesStream out;
       z.Extract("m.txt", out);
     }},
  };
  const std::vector<std::pair<TCallMove, const char*>> moves = {
    {TCallMove::Raise, "raise"},
    {TCallMove::Close, "close the archive"},
    {TCallMove::Reopen, "reopen it"},
    {TCallMove::Free, "free the archive"},
    {TCallMove::FreeStream, "free the archive, then its stream"},
  };
  int n = 0;
  for (const TOperation& op : operations)
    for (const bool onStream : {false, true})
      for (const auto& [callMove, moveName] : moves)
      {
        if (callMove == TCallMove::FreeStream && !onStream)
          continue; // the archive's own file stream is not the caller's to free
        SCOPED_TRACE(std::string(op.Name) + (onStream ? ", on a caller's stream: " : ", on a file: ") + moveName);
        const std::string file = Name("handled" + std::to_string(++n) + ".zip");
        WriteFile(file, base);
        auto stream = std::make_unique<TBytesStream>(base);
        auto zip = std::make_unique<TKarvonaZipFile>();
        const TZipMode mode = op.Writes ? TZipMode::zmReadWrite : TZipMode::zmRead;
        if (onStream)
          zip->Open(*stream, mode);
        else
          zip->Open(file, mode);
        const TGuarded<TKarvonaZipFile> watched(zip.get());
        bool done = false;
        *move = [&, m = callMove](TKarvonaZipFile& sender) {
          done = true;
          switch (m)
          {
          case TCallMove::Raise: HandlerMoves::RaiseFromHandler(); break;
          case TCallMove::Close: sender.Close(); break;
          case TCallMove::Reopen: sender.Open(reopened, TZipMode::zmRead); break;
          case TCallMove::Free: zip.reset(); break;
          case TCallMove::FreeStream:
            zip.reset();
            stream.reset();
            break;
          }
        };
        std::string refusal;
        bool raised = false;
        try
        {
          op.Run(*zip);
        }
        catch (const EZipException& e)
        {
          refusal = e.Message();
        }
        catch (const HandlerMoves::EHandlerRaised&)
        {
          raised = true;
        }
        *move = nullptr;
        EXPECT_TRUE(done);
        if (callMove == TCallMove::Free || callMove == TCallMove::FreeStream)
        {
          EXPECT_FALSE(watched);
          // An add stops quietly; a read has no entry to hand out.
          EXPECT_EQ(refusal.empty(), op.Writes) << refusal;
          if (!onStream)
          {
            EXPECT_EQ(ReadFile(file), base) << "an add whose archive went committed something";
          }
          continue;
        }
        if (callMove == TCallMove::Raise)
        {
          EXPECT_TRUE(raised);
        }
        else
        {
          EXPECT_NE(refusal.find(op.Writes ? "from its own compression handler" : "from its own decompression handler"),
                    std::string::npos)
            << refusal;
        }
        // The ordinary way: the archive is still open as it was; an add
        // goes on, and the archive reads back whole without the entry that
        // failed.
        ASSERT_TRUE(watched);
        std::vector<std::string> names = {"a.txt", "m.txt"};
        if (op.Writes)
        {
          zip->Add(Bytes("after"), "after.txt", kMethod);
          names.push_back("after.txt");
        }
        else
        {
          TBytes mine;
          zip->Read("m.txt", mine);
          EXPECT_EQ(mine, Bytes("mine"));
        }
        zip->Close();
        if (onStream)
        {
          stream->SetPosition(0);
          zip->Open(*stream, TZipMode::zmRead);
        }
        else
          zip->Open(file, TZipMode::zmRead);
        EXPECT_EQ(zip->FileNames(), names);
        TBytes bytes;
        zip->Read("a.txt", bytes);
        EXPECT_EQ(bytes, Bytes("alpha"));
        zip->Read("m.txt", bytes);
        EXPECT_EQ(bytes, Bytes("mine"));
        if (op.Writes)
        {
          zip->Read("after.txt", bytes);
          EXPECT_EQ(bytes, Bytes("after"));
        }
        zip->Close();
      }
  TKarvonaZipFile::RegisterCompressionHandler(kMethod, nullptr, nullptr);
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
