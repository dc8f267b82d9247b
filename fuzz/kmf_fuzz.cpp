// libFuzzer target: the KMF reader from header to JSON object, through
// every body form (BSON or JSON, plain, zlib or gzip). Any input must
// either read or raise an Exception; anything else (a crash, a sanitizer
// report, another exception type) is a fault. Not built by default; link
// with -fsanitize=fuzzer against karvona_formats_kmf.
#include "lib/formats/Karvona.Utils.Zip.h"
#include "lib/formats/kmf/Karvona.KMF.Loader.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/MemoryStream.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // Small bodies only, so that a few bytes of zlib cannot make the
  // fuzzer spend its time on large allocations.
  TKarvonaZipFile::SetMaxReadSize(1 << 20);
  TBytesStream stream(TBytes(data, data + size));
  try
  {
    if (auto json = TKarvonaLoaderKMF::ReadJSON(stream))
      (void)json->ToJSON(TJSONEscaping::Ascii);
  }
  catch (const Exception&)
  {
  }
  return 0;
}
