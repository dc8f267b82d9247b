/*
 * Registers the zip compression handlers, the model asset class and the ".kmf" and ".dae" formats,
 * once per process.
 */
#include "lib/formats/Karvona.Formats.Registration.h"

#include "lib/formats/Karvona.AssetsManager.Model.h"
#include "lib/formats/Karvona.Exporter.h"
#include "lib/formats/Karvona.Loader.h"
#include "lib/formats/Karvona.Utils.Zip.h"
#include "lib/formats/dae/Karvona.DAE.Loader.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"
#include "lib/formats/kmf/Karvona.KMF.Loader.h"

#include <mutex>

void RegisterKarvonaFormats()
{
  static std::once_flag once;
  // Concurrent callers wait here for the first run; if it throws, the next call runs the list
  // again.
  std::call_once(once, [] {
    RegisterZipCompressionHandlers();
    TKarvonaModelAsset::Register();
    TKarvonaLoader::RegisterLoader(".kmf", std::make_unique<TKarvonaLoaderKMF>());
    TKarvonaExporter::RegisterExporter<TKarvonaKMFExporter>(".kmf");
    RegisterKarvonaDAELoader();
  });
}
