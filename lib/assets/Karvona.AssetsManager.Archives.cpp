#include "lib/assets/Karvona.AssetsManager.Archives.h"

#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/assets/Karvona.Utils.Zip.h"
#include "lib/utils/Karvona.Utils.FileCommit.h"
#include "platform/fmx/FireEvent.h"
#include "platform/rtl/FileStream.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/Threads.h"

#include <algorithm>
#include <exception>

namespace
{
// The reference's monitor. A read or write holds it whole: the archive's
// compression handlers run under it, and a write runs the package's events
// and decodes its assets; another thread must not join a write's working
// copy. The lock check lets this name through (platform/rtl/HeldLocks.cpp).
constexpr const char* KArchiveLock = "an archive reference's lock";

constexpr int64_t kCopyBlock = 1024 * 1024;

// Copies source from its position to its end into target at its position.
void CopyRest(TStream& source, TStream& target)
{
  const int64_t count = source.Size() - source.Position();
  if (count <= 0)
    return;
  std::vector<uint8_t> block(static_cast<size_t>(std::min(count, kCopyBlock)));
  for (int64_t left = count; left > 0;)
  {
    const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(block.size()));
    source.ReadBuffer(block.data(), n);
    target.WriteBuffer(block.data(), n);
    left -= n;
  }
}

// A reference's zip works under the reference's monitor, and nobody hears
// its progress: it reports none, so no call out is made under that lock.
class TReferenceZip final : public TKarvonaZipFile
{
public:
  TReferenceZip() { FReportsProgress = false; }
};

// An archive without bytes reads as an empty archive.
void ReadEmpty(const std::function<void(TKarvonaZipFile&)>& work)
{
  TMemoryStream empty;
  TReferenceZip zip;
  zip.Open(empty, TZipMode::zmReadWrite);
  work(zip);
}

void OpenAndRun(TStream& stream, TZipMode mode, const std::function<void(TKarvonaZipFile&)>& work)
{
  TReferenceZip zip;
  stream.SetPosition(0);
  zip.Open(stream, mode);
  work(zip);
  zip.Close();
}

[[noreturn]] void RaiseNotWritable(const std::string& fileName)
{
  throw Exception("Failed to read/write package - missing write-access in folder: " + ExtractFilePath(fileName));
}
} // namespace

// --- reference --------------------------------------------------------------

TKarvonaArchiveReference::TKarvonaArchiveReference(TKarvonaArchiveReferences* registry, std::string id)
  : FRegistry(registry), FId(std::move(id))
{
}

// The working copy of a batch, opened on its first write and kept open until
// the batch ends.
struct TKarvonaArchiveReference::TBatch
{
  int Depth = 0;
  std::unique_ptr<TWriteCopy> Copy;
  std::unique_ptr<TKarvonaZipFile> Zip;
  std::exception_ptr Failure; // the first failed write
};

TKarvonaArchiveReference::~TKarvonaArchiveReference() = default;

TKarvonaArchiveReference::TReferenceUse::TReferenceUse(TKarvonaArchiveReference& reference) : FReference(reference)
{
  AtomicIncrement(FReference.FInUse);
}

TKarvonaArchiveReference::TReferenceUse::~TReferenceUse()
{
  if (AtomicDecrement(FReference.FInUse) <= 0)
    FReference.FreeWhenUnheld();
}

bool TKarvonaArchiveReference::InUse() const
{
  return std::atomic_ref<const int32_t>(FInUse).load() > 0;
}

void TKarvonaArchiveReference::Orphan()
{
  FRegistry = nullptr;
  FOrphaned = true;
}

void TKarvonaArchiveReference::FreeWhenUnheld()
{
  if (FOrphaned && RefCount() <= 0 && !InUse())
    delete this;
}

void TKarvonaArchiveReference::CheckNotOrphaned() const
{
  // Its manager freed it, or its package closed it, from a handler the
  // write called (a compression handler): what the write made is dropped,
  // and the archive stays as it was. One the registry let go of while a
  // package holds it is still that package's archive.
  if (FOrphaned && RefCount() <= 0)
    throw EKarvonaAssetsException(
      Format("archive \"%s\" closed while it was written: nothing of the write is kept", {FId}));
}

TKarvonaAssetsManager* TKarvonaArchiveReference::Manager() const
{
  return FRegistry ? FRegistry->Manager() : nullptr;
}

int32_t TKarvonaArchiveReference::RefCount() const
{
  return std::atomic_ref<const int32_t>(FRefCount).load();
}

void TKarvonaArchiveReference::IncRef()
{
  AtomicIncrement(FRefCount);
}

void TKarvonaArchiveReference::DecRef()
{
  if (AtomicDecrement(FRefCount) > 0)
    return;
  if (FRegistry != nullptr)
    FRegistry->CloseArchive(FId); // frees or orphans this
  else
    FreeWhenUnheld();
}

void TKarvonaArchiveReference::Open()
{
  TMonitor::Enter(this, "an open archive reference");
  AtomicIncrement(FOpenCount);
}

void TKarvonaArchiveReference::Close()
{
  if (std::atomic_ref<int32_t>(FOpenCount).load() <= 0)
    return; // an unmatched Close has nothing to give back
  TMonitor::Exit(this); // raises for a thread that did not Open
  AtomicDecrement(FOpenCount);
}

bool TKarvonaArchiveReference::IsOpened() const
{
  return std::atomic_ref<const int32_t>(FOpenCount).load() > 0;
}

bool TKarvonaArchiveReference::FileExists(const std::string& name)
{
  TMonitorLock lock(this, KArchiveLock);
  bool found = false;
  Read([&](TKarvonaZipFile& zip) { found = zip.IndexOf(name) >= 0; });
  return found;
}

void TKarvonaArchiveReference::AddFromStream(TStream& stream, const std::string& path)
{
  const TReferenceUse use(*this);
  TMonitorLock lock(this, KArchiveLock);
  Modify([&](TKarvonaZipFile& zip) { zip.Add(stream, path, zcDeflate); });
}

void TKarvonaArchiveReference::ReadToStream(const std::string& path, TStream* stream, TZipHeader& header)
{
  if (stream == nullptr)
    return;
  const TReferenceUse use(*this); // the decompression handler may close it
  TMonitorLock lock(this, KArchiveLock);
  header = TZipHeader();
  Read([&](TKarvonaZipFile& zip) {
    std::unique_ptr<TStream> entry;
    zip.Read(path, entry, header);
    // Most entries are small: a block as large as the entry says it is
    // (at most kCopyBlock) spares allocating and clearing a large one.
    const int64_t blockSize = std::clamp<int64_t>(entry->Size(), 1, kCopyBlock);
    TBytes block(static_cast<size_t>(blockSize));
    for (int64_t n; (n = entry->Read(block.data(), blockSize)) > 0;)
      stream->WriteBuffer(block.data(), n);
  });
  stream->SetPosition(0);
}

void TKarvonaArchiveReference::DeleteFile(const std::string& name)
{
  TMonitorLock lock(this, KArchiveLock);
  bool present = false;
  Read([&](TKarvonaZipFile& zip) { present = zip.IndexOf(name) >= 0; });
  if (present)
    Modify([&](TKarvonaZipFile& zip) { DeleteArchiveEntry(zip, name); });
}

std::vector<std::string> TKarvonaArchiveReference::GetFileNames()
{
  TMonitorLock lock(this, KArchiveLock);
  std::vector<std::string> names;
  Read([&](TKarvonaZipFile& zip) { names = zip.FileNames(); });
  return names;
}

void TKarvonaArchiveReference::Batch(const std::function<void()>& work)
{
  const TReferenceUse use(*this);
  TMonitorLock lock(this, KArchiveLock);
  if (FBatch)
  {
    ++FBatch->Depth;
    struct TLeave
    {
      TBatch& Batch;
      ~TLeave() { --Batch.Depth; }
    } leave{*FBatch};
    (void)FireEvent({}, work); // a batch inside the running one
    return;
  }
  FBatch = std::make_unique<TBatch>();
  std::unique_ptr<TBatch> batch;
  try
  {
    (void)FireEvent({}, work); // the outermost batch
  }
  catch (...)
  {
    FBatch.reset(); // the working copy goes unused
    throw;
  }
  batch = std::move(FBatch);
  if (batch->Failure)
    std::rethrow_exception(batch->Failure);
  CheckNotOrphaned();
  if (batch->Zip)
  {
    batch->Zip->Close(); // writes the directory
    batch->Copy->Commit();
  }
}

void TKarvonaArchiveReference::Read(const std::function<void(TKarvonaZipFile&)>& work)
{
  if (FBatch && FBatch->Zip)
    return work(*FBatch->Zip);
  ReadArchive(work);
}

void TKarvonaArchiveReference::Modify(const std::function<void(TKarvonaZipFile&)>& work)
{
  if (!FBatch)
  {
    ++FModifying;
    try
    {
      CheckNotOrphaned();
      std::unique_ptr<TWriteCopy> copy = BeginWrite();
      OpenAndRun(copy->Stream(), TZipMode::zmReadWrite, work);
      CheckNotOrphaned(); // the copy goes uncommitted
      copy->Commit();
    }
    catch (...)
    {
      --FModifying;
      throw;
    }
    --FModifying;
    return;
  }
  if (FBatch->Failure)
    std::rethrow_exception(FBatch->Failure);
  try
  {
    CheckNotOrphaned();
    if (!FBatch->Zip)
    {
      FBatch->Copy = BeginWrite();
      FBatch->Copy->Stream().SetPosition(0);
      auto zip = std::make_unique<TReferenceZip>();
      zip->Open(FBatch->Copy->Stream(), TZipMode::zmReadWrite);
      FBatch->Zip = std::move(zip);
    }
    work(*FBatch->Zip);
    CheckNotOrphaned();
  }
  catch (...)
  {
    // What was written may be half an entry: the batch keeps nothing.
    FBatch->Failure = std::current_exception();
    FBatch->Zip.reset();
    FBatch->Copy.reset();
    throw;
  }
}

void TKarvonaArchiveReference::WritePackage(TKarvonaAssetsPackage& package)
{
  Batch([&] { package.WriteToArchive(*this); });
}

void TKarvonaArchiveReference::CopyToFile(TStream& source, const std::string& fileName)
{
  TFileCommit commit(fileName);
  {
    TFileStream target(commit.TempName(), fmCreate);
    source.SetPosition(0);
    CopyRest(source, target);
  }
  if (!commit.Commit())
    throw EFCreateError("Cannot create file \"" + fileName + "\"");
}

// --- file reference ---------------------------------------------------------

void TKarvonaFileArchiveReference::ReadArchive(const std::function<void(TKarvonaZipFile&)>& work)
{
  if (!::FileExists(Id()))
    return ReadEmpty(work);
  TFileStream stream(Id(), fmOpenRead | fmShareDenyWrite);
  if (stream.Size() == 0)
    return ReadEmpty(work);
  OpenAndRun(stream, TZipMode::zmRead, work);
}

std::unique_ptr<TKarvonaArchiveReference::TWriteCopy> TKarvonaFileArchiveReference::BeginWrite()
{
  // A temporary file beside the archive, renamed over it on Commit.
  class TFileWriteCopy final : public TWriteCopy
  {
  public:
    explicit TFileWriteCopy(const std::string& fileName) : FCommit(fileName)
    {
      try
      {
        FTemp = std::make_unique<TFileStream>(FCommit.TempName(), fmCreate);
      }
      catch (const EFCreateError&)
      {
        RaiseNotWritable(fileName);
      }
      if (::FileExists(fileName))
      {
        TFileStream old(fileName, fmOpenRead | fmShareDenyWrite);
        CopyRest(old, *FTemp);
      }
    }
    TStream& Stream() override { return *FTemp; }
    void Commit() override
    {
      FTemp.reset();
      if (!FCommit.Commit())
        RaiseNotWritable(FCommit.Target());
    }

  private:
    TFileCommit FCommit;
    std::unique_ptr<TFileStream> FTemp;
  };
  return std::make_unique<TFileWriteCopy>(Id());
}

void TKarvonaFileArchiveReference::SaveToFile(TKarvonaAssetsPackage& package, const std::string& fileName)
{
  const TReferenceUse use(*this);
  TMonitorLock lock(this, KArchiveLock);
  WritePackage(package);
  if (fileName == Id())
    return;
  if (!::FileExists(Id()))
  {
    TMemoryStream empty;
    return CopyToFile(empty, fileName);
  }
  TFileStream source(Id(), fmOpenRead | fmShareDenyWrite);
  CopyToFile(source, fileName);
}

void TKarvonaFileArchiveReference::SaveToStream(TKarvonaAssetsPackage& package, TStream& stream)
{
  const TReferenceUse use(*this);
  TMonitorLock lock(this, KArchiveLock);
  WritePackage(package);
  if (!::FileExists(Id()))
    return;
  TFileStream source(Id(), fmOpenRead | fmShareDenyWrite);
  CopyRest(source, stream);
}

// --- in-memory reference ----------------------------------------------------

TKarvonaInMemoryArchiveReference::TKarvonaInMemoryArchiveReference(TKarvonaArchiveReferences* registry,
                                                                   std::string id)
  : TKarvonaArchiveReference(registry, std::move(id)), FStream(std::make_unique<TMemoryStream>())
{
}

TKarvonaInMemoryArchiveReference::~TKarvonaInMemoryArchiveReference() = default;

void TKarvonaInMemoryArchiveReference::ApplyStream(TStream* source)
{
  if (source == nullptr)
    return;
  TMonitorLock lock(this, KArchiveLock);
  // Read before the bytes are replaced: the source may be this archive's.
  TMemoryStream bytes;
  CopyRest(*source, bytes);
  bytes.SetPosition(0);
  FStream->SetSize(0);
  FStream->SetPosition(0);
  CopyRest(bytes, *FStream);
  FStream->SetPosition(0);
}

void TKarvonaInMemoryArchiveReference::ReadArchive(const std::function<void(TKarvonaZipFile&)>& work)
{
  if (FStream->Size() == 0)
    return ReadEmpty(work);
  OpenAndRun(*FStream, TZipMode::zmRead, work);
  FStream->SetPosition(0);
}

std::unique_ptr<TKarvonaArchiveReference::TWriteCopy> TKarvonaInMemoryArchiveReference::BeginWrite()
{
  // A write that fails half-way has overwritten the directory: work on a
  // copy (made in one piece) and keep it only when the archive closed
  // cleanly.
  class TMemoryWriteCopy final : public TWriteCopy
  {
  public:
    TMemoryWriteCopy(std::unique_ptr<TMemoryStream>& target, TBytes bytes)
      : FTarget(target), FCopy(std::make_unique<TBytesStream>(std::move(bytes)))
    {
    }
    TStream& Stream() override { return *FCopy; }
    void Commit() override
    {
      FCopy->SetPosition(0);
      // Moved into the archive's own stream object, which a caller may
      // hold (Stream(); a save into it).
      *FTarget = std::move(*FCopy);
    }

  private:
    std::unique_ptr<TMemoryStream>& FTarget;
    std::unique_ptr<TMemoryStream> FCopy;
  };
  const auto* bytes = static_cast<const uint8_t*>(FStream->Memory());
  return std::make_unique<TMemoryWriteCopy>(FStream, TBytes(bytes, bytes + FStream->Size()));
}

void TKarvonaInMemoryArchiveReference::SaveToFile(TKarvonaAssetsPackage& package, const std::string& fileName)
{
  const TReferenceUse use(*this);
  TMonitorLock lock(this, KArchiveLock);
  WritePackage(package);
  CopyToFile(*FStream, fileName);
  FStream->SetPosition(0);
}

void TKarvonaInMemoryArchiveReference::SaveToStream(TKarvonaAssetsPackage& package, TStream& stream)
{
  const TReferenceUse use(*this);
  TMonitorLock lock(this, KArchiveLock);
  WritePackage(package);
  // The archive's own bytes hold the saved archive already.
  if (&stream == FStream.get())
  {
    FStream->SetPosition(0);
    return;
  }
  FStream->SetPosition(0);
  CopyRest(*FStream, stream);
  FStream->SetPosition(0);
}

// --- registry ---------------------------------------------------------------

TKarvonaArchiveReferences::TKarvonaArchiveReferences(TKarvonaAssetsManager* manager) : FManager(manager)
{
}

TKarvonaArchiveReferences::~TKarvonaArchiveReferences()
{
  ClearArchives();
}

bool TKarvonaArchiveReferences::ArchiveExists(const std::string& id) const
{
  TMonitorLock lock(this, KArchiveLock);
  return FItems.ContainsKey(id);
}

TKarvonaArchiveReference* TKarvonaArchiveReferences::GetArchive(const std::string& id) const
{
  TMonitorLock lock(this, KArchiveLock);
  return FItems.ContainsKey(id) ? FItems.Items(id).get() : nullptr;
}

int TKarvonaArchiveReferences::Count() const
{
  TMonitorLock lock(this, KArchiveLock);
  return FItems.Count();
}

TKarvonaArchiveReference* TKarvonaArchiveReferences::Acquire(
  const std::string& id, const std::function<std::unique_ptr<TKarvonaArchiveReference>()>& make)
{
  TMonitorLock lock(this, KArchiveLock);
  TKarvonaArchiveReference* result = nullptr;
  if (FItems.ContainsKey(id))
    result = FItems.Items(id).get();
  else
  {
    auto reference = make();
    result = reference.get();
    FItems.Add(id, std::move(reference));
  }
  result->IncRef();
  return result;
}

TKarvonaArchiveReference* TKarvonaArchiveReferences::CreateArchiveByFilename(const std::string& fileName)
{
  return Acquire(fileName, [&] { return std::make_unique<TKarvonaFileArchiveReference>(this, fileName); });
}

TKarvonaArchiveReference* TKarvonaArchiveReferences::CreateArchiveByStream(const std::string& id, TStream* stream)
{
  return Acquire(id, [&] {
    auto reference = std::make_unique<TKarvonaInMemoryArchiveReference>(this, id);
    reference->ApplyStream(stream);
    return reference;
  });
}

TKarvonaArchiveReference* TKarvonaArchiveReferences::CreateArchiveInMemory(const std::string& id)
{
  return Acquire(id, [&] { return std::make_unique<TKarvonaInMemoryArchiveReference>(this, id); });
}

void TKarvonaArchiveReferences::Release(std::unique_ptr<TKarvonaArchiveReference>& reference)
{
  // A package still holding it goes on with it; a method of it under way
  // (a handler it called closed it) completes on it.
  if (reference && (reference->RefCount() > 0 || reference->InUse()))
    reference.release()->Orphan();
  reference.reset();
}

void TKarvonaArchiveReferences::CloseArchive(const std::string& id)
{
  std::unique_ptr<TKarvonaArchiveReference> removed;
  {
    TMonitorLock lock(this, KArchiveLock);
    if (!FItems.ContainsKey(id))
      return;
    removed = std::move(FItems.Items(id));
    FItems.Remove(id);
  }
  Release(removed);
}

void TKarvonaArchiveReferences::ClearArchives()
{
  TMonitorLock lock(this, KArchiveLock);
  for (auto& reference : FItems.Values())
    Release(reference);
  FItems.Clear();
}

std::vector<std::string> SplitArchivePath(const std::string& path)
{
  std::vector<std::string> parts(1);
  for (char c : path)
  {
    if (c == '/' || c == '\\')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// --- entry deletion ---------------------------------------------------------

void DeleteArchiveEntry(TKarvonaZipFile& archive, const std::string& name)
{
  const int index = archive.IndexOf(name);
  if (index < 0)
    return;
  auto& files = archive.FFiles;
  auto& limits = archive.FDataLimits;
  const uint32_t start = files[static_cast<size_t>(index)].LocalHeaderOffset;
  auto next = static_cast<uint32_t>(archive.FEndFileData);
  for (const TZipHeader& h : files)
    if (h.LocalHeaderOffset > start && h.LocalHeaderOffset < next)
      next = h.LocalHeaderOffset;
  const uint32_t gap = next - start;

  files.erase(files.begin() + index);
  limits.erase(limits.begin() + index);
  for (size_t i = 0; i < files.size(); ++i)
  {
    if (files[i].LocalHeaderOffset > start)
      files[i].LocalHeaderOffset -= gap;
    if (limits[i] > start)
      limits[i] -= gap;
  }

  TStream& stream = *archive.FStream;
  const int64_t base = archive.FStartFileData;
  TBytes tail(static_cast<size_t>(archive.FEndFileData - next));
  stream.SetPosition(base + next);
  if (!tail.empty())
    stream.ReadBuffer(tail.data(), static_cast<int64_t>(tail.size()));
  stream.SetSize(base + start);
  stream.SetPosition(base + start);
  if (!tail.empty())
    stream.WriteBuffer(tail.data(), static_cast<int64_t>(tail.size()));
  archive.FEndFileData = stream.Position() - base;
}
