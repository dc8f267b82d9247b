// The way into a COLLADA document: the two loaders, which parse a document
// and hand back its root <COLLADA> bound to TXMLCOLLADA.
//
// The returned root, like every handle taken from it, keeps the document
// alive. Documents keep the layer's default options, so reading an absent
// child or attribute creates it.
#pragma once

#include "lib/formats/dae/schema/Karvona.DAE.Schema.Root.h"
#include "platform/xml/XMLDoc.h"

#include <memory>
#include <string>

class TStream;

// Raises EDOMParseError for a file that cannot be read or is not well-formed
// and EIntfCastError when the document element is not "COLLADA" (letter case
// counts). A failed load leaves nothing behind.
std::shared_ptr<IXMLCOLLADA> LoadColladaFile(const std::string& fileName);

// A TStringStream (or subclass) is read as its whole decoded text, whatever
// its position; any other stream from byte 0, its encoding taken from the
// bytes. The stream stays the caller's. Errors as LoadColladaFile.
std::shared_ptr<IXMLCOLLADA> LoadColladaStream(TStream& stream);
