// Helpers of the document import: the tolerant float-list parser, the strict
// integer-list parser and the lookup of a referenced file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Numbers separated by characters U+0001 to U+0020. The decimal separator
// starts as "." and becomes whichever of "," or "." was met last, so
// "1,5 2,5" reads as 1.5 and 2.5. The exact texts "nan" and "-nan" give
// the quiet NaNs 0xFFC00000 and 0x7FC00000; any other unreadable number 0.
// step is how many values the result grows by; it must be positive
// (EArgumentOutOfRangeException otherwise).
std::vector<float> ParseFloatArray(std::string_view text, int step);
// The same list read into first, which keeps what it held beyond the list's
// values; values beyond its size are read and dropped. Returns how many the
// list has. For the many short lists, without an allocation each.
size_t ParseFloatsInto(std::string_view text, std::span<float> first);

// Integers separated by characters U+0001 to U+0020. A number with "." or
// "," raises Exception "unexpected value in integer array string - "<number>"
// in "<text>" found"; other non-integers raise EConvertError.
std::vector<int32_t> ParseIntegerArray(std::string_view text, int step);

// Finds an existing file for a document's file reference. Both "/" and "\"
// separate; the candidates, first existing one wins: the path itself, the
// base folder followed directly by the path, the path's file name, the base
// folder followed by the file name. True with path set to the winner; false
// with path set to the reference in "/" form.
bool ResolveFilePath(const std::string& baseFolder, std::string& path);
