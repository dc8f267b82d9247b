// The stock 3D objects: camera, light, dummy and proxy.
#pragma once

#include "platform/fmx/ComponentRef.h"
#include "platform/fmx/Control3D.h"

// Looks along its local +Z with local -Y up, or at its target.
class TCamera : public TControl3D
{
  KARVONA_CLASS(TCamera, TControl3D, "Platform.Controls3D")

public:
  explicit TCamera(TComponent* owner);

  // Not owned; reads null once the target is freed.
  TControl3D* Target() const { return FTarget; }
  void SetTarget(TControl3D* value);
  // Vertical field of view in degrees; 45 by default.
  float AngleOfView() const { return FAngleOfView; }
  void SetAngleOfView(float value);

  // The view: CreateLookAtRH from the absolute position towards the target's
  // absolute position, or without a target CreateLookAtDirRH along the
  // absolute direction; the up vector is the absolute up (local -Y).
  TMatrix3D CameraMatrix();

private:
  TComponentRef<TControl3D> FTarget{this};
  float FAngleOfView = 45;
};

// A light; it joins the light list of the viewport it is placed in and
// leaves it when it leaves the viewport or is freed.
class TLight : public TControl3D
{
  KARVONA_CLASS(TLight, TControl3D, "Platform.Controls3D")

public:
  explicit TLight(TComponent* owner);

  TLightType LightType() const { return FLightType; }
  void SetLightType(TLightType value);
  TAlphaColor Color() const { return FColor; }
  void SetColor(TAlphaColor value);
  // Degrees; 180 (no cone) by default.
  float SpotCutOff() const { return FSpotCutOff; }
  void SetSpotCutOff(float value);
  float SpotExponent() const { return FSpotExponent; }
  void SetSpotExponent(float value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value);

  // Local +Z in world space.
  TPoint3D Direction() { return AbsoluteDirection(); }
  // The light as the context takes it, in world space.
  TLightDescription LightDescription();

  void SetNewViewport(IViewport3D* viewport) override;

protected:
  void BeforeDestruction() override;

private:
  TLightType FLightType = TLightType::Directional;
  TAlphaColor FColor = 0xFFFFFFFF;
  float FSpotCutOff = 180;
  float FSpotExponent = 0;
  bool FEnabled = true;
};

// An invisible node that only carries a transform.
class TDummy : public TControl3D
{
  KARVONA_CLASS(TDummy, TControl3D, "Platform.Controls3D")

public:
  using TControl3D::TControl3D;
};

// Draws another control's tree a second time, once per frame, placed with
// the proxy's own absolute matrix and on the proxy's context. The source is
// drawn even when it is hidden itself; its children keep their visibility.
class TProxyObject : public TControl3D
{
  KARVONA_CLASS(TProxyObject, TControl3D, "Platform.Controls3D")

public:
  using TControl3D::TControl3D;

  // Not owned; reads null once the source is freed.
  TControl3D* SourceObject() const { return FSourceObject; }
  void SetSourceObject(TControl3D* value);

protected:
  void Render() override;

private:
  TComponentRef<TControl3D> FSourceObject{this};
  bool FRendering = false;
};
