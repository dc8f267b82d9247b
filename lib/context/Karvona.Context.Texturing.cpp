#include "lib/context/Karvona.Context.Texturing.h"

#include <array>
#include <cctype>

TKarvonaTextureWrap StrToTextureWrap(std::string_view text)
{
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ')
    text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ')
    text.remove_suffix(1);
  std::string lower(text);
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  constexpr std::array<std::string_view, 5> Names = {"clamp", "clamp_to_edge", "clamp_to_border", "repeat",
                                                     "mirrored_repeat"};
  for (size_t i = 0; i < Names.size(); ++i)
    if (lower == Names[i])
      return static_cast<TKarvonaTextureWrap>(i);
  return TKarvonaTextureWrap::ClampToEdge;
}

void TKarvonaTextureBitmap::Assign(const TBitmap& source)
{
  if (&source == this)
    return;
  TTextureBitmap::Assign(source);
  if (const auto* texture = dynamic_cast<const TKarvonaTextureBitmap*>(&source))
  {
    WrapS = texture->WrapS;
    WrapT = texture->WrapT;
    WrapR = texture->WrapR;
  }
}
