/*
 * Holds the replaceable maker functions through which engine code gets GPU buffers, frame buffers
 * and texture maps, and the shared logic of their base classes. Until a graphics implementation
 * replaces the pointers, each maker raises. A frame buffer obtains its texture map from the map
 * maker while it is being constructed, so that maker must be set first. Detaching a texture goes
 * through the frame buffer, which binds itself around the map's work.
 */
#include "lib/context/Karvona.Context.Buffers.h"

#include "platform/fmx/Texture.h"
#include "platform/rtl/Exceptions.h"

std::unique_ptr<TBufferObject> NoBufferObjectClass(TBufferUsage, TBufferBindingTarget, void*)
{
  throw EInvalidOperation("no graphics implementation of buffer objects is started");
}

TBufferObjectClass DefaultBufferObjectClass = &NoBufferObjectClass;

void TBufferObject::PushBound(const void* data, int64_t size)
{
  Bind();
  try
  {
    Push(data, size);
  }
  catch (...)
  {
    // A buffer left bound would make the next Bind raise.
    Unbind();
    throw;
  }
  Unbind();
}

TFrameBufferObjectClass DefaultFrameBufferObjectClass = &NoFrameBufferObjectClass;
TFBOTextureMapClass DefaultFBOTextureMapClass = &NoFBOTextureMapClass;

std::unique_ptr<TFrameBufferObject> NoFrameBufferObjectClass(TContext3D*, bool, TMultisample)
{
  throw EInvalidOperation("no graphics implementation of frame buffers is started");
}

std::unique_ptr<TFBOTextureMap> NoFBOTextureMapClass(TFrameBufferObject*)
{
  throw EInvalidOperation("no graphics implementation of frame buffers is started");
}

int ColorNumber(TRenderTarget target)
{
  switch (target)
  {
  case TRenderTarget::Color_0:
    return 0;
  case TRenderTarget::Depth:
  case TRenderTarget::Stencil:
    return -1;
  default:
    // Depth and Stencil sit between Color_0 and Color_1 in the enum, so Color_1 (3) gives 3 - 3 +
    // 1 = 1 and Color_15 (17) gives 15.
    return static_cast<int>(target) - static_cast<int>(TRenderTarget::Color_1) + 1;
  }
}

void TFBOTextureMap::AddTexture(TTexture* texture, TRenderTarget target)
{
  FTargets.at(static_cast<size_t>(target)) = texture;
}

void TFBOTextureMap::RemoveTexture(TTexture* texture)
{
  for (size_t i = 0; i < FTargets.size(); ++i)
    if (FTargets[i] == texture)
    {
      RemoveTexture(static_cast<TRenderTarget>(i));
      return;
    }
}

bool TFBOTextureMap::TextureExists(TRenderTarget target, TTexture* texture) const
{
  return texture != nullptr && FTargets.at(static_cast<size_t>(target)) == texture;
}

TTexture* TFBOTextureMap::GetTextureByTarget(TRenderTarget target) const
{
  return FTargets.at(static_cast<size_t>(target));
}

int TFBOTextureMap::Count() const
{
  int count = 0;
  for (TTexture* texture : FTargets)
    count += texture != nullptr ? 1 : 0;
  return count;
}

void TFBOTextureMap::RemoveAll()
{
  for (size_t i = 0; i < FTargets.size(); ++i)
    if (FTargets[i] != nullptr)
      RemoveTexture(static_cast<TRenderTarget>(i));
}

TFrameBufferObject::TFrameBufferObject(TContext3D* context, bool isMultisampleBuffer, TMultisample multisample)
  : FContext(context), FIsMultisampleBuffer(isMultisampleBuffer)
{
  FMSValue = multisample == TMultisample::TwoSamples ? 2 : multisample == TMultisample::FourSamples ? 4 : 0;
  // The derived part does not exist yet, so the map's maker must not call the frame buffer's
  // virtual methods.
  FTextures = DefaultFBOTextureMapClass(this);
}

void TFrameBufferObject::DetachTexture(TTexture* texture)
{
  Bind(FContext);
  try
  {
    // Null is kept out because it would compare equal to the first empty slot.
    if (FTextures && texture != nullptr)
      FTextures->RemoveTexture(texture);
  }
  catch (...)
  {
    Unbind(FContext);
    throw;
  }
  Unbind(FContext);
}

TTexture* TFrameBufferObject::GetTextureByRenderTarget(TRenderTarget target) const
{
  return FTextures->GetTextureByTarget(target);
}
