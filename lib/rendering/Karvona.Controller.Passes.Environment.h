// The environment cube-map pass: renders the scene around a point into the
// six faces of a cube map, one face per iteration, with the objects' own
// materials and a 90-degree camera of its own. The map is either drawn every
// frame (IsDynamic) or once and kept until it is invalidated.
#pragma once

#include "lib/materials/Karvona.Material.Default.h"
#include "lib/rendering/Karvona.Controller.h"

#include <array>

class TCamera;
class TControl3D;
class TKarvonaCamera;
class TKarvonaLight;
class TLight;

class TKarvonaRenderPassEnvironment : public TKarvonaRenderPassController, public IKarvonaPassMatrixSource
{
  KARVONA_CLASS(TKarvonaRenderPassEnvironment, TKarvonaRenderPassController, "Karvona.Controller.Passes.Environment")

public:
  // Indices of the per-face camera offsets from the centre.
  enum TCenterOffsetIndex : int
  {
    Front,
    Back,
    Left,
    Right,
    Top,
    Bottom
  };

  TKarvonaRenderPassEnvironment(TComponent* owner, const std::string& id = "");
  ~TKarvonaRenderPassEnvironment() override;

  // The camera's absolute position; with a Target, an offset from the
  // target. Writing invalidates a static map.
  TPoint3D Position() const;
  void SetPosition(const TPoint3D& value);
  bool IsDynamic() const { return FIsDynamic; }
  void SetIsDynamic(bool value) { FIsDynamic = value; }
  // The object that carries the map: the cube is centred on it and it is
  // left out of the map. A replaced target is drawn again.
  TControl3D* Target() const { return FTarget.Get(); }
  void SetTarget(TControl3D* value);
  bool UseEmbeddedLight() const { return FUseEmbeddedLight; }
  void SetUseEmbeddedLight(bool value) { FUseEmbeddedLight = value; }
  float CenterOffset(TCenterOffsetIndex index) const { return FCenterOffset[size_t(index)]; }
  void SetCenterOffset(TCenterOffsetIndex index, float value) { FCenterOffset[size_t(index)] = value; }
  // Each face's offset by its own name.
  float CenterOffsetFront() const { return CenterOffset(Front); }
  void SetCenterOffsetFront(float value) { SetCenterOffset(Front, value); }
  float CenterOffsetBack() const { return CenterOffset(Back); }
  void SetCenterOffsetBack(float value) { SetCenterOffset(Back, value); }
  float CenterOffsetLeft() const { return CenterOffset(Left); }
  void SetCenterOffsetLeft(float value) { SetCenterOffset(Left, value); }
  float CenterOffsetRight() const { return CenterOffset(Right); }
  void SetCenterOffsetRight(float value) { SetCenterOffset(Right, value); }
  float CenterOffsetTop() const { return CenterOffset(Top); }
  void SetCenterOffsetTop(float value) { SetCenterOffset(Top, value); }
  float CenterOffsetBottom() const { return CenterOffset(Bottom); }
  void SetCenterOffsetBottom(float value) { SetCenterOffset(Bottom, value); }
  void SetCenterOffsets(float front, float back, float left, float right, float top, float bottom);
  void SetCenterOffsets(float offset);

  TCamera* Camera() const;
  TLight* EmbeddedLight() const;
  // The face edge in texels: a power of two, at least 1.
  int MapSize() const { return FMapSize; }
  void SetMapSize(int value);
  const TMatrix3D& BiasMatrix() const { return FBiasMatrix; }
  // The renderer's composite texture, which the pass makes a cube map:
  // looked up at each use, since a resize or a renderer change replaces or
  // frees it. Null without one.
  TKarvonaTextureBitmap* CubeMap() const;

  // Square power-of-two faces: the larger side, raised to a power of two.
  void SetViewportSize(const TPoint& value) override;
  // Hide the base's one-sided setters: a face is square.
  void SetViewportWidth(int value) { SetViewportSize({value, value}); }
  void SetViewportHeight(int value) { SetViewportSize({value, value}); }

  // Enables a disabled pass that has a renderer and a viewport, so a static
  // map is drawn again.
  void InvalidateEnvironment();

  // The cube map's texture; null before there is one.
  TTexture* GetOutputTexture() override;
  TMatrix3D GetViewMatrix(TContext3D* context) override;
  using TKarvonaRenderPassController::GetViewMatrix;
  TMatrix3D GetProjectionMatrix(TContext3D* context) override;
  using TKarvonaRenderPassController::GetProjectionMatrix;
  // View, angle and projection into the context; the texture matrix becomes
  // view x projection. Nothing without an engine context.
  virtual void SetupMatrices(TContext3D& context);

  void BeginRenderPassRendering(TContext3D& context, TAlphaColor fill, float depth, uint32_t stencil) override;
  void EndRenderPassRendering(TContext3D& context) override;

  // IKarvonaPassMatrixSource: the controller's own answers.
  TMatrix3D GetTextureMatrix(TContext3D& context, bool useBias) override
  {
    return TKarvonaRenderPassController::GetTextureMatrix(context, useBias);
  }
  IRenderPassController* GetInputPass() override { return TKarvonaRenderPassController::GetInputPass(); }

protected:
  void InitDefaults() override;
  void CreateRenderer() override;
  void ResizeRenderer(const TPoint& size, float scale) override;
  void CreateCompositeTexture(TObject* sender, const TPoint& size, float scale,
                              TKarvonaTextureBitmap*& texture) override;
  void BeginSetup(int count, TRenderPass& pass) override;
  void EndSetup(int count, TRenderPass& pass) override;

private:
  // Points the default frame buffer at the cube map's current face.
  void AttachCurrentFace(TKarvonaContext& context);
  // Drops the control and its owned 3D components from the ignored controls.
  void ReleaseIgnored(TControl3D* control);

  TComponentRef<TKarvonaCamera> FCamera{this}; // owned by the pass as a component
  TComponentRef<TKarvonaLight> FLight{this}; // owned by the camera
  int FLightIndex = -1;
  bool FUseEmbeddedLight = true;
  int FMapSize = 128;
  bool FIsDynamic = true;
  // A static map disables the pass once the frame that drew it has ended.
  bool FDisableAfterFrame = false;
  TPoint3D FStoredCameraPos;
  TPoint3D FStoredTargetPos;
  std::array<float, 6> FCenterOffset{};
  TComponentRef<TControl3D> FTarget{this};
  TMatrix3D FView = TMatrix3D::Identity();
  TMatrix3D FProjection = TMatrix3D::Identity();
  bool FRecalcProjection = true;
};
