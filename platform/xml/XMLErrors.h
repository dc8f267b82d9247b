// Errors of the XML document layer. Messages are the layer's own texts.
#pragma once

#include "platform/rtl/Exceptions.h"

// Lookups, single-text violations, read-only nodes and empty item tags.
KARVONA_DECLARE_EXCEPTION(EXMLDocError, Exception);
// A document that is not well-formed, too deep or in an unsupported encoding.
KARVONA_DECLARE_EXCEPTION(EDOMParseError, Exception);
// A node asked for an interface its class does not implement.
KARVONA_DECLARE_EXCEPTION(EIntfCastError, Exception);

// Every failed conversion of node text; catch this to handle both kinds.
KARVONA_DECLARE_EXCEPTION(EVariantError, Exception);
KARVONA_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
KARVONA_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError);
