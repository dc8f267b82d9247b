// libFuzzer target: the zip reader on an archive in memory, reading every
// entry. Any input must either read or raise EZipException; anything else
// is a fault. Extraction to files is left out: it only adds the name checks,
// which the tests cover. Not built by default; link with -fsanitize=fuzzer
// against karvona_formats.
#include "lib/formats/Karvona.Formats.Registration.h"
#include "lib/formats/Karvona.Utils.Zip.h"
#include "platform/rtl/MemoryStream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  RegisterKarvonaFormats();
  // Small enough that a lying size cannot take the fuzzer's memory.
  TKarvonaZipFile::SetMaxReadSize(16 << 20);
  TBytesStream stream(TBytes(data, data + size));
  try
  {
    TKarvonaZipFile zip;
    zip.Open(stream, TZipMode::zmRead);
    for (int i = 0; i < zip.FileCount(); ++i)
    {
      (void)zip.FileName(i);
      std::string name;
      TKarvonaZipFile::GetUTF8PathFromExtraField(zip.FileInfo(i), name);
      TBytes bytes;
      try
      {
        zip.Read(i, bytes);
      }
      catch (const EZipException&)
      {
      }
    }
  }
  catch (const EZipException&)
  {
  }
  return 0;
}
