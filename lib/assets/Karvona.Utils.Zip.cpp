/*
 * Reads and writes zip archives on a seekable stream or a file. Opening loads the central
 * directory into FFiles, with a parallel list of data limits. Reading an entry stacks a window on
 * its compressed bytes, the decoder registered for its method, and a stream that checks size and
 * CRC. An add writes over the old directory's place and moves FEndFileData on, so a changed
 * archive has no valid directory until Close writes a new one. Files opened for writing are built
 * under a temporary name that Close commits. Handlers run through CallOut, which copes with an
 * archive freed from inside them.
 */
#include "lib/assets/Karvona.Utils.Zip.h"

#include "lib/utils/Karvona.Utils.FileCommit.h"
#include "lib/assets/Karvona.Utils.ZipRecords.h"

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Encoding.h"
#include "platform/rtl/FileStream.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/ZLib.h"
#include "platform/rtl/NamedLock.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <numeric>
#include <utility>


namespace fs = std::filesystem;

namespace
{

// The largest size or offset the 32-bit fields of the records can hold. Larger values are refused,
// as no Zip64 records are written.
constexpr int64_t kMax32 = 0xFFFFFFFF;
// The end record counts entries in 16 bits.
constexpr size_t kMaxEntries = 0xFFFF;
constexpr uint16_t kFlagEncrypted = 0x0001;
// Set when the entry's name and comment are UTF-8; without it they are decoded as code page 437.
constexpr uint16_t kFlagUTF8 = 0x0800;
// Upper bound of the copy buffers, and the first allocation when an entry is read into memory.
constexpr int64_t kCopyBufferSize = 1024 * 1024;

const char* const kReadError = "Fehler beim Lesen der Zip-Datei";
const char* const kWriteError = "Fehler beim Schreiben der Zip-Datei";

// 2^30 bytes (1 GiB), the largest declared size that is unpacked into memory. One value serves all
// archives of the process, hence the atomic.
std::atomic<int64_t> GMaxReadSize{int64_t{1} << 30};

// --- registry --------------------------------------------------------------

struct THandlers
{
  // Gets the stream that takes the compressed bytes and returns one to write plain data into.
  TKarvonaZipFile::TStreamConstructor Compress;
  // Gets the stream holding the compressed bytes and returns one to read plain data from.
  TKarvonaZipFile::TStreamConstructor Decompress;
};

TNamedMutex& RegistryLock()
{
  // A local static is built on first use, so a registration made while other static objects are
  // being initialised finds the lock ready. The map below follows the same pattern.
  static TNamedMutex lock("the zip method registry's lock");
  return lock;
}

std::map<TZipCompression, THandlers>& Registry()
{
  static std::map<TZipCompression, THandlers> registry;
  return registry;
}

// Copies the pair out under the lock instead of handing out a reference. The handlers then run
// without the lock held, and a registration made meanwhile cannot change a pair already in use.
bool FindHandlers(TZipCompression method, THandlers& handlers)
{
  std::lock_guard guard(RegistryLock());
  const auto it = Registry().find(method);
  // Empty handlers take the method back.
  if (it == Registry().end() || !it->second.Compress || !it->second.Decompress)
    return false;
  handlers = it->second;
  return true;
}

// Raises when the method has no complete pair. Callers run it before they write to the archive, so
// an unsupported method leaves the archive as it was.
THandlers RequireHandlers(TZipCompression method)
{
  THandlers handlers;
  if (!FindHandlers(method, handlers))
    throw EZipException("zip encoding not supported: " + ZipCompressionName(method));
  return handlers;
}

void PutBytes(TBytes& out, const TBytes& bytes)
{
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// Loops because Read may deliver less than asked. A result of 0 or below before count is reached
// means the archive is cut short, and raises.
void ReadExactly(TStream& stream, void* buffer, int64_t count)
{
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0)
  {
    const int64_t n = stream.Read(p, count);
    if (n <= 0)
      throw EZipException(kReadError);
    p += n;
    count -= n;
  }
}

// Turns a stream error into EZipException, so that a failed write of archive records reaches
// callers as a zip error.
void WriteExactly(TStream& stream, const TBytes& bytes)
{
  try
  {
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  catch (const EStreamError&)
  {
    throw EZipException(kWriteError);
  }
}

// --- code page 437 ---------------------------------------------------------

const char16_t kCp437High[128] = {
  0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
  0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
  0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
  0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
  0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
  0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
  0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
  0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
  0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
  0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Bytes below 0x80 are ASCII and stand for themselves; the rest index the table. 0x81 takes entry
// 1, U+00FC.
std::string DecodeCp437(const TBytes& bytes)
{
  std::string out;
  for (const uint8_t b : bytes)
    AppendUtf8(out, b < 0x80 ? b : kCp437High[b - 0x80]);
  return out;
}

// Characters the code page lacks become "?".
TBytes EncodeCp437(const std::string& text)
{
  // Through UTF-16 so that the lookup works on code points.
  const TBytes utf16 = TEncoding::Unicode()->GetBytes(text);
  TBytes out;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2)
  {
    // The encoding delivers each unit with its low byte first.
    const char16_t c = static_cast<char16_t>(utf16[i] | (utf16[i + 1] << 8));
    if (c < 0x80)
    {
      out.push_back(static_cast<uint8_t>(c));
      continue;
    }
    const auto* hit = std::find(std::begin(kCp437High), std::end(kCp437High), c);
    // The reverse of the decoding: U+00FC is found at index 1 and gives 0x80 + 1 = 0x81.
    out.push_back(hit == std::end(kCp437High) ? '?' : static_cast<uint8_t>(0x80 + (hit - kCp437High)));
    // A character beyond U+FFFF takes two units. Its first one has already produced a "?", so the
    // second is skipped to give one "?" per character.
    if (c >= 0xD800 && c < 0xDC00)
      i += 2;  // the low surrogate of the same character
  }
  return out;
}

// --- streams ---------------------------------------------------------------

// A read-only view of [start, start + length) of another stream, so that no
// handler reads beyond the entry's compressed data. The archive stream is
// read only while the archive's opening it was made in lasts: once the
// archive is closed, reopened or freed, a read raises.
class TZipWindowStream : public TStream
{
public:
  // The base is borrowed, not owned. The weak pointer tells whether the reference may still be
  // used: the archive holds the matching shared pointer for as long as the opening lasts.
  TZipWindowStream(TStream& base, std::weak_ptr<const void> opening, int64_t start, int64_t length)
    : FBase(base), FOpening(std::move(opening)), FStart(start), FLength(length)
  {
  }

  int64_t Read(void* buffer, int64_t count) override
  {
    // Clips the request to what is left of the window: at position 90 of 100, a request for 50
    // reads 10. A position at or past the end gives 0 or less and counts as the end of data.
    const int64_t n = std::min(count, FLength - FPosition);
    if (n <= 0)
      return 0;
    // Must come before FBase is touched, because the stream behind that reference may be gone by
    // now.
    if (FOpening.expired())
      throw EZipException("Zip-Datei wurde geschlossen");
    // Other entries and adds move the shared archive stream between two reads, so the position is
    // set anew each time.
    FBase.SetPosition(FStart + FPosition);
    const int64_t got = FBase.Read(buffer, n);
    // A negative result must not move the window backwards.
    FPosition += std::max<int64_t>(got, 0);
    return got;
  }
  int64_t Write(const void*, int64_t) override { throw EZipException(kWriteError); }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override
  {
    FPosition = SeekTarget(offset, origin, FPosition, FLength);
    return FPosition;
  }
  int64_t GetSize() override { return FLength; }

private:
  TStream& FBase;
  std::weak_ptr<const void> FOpening;
  int64_t FStart;
  int64_t FLength;
  int64_t FPosition = 0;
};

// Delivers exactly the declared bytes of an entry. At the last one it checks
// that the data ends there and that the CRC-32 matches, so a caller that
// read everything has checked data.
class TZipEntryStream : public TStream
{
public:
  TZipEntryStream(std::unique_ptr<TStream> window, std::unique_ptr<TStream> inner, const TZipHeader& header,
                  std::string name)
    : FWindow(std::move(window)), FInner(std::move(inner)), FSize(header.UncompressedSize),
      FExpectedCRC(header.CRC32), FName(std::move(name))
  {
  }

  // Fills the request completely unless the entry ends first, so an entry of 10 bytes read in
  // eights gives 8, then 2, then 0. An entry of size 0 skips the loop, but its first read still
  // goes through the checks at the end.
  int64_t Read(void* buffer, int64_t count) override
  {
    // After a failure later reads raise the same message again. Otherwise a caller that carries on
    // could take damaged data for a complete entry.
    if (!FFailure.empty())
      throw EZipException(FFailure);
    if (FDone || count < 0)
      return 0;
    // More than the declared size is not delivered, whatever the decoder could still produce.
    const int64_t want = std::min(count, FSize - FDelivered);
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t got = 0;
    try
    {
      while (got < want)
      {
        const int64_t n = FInner->Read(out + got, want - got);
        if (n <= 0)
          Fail(kReadError);  // shorter than declared
        got += n;
      }
      // The checksum runs over the plain bytes handed out, continuing from the value of the
      // previous read.
      FCRC = crc32(out, static_cast<size_t>(got), FCRC);
      FDelivered += got;
      if (FDelivered == FSize)
      {
        // Asks the decoder for one byte beyond the declared size; getting one means the entry
        // holds more than its header says.
        uint8_t probe;
        if (FInner->Read(&probe, 1) > 0)
          Fail(kReadError);  // longer than declared
        if (FCRC != FExpectedCRC)
          Fail("CRC-Fehler in Zip-Datei: " + FName);
        // Reached only after both checks passed, so a later read that returns 0 stands for a
        // verified end.
        FDone = true;
      }
    }
    catch (const EZLibError&)
    {
      Fail(kReadError);
    }
    catch (const EStreamError&)
    {
      Fail(kReadError);
    }
    return got;
  }
  int64_t Write(const void*, int64_t) override { throw EZipException(kWriteError); }
  // The decoder only runs forward. Asking for the current position and seeking to the place
  // already reached are answered; other moves raise.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override
  {
    if ((origin == TSeekOrigin::soCurrent && offset == 0) || (origin == TSeekOrigin::soBeginning && offset == FDelivered))
      return FDelivered;
    throw EZipException(kReadError);
  }
  // The size the header declares; whether the data agrees is known only once the last byte has
  // been read.
  int64_t GetSize() override { return FSize; }

private:
  // Stores the message before raising, which is what makes later reads fail too.
  [[noreturn]] void Fail(std::string message)
  {
    FFailure = std::move(message);
    throw EZipException(FFailure);
  }

  // The inner stream reads the window: declared first, freed last.
  std::unique_ptr<TStream> FWindow;
  std::unique_ptr<TStream> FInner;
  int64_t FSize;
  uint32_t FExpectedCRC;
  std::string FName;
  // Plain bytes handed out so far, which is also the stream's position.
  int64_t FDelivered = 0;
  uint32_t FCRC = 0;
  bool FDone = false;
  std::string FFailure;
};

// The archive stream as an add writes it, through a cursor of its own: the
// data added may be an entry of the same archive, whose reads move the
// archive stream's position, so each write first goes back to where the
// add stands.
class TZipAppendStream : public TStream
{
public:
  // The position is absolute in the base stream. An add passes the place right after the local
  // header, and on finishing reads the cursor to learn where the compressed data ended.
  TZipAppendStream(TStream& base, int64_t position) : FBase(base), FPosition(position) {}

  int64_t Read(void* buffer, int64_t count) override
  {
    FBase.SetPosition(FPosition);
    const int64_t n = FBase.Read(buffer, count);
    FPosition += std::max<int64_t>(n, 0);
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override
  {
    FBase.SetPosition(FPosition);
    const int64_t n = FBase.Write(buffer, count);
    FPosition += std::max<int64_t>(n, 0);
    return n;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override
  {
    // Resolved against this stream's own cursor, not the base's, and the base is left where it is
    // until the next read or write.
    FPosition = SeekTarget(offset, origin, FPosition, FBase.Size());
    return FPosition;
  }
  int64_t GetSize() override { return FBase.Size(); }
  void SetSize(int64_t newSize) override { FBase.SetSize(newSize); }

private:
  TStream& FBase;
  int64_t FPosition;
};

// Copies an entry stream to its end into dest; returns the bytes copied.
int64_t CopyEntry(TStream& entry, TStream& dest, int64_t size)
{
  // The buffer fits small entries and stops at 1 MiB for large ones: 300 bytes get 300, 5 MiB get
  // 1 MiB. The lower bound of 1 keeps an empty entry from asking for zero bytes.
  TBytes buffer(static_cast<size_t>(std::clamp<int64_t>(size, 1, kCopyBufferSize)));
  int64_t total = 0;
  for (;;)
  {
    // Reads on until 0 comes back instead of stopping at size, so the entry stream reaches its own
    // end check.
    const int64_t n = entry.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (n <= 0)
      return total;
    dest.WriteBuffer(buffer.data(), n);
    total += n;
  }
}

// --- names -----------------------------------------------------------------

[[noreturn]] void RefuseName(const std::string& name)
{
  throw EZipException("Ungültiger Dateiname im Archiv: " + name);
}

// The target of an entry under path, refusing any name that could leave it
// (absolute, a drive letter, ".." parts) or that the file system would cut
// at a 0x00 byte.
std::string CheckedTarget(const std::string& path, const std::string& name)
{
  // Looked for first, because the text after a zero byte would be lost on the way to the file
  // system while the path check had seen the whole name.
  if (name.find('\0') != std::string::npos)
    RefuseName(name);
  try
  {
    return JoinTargetPath(path, name);
  }
  catch (const EArgumentException&)
  {
    RefuseName(name);
  }
}

}  // namespace

// --- public helpers ----------------------------------------------------------

std::string ZipCompressionName(TZipCompression method)
{
  // Used in error messages, so it also names methods that have no handler here. Unlisted numbers,
  // 11 for instance, give "Unknown".
  switch (method)
  {
    case 0: return "Stored";
    case 1: return "Shrunk";
    case 2: return "Reduced1";
    case 3: return "Reduced2";
    case 4: return "Reduced3";
    case 5: return "Reduced4";
    case 6: return "Imploded";
    case 7: return "Tokenized";
    case 8: return "Deflated";
    case 9: return "Deflated64";
    case 10: return "Imploded(TERSE)";
    case 12: return "BZIP2";
    case 14: return "LZMA";
    case 18: return "TERSE";
    case 19: return "LZ77";
    case 97: return "WavPack";
    case 98: return "PPMd version I, Rev 1";
    default: return "Unknown";
  }
}

// Needed before entries can be read or added, unless handlers are registered some other way.
// Running it again puts these two pairs back in place of others registered for the same methods.
void RegisterZipCompressionHandlers()
{
  // Stored data is the plain bytes unchanged, so one constructor serves both directions.
  const auto stored = [](TStream& stream, TKarvonaZipFile&, const TZipHeader&) -> std::unique_ptr<TStream> {
    return std::make_unique<TStoredStream>(stream);
  };
  TKarvonaZipFile::RegisterCompressionHandler(zcStored, stored, stored);
  TKarvonaZipFile::RegisterCompressionHandler(
    zcDeflate,
    [](TStream& stream, TKarvonaZipFile&, const TZipHeader&) -> std::unique_ptr<TStream> {
      // Negative window bits make zlib write raw deflate data without its own header and checksum,
      // which is the form zip entries use; 15 stands for a 32 KiB window.
      return std::make_unique<TZCompressionStream>(stream, TZCompressionLevel::zcDefault, -15);
    },
    [](TStream& stream, TKarvonaZipFile&, const TZipHeader&) -> std::unique_ptr<TStream> {
      // Must match the raw form used for compressing: with positive bits zlib would look for a
      // header that zip data lacks.
      return std::make_unique<TZDecompressionStream>(stream, -15);
    });
}

// Passes calls straight through. The end of a stored entry comes from the window beneath it and
// the declared size is enforced by the entry stream above it, so nothing is counted here.
int64_t TStoredStream::Read(void* buffer, int64_t count)
{
  return FStream.Read(buffer, count);
}

int64_t TStoredStream::Write(const void* buffer, int64_t count)
{
  return FStream.Write(buffer, count);
}

int64_t TStoredStream::Seek(int64_t offset, TSeekOrigin origin)
{
  return FStream.Seek(offset, origin);
}

int64_t TStoredStream::GetSize()
{
  return FStream.Size();
}

// --- the archive -------------------------------------------------------------

// The archive file is replaced only when it is complete.
struct TKarvonaZipFile::TCommit : TFileCommit
{
  using TFileCommit::TFileCommit;

  // Raises when the file could not be put in place, so that a caller does not take the archive or
  // extracted file for written.
  void Finish()
  {
    if (!Commit())
      throw EZipException(kWriteError);
  }
};

// Held by an operation that reports progress, around the streams it reads or
// writes through the archive. An archive freed by the handler hands its file
// and pending commit over, so those streams stay valid until the operation
// unwinds; the commit then goes unfinished and the old file stays.
struct TKarvonaZipFile::TReport
{
  // Only remembers the archive. FReport is set by CallOut, for the time of each call.
  explicit TReport(TKarvonaZipFile& zip) : Zip(&zip) {}
  ~TReport()
  {
    // Zip is null once the archive is freed, and its members must then be left alone. An FReport
    // that belongs to an outer operation is left as it is.
    if (TKarvonaZipFile* zip = Zip.Get(); zip && zip->FReport == this)
      zip->FReport = nullptr;
  }
  TReport(const TReport&) = delete;
  TReport& operator=(const TReport&) = delete;

  // Becomes null when the archive is destroyed, which is how an operation learns that a handler
  // freed it.
  TGuarded<TKarvonaZipFile> Zip;
  const char* Running = nullptr; // the call-out under way, for refusals
  // Empty unless the archive is destroyed during a call-out.
  std::unique_ptr<TFileStream> KeptStream;
  std::unique_ptr<TCommit> KeptCommit;
};

namespace
{

struct TEndRecord : TZipEndRecord
{
  // Counted from the start of the stream, while the offsets inside the records count from the
  // start of the archive.
  int64_t Position = 0;  // absolute
  TBytes Comment;
};

// The end record closest to the end whose fields and comment lie inside the
// stream; only records starting within 65535 bytes of the end are looked
// for.
bool FindEndRecord(TStream& stream, int64_t base, TEndRecord& record)
{
  // Loads the tail of the stream and searches it backwards for the record, which has a comment of
  // variable length behind it. Bytes before base are not part of the archive and are left out of
  // the search.
  const int64_t size = stream.Size();
  const int64_t avail = size - base;
  if (avail < kZipEndRecordSize)
    return false;
  // A short archive is searched whole, a longer one in its last 65535 bytes, which also bounds the
  // memory used.
  const int64_t span = std::min<int64_t>(avail, avail <= 65534 ? avail : 65535);
  TBytes tail(static_cast<size_t>(span));
  stream.SetPosition(size - span);
  ReadExactly(stream, tail.data(), span);
  // Going backwards makes the last fitting record win when the signature bytes also occur in
  // earlier data.
  for (int64_t p = span - 4; p >= 0; --p)
  {
    const uint8_t* q = tail.data() + p;
    TZipEndRecord fields;
    // The length is tested before the fields are read; near the end of the buffer the other order
    // would read past it.
    if (p + kZipEndRecordSize > span || !ReadZipEndRecord(q, fields))
      continue;
    // A comment that would run past the end marks a chance match, and the search goes on. Bytes
    // left over after the comment are accepted.
    if (p + kZipEndRecordSize + fields.CommentLength > span)
      continue;
    static_cast<TZipEndRecord&>(record) = fields;
    // Turns the buffer index into a stream position. In a stream of 100000 bytes the buffer starts
    // at 34465, so a record at index 65513 stands at 99978.
    record.Position = size - span + p;
    record.Comment.assign(q + kZipEndRecordSize, q + kZipEndRecordSize + fields.CommentLength);
    return true;
  }
  return false;
}

}  // namespace

TKarvonaZipFile::TKarvonaZipFile() = default;

TKarvonaZipFile::~TKarvonaZipFile()
{
  // Comes first so that guarded pointers to this archive are null before its parts are taken away.
  FLifetime.End();
  if (FReport != nullptr)
  {
    // Freed by its own progress handler: the operation under way keeps
    // the file until it unwinds, and nothing is committed.
    FReport->KeptStream = std::move(FFileStream);
    FReport->KeptCommit = std::move(FCommit);
    return;
  }
  // Closing can write the directory and commit the file, and both may raise. An exception must not
  // leave a destructor, so it is only logged; call Close directly to learn of a failure.
  try
  {
    Close();
  }
  catch (const std::exception& e)
  {
    Log.d(std::string("TKarvonaZipFile: ") + e.what());
  }
}

// Opens the file itself for reading. For writing it works on a temporary file, which for
// zmReadWrite begins as a copy of the existing archive. In both cases the stream overload does the
// rest.
void TKarvonaZipFile::Open(const std::string& zipFileName, TZipMode openMode)
{
  // Finishes the previous archive first; if that raises, the new file has not been touched.
  Close();
  if (openMode == TZipMode::zmClosed)
    throw EZipException("Ungültiges Argument");
  // Kept local until the opening has succeeded: on an exception it goes away unfinished and the
  // existing file stays.
  std::unique_ptr<TCommit> commit;
  if (openMode == TZipMode::zmRead)
    FFileStream = std::make_unique<TFileStream>(zipFileName, fmOpenRead | fmShareExclusive);
  else
  {
    commit = std::make_unique<TCommit>(zipFileName);
    if (openMode == TZipMode::zmReadWrite)
    {
      TFileStream original(zipFileName, fmOpenRead);
      FFileStream = std::make_unique<TFileStream>(commit->TempName(), fmCreate);
      // An empty original leaves the copy empty, which the directory reading below accepts as a
      // new archive without entries.
      if (original.Size() > 0)
        FFileStream->CopyFrom(original, 0);
      // The stream overload takes the current position as the archive's start. Left at the end of
      // the copy, it would find an empty archive there.
      FFileStream->SetPosition(0);
    }
    else
      FFileStream = std::make_unique<TFileStream>(commit->TempName(), fmCreate);
  }
  try
  {
    Open(*FFileStream, openMode);
  }
  catch (...)
  {
    // Closes the temporary file before the local commit is destroyed during unwinding.
    FFileStream.reset();
    throw;
  }
  // From here on Close puts the temporary file in place.
  FCommit = std::move(commit);
}

void TKarvonaZipFile::Open(TStream& zipFileStream, TZipMode openMode)
{
  // Opening our own file stream must not close it first.
  if (&zipFileStream != FFileStream.get())
    Close();
  if (openMode == TZipMode::zmClosed)
    throw EZipException("Ungültiges Argument");
  // The archive begins where the stream stands, so it may follow other data. The offsets in its
  // records count from here.
  const int64_t start = zipFileStream.Position();
  // Only reading needs content; zmReadWrite may start from an empty stream.
  if (openMode == TZipMode::zmRead && zipFileStream.Size() - start <= 0)
    throw EZipException("Stream-Lesefehler");
  // Borrowed: a caller's stream must stay alive until the archive is closed.
  FStream = &zipFileStream;
  // A new token for each opening. Only its lifetime matters: dropping it expires the windows made
  // from this opening.
  FOpening = std::make_shared<char>(0);
  FStartFileData = start;
  FEndFileData = 0;
  if (openMode != TZipMode::zmWrite)
  {
    try
    {
      ReadCentralDirectory();
    }
    catch (...)
    {
      // Clears whatever was loaded before the failure, so no half-read entry list stays behind.
      FStream = nullptr;
      FOpening.reset();
      FFiles.clear();
      FDataLimits.clear();
      FComment.clear();
      throw;
    }
  }
  // Set last: while the mode is closed, Close writes no directory, so a failed opening cannot
  // alter the stream.
  FMode = openMode;
}

void TKarvonaZipFile::ReadCentralDirectory()
{
  FFiles.clear();
  FDataLimits.clear();
  FComment.clear();
  // Nothing after the start means a new archive, not an error.
  if (FStream->Size() - FStartFileData <= 0)
    return;
  TEndRecord end;
  if (!FindEndRecord(*FStream, FStartFileData, end))
    throw EZipException(kReadError);
  const int64_t directoryStart = FStartFileData + end.DirectoryOffset;
  // The directory has to end at or before the end record. This also limits the size of the
  // allocation below.
  if (directoryStart + end.DirectorySize > end.Position)
    throw EZipException(kReadError);
  FComment = end.Comment;
  // The next entry will be written where the directory now stands. Its content is held in FFiles
  // from here on and is written again on Close.
  FEndFileData = end.DirectoryOffset;

  // The directory lies inside the stream (checked above), so reading it
  // whole allocates no more than the stream holds.
  TBytes directory(end.DirectorySize);
  FStream->SetPosition(directoryStart);
  ReadExactly(*FStream, directory.data(), end.DirectorySize);
  const int64_t size = end.DirectorySize;
  int64_t pos = 0;
  FFiles.reserve(end.TotalEntries);
  for (int i = 0; i < end.TotalEntries; ++i)
  {
    // The signature is checked before the full fixed part, so each read of the buffer is covered
    // by a length test of its own.
    if (pos + 4 > size)
      throw EZipException(kReadError);
    const uint8_t* p = directory.data() + pos;
    if (ZipGet32(p) != kZipCentralHeaderSignature)
      throw EZipException("Ungültige Signatur des zentralen Zip-Headers");
    if (pos + kZipCentralHeaderSize > size)
      throw EZipException(kReadError);
    TZipHeader h;
    ReadZipCentralHeader(p, h);
    const int64_t variable = int64_t{h.FileNameLength} + h.ExtraFieldLength + h.FileCommentLength;
    // The three lengths come from the file, so their sum is tested before the name, extra field
    // and comment are copied.
    if (pos + kZipCentralHeaderSize + variable > size)
      throw EZipException(kReadError);
    const uint8_t* v = p + kZipCentralHeaderSize;
    // Names and comments stay raw bytes and are decoded on request by the entry's own flag. An
    // archive rewritten on Close therefore keeps them byte for byte.
    h.FileName.assign(v, v + h.FileNameLength);
    v += h.FileNameLength;
    h.ExtraField.assign(v, v + h.ExtraFieldLength);
    v += h.ExtraFieldLength;
    h.FileComment.assign(v, v + h.FileCommentLength);
    pos += kZipCentralHeaderSize + variable;
    // One entry without the UTF-8 flag switches the whole archive to code page 437 for texts added
    // later and for the archive comment.
    if (!(h.Flag & kFlagUTF8))
      FUTF8Support = false;
    FFiles.push_back(std::move(h));
  }

  // Entries lie before the directory and do not overlap: each one's header
  // and data end before the next header (in offset order) or the directory.
  std::vector<size_t> order(FFiles.size());
  // Sorts indices instead of the entries, because callers address entries by their order in the
  // directory.
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return FFiles[a].LocalHeaderOffset < FFiles[b].LocalHeaderOffset; });
  FDataLimits.assign(FFiles.size(), 0);
  for (size_t k = 0; k < order.size(); ++k)
  {
    const TZipHeader& h = FFiles[order[k]];
    // With entries at offsets 0 and 500 and the directory at 900, the limits are 500 and 900. Two
    // entries with the same offset leave the first no room, so such an archive is refused.
    const int64_t limit = k + 1 < order.size() ? FFiles[order[k + 1]].LocalHeaderOffset : end.DirectoryOffset;
    // A first test with the fixed header and the data alone. The local name and extra field are
    // not known yet, and Read repeats the test with their lengths.
    if (int64_t{h.LocalHeaderOffset} + kZipLocalHeaderSize + h.CompressedSize > limit)
      throw EZipException(kReadError);
    FDataLimits[order[k]] = limit;
  }
}

// Writes the directory if the archive was open for writing, then commits the file. On an archive
// that is already closed it has nothing to write.
void TKarvonaZipFile::Close()
{
  CheckNotReporting("closed or reopened");
  try
  {
    if (FMode == TZipMode::zmReadWrite || FMode == TZipMode::zmWrite)
      WriteCentralDirectory();
    FStream = nullptr;
    FOpening.reset();
    // The file must be closed before the commit puts it in place, so that everything written has
    // left the stream.
    FFileStream.reset();
    if (FCommit)
      FCommit->Finish();
  }
  catch (...)
  {
    // Drops the commit unfinished, so the former file stays, and leaves the object closed and
    // ready for another Open.
    Reset();
    throw;
  }
  Reset();
}

// Lets go of everything without writing. Close uses it to clean up, and ZipDirectoryContents uses
// it to abandon an archive.
void TKarvonaZipFile::Reset() noexcept
{
  FMode = TZipMode::zmClosed;
  FFiles.clear();
  FDataLimits.clear();
  FStream = nullptr;
  FOpening.reset();
  FFileStream.reset();
  FCommit.reset();
}

// Builds the directory and end record in memory first, so that the limits are tested before the
// stream is changed.
void TKarvonaZipFile::WriteCentralDirectory()
{
  TBytes out;
  for (const TZipHeader& h : FFiles)
  {
    WriteZipCentralHeader(out, h);
    PutBytes(out, h.FileName);
    PutBytes(out, h.ExtraField);
    PutBytes(out, h.FileComment);
  }
  const int64_t directorySize = static_cast<int64_t>(out.size());
  // Covers the start of the directory, its size and its end, since each must be expressible in 32
  // bits.
  if (FFiles.size() > kMaxEntries || FEndFileData > kMax32 || directorySize > kMax32 ||
      FEndFileData + directorySize > kMax32)
    throw EZipException(kWriteError);
  const size_t commentLength = std::min<size_t>(FComment.size(), 0xFFFF);
  TZipEndRecord end;
  end.DiskEntries = end.TotalEntries = static_cast<uint16_t>(FFiles.size());
  end.DirectorySize = static_cast<uint32_t>(directorySize);
  end.DirectoryOffset = static_cast<uint32_t>(FEndFileData);
  end.CommentLength = static_cast<uint16_t>(commentLength);
  WriteZipEndRecord(out, end);
  out.insert(out.end(), FComment.begin(), FComment.begin() + static_cast<ptrdiff_t>(commentLength));
  // Right behind the last entry, over any directory that was read from there.
  FStream->SetPosition(FStartFileData + FEndFileData);
  WriteExactly(*FStream, out);
  // Whatever an earlier, longer archive left behind goes.
  FStream->SetSize(FStream->Position());
}

// --- state checks ------------------------------------------------------------

void TKarvonaZipFile::CheckOpen() const
{
  if (FMode == TZipMode::zmClosed)
    throw EZipException("Datei muss geöffnet sein");
}

void TKarvonaZipFile::CheckReadable() const
{
  if (FMode != TZipMode::zmRead && FMode != TZipMode::zmReadWrite)
    throw EZipException("Datei muss zum Lesen geöffnet sein");
}

void TKarvonaZipFile::CheckWritable() const
{
  if (FMode != TZipMode::zmWrite && FMode != TZipMode::zmReadWrite)
    throw EZipException("Datei muss zum Schreiben geöffnet sein");
}

void TKarvonaZipFile::CheckNotReporting(const char* operation) const
{
  // FReport is set only while a handler runs. The parts combine to texts like "The archive cannot
  // be read from its own progress handler".
  if (FReport != nullptr)
    throw EZipException(Format("The archive cannot be %s from its own %s",
                               {std::string(operation), std::string(FReport->Running ? FReport->Running : "handler")}));
}

void TKarvonaZipFile::CheckIndex(int index) const
{
  // Also catches the -1 of IndexOf, so reading or extracting by an unknown name ends with this
  // message.
  if (index < 0 || static_cast<size_t>(index) >= FFiles.size())
    throw EZipException("Die angegebene Datei wurde nicht gefunden");
}

void TKarvonaZipFile::CheckFileName(const std::string& archiveFileName)
{
  if (archiveFileName.empty())
    throw EZipException("Dateiname darf nicht leer sein");
}

// --- text --------------------------------------------------------------------

std::string TKarvonaZipFile::DecodeText(const TBytes& bytes, bool utf8) const
{
  return utf8 ? TEncoding::UTF8()->GetString(bytes) : DecodeCp437(bytes);
}

TBytes TKarvonaZipFile::EncodeText(const std::string& text) const
{
  // Strings are held as UTF-8 in memory, so the first case is a plain copy; the second replaces
  // characters outside the code page.
  return FUTF8Support ? TBytes(text.begin(), text.end()) : EncodeCp437(text);
}

int TKarvonaZipFile::FileCount() const
{
  CheckOpen();
  return static_cast<int>(FFiles.size());
}

// Decodes each name by the flag of its own entry, as one archive may hold both encodings.
std::vector<std::string> TKarvonaZipFile::FileNames() const
{
  CheckOpen();
  std::vector<std::string> names;
  for (const TZipHeader& h : FFiles)
    names.push_back(DecodeText(h.FileName, h.Flag & kFlagUTF8));
  return names;
}

// The reference shows the live list: an add may move its elements, and closing empties it. Copy
// what has to last longer.
const std::vector<TZipHeader>& TKarvonaZipFile::FileInfos() const
{
  CheckOpen();
  return FFiles;
}

std::string TKarvonaZipFile::FileName(int index) const
{
  CheckOpen();
  CheckIndex(index);
  const TZipHeader& h = FFiles[index];
  return DecodeText(h.FileName, h.Flag & kFlagUTF8);
}

const TZipHeader& TKarvonaZipFile::FileInfo(int index) const
{
  CheckOpen();
  CheckIndex(index);
  return FFiles[index];
}

std::string TKarvonaZipFile::FileComment(int index) const
{
  CheckOpen();
  CheckIndex(index);
  const TZipHeader& h = FFiles[index];
  return DecodeText(h.FileComment, h.Flag & kFlagUTF8);
}

// Changes only the entry in memory. File comments are kept in the central directory, so the new
// text reaches the archive when Close writes that.
void TKarvonaZipFile::SetFileComment(int index, const std::string& value)
{
  CheckWritable();
  CheckIndex(index);
  TBytes bytes = EncodeText(value);
  // The length field has 16 bits, so longer text is cut at 65535 encoded bytes.
  bytes.resize(std::min<size_t>(bytes.size(), 0xFFFF));
  FFiles[index].FileComment = std::move(bytes);
  FFiles[index].FileCommentLength = static_cast<uint16_t>(FFiles[index].FileComment.size());
}

std::string TKarvonaZipFile::Comment() const
{
  CheckOpen();
  return DecodeText(FComment, FUTF8Support);
}

// Held in memory until Close writes the end record, and cut to the 65535 bytes its length field
// allows.
void TKarvonaZipFile::SetComment(const std::string& value)
{
  CheckWritable();
  FComment = EncodeText(value);
  FComment.resize(std::min<size_t>(FComment.size(), 0xFFFF));
}

// The encoding can change only while there are no entries, so that all those added share one.
// Setting the value already in force is accepted in any mode.
void TKarvonaZipFile::SetUTF8Support(bool value)
{
  if (value == FUTF8Support)
    return;
  CheckWritable();
  if (!FFiles.empty())
    throw EZipException("Zip-Datei muss leer sein");
  FUTF8Support = value;
}

// Compares decoded names without regard to case and returns the first match, so later duplicates
// are reachable only by index. A closed archive has an empty list and gives -1.
int TKarvonaZipFile::IndexOf(const std::string& fileName) const
{
  for (size_t i = 0; i < FFiles.size(); ++i)
    if (SameText(DecodeText(FFiles[i].FileName, FFiles[i].Flag & kFlagUTF8), fileName))
      return static_cast<int>(i);
  return -1;
}

// False means the handler freed the archive; the caller must then return without touching any
// member. With reporting off nothing is called and the answer is true.
bool TKarvonaZipFile::Progress(TReport& report, const std::string& fileName, const TZipHeader& header,
                               int64_t position)
{
  if (!FReportsProgress)
    return true;
  return CallOut(report, "progress handler",
                 [&] { static_cast<void>(FireEvent({this}, OnProgress, *this, fileName, header, position)); });
}

// Runs foreign code that may free this archive. Meanwhile FReport points to the operation's
// report, which blocks reads, adds and closing from inside and gives the destructor a place to
// leave the file. Returns false when the archive is gone.
bool TKarvonaZipFile::CallOut(TReport& report, const char* what, const std::function<void()>& call)
{
  // The former values are kept and put back afterwards, so a call-out inside another restores the
  // outer one.
  TReport* const outer = std::exchange(FReport, &report);
  const char* const outerRunning = std::exchange(report.Running, what);
  try
  {
    call();
  }
  catch (...)
  {
    report.Running = outerRunning;
    // FReport is a member, so it is written only if the archive still exists. The report itself
    // belongs to the operation and outlives the call.
    if (report.Zip)
      FReport = outer;
    throw;
  }
  report.Running = outerRunning;
  if (!report.Zip)
    return false;
  FReport = outer;
  return true;
}

// --- reading -----------------------------------------------------------------

void TKarvonaZipFile::Read(int index, std::unique_ptr<TStream>& stream, TZipHeader& localHeader)
{
  // A read moves the archive stream and would disturb the operation whose handler is running.
  CheckNotReporting("read");
  CheckReadable();
  CheckIndex(index);
  const TZipHeader& central = FFiles[index];
  const std::string name = FileName(index);
  if (central.Flag & kFlagEncrypted)
    throw EZipException("Verschlüsselte Zip-Einträge werden nicht unterstützt");
  // Copied now, so the handlers stay valid whatever happens to the registry or the archive while
  // they run.
  const THandlers handlers = RequireHandlers(central.CompressionMethod);

  const int64_t headerStart = FStartFileData + central.LocalHeaderOffset;
  uint8_t fixed[kZipLocalHeaderSize];
  FStream->SetPosition(headerStart);
  ReadExactly(*FStream, fixed, kZipLocalHeaderSize);
  TZipHeader local;
  if (!ReadZipLocalHeader(fixed, local))
    throw EZipException("Ungültige Signatur des lokalen Zip-Headers");
  // The local header does not store its own offset.
  local.LocalHeaderOffset = central.LocalHeaderOffset;
  // Sizes come from the central directory: with a data descriptor the local
  // ones are zero.
  const int64_t dataStart = headerStart + kZipLocalHeaderSize + local.FileNameLength + local.ExtraFieldLength;
  // The local name and extra field may differ in length from those in the directory, so the start
  // of the data is found from the local header. A header at 100 with a 5-byte name and no extra
  // field has its data at 100 + 30 + 5 = 135.
  if (dataStart + central.CompressedSize > FStartFileData + FDataLimits[index])
    throw EZipException(kReadError);
  if (local.Flag & kFlagEncrypted)
    throw EZipException("Verschlüsselte Zip-Einträge werden nicht unterstützt");
  // The limit test has just shown that both fields lie within the entry's own range, so they can
  // be allocated and read.
  local.FileName.resize(local.FileNameLength);
  local.ExtraField.resize(local.ExtraFieldLength);
  ReadExactly(*FStream, local.FileName.data(), local.FileNameLength);
  ReadExactly(*FStream, local.ExtraField.data(), local.ExtraFieldLength);

  // The handler may free the archive: it reads its own copy of the header.
  const TZipHeader header = central;
  auto window = std::make_unique<TZipWindowStream>(*FStream, FOpening, dataStart, header.CompressedSize);
  std::unique_ptr<TStream> inner;
  {
    // Ends with the block: the call-out protection is needed only while the decoder is being made.
    TReport report(*this);
    if (!CallOut(report, "decompression handler", [&] {
          inner = FireEventFor({this}, std::unique_ptr<TStream>(), handlers.Decompress, *window, *this, header).second;
        }))
      throw EZipException("The archive was freed by its own decompression handler: " + name);
  }
  if (!inner)
    throw EZipException("The decompression handler gave no stream: " + ZipCompressionName(header.CompressionMethod));
  // The decoder refers to the window object, which stays at its address when the owning pointer is
  // moved. The caller's stream and header are set only here, so a failed read leaves both
  // unchanged.
  stream = std::make_unique<TZipEntryStream>(std::move(window), std::move(inner), header, name);
  localHeader = std::move(local);
}

void TKarvonaZipFile::Read(const std::string& fileName, std::unique_ptr<TStream>& stream, TZipHeader& localHeader)
{
  Read(IndexOf(fileName), stream, localHeader);
}

void TKarvonaZipFile::Read(int index, TBytes& bytes)
{
  CheckNotReporting("read");
  CheckReadable();
  CheckIndex(index);
  const int64_t size = FFiles[index].UncompressedSize;
  // Refuses by the declared size, before anything is unpacked.
  if (size > MaxReadSize())
    throw EZipException(kReadError);
  std::unique_ptr<TStream> stream;
  TZipHeader local;
  Read(index, stream, local);
  // Straight into the result; memory grows with the bytes that arrive.
  TBytes result(static_cast<size_t>(std::min(size, kCopyBufferSize)));
  size_t filled = 0;
  for (;;)
  {
    // Doubles up to the declared size: an entry of 5 MiB grows through 1, 2, 4 and 5 MiB. A header
    // that declares far more than it holds costs little memory.
    if (filled == result.size() && static_cast<int64_t>(filled) < size)
      result.resize(static_cast<size_t>(std::min<int64_t>(size, 2 * static_cast<int64_t>(filled))));
    // An empty entry is asked for 0 bytes here, which still runs the stream's end and CRC checks.
    const int64_t n = stream->Read(result.data() + filled, static_cast<int64_t>(result.size() - filled));
    if (n <= 0)
      break;
    filled += static_cast<size_t>(n);
  }
  result.resize(filled);
  // The caller's bytes are replaced only once the whole entry has been read and verified.
  bytes = std::move(result);
}

void TKarvonaZipFile::Read(const std::string& fileName, TBytes& bytes)
{
  Read(IndexOf(fileName), bytes);
}

void TKarvonaZipFile::Extract(int index, TStream& stream)
{
  CheckReadable();
  CheckIndex(index);
  const int64_t size = FFiles[index].UncompressedSize;
  // The limit concerns memory only; other targets take entries of any size.
  if (dynamic_cast<TMemoryStream*>(&stream) && size > MaxReadSize())
    throw EZipException(kReadError);
  // Declared before the entry stream so that it is destroyed after it, and a file handed over by
  // the archive outlives its reader.
  TReport report(*this);
  std::unique_ptr<TStream> entry;
  TZipHeader local;
  Read(index, entry, local);
  // The checksum is known only at the last byte, so an exception here can leave earlier bytes in
  // the target stream.
  CopyEntry(*entry, stream, size);
  if (!Progress(report, "temp", local, stream.Position()))
    return;
}

void TKarvonaZipFile::Extract(const std::string& fileName, TStream& stream)
{
  Extract(IndexOf(fileName), stream);
}

// Prefers the UTF-8 name from the extra field. Backslashes become slashes, so the folder test and
// the path check see one kind of separator: "docs\a.txt" becomes "docs/a.txt".
std::string TKarvonaZipFile::TargetName(int index) const
{
  std::string name;
  if (!GetUTF8PathFromExtraField(FFiles[index], name))
    name = FileName(index);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

void TKarvonaZipFile::Extract(int index, const std::string& path, bool createSubdirs)
{
  CheckReadable();
  CheckIndex(index);
  const std::string name = TargetName(index);
  // Folders are entries whose name ends in a slash; they carry no data to extract.
  const bool folder = !name.empty() && name.back() == '/';
  // Checks the complete name before any directory is created, even when only its last part will be
  // used.
  const std::string target = CheckedTarget(path, name);
  if (folder)
  {
    if (createSubdirs)
      ForceDirectories(target);
    return;
  }
  if (createSubdirs)
    ForceDirectories(ExtractFileDir(target));
  // Without subdirectories "docs/a.txt" becomes "a.txt" directly under path. The shortened name is
  // a different target and is checked again.
  ExtractTo(index, createSubdirs ? target : CheckedTarget(path, ExtractFileName(name)));
}

void TKarvonaZipFile::Extract(const std::string& fileName, const std::string& path, bool createSubdirs)
{
  Extract(IndexOf(fileName), path, createSubdirs);
}

void TKarvonaZipFile::ExtractTo(int index, const std::string& target)
{
  TReport report(*this);
  std::unique_ptr<TStream> entry;
  TZipHeader local;
  Read(index, entry, local);
  // The data goes to a temporary name first, so the target appears only after the entry stream has
  // verified size and CRC.
  TCommit commit(target);
  {
    // The inner block closes the file before the commit puts it in place.
    TFileStream file(commit.TempName(), fmCreate);
    CopyEntry(*entry, file, FFiles[index].UncompressedSize);
    if (!Progress(report, FileName(index), local, file.Position()))
      return; // the extracted file is not put in place
  }
  commit.Finish();
  // Only the time and the read-only flag are taken over; no links, no modes.
  TDateTime time;
  // Set after the commit, on the final name. A date that cannot be converted leaves the file with
  // the time it was written.
  if (TryFileDateToDateTime(local.ModifiedDateTime, time))
    FileSetDate(target, time);
  const TZipHeader& central = FFiles[index];
  // The high byte of the version names the host system; below 256 it is 0, for which bit 0 of the
  // attributes means read-only. 20 qualifies, 0x0314 does not. The local header lacks these
  // fields, hence the central one.
  if (central.MadeByVersion < 256 && (central.ExternalAttributes & 0x01))
  {
    // Failing to remove the write permission is ignored, since the file itself is already in
    // place.
    std::error_code error;
    fs::permissions(target, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, error);
  }
}

void TKarvonaZipFile::ExtractAll(const std::string& path)
{
  CheckNotReporting("read");
  CheckReadable();
  // Every name is checked before anything is written.
  for (size_t i = 0; i < FFiles.size(); ++i)
    CheckedTarget(path, TargetName(static_cast<int>(i)));
  // A progress handler may free the archive during an extraction. The pointer is tested before
  // FFiles is looked at again.
  const TGuarded<TKarvonaZipFile> self(this);
  for (size_t i = 0; self && i < FFiles.size(); ++i)
    Extract(static_cast<int>(i), path, true);
}

// Walks the blocks of the extra field, each a 2-byte id, a 2-byte size and that many bytes.
// Returns false with an empty name when there is no usable UTF-8 name, and the caller falls back
// on the regular one.
bool TKarvonaZipFile::GetUTF8PathFromExtraField(const TZipHeader& header, std::string& fileName)
{
  fileName.clear();
  const TBytes& extra = header.ExtraField;
  size_t pos = 0;
  while (pos + 4 <= extra.size())
  {
    const uint16_t id = ZipGet16(extra.data() + pos);
    const uint16_t size = ZipGet16(extra.data() + pos + 2);
    // A block that claims more than the field holds makes the rest unreadable, so the search ends.
    if (pos + 4 + size > extra.size())
      return false;
    // The CRC ties the block to the raw name. If a tool renamed the entry without updating the
    // block, the values differ and the outdated name is not used.
    if (id == 0x7075)
    {
      // version (1), CRC-32 of the raw name (4), the UTF-8 name
      if (size < 5 || ZipGet32(extra.data() + pos + 5) != crc32(header.FileName))
        return false;
      // Four bytes of id and size, one of version and four of CRC precede the name. A block of
      // size 12 leaves 12 - 5 = 7 bytes for it.
      const uint8_t* name = extra.data() + pos + 9;
      fileName = TEncoding::UTF8()->GetString(name, size - 5u);
      return true;
    }
    pos += 4 + size;
  }
  return false;
}

// --- writing -----------------------------------------------------------------

void TKarvonaZipFile::Add(TStream& data, TZipHeader localHeader, TZipHeader* centralHeader)
{
  CheckNotReporting("added to");
  CheckWritable();
  const THandlers handlers = RequireHandlers(localHeader.CompressionMethod);
  // Only the part from the current position to the end is added; a position beyond the end gives a
  // negative size, which is refused.
  const int64_t dataSize = data.Size() - data.Position();
  if (FFiles.size() >= kMaxEntries || dataSize < 0 || dataSize > kMax32 || FEndFileData > kMax32 ||
      localHeader.FileName.size() > 0xFFFF || localHeader.ExtraField.size() > 0xFFFF)
    throw EZipException(kWriteError);
  if (centralHeader && (centralHeader->FileName.size() > 0xFFFF || centralHeader->ExtraField.size() > 0xFFFF ||
                        centralHeader->FileComment.size() > 0xFFFF))
    throw EZipException(kWriteError);
  // The archive's own stream as data is read whole first: the add writes
  // over the directory it would read.
  TMemoryStream ownBytes;
  // Done before the archive stream is moved, since the position of data still matters here.
  TStream* source = &data;
  if (&data == FStream)
  {
    if (dataSize > 0)
      ownBytes.CopyFrom(data, dataSize);
    ownBytes.SetPosition(0);
    source = &ownBytes;
  }

  // The new entry goes over the old directory. The directory's content is in FFiles, so Close can
  // write it again even if this add fails.
  FStream->SetPosition(FStartFileData + FEndFileData);
  localHeader.LocalHeaderOffset = static_cast<uint32_t>(FEndFileData);
  // Raises only the low byte, the zip version, to 20 and keeps the host system in the high byte:
  // 0x030A becomes 0x0314.
  if ((localHeader.MadeByVersion & 0xFF) < 20)
    localHeader.MadeByVersion = static_cast<uint16_t>((localHeader.MadeByVersion & 0xFF00) | 20);
  if (localHeader.RequiredVersion < 20)
    localHeader.RequiredVersion = 20;
  localHeader.FileNameLength = static_cast<uint16_t>(localHeader.FileName.size());
  localHeader.ExtraFieldLength = static_cast<uint16_t>(localHeader.ExtraField.size());
  localHeader.FileCommentLength = static_cast<uint16_t>(std::min<size_t>(localHeader.FileComment.size(), 0xFFFF));
  localHeader.FileComment.resize(localHeader.FileCommentLength);

  // A provisional header: the CRC and the compressed size are not known yet, but it takes up
  // exactly the space the final one needs.
  TBytes head;
  WriteZipLocalHeader(head, localHeader);
  PutBytes(head, localHeader.FileName);
  PutBytes(head, localHeader.ExtraField);
  WriteExactly(*FStream, head);
  const int64_t dataStart = FStream->Position();
  TZipAppendStream out(*FStream, dataStart);

  uint32_t crc = localHeader.CRC32;
  // Set before the handler is called, so it can see how much data will come.
  localHeader.UncompressedSize = static_cast<uint32_t>(dataSize);
  {
    // The handler, and the stream it makes, may free the archive: the
    // entry stream then finishes into the kept file, which is not
    // committed. A raise leaves the entry unlisted: the next add or the
    // directory writes over it.
    TReport report(*this);
    // Declared after the report and thus destroyed before it, while the stream it writes to still
    // exists.
    std::unique_ptr<TStream> entry;
    const auto compressing = [&](const std::function<void()>& call) {
      return CallOut(report, "compression handler", call);
    };
    if (!compressing([&] {
          entry = FireEventFor({this}, std::unique_ptr<TStream>(), handlers.Compress, out, *this, localHeader).second;
        }))
      return;
    if (!entry)
      throw EZipException("The compression handler gave no stream: " + ZipCompressionName(localHeader.CompressionMethod));
    TBytes buffer(static_cast<size_t>(std::clamp<int64_t>(dataSize, 1, kCopyBufferSize)));
    for (int64_t left = dataSize; left > 0;)
    {
      const int64_t n = std::min<int64_t>(left, static_cast<int64_t>(buffer.size()));
      source->ReadBuffer(buffer.data(), n);
      // The checksum covers the plain data, before compression.
      crc = crc32(buffer.data(), static_cast<size_t>(n), crc);
      // Writing runs the code of a stream that a handler made, so it is treated as a call-out as
      // well.
      if (!compressing([&] { entry->WriteBuffer(buffer.data(), n); }))
        return;
      left -= n;
      // Reports the plain bytes consumed so far: for 2.5 MiB the handler sees 1, 2 and 2.5 MiB.
      if (!Progress(report, FCurrentFile, localHeader, dataSize - left))
        return;
    }
    // A compression stream can only log a failure of its destructor's
    // finish; finishing here lets it raise.
    if (!compressing([&] {
          if (auto* z = dynamic_cast<TZCompressionStream*>(entry.get()))
            z->Finish();
          // Destroying the stream may still write to the archive, so it has to happen before the
          // end position is taken below.
          entry.reset();
        }))
      return;
  }
  const int64_t dataEnd = out.Position();
  const int64_t compressedSize = dataEnd - dataStart;
  // Tested again after compression, because data that does not compress can come out larger than
  // it went in.
  if (compressedSize > kMax32 || dataEnd - FStartFileData > kMax32)
    throw EZipException(kWriteError);
  localHeader.CRC32 = crc;
  localHeader.CompressedSize = static_cast<uint32_t>(compressedSize);

  TZipHeader central = localHeader;
  if (centralHeader)
  {
    centralHeader->CRC32 = localHeader.CRC32;
    centralHeader->CompressedSize = localHeader.CompressedSize;
    centralHeader->UncompressedSize = localHeader.UncompressedSize;
    centralHeader->FileNameLength = static_cast<uint16_t>(centralHeader->FileName.size());
    centralHeader->ExtraFieldLength = static_cast<uint16_t>(centralHeader->ExtraField.size());
    centralHeader->FileCommentLength = static_cast<uint16_t>(centralHeader->FileComment.size());
    central = *centralHeader;
  }
  // Moved on only now. Up to this point an exception leaves the archive's end, and with it the
  // place of the next entry, unchanged.
  FEndFileData = dataEnd - FStartFileData;
  // The header again, now with the sizes and CRC of the data.
  TBytes rewritten;
  // Only the fixed part is written again. Its length is the same as before, so the name and extra
  // field behind it stay untouched.
  WriteZipLocalHeader(rewritten, localHeader);
  FStream->SetPosition(FStartFileData + localHeader.LocalHeaderOffset);
  WriteExactly(*FStream, rewritten);
  FFiles.push_back(std::move(central));
  // Kept in step with FFiles, index for index. The new entry's data ends where the next one, or
  // the directory, will begin.
  FDataLimits.push_back(FEndFileData);
}

void TKarvonaZipFile::Add(TStream& data, const std::string& archiveFileName, TZipCompression compression,
                          uint32_t attributes)
{
  CheckNotReporting("added to");
  CheckFileName(archiveFileName);
  CheckWritable();
  // Called only for its exception, so an unknown method is reported before a header is built.
  RequireHandlers(compression);
  TZipHeader header;
  header.Flag = FUTF8Support ? kFlagUTF8 : 0;
  header.CompressionMethod = compression;
  header.ModifiedDateTime = DateTimeToFileDate(Now());
  header.FileName = EncodeText(archiveFileName);
  header.ExternalAttributes = attributes;
  Add(data, std::move(header));
}

void TKarvonaZipFile::Add(const TBytes& data, const std::string& archiveFileName, TZipCompression compression)
{
  TBytesStream stream(data);
  Add(stream, archiveFileName, compression, 0);
}

void TKarvonaZipFile::Add(const std::string& fileName, const std::string& archiveFileName,
                          TZipCompression compression)
{
  CheckNotReporting("added to");
  CheckFileName(fileName);
  CheckWritable();
  RequireHandlers(compression);
  // An empty archive name stands for the file's own name without its directories.
  const std::string name = archiveFileName.empty() ? ExtractFileName(fileName) : archiveFileName;
  TFileStream file(fileName, fmOpenRead | fmShareExclusive);
  TZipHeader header;
  header.Flag = FUTF8Support ? kFlagUTF8 : 0;
  header.CompressionMethod = compression;
  TDateTime age;
  // 0 when the file's time cannot be determined.
  header.ModifiedDateTime = FileAge(fileName, age) ? DateTimeToFileDate(age) : 0;
  header.FileName = EncodeText(name);
  std::error_code error;
  const fs::perms perms = fs::status(fileName, error).permissions();
  // A file its owner may not write gets the read-only attribute that extraction looks at. If the
  // status cannot be read, no attribute is set.
  header.ExternalAttributes = !error && (perms & fs::perms::owner_write) == fs::perms::none ? 0x01 : 0;
  // The name passed to the progress handler while this file is being added; adds from streams do
  // not set it.
  FCurrentFile = fileName;
  // The handlers run by the add may free the archive, so the name is cleared afterwards only if
  // the archive still exists.
  const TGuarded<TKarvonaZipFile> self(this);
  try
  {
    Add(file, std::move(header));
  }
  catch (...)
  {
    if (self)
      FCurrentFile.clear();
    throw;
  }
  if (self)
    FCurrentFile.clear();
}

// --- class operations --------------------------------------------------------

void TKarvonaZipFile::RegisterCompressionHandler(TZipCompression method, TStreamConstructor compress,
                                                 TStreamConstructor decompress)
{
  std::lock_guard guard(RegistryLock());
  // Replaces an earlier pair for the method. Operations already running hold copies and finish
  // with the old one.
  Registry()[method] = THandlers{std::move(compress), std::move(decompress)};
}

// Looks only for an end record that fits into the file. The directory and entries are not
// examined, so Open may still refuse a file that passes.
bool TKarvonaZipFile::IsValid(const std::string& zipFileName)
{
  try
  {
    TFileStream file(zipFileName, fmOpenRead);
    TEndRecord end;
    return FindEndRecord(file, 0, end);
  }
  catch (const Exception&)
  {
    return false;
  }
}

void TKarvonaZipFile::ExtractZipFile(const std::string& zipFileName, const std::string& path,
                                     TZipProgressEvent zipProgress)
{
  TKarvonaZipFile zip;
  zip.OnProgress = std::move(zipProgress);
  zip.Open(zipFileName, TZipMode::zmRead);
  zip.ExtractAll(path);
  // A failure to close raises here; left to the destructor, it would only be logged.
  zip.Close();
}

void TKarvonaZipFile::ZipDirectoryContents(const std::string& zipFileName, const std::string& path,
                                           TZipCompression compression, TZipProgressEvent zipProgress)
{
  // Names are collected before the archive is opened, so its temporary file is not among them even
  // if it is created under path.
  std::vector<std::string> names;
  std::error_code error;
  // Names are stored relative to this root with forward slashes. Only regular files are listed, so
  // empty folders leave no trace in the archive.
  const fs::path root(path);
  for (fs::recursive_directory_iterator it(root, error), last; !error && it != last; it.increment(error))
    if (it->is_regular_file())
      names.push_back(fs::relative(it->path(), root).generic_string());
  if (error)
    throw EZipException(kReadError);
  // The order of directory iteration is unspecified; sorting gives the same entry order for the
  // same set of files.
  std::sort(names.begin(), names.end());
  TKarvonaZipFile zip;
  zip.OnProgress = std::move(zipProgress);
  zip.Open(zipFileName, TZipMode::zmWrite);
  try
  {
    for (const std::string& name : names)
      zip.Add((root / name).string(), name, compression);
  }
  catch (...)
  {
    // Closing would put the entries added so far in place of the old file.
    zip.Reset();
    throw;
  }
  // Outside the try block, because Close already discards the commit itself when it fails.
  zip.Close();
}

int64_t TKarvonaZipFile::MaxReadSize()
{
  return GMaxReadSize.load();
}

// Applies to the whole process and to reads that start afterwards, as the limit is tested once at
// the beginning. With 0, only empty entries can be read into memory.
void TKarvonaZipFile::SetMaxReadSize(int64_t value)
{
  GMaxReadSize.store(value);
}
