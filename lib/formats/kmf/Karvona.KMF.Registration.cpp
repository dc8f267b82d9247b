/*
 * Connects the KMF loader, exporter and definition writer to the registries the shared loading
 * code uses.
 */
#include "lib/formats/kmf/Karvona.KMF.Registration.h"

#include "lib/formats/loader/Karvona.AssetsManager.Model.h"
#include "lib/formats/loader/Karvona.Exporter.h"
#include "lib/formats/loader/Karvona.Loader.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"
#include "lib/formats/kmf/Karvona.KMF.Loader.h"

namespace
{
void WriteModelAssetDefinition(TModelDef& model, TStream& stream)
{
  TKarvonaKMFExporter exporter;
  exporter.SetFormat(TKarvonaKMFFormat::JSONFormat);
  exporter.SetOptions({});
  exporter.SaveToStream(model, stream);
}
} // namespace

void RegisterKarvonaKMFFormat()
{
  // RegisterLoader raises EListError for a taken extension, so a second call ends here and leaves
  // the exporter and the writer as they are.
  TKarvonaLoader::RegisterLoader(".kmf", std::make_unique<TKarvonaLoaderKMF>());
  TKarvonaExporter::RegisterExporter<TKarvonaKMFExporter>(".kmf");
  TKarvonaModelAsset::SetDefinitionWriter(&WriteModelAssetDefinition);
}
