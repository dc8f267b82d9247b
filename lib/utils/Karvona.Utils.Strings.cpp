#include "lib/utils/Karvona.Utils.Strings.h"

int64_t GetStringSize(std::string_view text)
{
  int64_t units = 0;
  for (char c : text)
  {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80)
      ++units; // a code point's first byte
    if (b >= 0xF0)
      ++units; // beyond the basic plane: a surrogate pair
  }
  return units * 2;
}
