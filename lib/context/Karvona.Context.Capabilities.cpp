/*
 * Answers capability questions by forwarding them to the context class currently registered as
 * default, so callers need no context object. PlatformClass is the single gate: it looks the class
 * up on each call, checks its type and raises when it does not fit. Nothing is cached on that
 * path, so a newly registered class answers from the next call on. Index buffer support is the
 * exception, since its answer is kept for the whole process.
 */
#include "lib/context/Karvona.Context.Capabilities.h"

#include "lib/context/Karvona.Context.Extension.h"
#include "lib/context/Karvona.Context.Texturing.h"

bool IsDesignTime = false;

const TKarvonaContextClass& TKarvonaContextClass::PlatformClass()
{
  const TContext3DClass* current = TContextManager::DefaultContextClass();
  if (current == nullptr)
    throw EContext3DException("no default context class is registered");
  const auto* engine = dynamic_cast<const TKarvonaContextClass*>(current);
  if (engine == nullptr)
    throw EContext3DException("the default context class is not an engine context class");
  return *engine;
}

TIndexBufferSupport TKarvonaContextClass::GetIndexBufferSupport() const
{
  // Zero means not asked yet. Threads racing through the first call store the same value, so the
  // atomic needs no lock. If making the extension list raises, the cache stays 0 and the next call
  // tries again.
  if (IndexBufferSupportCache == 0)
  {
    // Every engine context draws 32-bit indices, listed or not; without a
    // started graphics implementation there is no list to make.
    if (ExtensionsClass != nullptr)
      (void)GetExtensions().GetExtension("GL_OES_element_index_uint");
    IndexBufferSupportCache = static_cast<uint8_t>(TIndexBufferSupport::Int32);
  }
  return static_cast<TIndexBufferSupport>(IndexBufferSupportCache.load());
}

TObjectPtr<TTexture> TKarvonaContextClass::DoBitmapToTexture(const TBitmap& bitmap) const
{
  // The object pointer holds the texture before Assign runs, so an Assign that raises does not
  // leak it.
  TObjectPtr<TKarvonaTexture> texture(new TKarvonaTexture());
  texture->Assign(bitmap);
  return texture;
}

int TKarvonaContextClass::MaxTexture3DSize() { return PlatformClass().PlatformMaxTexture3DSize(); }
bool TKarvonaContextClass::TextureCompressionAllowed() { return PlatformClass().PlatformTextureCompressionAllowed(); }
int TKarvonaContextClass::DirectStateAccess() { return PlatformClass().PlatformDirectStateAccess(); }

void TKarvonaContextClass::DoSetTextureFiltering(TTexture* texture, TTextureStyles styles, uint32_t textureKind,
                                                 uint32_t internalFormat)
{
  PlatformClass().PlatformSetTextureFiltering(texture, styles, textureKind, internalFormat);
}

// UnsetPixelState looks the default class up again, so that class must not change between the two
// calls, or another implementation would be told to undo this state.
void TKarvonaContextClass::SetPixelState(int width, int height, int depth, int bytesPerPixel, int pitch)
{
  PlatformClass().PlatformSetPixelState(width, height, depth, bytesPerPixel, pitch);
}

void TKarvonaContextClass::UnsetPixelState() { PlatformClass().PlatformUnsetPixelState(); }
bool TKarvonaContextClass::IsContextAvailable() { return PlatformClass().PlatformIsContextAvailable(); }
std::string TKarvonaContextClass::GetVendorName() { return PlatformClass().PlatformGetVendorName(); }
std::string TKarvonaContextClass::GetRendererName() { return PlatformClass().PlatformGetRendererName(); }
std::string TKarvonaContextClass::GetVersion() { return PlatformClass().PlatformGetVersion(); }
std::string TKarvonaContextClass::GetExtensionString() { return PlatformClass().PlatformGetExtensionString(); }
bool TKarvonaContextClass::HasAnyErrors() { return PlatformClass().PlatformHasAnyErrors(); }
// Asking drains the errors, so a caller that needs the code must use this form first.
bool TKarvonaContextClass::HasAnyErrors(int64_t& errorCode) { return PlatformClass().PlatformHasAnyErrors(errorCode); }
int TKarvonaContextClass::MaxTextureImageUnits() { return PlatformClass().PlatformMaxTextureImageUnits(); }

int TKarvonaContextClass::MaxVertexShaderUniformBlocks()
{
  return PlatformClass().PlatformMaxVertexShaderUniformBlocks();
}

int TKarvonaContextClass::MaxFragmentShaderUniformBlocks()
{
  return PlatformClass().PlatformMaxFragmentShaderUniformBlocks();
}

int TKarvonaContextClass::MaxUniformBlockSize() { return PlatformClass().PlatformMaxUniformBlockSize(); }
int TKarvonaContextClass::MaxDrawBuffers() { return PlatformClass().PlatformMaxDrawBuffers(); }
