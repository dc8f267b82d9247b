// Binds a test document through the test-only host table.
#pragma once

#include "tests/formats/dae/schema/Karvona.DAE.Schema.TestHost.h"

#include "lib/formats/dae/schema/Karvona.DAE.Interfaces.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Asset.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Data.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Extra.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Input.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Line.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.List.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Matrix.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.PTypes.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Param.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Polygon.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Rotate.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Shapes.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Source.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Targetable.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Technique.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Translate.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Tri.h"
#include "lib/formats/dae/schema/Karvona.DAE.Schema.Types.h"
#include "platform/xml/XMLDoc.h"

#include <string_view>

// The document element, whatever its name and namespace, as the host class.
inline std::shared_ptr<IXMLTestHost> BindHost(std::string_view xml, TXMLDocOptions options = 0)
{
  // The local pointer ends with this function, so callers get back to the document through the
  // host's OwnerDocument, as DocumentXML does.
  std::shared_ptr<TXMLDocument> doc = TXMLDocument::Create();
  // Zero skips the call and leaves the document with the options it was created with; any other
  // value is in place before the text is loaded.
  if (options)
    doc->SetOptions(options);
  doc->LoadFromXML(xml);
  // The tag passed is the root's own local name, so for x:box it is box and the prefix plays no
  // part. The text must have a root element, since it is dereferenced here.
  return XMLCast<IXMLTestHost>(doc->GetDocBinding(doc->DocumentElement()->LocalName(), TXMLTestHost::ClassInfo));
}

// Writes out the whole owning document, so changes made through its bindings show in the string.
inline std::string DocumentXML(const std::shared_ptr<IXMLTestHost>& host) { return host->OwnerDocument()->XML(); }
