// The canvas class: it makes and releases the pixel stores behind bitmaps,
// and a canvas instance draws on one bitmap (TBitmap::Canvas) on the CPU:
// rectangles, bitmaps and text, blended in straight BGRA.
#pragma once

#include "platform/fmx/PixelFormat.h"
#include "platform/math/AlphaColor.h"
#include "platform/math/Rects.h"
#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/EnumSet.h"
#include "platform/rtl/Lifetime.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

// A bitmap's pixels: straight (not premultiplied) BGRA, 4 bytes per pixel
// whatever the pixel-format tag, rows top-down without padding.
struct TBitmapStore
{
  struct FreeDeleter
  {
    void operator()(uint8_t* p) const { std::free(p); }
  };

  int Width = 0;
  int Height = 0;
  float Scale = 1.0f;
  TPixelFormat PixelFormat = TPixelFormat::BGRA;
  std::unique_ptr<uint8_t[], FreeDeleter> Pixels;

  int Pitch() const { return Width * 4; }
  int64_t ByteSize() const { return int64_t(Width) * Height * 4; }
};

using TBitmapHandle = TBitmapStore*;

class TBitmap;
class TContext3D;

// What a canvas needs of the bitmaps it draws on. NeedGPUSurface: its
// bitmaps live on the GPU, so a 3D context copies into them texture to
// texture instead of reading pixels back.
// Where text sits in its rectangle along one axis.
enum class TTextAlign : uint8_t
{
  Leading,
  Center,
  Trailing,
};

enum class TCanvasStyle : uint8_t
{
  NeedGPUSurface,
};
using TCanvasStyles = TEnumSet<TCanvasStyle>;

class TCanvas
{
public:
  // Largest side and largest pixel store a bitmap may have.
  static constexpr int MaxBitmapSize = 16384;
  static constexpr int64_t MaxBitmapBytes = int64_t(1) << 30;

  // Ends first thing in the destructor: a bitmap may draw through a canvas
  // lent to it (TBitmap::SetCanvas) that its owner frees.
  const TLifetime& Lifetime() const { return FLifetime; }
  // Inside a call out (a paint handler) the canvas's lifetime ends at once
  // and its memory waits for a safe point (platform/rtl/DeferredFree.h).
  void operator delete(TCanvas* canvas, std::destroying_delete_t) noexcept
  {
    deferred_free::DeleteOrWait(canvas, canvas->FFreeWaits, [canvas]() noexcept { canvas->FLifetime.End(); });
  }
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  // True when width x height is non-negative and within both limits.
  static bool SizeWithinLimits(int64_t width, int64_t height);

  // A new store cleared to transparent black; null for an empty size.
  // Raises EArgumentOutOfRangeException for a size outside the limits.
  static TBitmapHandle InitializeBitmap(int width, int height, float scale,
                                        TPixelFormat pixelFormat);
  // Releases a store made by InitializeBitmap; null is ignored.
  static void FinalizeBitmap(TBitmapHandle handle);

  // The process-wide canvas lock. It is re-entrant, so one thread may nest
  // scenes, and it keeps 2D drawing and 3D scene rendering apart.
  static void Lock();
  static void Unlock();

  // A drawing scene holds the lock; scenes nest. EndScene without a scene
  // does nothing.
  void BeginScene();
  void EndScene();
  int BeginSceneCount() const { return FBeginSceneCount; }

  // The default canvas keeps CPU stores only: no style, no context.
  virtual TCanvasStyles Style() const { return {}; }
  // The 3D context whose render target backs a GPU surface.
  virtual TContext3D* Context() const { return nullptr; }

  // Drawing. Coordinates are the painting control's local ones, moved by
  // Offset into bitmap pixels; a pixel is covered when its centre lies in
  // the rectangle. Every colour is blended over the target in straight
  // alpha, scaled by opacity. Without a bitmap nothing is drawn.
  TBitmap* Bitmap() const { return FBitmap; }
  TPointF Offset() const { return FOffset; }
  void SetOffset(const TPointF& value) { FOffset = value; }
  // Fill is used by FillRect and FillText, stroke by DrawRect.
  TAlphaColor FillColor() const { return FFillColor; }
  void SetFillColor(TAlphaColor value) { FFillColor = value; }
  TAlphaColor StrokeColor() const { return FStrokeColor; }
  void SetStrokeColor(TAlphaColor value) { FStrokeColor = value; }
  // Width of DrawRect's outline in pixels, centred on the rectangle's edge.
  float StrokeThickness() const { return FStrokeThickness; }
  void SetStrokeThickness(float value) { FStrokeThickness = value; }
  // Pixel height of the text font.
  float FontSize() const { return FFontSize; }
  void SetFontSize(float value) { FFontSize = value; }

  // Replaces every pixel (no blending, no offset).
  void Clear(TAlphaColor color);
  void FillRect(const TRectF& rect, float opacity);
  // An outline of StrokeThickness pixels centred on the rectangle's edges
  // (one pixel along their inside at the default thickness of 1).
  void DrawRect(const TRectF& rect, float opacity);
  // The same outline in color, drawn in dashes of 3 pixels on, 3 off.
  void DrawDashRect(const TRectF& rect, float opacity, TAlphaColor color);
  // Maps srcRect of bitmap onto dstRect: nearest pixel with highSpeed,
  // bilinear otherwise. The canvas's own bitmap is drawn as it was before
  // the draw.
  void DrawBitmap(const TBitmap& bitmap, const TRectF& srcRect, const TRectF& dstRect, float opacity,
                  bool highSpeed);
  // One line of text from the rectangle's top left, in the fill colour,
  // clipped to the rectangle (DejaVu Sans Mono through FreeType).
  void FillText(const TRectF& rect, const std::string& text, float opacity);
  // The text placed in the rectangle by the two alignments; with wordWrap it
  // breaks at spaces into lines that fit the rectangle's width.
  void FillText(const TRectF& rect, const std::string& text, bool wordWrap, float opacity, TTextAlign horizontal,
                TTextAlign vertical);
  // Drawing is immediate on the CPU; nothing waits.
  void Flush() {}

protected:
  // A canvas is made and freed as its own class: a bitmap's own canvas by
  // the bitmap, one lent to a bitmap by whoever made it. None is freed
  // through a TCanvas pointer, so the compiler refuses a delete of the
  // canvas a bitmap hands out or a paint handler is given (the destroying
  // delete checks the destructor's access too).
  TCanvas() = default;
  // Draws on bitmap (borrowed; the bitmap owns its canvas).
  explicit TCanvas(TBitmap* bitmap) : FBitmap(bitmap) {}
  // Ends the scenes still open (a paint handler freed the canvas's form).
  virtual ~TCanvas();

private:
  // The target rectangle in pixels, clipped to the bitmap.
  TRect PixelBounds(const TRectF& rect) const;
  void BlendPixel(uint8_t* pixel, TAlphaColor color, float alpha);
  void FillPixels(const TRect& pixels, TAlphaColor color, float opacity);

  // The waiting delete runs the protected destructor.
  friend void deferred_free::DestroyNow<TCanvas>(TCanvas*) noexcept;

  TLifetime FLifetime;
  bool FFreeWaits = false;
  int FBeginSceneCount = 0;
  TBitmap* FBitmap = nullptr;
  TPointF FOffset;
  TAlphaColor FFillColor = 0xFFFFFFFF;
  TAlphaColor FStrokeColor = 0xFF000000;
  float FFontSize = 12;
  float FStrokeThickness = 1;
};
