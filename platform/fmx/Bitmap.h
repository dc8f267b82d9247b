// TBitmap: a CPU image of straight BGRA pixels, 4 bytes each, rows top-down.
// The pixel-format tag only describes what the pixels are meant for (a
// texture's transfer format); storage never changes with it.
#pragma once

#include "platform/fmx/Canvas.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/PixelFormat.h"
#include "platform/math/AlphaColor.h"
#include "platform/rtl/Exceptions.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TStream;

// Raised when an image file or stream cannot be decoded; the message names
// the file and the reason.
class EBitmapLoadingFailed : public Exception
{
public:
  using Exception::Exception;
  // An empty fileName means the image came from a stream.
  EBitmapLoadingFailed(const std::string& fileName, const std::string& reason);
};

enum class TMapAccess : int { Read = 0, Write = 1, ReadWrite = 2 };

// A bitmap's pixels while mapped: Pitch bytes per row, 4 bytes per pixel.
struct TBitmapData
{
  uint8_t* Data = nullptr;
  int Pitch = 0;
  int Width = 0;
  int Height = 0;
  TPixelFormat PixelFormat = TPixelFormat::None;
  TMapAccess Access = TMapAccess::Read;

  // Row y; raises EArgumentOutOfRangeException outside 0..Height-1.
  uint8_t* GetScanline(int y) const;
  // Raise EArgumentOutOfRangeException outside the image.
  TAlphaColor GetPixel(int x, int y) const;
  void SetPixel(int x, int y, TAlphaColor color);
};

class TBitmap
{
public:
  TBitmap() = default;
  TBitmap(int width, int height);
  virtual ~TBitmap();

  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // A new size gives new, transparent pixels; the same size keeps them.
  // Raises EArgumentOutOfRangeException beyond TCanvas's limits.
  void SetSize(int width, int height);
  bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }

  TPixelFormat PixelFormat() const { return FPixelFormat; }
  float BitmapScale() const { return FBitmapScale; }
  void SetBitmapScale(float scale);

  void Clear(TAlphaColor color);

  // False for an empty bitmap. Unmapping a Write or ReadWrite map fires
  // OnChange.
  bool Map(TMapAccess access, TBitmapData& data);
  void Unmap(TBitmapData& data);

  // Copies size, pixels, pixel format and scale.
  virtual void Assign(const TBitmap& source);

  void FlipVertical();
  void FlipHorizontal();
  // Bilinear resampling to width x height.
  void Resize(int width, int height);

  // PNG or JPEG, recognised by content. A failed load raises
  // EBitmapLoadingFailed and leaves the bitmap as it was.
  void LoadFromFile(const std::string& fileName);
  // Reads from the stream's position to its end.
  void LoadFromStream(TStream& stream);
  // Format by extension: .png, .jpg/.jpeg (quality 90), .bmp (32-bit).
  void SaveToFile(const std::string& fileName) const;
  // Writes PNG.
  void SaveToStream(TStream& stream) const;

  // The canvas drawing on this bitmap: the one set with SetCanvas while it
  // lives (borrowed: its owner may free it), else the bitmap's own CPU
  // canvas, made on first use and freed with the bitmap (no one else can:
  // see TCanvas).
  TCanvas* Canvas() const;
  void SetCanvas(TCanvas* canvas) { FCanvas = canvas; }

  TEvent<void(TBitmap&)> OnChange;

  // The object this bitmap is a part of (a pool entry, a material), whose
  // handlers its change runs: the call-out switch frees that one for it.
  void SetOwner(TPersistent* owner) noexcept { FOwner = owner; }
  // A bitmap the engine keeps for itself (a pass's target, a filter's
  // copy, a list's picture, a shot not yet handed over): no game's code can
  // free it, so the call-out switch frees nothing for it at its change. A
  // bitmap with neither an owner nor this mark is a game's own, which its
  // handler may free.
  void KeepPrivate(bool kept = true) noexcept { FPrivate = kept; }

  // Ends a bitmap a game made with new, as delete does.
  void Free() { delete this; }
  // Inside a call out the bitmap's lifetime ends at once and its memory
  // waits for a safe point (platform/rtl/DeferredFree.h).
  void operator delete(TBitmap* bitmap, std::destroying_delete_t) noexcept
  {
    deferred_free::DeleteOrWait(bitmap, bitmap->FFreeWaits, [bitmap]() noexcept { bitmap->Farewell(); });
  }
  const TLifetime& Lifetime() const { return FLifetime; }

protected:
  // What a delete inside a call out does at once: the lifetime ends. A
  // derived bitmap with a lifetime of its own ends that too.
  virtual void Farewell() noexcept { FLifetime.End(); }
  // Gives the bitmap a new, transparent pixel store of the current size and
  // scale through the canvas class, tagged with pixelFormat.
  virtual void InitializeBitmapHandle(TPixelFormat pixelFormat);
  // Releases the pixel store through the canvas class.
  virtual void FinalizeBitmapHandle();
  TBitmapHandle Handle() const { return FHandle; }
  // The canvas drawing on this bitmap, without making the own one; null
  // when there is none yet.
  TCanvas* ExistingCanvas() const { return FCanvas ? FCanvas.Get() : FOwnCanvas.get(); }
  // Fires OnChange; derived bitmaps also note that their pixels changed.
  virtual void DoChange();
  // Assign without the change: a derived Assign finishes its own state
  // first and tells the change last, since the handler may free the bitmap.
  void CopyPixels(const TBitmap& source);

private:
  // The bitmap's own canvas: a class of its own, which the bitmap alone
  // makes and frees.
  class TOwnCanvas final : public TCanvas
  {
  public:
    explicit TOwnCanvas(TBitmap* bitmap) : TCanvas(bitmap) {}
  };

  // SetSize without the change event; false for the same size.
  bool ResizeStore(int width, int height);
  void LoadFromMemory(const uint8_t* data, size_t size, const std::string& name);
  void AdoptStore(TBitmapHandle store);

  TBitmapHandle FHandle = nullptr;
  TGuarded<TCanvas> FCanvas;
  mutable std::unique_ptr<TOwnCanvas> FOwnCanvas;
  int FWidth = 0;
  int FHeight = 0;
  float FBitmapScale = 1.0f;
  TPixelFormat FPixelFormat = TPixelFormat::BGRA;
  TPersistent* FOwner = nullptr;
  bool FPrivate = false;
  bool FFreeWaits = false;
  TLifetime FLifetime;
};
