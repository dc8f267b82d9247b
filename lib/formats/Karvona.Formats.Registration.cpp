/*
 * A process-wide once flag makes repeated calls skip the zip handler registration.
 */
#include "lib/formats/Karvona.Formats.Registration.h"

#include "lib/formats/Karvona.Utils.Zip.h"

#include <mutex>

void RegisterKarvonaFormats()
{
  static std::once_flag once;
  std::call_once(once, [] { RegisterZipCompressionHandlers(); });
}
