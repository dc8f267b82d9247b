// TKarvonaLoaderDAE: the model-format loader of COLLADA documents (".dae").
// A stream that starts as a zip archive holds the document in an entry;
// every other stream is the document itself, whose encoding the XML layer
// detects. The loader creates a TDAEModel, lets it walk the document and
// then adds the animations of further files that the load options name.
#pragma once

#include "lib/formats/loader/Karvona.Loader.h"

class TDAEModel;

class TKarvonaLoaderDAE : public TKarvonaLoader
{
public:
  std::shared_ptr<TModelDef> LoadModelDefFromStream(TStream& stream, const TKarvonaLoadOptions& options) override;
  using TKarvonaLoader::LoadModelDefFromStream;
  // The animation that the document adds to model, owned by the model
  // (its targets resolve against the model's nodes); null for a null
  // model. A model read from another format raises Exception "... is not
  // compatible with TDAEModel ...".
  TAnimationDef* LoadAnimationDefFromStream(TModelDef* model, TStream& stream, const std::string& fileName) override;

  // The document a stream holds: the stream itself, or for a zip archive
  // the bytes of its entry ".dae" (letter case ignored), else of its only
  // entry ending in ".dae"; else EZipException "Die angegebene Datei wurde
  // nicht gefunden". The stream is read from position 0.
  static std::unique_ptr<TStream> ExtractDocument(TStream& stream);
};

// Adds the ".dae" loader to the loader registry and fills the import's
// enumeration aliases. Called by the formats' start-up registration; safe
// to call more than once and from several threads.
void RegisterKarvonaDAELoader();
