// KMF model files through the whole definition load: header, body in every
// form (BSON or JSON, plain, zlib or gzip), then the model definition built
// from it, without a package or a model component.
#include "fuzz/FuzzTarget.h"

#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/assets/Karvona.Utils.Zip.h"
#include "lib/formats/kmf/Karvona.KMF.Loader.h"

#include "platform/rtl/MemoryStream.h"

namespace
{

std::string Read(const uint8_t* data, size_t size)
{
  RegisterKarvonaFormats();
  RegisterDefTypesClasses();
  TKarvonaLoader::UnsetCurrentThreadLoader();
  // Inflation stops here, so a few bytes of zlib cannot demand gigabytes.
  TKarvonaZipFile::SetMaxReadSize(64 << 20);
  TBytesStream stream(TBytes(data, data + size));
  TKarvonaLoaderKMF loader;
  const std::shared_ptr<TModelDef> model =
    loader.LoadModelDefFromStream(stream, TKarvonaLoadOptions("fuzz.kmf", nullptr, nullptr));
  const size_t meshes = model->GetMeshes() ? model->GetMeshes()->size() : 0;
  return "id=" + model->Id() + " children=" + std::to_string(meshes) +
         " materials=" + std::to_string(model->Materials().Count());
}

}  // namespace

// The KMF loader and the definitions report bad data with the base
// Exception ("invalid KMF header", "failed to read json data", ...) besides
// their own classes, so every Exception is an expected failure; standard
// library exceptions (bad_alloc, length_error, out_of_range) are not.
const TFuzzTarget kFuzzTarget{
  .Extensions = ".kmf",
  .MaxLength = 256 * 1024,
  .Read = Read,
  .IsExpectedFailure = FuzzFailureOf<Exception>,
};
