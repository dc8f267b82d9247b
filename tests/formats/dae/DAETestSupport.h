// Loading small COLLADA documents into a TDAEModel for the import tests.
#pragma once

#include "lib/definitions/Karvona.DefTypes.LoadOptions.h"
#include "lib/formats/dae/Karvona.DAE.Model.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/StringStream.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

inline std::string ImportFixturePath(const std::string& name)
{
  return std::string(KARVONA_TEST_DATA_DIR) + "/dae/import/" + name;
}

inline std::string ReadImportFixture(const std::string& name)
{
  // Binary mode keeps the fixture's line ends as they are stored. A file that cannot be opened
  // adds nothing to the stream, so the caller gets an empty string, not an error.
  std::ifstream file(ImportFixturePath(name), std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Lights, cameras and animations on, as the sweep loads.
inline TKarvonaLoadOptions AllOptions(const std::string& path = "x/test.dae")
{
  // The default path just names the document; LoadDocument takes the content from the text it is
  // given.
  return TKarvonaLoadOptions(path, nullptr, nullptr);
}

inline std::unique_ptr<TDAEModel> LoadDocument(const std::string& text,
                                               const TKarvonaLoadOptions& options = AllOptions())
{
  auto model = std::make_unique<TDAEModel>();
  // The text is copied byte for byte, and the path passed on is the one inside the options, so the
  // two cannot disagree.
  TBytesStream stream(TBytes(text.begin(), text.end()));
  model->LoadFromStream(stream, options.FileInfo.PathOrUID, options);
  return model;
}

inline std::unique_ptr<TDAEModel> LoadFixture(const std::string& name)
{
  // The model is given the default path x/test.dae here, not the fixture's own path.
  return LoadDocument(ReadImportFixture(name));
}

// A document holding only the given libraries.
inline std::string Collada(const std::string& body)
{
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">" +
         body + "</COLLADA>";
}
