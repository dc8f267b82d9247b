// Asset packages read from an archive in memory: a fresh manager per input
// loads the package, lists its groups and assets, reads every data entry
// and decodes the texture bitmaps. Nothing may touch the disk.
#include "fuzz/FuzzTarget.h"
#include "fuzz/ImageFuzzHarness.h"

#include "lib/definitions/Karvona.DefTypes.Transform.h"
#include "lib/assets/Karvona.AssetsManager.Archives.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/formats/loader/Karvona.Loader.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/assets/Karvona.Utils.Zip.h"
#include "platform/fmx/Bitmap.h"
#include "platform/rtl/MemoryStream.h"

namespace
{

int CountAssets(TKarvonaAssetsGroup& group, int64_t& pixels)
{
  int count = 0;
  for (TKarvonaAsset* asset : group.Assets())
  {
    ++count;
    if (auto* texture = dynamic_cast<TKarvonaTextureAsset*>(asset))
    {
      const auto& bitmap = texture->Bitmap();
      pixels += int64_t{bitmap->Width()} * bitmap->Height();
    }
    for (int i = 0; i < asset->SubGroupCount(); ++i)
      count += CountAssets(*asset->GetSubGroup(i), pixels);
  }
  return count;
}

std::string Read(const uint8_t* data, size_t size)
{
  RegisterKarvonaFormats();
  RegisterDefTypesClasses();
  // Model assets load through the loader, textures through the image
  // codecs: both keep state per thread or process.
  TKarvonaLoader::UnsetCurrentThreadLoader();
  image_fuzz::ResetImagingOptions();
  // Entry reads and KMF inflation stop here.
  TKarvonaZipFile::SetMaxReadSize(64 << 20);
  TBytesStream stream(TBytes(data, data + size));
  TKarvonaAssetsManager manager;
  TKarvonaAssetsPackage* package = manager.AddEmptyPackage("fuzz");
  package->LoadFromStream(stream);
  (void)package->Log();

  int64_t pixels = 0;
  int assets = 0;
  for (int i = 0; i < package->GroupCount(); ++i)
    if (TKarvonaAssetsGroup* group = package->GetGroup(i))
      assets += CountAssets(*group, pixels);

  TKarvonaArchiveReference& archive = package->GetArchive();
  int64_t bytes = 0;
  for (const std::string& name : archive.GetFileNames())
  {
    TMemoryStream entry;
    TZipHeader header;
    archive.ReadToStream(name, &entry, header);
    bytes += entry.Size();
  }
  return "groups=" + std::to_string(package->GroupCount()) + " assets=" + std::to_string(assets) +
         " bytes=" + std::to_string(bytes) + " pixels=" + std::to_string(pixels);
}

}  // namespace

const TFuzzTarget kFuzzTarget{
  .Extensions = ".pack .zip",
  .MaxLength = 256 * 1024,
  .Read = Read,
  // Every error the engine reports for a bad package derives from its
  // Exception class (zip, JSON, GUID text, KMF, image decoding).
  .IsExpectedFailure = FuzzFailureOf<Exception>,
};
