// TContext3D: the base of every 3D context. It keeps the state that drawing
// needs (size, scene nesting, render states, matrices, lights) and turns the
// public operations into Do... hooks that a back end implements.
//
// Contexts are made in two phases by their context class (a C++ constructor
// cannot dispatch to overrides): the bare object is constructed, then the
// virtual initialiser CreateFromWindow or CreateFromTexture runs, which calls
// InitContext and CreateBuffer. A failing initialiser frees the object.
#pragma once

#include "platform/fmx/ContextManager.h"
#include "platform/fmx/Object.h"
#include "platform/fmx/Types3D.h"
#include "platform/fmx/VertexData.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Rects.h"
#include "platform/rtl/Lifetime.h"

#include <span>
#include <string>
#include <vector>

class TMaterial;

class TContext3D : public TObject
{
  KARVONA_CLASS(TContext3D, TObject, "Platform.Types3D")

public:
  ~TContext3D() override;

  // Ends first thing in the destructor: a draw runs a game's code (a
  // material's behaviour, a pass's handler) that may free the viewport
  // owning this context.
  const TLifetime& Lifetime() const { return FLifetime; }

  // The class that made this context.
  const TContext3DClass& ContextClass() const;

  // Initialisers run once by the context class right after construction;
  // overrides call the inherited one.
  virtual void CreateFromWindow(TWindowHandle* parent, int width, int height, TMultisample multisample,
                                bool depthStencil);
  virtual void CreateFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil);

  // Size and target.
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  float Scale() const { return FScale; }
  // The target of a texture context; nil once it went (its owner may free
  // it first).
  TTexture* Texture() const { return FTexture.Get(); }
  TWindowHandle* Parent() const { return FParent; }
  TMultisample Multisample() const { return FMultisample; }
  bool DepthStencil() const { return FDepthStencil; }
  // A new size flags the projection and screen matrices, then DoResize.
  void SetSize(int width, int height);
  // Makes the render buffers; buffers made before are freed first.
  void CreateBuffer();
  void FreeBuffer();

  // Scenes nest: only the outermost BeginScene runs DoBeginScene (and resets
  // the current matrix and flags the projection and screen matrices); only
  // the matching EndScene runs DoEndScene. False when the scene could not
  // begin; EndScene is then not called.
  bool BeginScene();
  void EndScene();
  int BeginSceneCount() const { return FBeginSceneCount; }
  // Contexts of the process that are inside a scene.
  static int GlobalBeginSceneCount();

  // Render states. The record starts from the graphics defaults: 3D scene,
  // no depth test, depth writes on, no blending, no stencil, colour writes
  // on, no scissor, no culling. Setting a state replaces the other states of
  // its group (on/off, or the three face modes).
  void SetContextState(TContextState state);
  bool GetCurrentState(TContextState state) const { return FCurrentStates.Contains(state); }
  TContextStates CurrentStates() const { return FCurrentStates; }
  void PushContextStates();
  // Takes another context's camera matrix, angle of view, model matrix and
  // render states (a pass context starts from the main context's state).
  void SetStateFromContext(const TContext3D& source);
  // Restores the record pushed last and applies each of its states again;
  // nothing when nothing was pushed.
  void PopContextStates();
  void SetStencilOp(TStencilOp fail, TStencilOp zFail, TStencilOp zPass);
  void SetStencilFunc(TStencilFunc func, uint32_t ref, uint32_t mask);
  void SetScissorRect(const TRect& rect);
  void Clear(TClearTargets targets, TAlphaColor color, float depth, uint32_t stencil);
  // Colour, and depth and stencil when the context has them, to depth 1 and stencil 0.
  void Clear(TAlphaColor color);

  // Matrices (row vectors: a point is p × M).
  void SetMatrix(const TMatrix3D& matrix) { FCurrentMatrix = matrix; }
  const TMatrix3D& CurrentMatrix() const { return FCurrentMatrix; }
  void SetCameraMatrix(const TMatrix3D& matrix);
  const TMatrix3D& CurrentCameraMatrix() const { return FCurrentCameraMatrix; }
  const TMatrix3D& CurrentCameraInvMatrix() const { return FCurrentCameraInvMatrix; }
  // Degrees; flags the projection.
  void SetCameraAngleOfView(float angle);
  float CurrentAngleOfView() const { return FCurrentAngleOfView; }
  TMatrix3D CurrentProjectionMatrix() { return GetCurrentProjectionMatrix(); }
  TMatrix3D CurrentScreenMatrix() { return GetCurrentScreenMatrix(); }
  // Current × camera × projection; in a 2D scene, current × screen matrix.
  TMatrix3D CurrentModelViewProjectionMatrix();

  // Draws the buffers with the material at the opacity; nothing when either
  // buffer is empty, unless the context draws its vertices from a source of
  // its own (HasOwnVertexSource). The opacity is current before the material is applied,
  // since materials read it; the material is reset after the draw, also when
  // it fails.
  void DrawPrimitives(TPrimitivesKind kind, const TVertexBuffer& vertices, const TIndexBuffer& indices,
                      TMaterial* material, float opacity);
  float CurrentOpacity() const { return FCurrentOpacity; }
  // Lines and cubes in one colour through a colour material.
  void DrawLine(const TPoint3D& start, const TPoint3D& end, float opacity, TAlphaColor color);
  // The index buffer taken as line pairs.
  void DrawLines(const TVertexBuffer& vertices, const TIndexBuffer& indices, TMaterial* material, float opacity);
  // The 12 edges of a box centred at center.
  void DrawCube(const TPoint3D& center, const TPoint3D& size, float opacity, TAlphaColor color);
  // A solid box of 12 triangles with outward normals.
  void FillCube(const TPoint3D& center, const TPoint3D& size, float opacity, TAlphaColor color);

  // Shaders: both must be given; each is compiled on first use.
  void SetShaders(TContextShader* vertexShader, TContextShader* pixelShader);
  void SetShaderVariable(const std::string& name, std::span<const TVector3D> data);
  void SetShaderVariable(const std::string& name, TTexture* texture);
  void SetShaderVariable(const std::string& name, const TMatrix3D& matrix);
  // (R, G, B, A) in 0..1.
  void SetShaderVariable(const std::string& name, TAlphaColor color);

  // Reading the rendered image. CopyToBits writes top row first.
  void CopyToBitmap(TBitmap& bitmap, const TRect& rect);
  void CopyToBits(void* bits, int pitch, const TRect& rect);
  // A new texture from the bitmap through the context class.
  TObjectPtr<TTexture> BitmapToTexture(const TBitmap& bitmap) const;

  // The ray through screen point (x, y): rayPos is where it meets the near
  // plane, rayDir its unit direction (W 0), both in world space.
  void Pick(float x, float y, TProjection projection, TVector3D& rayPos, TVector3D& rayDir);
  // Screen X and Y of a world point and its depth in -1..1.
  TPoint3D WorldToScreen(TProjection projection, const TPoint3D& point);

  // The lights of the next draws.
  const std::vector<TLightDescription>& Lights() const { return FLights; }

protected:
  // Whether the next draw takes its vertices from somewhere else than the
  // buffers handed to it (GPU buffers the engine context holds), so empty
  // buffers still describe a draw.
  virtual bool HasOwnVertexSource() const { return false; }
  TContext3D();
  // Frees the render buffers while overrides still dispatch.
  void BeforeDestruction() override;

  // Runs first in both initialisers.
  virtual void InitContext() {}
  virtual void DoCreateBuffer() {}
  virtual void DoFreeBuffer() {}
  virtual void DoResize() {}
  virtual bool DoBeginScene() { return true; }
  virtual void DoEndScene() {}

  // The base hands the data to DoDrawPrimitivesBatch unchanged.
  virtual void DoDrawPrimitives(TPrimitivesKind kind, const void* vertices, const void* indices,
                                const TVertexDeclaration& declaration, int vertexSize, int vertexCount,
                                int indexSize, int indexCount);
  virtual void DoDrawPrimitivesBatch(TPrimitivesKind kind, const void* vertices, const void* indices,
                                     const TVertexDeclaration& declaration, int vertexSize, int vertexCount,
                                     int indexSize, int indexCount) = 0;

  virtual void DoSetContextState(TContextState state) = 0;
  virtual void DoSetStencilOp(TStencilOp fail, TStencilOp zFail, TStencilOp zPass) = 0;
  virtual void DoSetStencilFunc(TStencilFunc func, uint32_t ref, uint32_t mask) = 0;
  virtual void DoSetScissorRect(const TRect& rect) = 0;
  virtual void DoClear(TClearTargets targets, TAlphaColor color, float depth, uint32_t stencil) = 0;

  virtual void DoSetShaders(TContextShader* vertexShader, TContextShader* pixelShader) = 0;
  virtual void DoSetShaderVariable(const std::string& name, std::span<const TVector3D> data) = 0;
  virtual void DoSetShaderVariable(const std::string& name, TTexture* texture) = 0;
  // The base sends the transposed rows (the matrix's columns) as four
  // vectors, for shaders that read vec4 M[4] with dot.
  virtual void DoSetShaderVariable(const std::string& name, const TMatrix3D& matrix);

  // The base maps the bitmap for writing and reads through DoCopyToBits.
  virtual void DoCopyToBitmap(TBitmap& bitmap, const TRect& rect);
  virtual void DoCopyToBits(void* bits, int pitch, const TRect& rect) = 0;

  // Recomputed when flagged: a perspective from the angle of view, the
  // aspect width / height (1 for height 0) and near 1, far 1000, times the
  // render-to matrix when it is not plain, times the centre offset.
  virtual TMatrix3D GetCurrentProjectionMatrix();
  // Recomputed when flagged: maps screen units (origin top left, Y down) to
  // clip space, or the render-to matrix when it is not plain.
  virtual TMatrix3D GetCurrentScreenMatrix();

  int FWidth = 0;
  int FHeight = 0;
  float FScale = 1;
  TGuarded<TTexture> FTexture;        // render target of a texture context; not owned
  TWindowHandle* FParent = nullptr;   // window of a window context; not owned
  TMultisample FMultisample = TMultisample::None;
  bool FDepthStencil = false;
  int FBeginSceneCount = 0;

  TMatrix3D FCurrentMatrix = TMatrix3D::Identity();
  TMatrix3D FCurrentCameraMatrix = TMatrix3D::Identity();
  TMatrix3D FCurrentCameraInvMatrix = TMatrix3D::Identity();
  float FCurrentAngleOfView = 45;
  bool FRecalcProjectionMatrix = true;
  bool FRecalcScreenMatrix = true;
  TMatrix3D FProjectionMatrix = TMatrix3D::Identity();
  TMatrix3D FInvProjectionMatrix = TMatrix3D::Identity();
  TMatrix3D FScreenMatrix = TMatrix3D::Identity();
  TMatrix3D FInvScreenMatrix = TMatrix3D::Identity();
  TMatrix3D FRenderToMatrix = TMatrix3D::Identity();
  TPointF FCenterOffset;

  float FCurrentOpacity = 1;
  TContextStates FCurrentStates;
  std::vector<TContextStates> FStateStack;
  std::vector<TLightDescription> FLights;

private:
  template <class, class>
  friend class TContext3DClassOf;

  bool FBufferCreated = false;
  const TContext3DClass* FContextClass = nullptr;
  TLifetime FLifetime;
};

// A context class for context type T with the constructors filled in. T is
// default-constructible; its class-level operations are Base's, which
// derived metaclasses override.
template <class T, class Base = TContext3DClass>
class TContext3DClassOf : public Base
{
public:
  const TClassInfo& ContextClassInfo() const override { return T::StaticClassInfo(); }

  TContext3D* CreateFromWindow(TWindowHandle* parent, int width, int height, TMultisample multisample,
                               bool depthStencil) const override
  {
    return Make([&](T& c) { c.CreateFromWindow(parent, width, height, multisample, depthStencil); });
  }
  TContext3D* CreateFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil) const override
  {
    return Make([&](T& c) { c.CreateFromTexture(texture, multisample, depthStencil); });
  }

private:
  template <class Init>
  TContext3D* Make(Init init) const
  {
    TObjectPtr<T> context(new T());
    context->FContextClass = this;
    init(*context);
    return context.release();
  }
};
