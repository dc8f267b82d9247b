/*
 * Setters here store a value and ask for a repaint; drawing code reads the result back later as a
 * view matrix or a light description. A light also keeps itself in the list of the viewport it is
 * in, up to its farewell. A proxy lends its place and context to another control's tree for one
 * drawing and then undoes both.
 */
#include "platform/fmx/Objects3D.h"

#include "platform/fmx/Context3D.h"
#include "platform/fmx/FireEvent.h"

TCamera::TCamera(TComponent* owner) : TControl3D(owner)
{
  SetHitTest(false);
}

void TCamera::SetTarget(TControl3D* value)
{
  if (value == FTarget)
    return;
  FTarget = value;
  Repaint();
}

void TCamera::SetAngleOfView(float value)
{
  if (value == FAngleOfView)
    return;
  FAngleOfView = value;
  Repaint();
}

TMatrix3D TCamera::CameraMatrix()
{
  const TPoint3D eye = AbsolutePosition();
  if (FTarget)
    return TMatrix3D::CreateLookAtRH(eye, FTarget->AbsolutePosition(), AbsoluteUp());
  return TMatrix3D::CreateLookAtDirRH(eye, AbsoluteDirection(), AbsoluteUp());
}

TLight::TLight(TComponent* owner) : TControl3D(owner)
{
  SetHitTest(false);
}

void TLight::SetLightType(TLightType value)
{
  FLightType = value;
  Repaint();
}

void TLight::SetColor(TAlphaColor value)
{
  FColor = value;
  Repaint();
}

void TLight::SetSpotCutOff(float value)
{
  FSpotCutOff = value;
  Repaint();
}

void TLight::SetSpotExponent(float value)
{
  FSpotExponent = value;
  Repaint();
}

void TLight::SetEnabled(bool value)
{
  FEnabled = value;
  Repaint();
}

TLightDescription TLight::LightDescription()
{
  TLightDescription d;
  d.Enabled = FEnabled;
  d.Color = FColor;
  d.LightType = FLightType;
  d.SpotCutOff = FSpotCutOff;
  d.SpotExponent = FSpotExponent;
  d.Position = AbsolutePosition();
  d.Direction = AbsoluteDirection();
  return d;
}

void TLight::SetNewViewport(IViewport3D* viewport)
{
  // The old list is left while Viewport() still gives the old viewport; the base call comes last.
  // Passing the current viewport touches neither list, so the light is not added twice.
  if (viewport != Viewport())
  {
    if (Viewport())
      Viewport()->RemoveLight(this);
    if (viewport)
      viewport->AddLight(this);
  }
  TControl3D::SetNewViewport(viewport);
}

void TLight::BeforeDestruction()
{
  // Done in the farewell, not the destructor, since the memory may wait for a safe point and the
  // viewport should not list the light meanwhile.
  SetNewViewport(nullptr);
  TControl3D::BeforeDestruction();
}

void TProxyObject::SetSourceObject(TControl3D* value)
{
  if (value == FSourceObject)
    return;
  FSourceObject = value;
  Repaint();
}

void TProxyObject::Render()
{
  TContext3D* context = Context();
  // A source that contains the proxy would draw the proxy again.
  if (!FSourceObject || !context || FRendering)
    return;
  TControl3D& source = *FSourceObject;
  FRendering = true;
  // Kept so that nested proxies unwind: after an inner proxy has drawn, the outer one finds its
  // own context here again.
  const TGuarded<TContext3D> outerContext = ProxyContext();
  ProxyContext() = context;
  // The source's tree is placed by the proxy for this drawing only.
  source.RecalcAbsolute();
  source.FAbsoluteMatrix = AbsoluteMatrix();
  source.FInvAbsoluteMatrix = InvAbsoluteMatrix();
  // Marks the matrices just written as current, so that reading them does not rebuild them from
  // the source's own place.
  source.FRecalcAbsolute = false;
  // A handler in the source's tree may free the source or the proxy.
  const TGuarded<TControl3D> sourceAlive(&source);
  const TGuarded<TProxyObject> self(this);
  // Runs on the normal and the throwing path alike. The context is put back in any case, while the
  // source and the proxy are touched only if they are still alive.
  auto restore = [&] {
    if (sourceAlive)
      source.RecalcAbsolute();
    ProxyContext() = outerContext;
    if (self)
      FRendering = false;
  };
  try
  {
    source.RenderTree();
  }
  catch (...)
  {
    restore();
    throw;
  }
  restore();
}

