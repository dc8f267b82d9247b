#include "lib/rendering/Karvona.Controller.Passes.SMStoreDepth.h"

#include "lib/context/Karvona.Context.Frustum.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "platform/fmx/Objects3D.h"

#include <cmath>

namespace
{
constexpr TPoint3D ShadowUp{0, -1, 0};
// Replaces ShadowUp when the view runs along it, where a look-at has no
// defined sideways axis.
constexpr TPoint3D ShadowUpWhenParallel{0, 0, 1};

TPoint3D UpFor(const TPoint3D& direction)
{
  const float length = direction.Length();
  if (length == 0)
    return ShadowUp;
  return (direction / length).CrossProduct(ShadowUp).Length() < 1e-6f ? ShadowUpWhenParallel : ShadowUp;
}
} // namespace

TMatrix3D ShadowLightViewMatrix(TLight& light, const TKarvonaFrustum* frustum)
{
  const bool alongDirection =
    light.LightType() == TLightType::Directional || light.LightType() == TLightType::Spot;
  const TPoint3D eye = light.AbsolutePosition();
  // The engine's shaders light a fragment from the negated description
  // direction, so the light shines along that direction and the map must
  // look the same way, or it would record what lies behind the light.
  const TPoint3D direction = alongDirection ? light.LightDescription().Direction.Normalize() : -eye.Normalize();
  auto viewFrom = [&](const TPoint3D& from) {
    return alongDirection ? TMatrix3D::CreateLookAtDirRH(from, direction, UpFor(direction))
                          : TMatrix3D::CreateLookAtRH(from, TPoint3D(0, 0, 0), UpFor(-from));
  };
  if (frustum == nullptr)
    return viewFrom(eye);
  TVector3D plane;
  if (frustum->IsPointInFrustum(eye, plane))
    return viewFrom(eye);
  // The ray eye + t * direction meets the plane n.x + w = 0 at
  // t = -(n.eye + w) / (n.direction); a plane behind the ray's start or
  // parallel to it gives no hit, and the light stays where it is.
  const TPoint3D normal(plane.X, plane.Y, plane.Z);
  const float q = direction.DotProduct(normal);
  if (std::fabs(q) <= 1e-30f)
    return viewFrom(eye);
  const float t = -(normal.DotProduct(eye) + plane.W) / q;
  if (!(t > 0))
    return viewFrom(eye);
  return viewFrom(eye + direction * t);
}

TMaterial* TSMStoreDepthMaterialSource::CreateMaterial()
{
  FHasMaterial = true;
  return TMaterial::Create<TSMStoreDepthMaterial>(this);
}

TLight* ShadowPassLight(const TKarvonaRenderPassController& pass)
{
  auto* holder = dynamic_cast<TShadowLightHolder*>(pass.PassShader());
  return holder != nullptr ? holder->Light() : nullptr;
}

void SetShadowPassLight(TKarvonaRenderPassController& pass, TLight* value)
{
  auto* holder = dynamic_cast<TShadowLightHolder*>(pass.PassShader());
  if (holder != nullptr)
    holder->SetLight(value);
}

void TShadowLightHolder::SetLight(TLight* value) { FLight = value; }

TLight* TKarvonaRenderPassSMStoreDepth::Light() const { return ShadowPassLight(*this); }

void TKarvonaRenderPassSMStoreDepth::SetLight(TLight* value) { SetShadowPassLight(*this, value); }

void TKarvonaRenderPassSMStoreDepth::InitDefaults()
{
  TKarvonaRenderPassCustomDepth::InitDefaults();
  Set_Type(TRenderPassType::Pre);
  SetViewportSize({1024, 1024});
  SetOverwriteViewportSize(true);
}

TKarvonaRenderPassMaterialSource* TKarvonaRenderPassSMStoreDepth::CreateMaterialSource()
{
  return new TSMStoreDepthMaterialSource(this);
}

TMatrix3D TKarvonaRenderPassSMStoreDepth::GetViewMatrix(TContext3D* context)
{
  TLight* light = Light();
  if (light == nullptr)
    return TKarvonaRenderPassCustomDepth::GetViewMatrix(context);
  return ShadowLightViewMatrix(*light, Viewport() != nullptr ? &Viewport()->CurrentFrustum() : nullptr);
}
