// Byte decoding and parse-error texts of the document layer (internal).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The document text as UTF-8: a view of bytes itself when they are UTF-8
// already (byte-order mark skipped), else of storage. The encoding comes from
// the byte-order mark, the first bytes or the declaration; an unsupported
// declared encoding or malformed code units raise EDOMParseError.
std::string_view XMLDecodeToUTF8(std::string_view bytes, std::string& storage);

// reason, "\n", "Zeile: " and the line number of offset, "\n", then the first
// 40 characters of that line.
std::string XMLParseErrorMessage(std::string_view reason, std::string_view text, size_t offset);
