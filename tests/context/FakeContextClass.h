// An engine context class whose Platform... hooks answer from public fields,
// registered as the default context class while a TDefaultContextClassScope
// lives. Tests of the capability layer, the programs and the uniform-buffer
// registry set the limits they need; GL tests derive from it and answer
// availability and errors from the shared context.
#pragma once

#include "lib/context/Karvona.Context.Capabilities.h"
#include "platform/fmx/Context3D.h"
#include "platform/fmx/Texture.h"

#include <string>
#include <vector>

// A context that draws nothing; only its class is of interest here.
class TNullContext : public TContext3D
{
  KARVONA_CLASS(TNullContext, TContext3D, "Tests.Context")

protected:
  void DoDrawPrimitivesBatch(TPrimitivesKind, const void*, const void*, const TVertexDeclaration&, int, int, int,
                             int) override
  {
  }
  void DoSetContextState(TContextState) override {}
  void DoSetStencilOp(TStencilOp, TStencilOp, TStencilOp) override {}
  void DoSetStencilFunc(TStencilFunc, uint32_t, uint32_t) override {}
  void DoSetScissorRect(const TRect&) override {}
  void DoClear(TClearTargets, TAlphaColor, float, uint32_t) override {}
  void DoSetShaders(TContextShader*, TContextShader*) override {}
  void DoSetShaderVariable(const std::string&, std::span<const TVector3D>) override {}
  void DoSetShaderVariable(const std::string&, TTexture*) override {}
  void DoCopyToBits(void*, int, const TRect&) override {}
};

// TContext is the context type that the class stands for. Tests that need a working context pass
// their own in place of TNullContext and keep the hooks and fields below.
template <class TContext>
class TFakeKarvonaContextClassOf : public TContext3DClassOf<TContext, TKarvonaContextClass>
{
public:
  // Shares its field with PlatformIsContextAvailable, so clearing Available turns off both answers
  // together.
  bool Valid() const override { return Available; }
  // The texture and shader hooks do nothing, so such objects can pass through this class without
  // any graphics resource being made.
  void DoInitializeTexture(TTexture&) const override {}
  void DoFinalizeTexture(TTexture&) const override {}
  void DoUpdateTexture(TTexture&, const void*, int) const override {}
  void DoInitializeShader(TContextShader&) const override {}
  void DoFinalizeShader(TContextShader&) const override {}

  int PlatformDirectStateAccess() const override { return DirectStateAccessLevel; }
  void PlatformSetTextureFiltering(TTexture*, TTextureStyles, uint32_t, uint32_t) const override
  {
    // Only the call itself is recorded, without the texture or the filtering values.
    Calls.push_back("SetTextureFiltering");
  }
  void PlatformSetPixelState(int width, int height, int depth, int bytesPerPixel, int pitch) const override
  {
    // Joins the arguments with single spaces, as in "SetPixelState 4 2 1 4 16", so a test can
    // compare the whole call as one string.
    Calls.push_back("SetPixelState " + std::to_string(width) + " " + std::to_string(height) + " " +
                    std::to_string(depth) + " " + std::to_string(bytesPerPixel) + " " + std::to_string(pitch));
  }
  void PlatformUnsetPixelState() const override { Calls.push_back("UnsetPixelState"); }
  bool PlatformIsContextAvailable() const override { return Available; }
  std::string PlatformGetVendorName() const override { return Vendor; }
  std::string PlatformGetRendererName() const override { return Renderer; }
  std::string PlatformGetVersion() const override { return Version; }
  std::string PlatformGetExtensionString() const override { return Extensions; }
  bool PlatformHasAnyErrors() const override { return ErrorCode != 0; }
  bool PlatformHasAnyErrors(int64_t& errorCode) const override
  {
    // The code is written in either case, so the caller reads 0 when there is no error and no
    // stale value remains.
    errorCode = ErrorCode;
    return ErrorCode != 0;
  }
  TContextShaderArch PlatformGetShaderArch() const override { return TContextShaderArch::GLSL; }
  int PlatformMaxTextureSize() const override { return MaxTextureSizeValue; }
  int PlatformMaxTexture3DSize() const override { return MaxTexture3DSizeValue; }
  // A fixed answer, separate from the TextureImageUnits field that serves the next hook. Changing
  // that field does not affect this one.
  int PlatformTextureUnitCount() const override { return 8; }
  int PlatformMaxTextureImageUnits() const override { return TextureImageUnits; }
  int PlatformMaxVertexShaderUniformBlocks() const override { return VertexUniformBlocks; }
  int PlatformMaxFragmentShaderUniformBlocks() const override { return FragmentUniformBlocks; }
  int PlatformMaxUniformBlockSize() const override { return UniformBlockSize; }
  int PlatformMaxDrawBuffers() const override { return DrawBuffers; }
  int PlatformMaxLightCount() const override { return 32; }
  TContextStyles PlatformStyle() const override { return {TContextStyle::RenderTargetFlipped}; }
  bool PlatformTextureCompressionAllowed() const override { return CompressionAllowed; }

  // The hooks read these fields at every call, so a test may change one at any time. An answer
  // that the base class has cached does not follow such a change.
  bool Available = true;
  int DirectStateAccessLevel = 0;
  std::string Vendor = "Vendor";
  std::string Renderer = "Renderer";
  std::string Version = "4.5";
  std::string Extensions = "GL_A GL_B";
  int64_t ErrorCode = 0;
  int MaxTextureSizeValue = 4096;
  int MaxTexture3DSizeValue = 512;
  int TextureImageUnits = 16;
  int VertexUniformBlocks = 14;
  int FragmentUniformBlocks = 14;
  int UniformBlockSize = 65536;
  int DrawBuffers = 8;
  bool CompressionAllowed = true;
  // Mutable because the hooks that add to it are const. Entries stay in call order and are not
  // cleared here, so a test that reuses the object has to empty the list itself.
  mutable std::vector<std::string> Calls;
};

using TFakeKarvonaContextClass = TFakeKarvonaContextClassOf<TNullContext>;

// Registers a class as the default for the scope's life and restores the
// previous default afterwards.
class TDefaultContextClassScope
{
public:
  // The earlier default is read in the initializer list, before the body replaces it. In the other
  // order the scope would remember its own class.
  explicit TDefaultContextClassScope(const TContext3DClass& contextClass)
    : FClass(contextClass), FPrevious(TContextManager::DefaultContextClass())
  {
    TContextManager::RegisterContext(contextClass, true);
  }
  ~TDefaultContextClassScope()
  {
    // Scopes have to end in the reverse order of their creation. If B is opened inside A, the end
    // of B makes A the default again, and the end of A brings back what was there before both.
    TContextManager::UnregisterContext(FClass);
    // Null means there was no default at the start, and then none is registered at the end either.
    if (FPrevious != nullptr)
      TContextManager::RegisterContext(*FPrevious, true);
  }
  // A copy would run the destructor's steps a second time and could undo a registration made
  // since.
  TDefaultContextClassScope(const TDefaultContextClassScope&) = delete;
  TDefaultContextClassScope& operator=(const TDefaultContextClassScope&) = delete;

private:
  // Held by reference and not owned, so the class object must outlive the scope.
  const TContext3DClass& FClass;
  // Not owned either. When not null, it must still be alive when the scope ends, because it is
  // registered again then.
  const TContext3DClass* FPrevious;
};
