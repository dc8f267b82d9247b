// The engine's own XML parser and storer (game files, language maps). A
// parsed document is written, read again and written again: both texts
// must be the same, so nothing the storer writes is lost on reading.
#include "fuzz/FuzzTarget.h"

#include "lib/utils/xml/Karvona.Utils.Xml.h"

#include "platform/rtl/MemoryStream.h"

namespace
{

size_t CountNodes(const TVq_XmlNode* node)
{
  size_t count = 1;
  if (const auto* element = dynamic_cast<const TVq_XmlElement*>(node); element && element->nodes())
    for (const TVq_XmlElement* child : *element->nodes())
      count += CountNodes(child);
  return count;
}

std::string Read(const uint8_t* data, size_t size)
{
  TVq_XmlDocument document;
  TBytesStream stream(TBytes(data, data + size));
  document.loadFromStream(stream);
  if (!document.root())
    return "root=none";
  const std::string written = document.saveToString(true);
  TVq_XmlDocument again;
  again.loadFromString(written);
  const std::string rewritten = again.saveToString(true);
  if (rewritten != written)
    FuzzFinding("written document reads back differently:\n" + written.substr(0, 400) + "\n---\n" +
                rewritten.substr(0, 400));
  return "nodes=" + std::to_string(CountNodes(document.root())) + " bytes=" + std::to_string(written.size());
}

}  // namespace

// Bad input is an EVq_XmlParseError; a document holding a document type
// declaration cannot be stored (EVq_XmlStoringError "invalid node kind").
const TFuzzTarget kFuzzTarget{
  .Extensions = ".xml .dlg .dia .iff .ssf",
  .MaxLength = 64 * 1024,
  .Read = Read,
  .IsExpectedFailure = FuzzFailureOf<EVq_XmlParseError, EVq_XmlStoringError>,
};
