// Context classes and the context manager.
//
// A context class is a metaclass object: it holds what needs no context
// instance (validity, style, limits, the texture and shader hooks) and both
// constructors. The manager keeps the registered classes, so capability
// queries work before any context exists, and knows the current context.
#pragma once

#include "platform/fmx/Object.h"
#include "platform/fmx/PixelFormat.h"
#include "platform/fmx/Types3D.h"
#include "platform/rtl/Exceptions.h"

#include <vector>

class TBitmap;
class TClassInfo;
class TContext3D;
class TContextShader;
class TTexture;
class TWindowHandle;

KARVONA_DECLARE_EXCEPTION(EContext3DException, Exception);

class TContext3DClass
{
public:
  virtual ~TContext3DClass() = default;

  // The class of the contexts this metaclass makes.
  virtual const TClassInfo& ContextClassInfo() const = 0;

  // A new context; the caller frees it. A failure leaves no context behind.
  virtual TContext3D* CreateFromWindow(TWindowHandle* parent, int width, int height, TMultisample multisample,
                                       bool depthStencil) const = 0;
  virtual TContext3D* CreateFromTexture(TTexture* texture, TMultisample multisample,
                                        bool depthStencil) const = 0;

  // Whether contexts of this class can render now.
  virtual bool Valid() const = 0;
  virtual TContextStyles Style() const { return {}; }
  virtual int MaxLightCount() const { return 8; }
  virtual int MaxTextureSize() const { return 2048; }
  virtual int TextureUnitCount() const { return 8; }
  virtual TPixelFormat PixelFormat() const { return TPixelFormat::BGRA; }
  virtual TIndexBufferSupport GetIndexBufferSupport() const { return TIndexBufferSupport::Int32; }
  virtual TContextShaderArch GetShaderArch() const { return TContextShaderArch::GLSL; }

  // Texture hooks: make the GPU object (handing its handle to the texture
  // through ITextureAccess), upload pixels with a row pitch in bytes, release
  // the object (the handle becomes 0).
  virtual void DoInitializeTexture(TTexture& texture) const = 0;
  virtual void DoFinalizeTexture(TTexture& texture) const = 0;
  virtual void DoUpdateTexture(TTexture& texture, const void* bits, int pitch) const = 0;
  // A new texture holding the bitmap's pixels. The base makes a TTexture
  // assigned from the bitmap.
  virtual TObjectPtr<TTexture> DoBitmapToTexture(const TBitmap& bitmap) const;

  // Shader hooks: compile into the shader's handle; release it (handle 0).
  virtual void DoInitializeShader(TContextShader& shader) const = 0;
  virtual void DoFinalizeShader(TContextShader& shader) const = 0;
};

class TContextManager
{
public:
  // Registering a class again keeps its one entry; isDefault makes it the
  // default class.
  static void RegisterContext(const TContext3DClass& contextClass, bool isDefault);
  static void UnregisterContext(const TContext3DClass& contextClass);
  // In registration order.
  static std::vector<const TContext3DClass*> ContextClasses();
  // The class last registered as default, else the first registered, else null.
  static const TContext3DClass* DefaultContextClass();

  // Contexts of the default class; EContext3DException without one.
  static TContext3D* CreateFromWindow(TWindowHandle* parent, int width, int height, TMultisample multisample,
                                      bool depthStencil);
  static TContext3D* CreateFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil);

  // Compiles a shader through the default class (EContext3DException
  // without one); null is ignored.
  static void InitializeShader(TContextShader* shader);
  // Releases a compiled shader through the default class; without one the
  // handle is only forgotten. Null is ignored.
  static void FinalizeShader(TContextShader* shader);

  // The innermost context with an open scene, else the newest living
  // context, else null.
  static TContext3D* CurrentContext();

private:
  friend class TContext3D;
  static void ContextCreated(TContext3D* context);
  static void ContextDestroyed(TContext3D* context);
  static void SceneBegun(TContext3D* context);
  static void SceneEnded(TContext3D* context);
};
