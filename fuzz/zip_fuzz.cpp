// The zip archive reader on an archive in memory (asset packages, zipped
// COLLADA): opens it and reads every entry into memory. Extraction to files
// is left out; it adds only the name checks, which the unit tests cover.
#include "fuzz/FuzzTarget.h"

#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/assets/Karvona.Utils.Zip.h"

#include "platform/rtl/MemoryStream.h"

#include <optional>

namespace
{

std::string Read(const uint8_t* data, size_t size)
{
  RegisterKarvonaFormats();
  // Small enough that a lying size cannot take the fuzzer's memory.
  TKarvonaZipFile::SetMaxReadSize(64 << 20);
  TBytesStream stream(TBytes(data, data + size));
  TKarvonaZipFile zip;
  zip.Open(stream, TZipMode::zmRead);
  // Every entry is read, also after one fails; the first failure is the
  // archive's result.
  std::optional<EZipException> failure;
  int64_t bytesRead = 0;
  for (int i = 0; i < zip.FileCount(); ++i)
  {
    (void)zip.FileName(i);
    std::string name;
    TKarvonaZipFile::GetUTF8PathFromExtraField(zip.FileInfo(i), name);
    try
    {
      TBytes bytes;
      zip.Read(i, bytes);
      bytesRead += static_cast<int64_t>(bytes.size());
    }
    catch (const EZipException& error)
    {
      if (!failure)
        failure = error;
    }
  }
  if (failure)
    throw *failure;
  return "entries=" + std::to_string(zip.FileCount()) + " bytes=" + std::to_string(bytesRead);
}

}  // namespace

const TFuzzTarget kFuzzTarget{
  .Extensions = ".zip",
  .MaxLength = 256 * 1024,
  .Read = Read,
  .IsExpectedFailure = FuzzFailureOf<EZipException>,
};
