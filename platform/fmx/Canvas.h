// The canvas class: it makes and releases the pixel stores behind bitmaps.
// Drawing arrives with the viewport; until then no bitmap has a canvas
// instance, only this class's store management.
#pragma once

#include "platform/fmx/PixelFormat.h"
#include "platform/rtl/EnumSet.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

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

class TContext3D;

// What a canvas needs of the bitmaps it draws on. NeedGPUSurface: its
// bitmaps live on the GPU, so a 3D context copies into them texture to
// texture instead of reading pixels back.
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

  virtual ~TCanvas() = default;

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

private:
  int FBeginSceneCount = 0;
};
