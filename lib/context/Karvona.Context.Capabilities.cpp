#include "lib/context/Karvona.Context.Capabilities.h"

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

int TKarvonaContextClass::MaxTexture3DSize() { return PlatformClass().PlatformMaxTexture3DSize(); }
bool TKarvonaContextClass::TextureCompressionAllowed() { return PlatformClass().PlatformTextureCompressionAllowed(); }
int TKarvonaContextClass::DirectStateAccess() { return PlatformClass().PlatformDirectStateAccess(); }

void TKarvonaContextClass::DoSetTextureFiltering(TTexture* texture, TTextureStyles styles, uint32_t textureKind,
                                                 uint32_t internalFormat)
{
  PlatformClass().PlatformSetTextureFiltering(texture, styles, textureKind, internalFormat);
}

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
