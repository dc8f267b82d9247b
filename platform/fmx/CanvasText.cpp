// TCanvas::FillText: glyphs of DejaVu Sans Mono, found through fontconfig
// and rasterised by FreeType, blended in the fill colour.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/fmx/Bitmap.h"
#include "platform/fmx/Canvas.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/NamedLock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The one face of the process; FreeType faces are not thread-safe, so every
// use holds the lock (through TFaceUse).
struct TTextFace
{
  TNamedMutex Lock{"the font lock"};
  // The thread holding Lock.
  std::atomic<std::thread::id> Holder;
  FT_Library Library = nullptr;
  FT_Face Face = nullptr;

  TTextFace()
  {
    std::string file = FindFontFile();
    if (file.empty() || FT_Init_FreeType(&Library) != 0)
      return;
    if (FT_New_Face(Library, file.c_str(), 0, &Face) != 0)
      Face = nullptr;
  }
  ~TTextFace()
  {
    if (Face != nullptr)
      FT_Done_Face(Face);
    if (Library != nullptr)
      FT_Done_FreeType(Library);
  }

  static std::string FindFontFile()
  {
    std::string result;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr)
      return result;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans Mono"));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult matchResult;
    if (FcPattern* match = FcFontMatch(config, pattern, &matchResult))
    {
      FcChar8* file = nullptr;
      if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        result = reinterpret_cast<const char*>(file);
      FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    return result;
  }
};

TTextFace& TextFace()
{
  static TTextFace face;
  return face;
}

// Holds the face's lock until Release or its end. Asked for by the thread
// that holds it already, it raises: that thread would wait on itself for
// good (no call-out may run while it is held).
class TFaceUse
{
public:
  TFaceUse()
  {
    TTextFace& face = TextFace();
    if (face.Holder.load() == std::this_thread::get_id())
      throw EInvalidOperation("Text drawn while this thread holds the text face");
    face.Lock.lock();
    face.Holder = std::this_thread::get_id();
  }
  ~TFaceUse() { Release(); }
  TFaceUse(const TFaceUse&) = delete;
  TFaceUse& operator=(const TFaceUse&) = delete;

  TTextFace& Face() const { return TextFace(); }
  void Release()
  {
    if (!FHeld)
      return;
    FHeld = false;
    TextFace().Holder = std::thread::id();
    TextFace().Lock.unlock();
  }

private:
  bool FHeld = true;
};

// The next code point of UTF-8 text; an invalid byte reads as itself.
char32_t NextCodePoint(const std::string& text, size_t& i)
{
  auto b = uint8_t(text[i++]);
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  char32_t cp = extra == 3 ? b & 0x07 : extra == 2 ? b & 0x0F : extra == 1 ? b & 0x1F : b;
  for (int k = 0; k < extra && i < text.size() && (uint8_t(text[i]) & 0xC0) == 0x80; ++k)
    cp = (cp << 6) | (uint8_t(text[i++]) & 0x3F);
  return cp;
}
} // namespace

namespace
{
// The pen advance of text in whole pixels at the face's current size.
int TextWidth(FT_Face face, const std::string& text)
{
  int width = 0;
  for (size_t i = 0; i < text.size();)
    if (FT_Load_Char(face, NextCodePoint(text, i), FT_LOAD_DEFAULT) == 0)
      width += int(face->glyph->advance.x >> 6);
  return width;
}

// Lines of text no wider than width, broken at spaces; a word wider than
// the line stands on a line of its own.
std::vector<std::string> WrapLines(FT_Face face, const std::string& text, int width)
{
  std::vector<std::string> lines;
  std::string line;
  size_t start = 0;
  while (start <= text.size())
  {
    size_t end = text.find(' ', start);
    if (end == std::string::npos)
      end = text.size();
    const std::string word = text.substr(start, end - start);
    const std::string candidate = line.empty() ? word : line + " " + word;
    if (!line.empty() && TextWidth(face, candidate) > width)
    {
      lines.push_back(line);
      line = word;
    }
    else
      line = candidate;
    start = end + 1;
  }
  lines.push_back(line);
  return lines;
}

int AlignedStart(float start, float extent, int size, TTextAlign align)
{
  switch (align)
  {
  case TTextAlign::Center:
    return int(std::lround(start + (extent - size) / 2));
  case TTextAlign::Trailing:
    return int(std::lround(start + extent - size));
  default:
    return int(std::lround(start));
  }
}
} // namespace

void TCanvas::FillText(const TRectF& rect, const std::string& text, float opacity)
{
  FillText(rect, text, false, opacity, TTextAlign::Leading, TTextAlign::Leading);
}

void TCanvas::FillText(const TRectF& rect, const std::string& text, bool wordWrap, float opacity,
                       TTextAlign horizontal, TTextAlign vertical)
{
  TRect clip = PixelBounds(rect);
  if (clip.Width() <= 0 || clip.Height() <= 0 || text.empty())
    return;
  TFaceUse use;
  TTextFace& font = use.Face();
  if (font.Face == nullptr)
    return;
  FT_Set_Pixel_Sizes(font.Face, 0, FT_UInt(std::max(1.0f, std::round(FFontSize))));
  const std::vector<std::string> lines =
    wordWrap ? WrapLines(font.Face, text, int(rect.Width())) : std::vector<std::string>{text};
  const int lineHeight = int(font.Face->size->metrics.height >> 6);
  const int ascender = int(font.Face->size->metrics.ascender >> 6);
  TBitmapData data;
  if (!FBitmap->Map(TMapAccess::ReadWrite, data))
    return;
  int top = AlignedStart(rect.Top + FOffset.Y, rect.Height(), lineHeight * int(lines.size()), vertical);
  for (const std::string& line : lines)
  {
    int penX = horizontal == TTextAlign::Leading
                 ? int(std::lround(rect.Left + FOffset.X))
                 : AlignedStart(rect.Left + FOffset.X, rect.Width(), TextWidth(font.Face, line), horizontal);
    const int baseline = top + ascender;
    for (size_t i = 0; i < line.size();)
    {
      char32_t cp = NextCodePoint(line, i);
      if (FT_Load_Char(font.Face, cp, FT_LOAD_RENDER) != 0)
        continue;
      FT_GlyphSlot glyph = font.Face->glyph;
      const FT_Bitmap& mask = glyph->bitmap;
      for (unsigned row = 0; row < mask.rows; ++row)
      {
        int y = baseline - glyph->bitmap_top + int(row);
        if (y < clip.Top || y >= clip.Bottom)
          continue;
        for (unsigned col = 0; col < mask.width; ++col)
        {
          int x = penX + glyph->bitmap_left + int(col);
          if (x < clip.Left || x >= clip.Right)
            continue;
          uint8_t coverage = mask.buffer[row * mask.pitch + col];
          if (coverage != 0)
            BlendPixel(data.Data + size_t(y) * data.Pitch + size_t(x) * 4, FFillColor, opacity * coverage / 255.0f);
        }
      }
      penX += int(glyph->advance.x >> 6);
    }
    top += lineHeight;
  }
  // Unmapping fires the bitmap's OnChange, a game's code, which may draw
  // text too.
  use.Release();
  FBitmap->Unmap(data);
}
