// Reading model files: the KMF loader.
#pragma once

#include "lib/formats/loader/Karvona.Loader.h"

#include <memory>

class TJSONObject;
class TStream;

class TKarvonaLoaderKMF : public TKarvonaLoader
{
public:
  using TKarvonaLoader::LoadModelDefFromStream;

  // The definition of the KMF data at the stream's position. The thread's
  // current loader is this one while it loads, and unset after, also on
  // failure. The definition's Id is "KMFModel" and the next value of a
  // counter shared by all threads, unless its JSON has an "Id". The
  // options' package must be a TKarvonaAssetsPackage (EInvalidCast);
  // the definition belongs to it. Errors of ReadJSON and of the
  // definition's FromJSON pass through, and a failed load changes nothing
  // but the counter.
  std::shared_ptr<TModelDef> LoadModelDefFromStream(TStream& stream, const TKarvonaLoadOptions& options) override;

  // The model's JSON object from the KMF data at the stream's position:
  // the header, then the rest of the stream as body (inflated when zipped,
  // zlib or gzip, up to TKarvonaZipFile::MaxReadSize() bytes). Raises
  // Exception "invalid KMF header" for fewer than 32 bytes, "invalid KMF
  // format set" for a format other than BSON and JSON, "failed to read bson
  // data" or "failed to read json data" for a body that holds no value;
  // errors of inflation and of the BSON reader pass through, and a JSON
  // value that is not an object raises EInvalidCast.
  static std::unique_ptr<TJSONObject> ReadJSON(TStream& stream);
};
