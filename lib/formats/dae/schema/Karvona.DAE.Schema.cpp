#include "lib/formats/dae/schema/Karvona.DAE.Schema.h"

#include "platform/rtl/StringStream.h"
#include "platform/xml/XMLDoc.h"

namespace
{

// An empty namespace binds <COLLADA> of 1.4.1, of 1.5 and of no namespace
// alike. When the cast fails, the last handles to the document go with the
// exception, so the document, its DOM and its wrappers are freed.
std::shared_ptr<IXMLCOLLADA> BindRoot(const std::shared_ptr<TXMLDocument>& document)
{
  return XMLCast<IXMLCOLLADA>(document->GetDocBinding("COLLADA", TXMLCOLLADA::ClassInfo));
}

} // namespace

std::shared_ptr<IXMLCOLLADA> LoadColladaFile(const std::string& fileName) { return BindRoot(LoadXMLDocument(fileName)); }

std::shared_ptr<IXMLCOLLADA> LoadColladaStream(TStream& stream)
{
  std::shared_ptr<TXMLDocument> document = TXMLDocument::Create();
  if (const auto* text = dynamic_cast<const TStringStream*>(&stream))
    document->LoadFromXML(text->DataString());
  else
    document->LoadFromStream(stream);
  return BindRoot(document);
}
