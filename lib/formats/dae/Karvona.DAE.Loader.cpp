#include "lib/formats/dae/Karvona.DAE.Loader.h"

#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/formats/loader/Karvona.AssetsManager.Model.h"
#include "lib/assets/Karvona.Utils.Zip.h"
#include "lib/formats/dae/Karvona.DAE.Model.h"
#include "platform/fmx/CallOut.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace
{

bool IsZip(TStream& stream)
{
  uint8_t head[4] = {};
  stream.SetPosition(0);
  const int64_t read = stream.Read(head, 4);
  stream.SetPosition(0);
  return read == 4 && head[0] == 'P' && head[1] == 'K' &&
         ((head[2] == 3 && head[3] == 4) || (head[2] == 5 && head[3] == 6));
}

int FindDocumentEntry(const TKarvonaZipFile& zip)
{
  const std::vector<std::string> names = zip.FileNames();
  for (size_t i = 0; i < names.size(); ++i)
    if (LowerCase(names[i]) == ".dae")
      return static_cast<int>(i);
  int found = -1;
  for (size_t i = 0; i < names.size(); ++i)
    if (LowerCase(names[i]).ends_with(".dae"))
    {
      if (found >= 0)
        return -1; // several candidates: none is the document
      found = static_cast<int>(i);
    }
  return found;
}

const char* const kIncompatible =
    "TKarvonaLoaderDAE.LoadAnimationDefFromStream() failed - %s is not compatible with TDAEModel\r\n\r\n"
    "WARNING #1: In case you are working with an embedded model,\r\n"
    "you need to setup a model file with all animations before embedding into your project!\r\n\r\n"
    "WARNING #2: It is not allowed to apply a DAE animation file onto another fileformat!";

}  // namespace

std::unique_ptr<TStream> TKarvonaLoaderDAE::ExtractDocument(TStream& stream)
{
  if (!IsZip(stream))
    return nullptr;
  TKarvonaZipFile zip;
  zip.Open(stream, TZipMode::zmRead);
  const int index = FindDocumentEntry(zip);
  if (index < 0)
    throw EZipException("Die angegebene Datei wurde nicht gefunden");
  auto document = std::make_unique<TBytesStream>();
  zip.Extract(index, *document);
  zip.Close();
  document->SetPosition(0);
  return document;
}

std::shared_ptr<TModelDef> TKarvonaLoaderDAE::LoadModelDefFromStream(TStream& stream,
                                                                     const TKarvonaLoadOptions& options)
{
  TCurrentLoaderScope current(this, options);
  // The stream may be one a package's asset holds, and the load tells the
  // package's handlers of the new asset: the call-out switch frees that
  // asset there too.
  const callout::THandedIn handed(&stream);
  std::unique_ptr<TStream> extracted;
  TDAEModel* dae = nullptr;
  return LoadModelDefIntoPackage(
    options,
    [&](TKarvonaAssetsPackage* package) {
      // Made first: the definition holds the package guarded while the
      // archive's decompression method, which may be a game's, extracts the
      // document (and may free the package).
      auto def = std::shared_ptr<TDAEModel>(new TDAEModel(nullptr, package));
      dae = def.get();
      extracted = ExtractDocument(stream);
      // Read whole before the package hears of the new asset: its handler
      // may free what holds the stream (one of the package's assets).
      if (!extracted && package != nullptr)
      {
        auto copy = std::make_unique<TMemoryStream>();
        copy->CopyFrom(stream, 0);
        extracted = std::move(copy);
      }
      (extracted ? *extracted : stream).SetPosition(0);
      return def;
    },
    [&](TModelDef&) {
      dae->LoadFromStream(extracted ? *extracted : stream, options.FileInfo.PathOrUID, options);
      for (const std::string& name : options.AdditionalAnimations)
      {
        try
        {
          LoadAnimationDefFromFile(dae, name);
        }
        catch (const std::exception&)
        {
          Log.d("failed to load animation from file implicitly:\r\n" + name);
        }
      }
    });
}

TAnimationDef* TKarvonaLoaderDAE::LoadAnimationDefFromStream(TModelDef* model, TStream& stream,
                                                             const std::string& fileName)
{
  if (!model)
    return nullptr;
  const std::unique_ptr<TStream> extracted = ExtractDocument(stream);
  auto* dae = dynamic_cast<TDAEModel*>(model);
  if (!dae)
    throw Exception(Format(kIncompatible, {model->ClassName()}));
  TStream& document = extracted ? *extracted : stream;
  document.SetPosition(0);
  return dae->AddAnimationFromStream(document, fileName);
}

void RegisterKarvonaDAELoader()
{
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterDAEEnumAliases();
    TKarvonaLoader::RegisterLoader(".dae", std::make_unique<TKarvonaLoaderDAE>());
  });
}
