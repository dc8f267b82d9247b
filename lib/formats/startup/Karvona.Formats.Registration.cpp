#include "lib/formats/startup/Karvona.Formats.Registration.h"

#include "lib/formats/loader/Karvona.AssetsManager.Model.h"
#include "lib/assets/Karvona.Utils.Zip.h"
#include "lib/formats/dae/Karvona.DAE.Loader.h"
#include "lib/formats/kmf/Karvona.KMF.Registration.h"

#include <mutex>

void RegisterKarvonaFormats()
{
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterZipCompressionHandlers();
    // Before any package is made: packages create their model assets
    // through the class table.
    TKarvonaModelAsset::Register();
    RegisterKarvonaKMFFormat();
    RegisterKarvonaDAELoader();
  });
}
