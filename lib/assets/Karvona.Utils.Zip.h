// TKarvonaZipFile: reads and writes PKZIP archives on a stream or a file.
// No Zip64, no multi-disk archives, no encryption. Entry data is produced
// and consumed through compression handlers registered per method number;
// RegisterZipCompressionHandlers installs methods 0 (stored) and 8 (deflate).
#pragma once

#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Bytes.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Lifetime.h"
#include "platform/rtl/Stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TFileStream;
class TKarvonaZipFile;

KARVONA_DECLARE_EXCEPTION(EZipException, Exception);

// One entry: the fields of a central directory record (a local header leaves
// the made-by version and the comment empty).
struct TZipHeader
{
  uint16_t MadeByVersion = 0;
  uint16_t RequiredVersion = 0;
  uint16_t Flag = 0;
  uint16_t CompressionMethod = 0;
  uint32_t ModifiedDateTime = 0;
  uint32_t CRC32 = 0;
  uint32_t CompressedSize = 0;
  uint32_t UncompressedSize = 0;
  uint16_t FileNameLength = 0;
  uint16_t ExtraFieldLength = 0;
  uint16_t FileCommentLength = 0;
  uint16_t DiskNumberStart = 0;
  uint16_t InternalAttributes = 0;
  uint32_t ExternalAttributes = 0;
  uint32_t LocalHeaderOffset = 0;
  TBytes FileName;
  TBytes ExtraField;
  TBytes FileComment;
};

enum class TZipMode { zmClosed, zmRead, zmReadWrite, zmWrite };

// Compression method numbers of the format.
using TZipCompression = uint16_t;
constexpr TZipCompression zcStored = 0;
constexpr TZipCompression zcDeflate = 8;

// The method's name as messages give it: 8 "Deflated", 12 "BZIP2", any
// number without a name "Unknown".
std::string ZipCompressionName(TZipCompression method);

// Registers the stored and deflate handlers. Part of the formats' start-up;
// calling it again changes nothing.
void RegisterZipCompressionHandlers();

// Passes another stream through unchanged: the entry stream of method 0.
class TStoredStream : public TStream
{
public:
  explicit TStoredStream(TStream& stream) : FStream(stream) {}

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;

private:
  TStream& FStream;
};

class TKarvonaZipFile
{
public:
  // Given the stream to write the entry data to (or to read it from), the
  // archive and the entry's header, returns the stream that compresses (or
  // decompresses) it. The returned stream must not outlive the given one.
  // While a handler or the stream it made runs, the archive refuses to be
  // closed, reopened, read or added to (EZipException); a handler that
  // frees it ends an add without committing anything and makes a read raise.
  using TStreamConstructor =
    std::function<std::unique_ptr<TStream>(TStream& stream, TKarvonaZipFile& zipFile, const TZipHeader& header)>;
  // While its progress handler runs, the archive refuses to be closed,
  // reopened, read or added to (EZipException); a handler that frees it
  // ends the operation under way, which keeps the file open until it
  // unwinds and commits nothing.
  using TZipProgressEvent = TEvent<void(TKarvonaZipFile& sender, const std::string& fileName,
                                        const TZipHeader& header, int64_t position)>;

  TKarvonaZipFile();
  virtual ~TKarvonaZipFile();
  TKarvonaZipFile(const TKarvonaZipFile&) = delete;
  TKarvonaZipFile& operator=(const TKarvonaZipFile&) = delete;

  const TLifetime& Lifetime() const { return FLifetime; }

  // A file opened for writing is written to a temporary file beside it,
  // which replaces the file at Close; a failed archive leaves the old file.
  void Open(const std::string& zipFileName, TZipMode openMode);
  // The archive starts at the stream's position; every offset in it is
  // taken from there. The stream stays the caller's.
  void Open(TStream& zipFileStream, TZipMode openMode);
  // Writes the central directory when writing and cuts the stream after it.
  void Close();

  // Extraction refuses names that are absolute, carry a drive letter or
  // climb out with "..": the target never leaves path.
  void Extract(const std::string& fileName, const std::string& path = "", bool createSubdirs = true);
  void Extract(int index, const std::string& path = "", bool createSubdirs = true);
  void Extract(const std::string& fileName, TStream& stream);
  void Extract(int index, TStream& stream);
  // Checks every name before writing anything.
  void ExtractAll(const std::string& path = "");

  void Read(const std::string& fileName, TBytes& bytes);
  void Read(int index, TBytes& bytes);
  // A stream over the entry's data that checks its size and CRC-32 as it
  // reaches the end; it reads the archive stream, and raises EZipException
  // once the archive is closed, reopened or freed.
  void Read(const std::string& fileName, std::unique_ptr<TStream>& stream, TZipHeader& localHeader);
  void Read(int index, std::unique_ptr<TStream>& stream, TZipHeader& localHeader);

  void Add(const std::string& fileName, const std::string& archiveFileName = "",
           TZipCompression compression = zcDeflate);
  void Add(const TBytes& data, const std::string& archiveFileName, TZipCompression compression = zcDeflate);
  void Add(TStream& data, const std::string& archiveFileName, TZipCompression compression = zcDeflate,
           uint32_t attributes = 0);
  // The data from its position to its end. Without centralHeader the local
  // header is also the central one; a given centralHeader receives only the
  // CRC-32 and the sizes.
  void Add(TStream& data, TZipHeader localHeader, TZipHeader* centralHeader = nullptr);

  // The first entry whose name equals fileName ignoring case, else -1.
  int IndexOf(const std::string& fileName) const;

  TZipMode Mode() const { return FMode; }
  int FileCount() const;
  std::vector<std::string> FileNames() const;
  const std::vector<TZipHeader>& FileInfos() const;
  std::string FileName(int index) const;
  const TZipHeader& FileInfo(int index) const;
  std::string FileComment(int index) const;
  void SetFileComment(int index, const std::string& value);
  std::string Comment() const;
  void SetComment(const std::string& value);
  // True after Create; reading an archive with an entry that lacks the UTF-8
  // flag turns it False. Decides how new names and comments are encoded;
  // read names are decoded by their own entry's flag.
  bool UTF8Support() const { return FUTF8Support; }
  void SetUTF8Support(bool value);

  TZipProgressEvent OnProgress;

  static void RegisterCompressionHandler(TZipCompression method, TStreamConstructor compress,
                                         TStreamConstructor decompress);
  // Whether the file holds an end-of-central-directory record.
  static bool IsValid(const std::string& zipFileName);
  static void ExtractZipFile(const std::string& zipFileName, const std::string& path,
                             TZipProgressEvent zipProgress = {});
  // Every file under path and its subfolders, named relative to path.
  static void ZipDirectoryContents(const std::string& zipFileName, const std::string& path,
                                   TZipCompression compression = zcDeflate, TZipProgressEvent zipProgress = {});
  // The name of the Info-ZIP Unicode path field (0x7075) when the field is
  // there and matches the entry's raw name.
  static bool GetUTF8PathFromExtraField(const TZipHeader& header, std::string& fileName);

  // Reads into memory refuse entries that declare more bytes than this
  // (1 GiB by default).
  static int64_t MaxReadSize();
  static void SetMaxReadSize(int64_t value);

protected:
  virtual void CheckFileName(const std::string& archiveFileName);

  // False for a zip its maker keeps to itself, under its own lock, whose
  // progress nobody hears (an archive reference's): it calls out to no
  // progress handler.
  bool FReportsProgress = true;

private:
  // Works on the entry list, the stream and the end of the entry data.
  friend void DeleteArchiveEntry(TKarvonaZipFile& archive, const std::string& name);
  struct TCommit;
  struct TReport;

  // Closed, without entries or stream, and without writing anything: an
  // archive file not yet committed keeps the old file.
  void Reset() noexcept;
  void ReadCentralDirectory();
  void WriteCentralDirectory();
  void CheckOpen() const;
  void CheckReadable() const;
  void CheckWritable() const;
  void CheckIndex(int index) const;
  std::string DecodeText(const TBytes& bytes, bool utf8) const;
  TBytes EncodeText(const std::string& text) const;
  std::string TargetName(int index) const;
  void ExtractTo(int index, const std::string& target);
  // Fires OnProgress; false when the handler freed the archive: the caller
  // then stops without touching it.
  [[nodiscard]] bool Progress(TReport& report, const std::string& fileName, const TZipHeader& header,
                              int64_t position);
  // Runs a call-out (what names it) as report's operation; false when it
  // freed the archive. A raise passes on with the archive as it was.
  [[nodiscard]] bool CallOut(TReport& report, const char* what, const std::function<void()>& call);
  // EZipException while a call-out of this archive runs.
  void CheckNotReporting(const char* operation) const;

  TLifetime FLifetime;
  TReport* FReport = nullptr; // the operation whose call-out runs
  TZipMode FMode = TZipMode::zmClosed;
  TStream* FStream = nullptr;
  // Made anew by each Open, dropped by Close: the entry streams handed out
  // read only while the opening they were made in lasts.
  std::shared_ptr<const void> FOpening;
  std::unique_ptr<TFileStream> FFileStream;
  std::unique_ptr<TCommit> FCommit;
  int64_t FStartFileData = 0;
  int64_t FEndFileData = 0;
  std::vector<TZipHeader> FFiles;
  // Where each entry's data must end: the next entry's header or the
  // directory.
  std::vector<int64_t> FDataLimits;
  TBytes FComment;
  bool FUTF8Support = true;
  std::string FCurrentFile;  // the file being added, for progress events
};
