// A model file for the package tests' loads.
#pragma once

#include "lib/formats/kmf/Karvona.KMF.Exporter.h"
#include "tests/assets/ZipTestSupport.h"
#include "tests/support/UmlautModel.h"

#include <string>

namespace ziptest
{
// The umlaut model written as a model file in the JSON format.
inline void WriteModelFile(const std::string& fileName)
{
  TKarvonaKMFExporter exporter;
  exporter.SetFormat(TKarvonaKMFFormat::JSONFormat);
  exporter.SetOptions({});
  TBytesStream stream;
  exporter.SaveToStream(*MakeUmlautModel(), stream);
  WriteFile(fileName, TBytes(stream.Bytes().begin(), stream.Bytes().begin() + stream.Size()));
}
} // namespace ziptest
