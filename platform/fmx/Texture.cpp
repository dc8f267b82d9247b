#include "platform/fmx/Texture.h"

#include "platform/fmx/ContextManager.h"

void TTexture::SetSize(int width, int height)
{
  if (width < 0 || height < 0)
    throw EArgumentOutOfRangeException("Texture size " + std::to_string(width) + " x " + std::to_string(height) +
                                       " is out of range");
  FWidth = width;
  FHeight = height;
}

int TTexture::BytesPerPixel() const
{
  return FPixelFormat == TPixelFormat::None ? 0 : 4;
}

void TTexture::Initialize()
{
  if (FHandle != 0)
    return;
  if (FHandle.Lost() && FOwnerBitmap != nullptr)
  {
    FOwnerBitmap->Texture();
    return;
  }
  FHandle = 0;
  if (const TContext3DClass* c = TContextManager::DefaultContextClass())
    c->DoInitializeTexture(*this);
}

void TTexture::Finalize()
{
  // A lost name is only forgotten: the new context may have given it to
  // another texture.
  if (FHandle != 0)
    if (const TContext3DClass* c = TContextManager::DefaultContextClass())
      c->DoFinalizeTexture(*this);
  FHandle = 0;
}

// An upload takes no lock of its own: it runs where the shared context is
// current, and a refused one is reported to ContextErrorHandler, a game's
// code, which runs under no lock of the engine.
void TTexture::UpdateTexture(const void* bits, int pitch)
{
  const TContext3DClass* c = TContextManager::DefaultContextClass();
  if (!c)
    throw EContext3DException("No 3D context class is registered");
  if (FHandle == 0)
    c->DoInitializeTexture(*this);
  c->DoUpdateTexture(*this, bits, pitch);
}

void TTexture::Assign(const TBitmap& bitmap)
{
  Finalize();
  FPixelFormat = bitmap.PixelFormat();
  FStyle = {TTextureStyle::Dynamic};
  FTextureScale = bitmap.BitmapScale();
  SetSize(bitmap.Width(), bitmap.Height());
  TBitmapData data;
  // Mapping for reading fires no change, so a texture bitmap does not mark
  // its texture stale while it refreshes it.
  if (!const_cast<TBitmap&>(bitmap).Map(TMapAccess::Read, data))
    return;
  try
  {
    UpdateTexture(data.Data, data.Pitch);
  }
  catch (...)
  {
    const_cast<TBitmap&>(bitmap).Unmap(data);
    throw;
  }
  const_cast<TBitmap&>(bitmap).Unmap(data);
}

void TTexture::BeforeDestruction()
{
  FLifetime.End();
  Finalize();
  TPersistent::BeforeDestruction();
}

TTexture* TTextureBitmap::Texture()
{
  if (FBorrowing)
    return FBorrowed.Get();
  if (IsEmpty())
    return nullptr;
  if (!FTexture)
  {
    const TContext3DClass* c = TContextManager::DefaultContextClass();
    if (!c)
      return nullptr;
    FTexture.Reset(c->DoBitmapToTexture(*this).release());
    FTexture->FOwnerBitmap = this;
    FTextureStale = false;
  }
  else if (FTextureStale || FTexture->HandleLost())
  {
    FTextureStale = false;
    FTexture->Assign(*this);
  }
  return FTexture.Get();
}

void TTextureBitmap::DestroyResources()
{
  FBorrowed.Reset();
  FBorrowing = false;
  FTexture.Reset();
  FTextureStale = false;
}

void TTextureBitmap::BorrowTexture(TTexture* texture)
{
  // Its own texture stays its own: releasing first would free what it lends.
  if (texture != nullptr && texture == FTexture.Get())
    return;
  DestroyResources();
  FBorrowed = texture;
  FBorrowing = texture != nullptr;
}

void TTextureBitmap::DoChange()
{
  if (FTexture)
    FTextureStale = true;
  TBitmap::DoChange();
}
