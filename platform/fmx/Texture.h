// GPU textures and bitmaps that carry one. The GPU work is the default
// context class's (its texture hooks); these classes keep the settings.
#pragma once

#include "platform/fmx/Bitmap.h"
#include "platform/fmx/GpuSession.h"
#include "platform/fmx/Persistent.h"
#include "platform/fmx/PixelFormat.h"
#include "platform/fmx/Types3D.h"
#include "platform/rtl/Lifetime.h"

#include <cstdint>

using TTextureHandle = uint32_t;
class TTextureBitmap;

// How the texture hooks hand a texture its GPU handle.
class ITextureAccess
{
public:
  virtual ~ITextureAccess() = default;
  virtual void SetHandle(TTextureHandle handle) = 0;
};

class TTexture : public TPersistent, public ITextureAccess
{
  KARVONA_CLASS(TTexture, TPersistent, "Platform.Types3D")

public:
  TTexture() = default;
  ~TTexture() override { FLifetime.End(); }

  // Ends when the texture goes, however it goes (a renderer, a bitmap or a
  // pool frees its textures by plain delete): holders that do not own it
  // keep a TGuarded.
  const TLifetime& Lifetime() const { return FLifetime; }

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Takes effect at the next Initialize; a texture with a GPU object keeps it.
  void SetSize(int width, int height);
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  void SetPixelFormat(TPixelFormat value) { FPixelFormat = value; }
  // 4 for every format that bitmaps store; 0 for None.
  int BytesPerPixel() const;

  // The GPU object's handle; 0 while there is none, also once it died with
  // the context that made it.
  TTextureHandle Handle() const { return FHandle; }
  // The GPU object died with the context that made it; the next Initialize
  // (a draw that samples the texture, an attachment) makes it again, with
  // the pixels of the texture bitmap that owns this texture.
  bool HandleLost() const { return FHandle.Lost(); }
  bool IsEmpty() const { return FWidth == 0 || FHeight == 0; }

  TTextureStyles Style() const { return FStyle; }
  void SetStyle(TTextureStyles value) { FStyle = value; }
  TTextureFilter MinFilter() const { return FMinFilter; }
  void SetMinFilter(TTextureFilter value) { FMinFilter = value; }
  TTextureFilter MagFilter() const { return FMagFilter; }
  void SetMagFilter(TTextureFilter value) { FMagFilter = value; }
  float TextureScale() const { return FTextureScale; }
  void SetTextureScale(float value) { FTextureScale = value; }

  // Makes the GPU object through the default context class; nothing when it
  // exists or no class is registered. A lost one owned by a texture bitmap
  // is made again from the bitmap's pixels.
  void Initialize();
  // Releases the GPU object; nothing when there is none.
  void Finalize();
  // Uploads pixels with pitch bytes per row, making the GPU object first
  // when needed. Raises EContext3DException without a context class.
  void UpdateTexture(const void* bits, int pitch);

  // Releases the GPU texture, takes the bitmap's pixel format, the style
  // [Dynamic], its scale and size, then uploads its pixels. Holds the
  // texture's monitor throughout.
  virtual void Assign(const TBitmap& bitmap);
  // Other sources raise the assign error.
  using TPersistent::Assign;

protected:
  // Releases the GPU object while overrides still dispatch.
  void BeforeDestruction() override;

private:
  void SetHandle(TTextureHandle handle) override { FHandle = handle; }

  friend class TTextureBitmap;

  int FWidth = 0;
  int FHeight = 0;
  TPixelFormat FPixelFormat = TPixelFormat::None;
  TGpuName<TTextureHandle> FHandle;
  // The bitmap that owns this texture and fills it with its pixels; it frees
  // the texture before it goes.
  TTextureBitmap* FOwnerBitmap = nullptr;
  TTextureStyles FStyle;
  TTextureFilter FMinFilter = TTextureFilter::Linear;
  TTextureFilter FMagFilter = TTextureFilter::Linear;
  float FTextureScale = 1;
  TLifetime FLifetime;
};

// A bitmap that owns a texture of its pixels, made on the first request
// through the default context class and refreshed after the pixels change.
class TTextureBitmap : public TBitmap
{
public:
  TTextureBitmap() = default;
  TTextureBitmap(int width, int height) : TBitmap(width, height) {}

  // The texture, made or refreshed now when needed (also when its GPU object
  // died with its context, or a game freed it); null for an empty bitmap or
  // without a context class. A borrowed texture is answered as it is, and
  // nil once its owner freed it, until the borrow ends.
  TTexture* Texture();
  // Frees the texture (a borrowed one is only forgotten); the next request
  // makes a new one.
  virtual void DestroyResources();

  // Makes a texture owned elsewhere (a render target) this bitmap's
  // texture: releases the bitmap's resources, then answers it from
  // Texture() without ever freeing it; nil once its owner frees it.
  void BorrowTexture(TTexture* texture);
  TTexture* BorrowedTexture() const { return FBorrowed.Get(); }

protected:
  void DoChange() override;

  // Owned; a game handed it by Texture() may free it, and the next request
  // makes another.
  TOwnedGuarded<TTexture> FTexture;
  TGuarded<TTexture> FBorrowed;
  // A borrow stands (its texture may have gone) until DestroyResources.
  bool FBorrowing = false;
  bool FTextureStale = false;
};
