// Archive references: shared, counted handles through which packages and
// assets reach one zip archive, a file or a block of memory. Each operation
// opens the archive, works and closes it again under the reference's lock,
// so no archive object or file handle lives between operations (a write
// batch keeps one until it ends). Reads never write: only adding or deleting
// an entry rewrites the archive, and a file archive is rewritten through a
// temporary file that replaces it whole.
#pragma once

#include "platform/rtl/Dictionary.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TKarvonaAssetsManager;
class TKarvonaAssetsPackage;
class TKarvonaArchiveReferences;
class TKarvonaZipFile;
class TMemoryStream;
class TStream;
struct TZipHeader;

class TKarvonaArchiveReference
{
public:
  TKarvonaArchiveReference(TKarvonaArchiveReferences* registry, std::string id);
  virtual ~TKarvonaArchiveReference();
  TKarvonaArchiveReference(const TKarvonaArchiveReference&) = delete;
  TKarvonaArchiveReference& operator=(const TKarvonaArchiveReference&) = delete;

  TKarvonaAssetsManager* Manager() const;
  // The registry key: the file name or the in-memory name.
  const std::string& Id() const { return FId; }
  int32_t RefCount() const;

  void IncRef();
  // At zero the registry removes and frees the reference (one the registry
  // let go of frees itself): the caller must not touch it afterwards.
  void DecRef();

  // Brackets a run of operations that must not interleave with another
  // thread's on this archive: Open takes the reference's lock (re-entrant)
  // and Close gives it back; each Open needs its Close. Every operation
  // still opens, works on and closes the archive itself.
  void Open();
  void Close();
  // An Open without its Close is outstanding.
  bool IsOpened() const;

  // Entry names compare ignoring the case of A-Z.
  bool FileExists(const std::string& name);
  // The stream's content from its position to its end, deflated.
  void AddFromStream(TStream& stream, const std::string& path);
  // Copies the entry's content into stream at its position, then rewinds
  // stream. A missing entry raises EZipException. The decompression handler
  // may free the manager or close the package: the read completes on the
  // reference, which frees itself as the read returns; the caller looks
  // again at what it reads for.
  void ReadToStream(const std::string& path, TStream* stream, TZipHeader& header);
  // Nothing when the archive has no such entry.
  void DeleteFile(const std::string& name);
  std::vector<std::string> GetFileNames();

  // Runs work under the lock with all its writes kept in one working copy
  // of the archive, which replaces the archive once, when the outermost
  // batch ends: a whole asset or package costs one rewrite, not one per
  // entry. Reads inside see the writes made so far. When work raises, or a
  // write inside it fails, nothing of the batch is kept and the (first)
  // error is raised.
  void Batch(const std::function<void()>& work);
  // True while a write runs (a batch, or a single change): what it calls
  // (a compression handler) must not free a package writing through it.
  bool Writing() const { return FBatch != nullptr || FModifying > 0; }
  // True while a method that may call out (a write, a read, a save, a
  // batch) is on the stack: the registry then does not free the reference
  // but orphans it (Orphan), and the outermost such method frees it as it
  // returns.
  bool InUse() const;

  // Writes the package's groups into the archive, then copies the archive
  // to the file (nothing more when it is this archive's own file) or to
  // stream at its position (nothing more when it is the archive's own
  // bytes, which then hold the saved archive).
  virtual void SaveToFile(TKarvonaAssetsPackage& package, const std::string& fileName) = 0;
  virtual void SaveToStream(TKarvonaAssetsPackage& package, TStream& stream) = 0;

protected:
  // Held by each method that may call out, for that call; the last one
  // held frees an orphaned reference as it ends. Taken before the lock,
  // so the lock is given back first.
  class TReferenceUse
  {
  public:
    explicit TReferenceUse(TKarvonaArchiveReference& reference);
    ~TReferenceUse();
    TReferenceUse(const TReferenceUse&) = delete;
    TReferenceUse& operator=(const TReferenceUse&) = delete;

  private:
    TKarvonaArchiveReference& FReference;
  };

  // Raises when the reference was orphaned with no count left (its package
  // closed or freed meanwhile): a write must not go on.
  void CheckNotOrphaned() const;

  // A working copy of the archive bytes that replaces the archive on Commit
  // and is dropped otherwise.
  class TWriteCopy
  {
  public:
    virtual ~TWriteCopy() = default;
    virtual TStream& Stream() = 0;
    virtual void Commit() = 0;
  };

  // Runs work on the archive opened for reading (in a batch with writes:
  // on its working copy); an archive without bytes is an empty one.
  void Read(const std::function<void(TKarvonaZipFile&)>& work);
  virtual void ReadArchive(const std::function<void(TKarvonaZipFile&)>& work) = 0;
  // Runs work on the archive opened for writing and keeps the result only
  // when work and the closing directory write succeed.
  void Modify(const std::function<void(TKarvonaZipFile&)>& work);
  virtual std::unique_ptr<TWriteCopy> BeginWrite() = 0;
  void WritePackage(TKarvonaAssetsPackage& package);
  // Writes all of source into a new file through a temporary file beside
  // it, so a failed copy leaves the old file.
  static void CopyToFile(TStream& source, const std::string& fileName);

private:
  friend class TKarvonaArchiveReferences;
  struct TBatch;

  // The registry lets go of a reference still counted or in use. While
  // counted, its holders go on using it as before; with no count left its
  // writes raise EKarvonaAssetsException and keep nothing of the write
  // under way. It frees itself once no count is left and no method of it
  // is running.
  void Orphan();
  // Frees the orphaned reference when nothing holds it any more.
  void FreeWhenUnheld();

  TKarvonaArchiveReferences* FRegistry; // not owned
  std::string FId;
  int32_t FRefCount = 0;
  int32_t FOpenCount = 0;
  int32_t FModifying = 0; // single changes under way
  int32_t FInUse = 0; // TReferenceUse objects held
  bool FOrphaned = false; // let go by the registry while counted or in use
  std::unique_ptr<TBatch> FBatch; // while a batch runs
};

class TKarvonaFileArchiveReference : public TKarvonaArchiveReference
{
public:
  using TKarvonaArchiveReference::TKarvonaArchiveReference;

  void SaveToFile(TKarvonaAssetsPackage& package, const std::string& fileName) override;
  void SaveToStream(TKarvonaAssetsPackage& package, TStream& stream) override;

protected:
  void ReadArchive(const std::function<void(TKarvonaZipFile&)>& work) override;
  // A missing file gets its archive at its first write. A folder where no
  // temporary file can be made raises "Failed to read/write package -
  // missing write-access in folder: " + the folder.
  std::unique_ptr<TWriteCopy> BeginWrite() override;
};

class TKarvonaInMemoryArchiveReference : public TKarvonaArchiveReference
{
public:
  TKarvonaInMemoryArchiveReference(TKarvonaArchiveReferences* registry, std::string id);
  ~TKarvonaInMemoryArchiveReference() override;

  // The archive bytes: one object for the reference's whole life.
  TMemoryStream& Stream() { return *FStream; }
  // Replaces the archive bytes by source's, from its position to its end;
  // source may be these bytes themselves.
  void ApplyStream(TStream* source);

  void SaveToFile(TKarvonaAssetsPackage& package, const std::string& fileName) override;
  void SaveToStream(TKarvonaAssetsPackage& package, TStream& stream) override;

protected:
  void ReadArchive(const std::function<void(TKarvonaZipFile&)>& work) override;
  std::unique_ptr<TWriteCopy> BeginWrite() override;

private:
  std::unique_ptr<TMemoryStream> FStream;
};

// The open archives of one manager, keyed case-sensitively by file name or
// in-memory name, so packages naming the same archive share it. Owns its
// references.
class TKarvonaArchiveReferences
{
public:
  explicit TKarvonaArchiveReferences(TKarvonaAssetsManager* manager = nullptr);
  ~TKarvonaArchiveReferences();

  TKarvonaAssetsManager* Manager() const { return FManager; }
  bool ArchiveExists(const std::string& id) const;
  // Null when none.
  TKarvonaArchiveReference* GetArchive(const std::string& id) const;
  int Count() const;

  // Each returns the reference of that key counted once more; a new one is
  // made when the key is not registered.
  TKarvonaArchiveReference* CreateArchiveByFilename(const std::string& fileName);
  // A new reference starts as a copy of stream (from its position); a
  // registered one ignores stream.
  TKarvonaArchiveReference* CreateArchiveByStream(const std::string& id, TStream* stream);
  TKarvonaArchiveReference* CreateArchiveInMemory(const std::string& id);

  // Removes the reference of that key, when there is one, and frees it
  // unless a package (any count) still holds it or a method of it runs: then
  // it is orphaned, its holders keep using it, and it frees itself when the
  // last count is given back and its outermost method returns. A package
  // holding it reads and writes its archive as before; the next request of
  // that key makes a new reference.
  void CloseArchive(const std::string& id);
  void ClearArchives();

private:
  // Frees the reference, or orphans it while it is counted or a method of
  // it runs.
  static void Release(std::unique_ptr<TKarvonaArchiveReference>& reference);
  TKarvonaArchiveReference* Acquire(const std::string& id,
                                    const std::function<std::unique_ptr<TKarvonaArchiveReference>()>& make);

  TKarvonaAssetsManager* FManager; // not owned
  TDictionary<std::string, std::unique_ptr<TKarvonaArchiveReference>> FItems;
};

// Deletes the first entry named name (A-Z case ignored) from an archive
// open for writing and closes the gap: the entries after it move down and
// their offsets with them. The directory is written by the archive's Close.
void DeleteArchiveEntry(TKarvonaZipFile& archive, const std::string& name);

// The parts of an archive path split at "/" and "\"; empty parts count.
std::vector<std::string> SplitArchivePath(const std::string& path);
