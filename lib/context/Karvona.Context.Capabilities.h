// The engine's context metaclass: the class-level Platform... hooks an
// implementation answers, and the capability class functions that ask the
// registered default context class, so limits and driver names are known
// before any context object exists.
#pragma once

#include "platform/fmx/ContextManager.h"

#include <atomic>
#include <cstdint>
#include <string>

class TTexture;

class TKarvonaContextClass : public TContext3DClass
{
public:
  // The default context class of the context manager; EContext3DException
  // when there is none or it is not an engine context class.
  static const TKarvonaContextClass& PlatformClass();

  // Capability class functions: each calls the hook of the same name on
  // PlatformClass().
  static int MaxTexture3DSize();
  static bool TextureCompressionAllowed();
  // 1000 and 2000 are the levels that have the direct-state-access entry points.
  static int DirectStateAccess();
  static void DoSetTextureFiltering(TTexture* texture, TTextureStyles styles, uint32_t textureKind,
                                    uint32_t internalFormat);
  // Bracket every upload of client pixel data.
  static void SetPixelState(int width, int height, int depth, int bytesPerPixel, int pitch);
  static void UnsetPixelState();
  // May create the shared graphics context on first use.
  static bool IsContextAvailable();
  static std::string GetVendorName();
  static std::string GetRendererName();
  static std::string GetVersion();
  static std::string GetExtensionString();
  // Drains the pending graphics errors; the second form also gives their code.
  static bool HasAnyErrors();
  static bool HasAnyErrors(int64_t& errorCode);
  static int MaxTextureImageUnits();
  static int MaxVertexShaderUniformBlocks();
  static int MaxFragmentShaderUniformBlocks();
  static int MaxUniformBlockSize();
  static int MaxDrawBuffers();

  // The platform context class's own queries, answered by the default class
  // (texture units and the pixel format are fixed for the engine).
  TContextStyles Style() const override { return PlatformClass().PlatformStyle(); }
  int MaxLightCount() const override { return PlatformClass().PlatformMaxLightCount(); }
  int MaxTextureSize() const override { return PlatformClass().PlatformMaxTextureSize(); }
  int TextureUnitCount() const override { return 8; }
  TPixelFormat PixelFormat() const override { return TPixelFormat::BGRA; }
  TContextShaderArch GetShaderArch() const override { return PlatformClass().PlatformGetShaderArch(); }
  // Always 32-bit indices. The first call looks "GL_OES_element_index_uint"
  // up, which makes the extension list when a graphics implementation is
  // started; the answer is kept in IndexBufferSupportCache.
  TIndexBufferSupport GetIndexBufferSupport() const override;
  // The texture of every engine context: a new TKarvonaTexture assigned
  // from the bitmap, so texture bitmaps reach their engine texture whatever
  // the engine context class.
  TObjectPtr<TTexture> DoBitmapToTexture(const TBitmap& bitmap) const override;

  // The hooks an implementation provides.
  virtual int PlatformDirectStateAccess() const = 0;
  virtual void PlatformSetTextureFiltering(TTexture* texture, TTextureStyles styles, uint32_t textureKind,
                                           uint32_t internalFormat) const = 0;
  virtual void PlatformSetPixelState(int width, int height, int depth, int bytesPerPixel, int pitch) const = 0;
  virtual void PlatformUnsetPixelState() const = 0;
  virtual bool PlatformIsContextAvailable() const = 0;
  virtual std::string PlatformGetVendorName() const = 0;
  virtual std::string PlatformGetRendererName() const = 0;
  virtual std::string PlatformGetVersion() const = 0;
  virtual std::string PlatformGetExtensionString() const = 0;
  virtual bool PlatformHasAnyErrors() const = 0;
  virtual bool PlatformHasAnyErrors(int64_t& errorCode) const = 0;
  virtual TContextShaderArch PlatformGetShaderArch() const = 0;
  virtual int PlatformMaxTextureSize() const = 0;
  virtual int PlatformMaxTexture3DSize() const = 0;
  virtual int PlatformTextureUnitCount() const = 0;
  virtual int PlatformMaxTextureImageUnits() const = 0;
  virtual int PlatformMaxVertexShaderUniformBlocks() const = 0;
  virtual int PlatformMaxFragmentShaderUniformBlocks() const = 0;
  virtual int PlatformMaxUniformBlockSize() const = 0;
  virtual int PlatformMaxDrawBuffers() const = 0;
  virtual int PlatformMaxLightCount() const = 0;
  virtual TContextStyles PlatformStyle() const = 0;
  virtual bool PlatformTextureCompressionAllowed() const = 0;

protected:
  // GetIndexBufferSupport's answer; 0 (Unknown) until the first call.
  static inline std::atomic<uint8_t> IndexBufferSupportCache = 0;
};

// True while the scene being rendered is being designed: draw and uniform
// errors are then swallowed and shader compile errors raise.
extern bool IsDesignTime;
