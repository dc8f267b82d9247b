// Percent coding of text for URLs and form fields. Text is UTF-8.
#pragma once

#include <string>
#include <string_view>

// Form encoding: letters, digits and "!$'()*-.@_" stay, a blank becomes "+",
// every other byte becomes "%" and two upper-case hex digits.
std::string URLEncode(std::string_view text);

// Form decoding: "+" is a blank, "%%" one "%", "%" and two hex digits that
// byte; any other "%" stays as it is. Bytes that do not form UTF-8 become
// U+FFFD.
std::string URLDecode(std::string_view text);

// As URLDecode, but "+" stays "+", as in URIs.
std::string URIDecode(std::string_view text);
