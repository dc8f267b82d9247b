#include "lib/context/Karvona.Context.Texturing.h"

#include "platform/rtl/TextFormat.h"

#include <array>

TKarvonaTextureWrap StrToTextureWrap(std::string_view text)
{
  const std::string lower = LowerCase(Trim(text));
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
