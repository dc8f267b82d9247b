// Reading model files: the KMF loader.
#pragma once

#include "lib/formats/Karvona.Loader.h"

#include <memory>

class TJSONObject;
class TStream;

class TKarvonaLoaderKMF : public TKarvonaLoader
{
public:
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
