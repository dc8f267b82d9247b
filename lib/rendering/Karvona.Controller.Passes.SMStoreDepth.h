// The shadow-map pass: the depth pass seen from one light, into a square
// map of its own size, for materials that compare their fragments' depth
// with it.
#pragma once

#include "lib/rendering/Karvona.Controller.Passes.CustomDepth.h"

struct TKarvonaFrustum;
class TLight;

// The view from light for its shadow map. A directional or spot light looks
// along the direction it shines in, any other light at the world origin. When
// frustum is given and the light lies outside it, the eye moves along the
// direction of view onto the first plane it lies behind, so the map covers
// what the camera sees; the direction never changes.
TMatrix3D ShadowLightViewMatrix(TLight& light, const TKarvonaFrustum* frustum);

// The light a shadow pass's material source renders from: referenced, not
// owned.
class TShadowLightHolder
{
public:
  virtual ~TShadowLightHolder() = default;
  TLight* Light() const { return FLight.Get(); }
  void SetLight(TLight* value);

private:
  // Reads nil once the light is freed.
  TGuarded<TLight> FLight;
};

// The light of a shadow pass whose source holds one, else null.
TLight* ShadowPassLight(const TKarvonaRenderPassController& pass);
// Sets the light of a pass whose source holds one (else nothing); a freed
// light reads nil.
void SetShadowPassLight(TKarvonaRenderPassController& pass, TLight* value);

class TSMStoreDepthMaterial : public TCustomDepthMaterial
{
public:
  using TCustomDepthMaterial::TCustomDepthMaterial;
};

class TSMStoreDepthMaterialSource : public TCustomDepthMaterialSource, public TShadowLightHolder
{
  KARVONA_CLASS(TSMStoreDepthMaterialSource, TCustomDepthMaterialSource, "Karvona.Controller.Passes.SMStoreDepth")

public:
  using TCustomDepthMaterialSource::TCustomDepthMaterialSource;

protected:
  TMaterial* CreateMaterial() override;
};

class TKarvonaRenderPassSMStoreDepth : public TKarvonaRenderPassCustomDepth
{
  KARVONA_CLASS(TKarvonaRenderPassSMStoreDepth, TKarvonaRenderPassCustomDepth,
                "Karvona.Controller.Passes.SMStoreDepth")

public:
  using TKarvonaRenderPassCustomDepth::TKarvonaRenderPassCustomDepth;

  // Null without a shader source; writes are then ignored.
  TLight* Light() const;
  void SetLight(TLight* value);

  // The pass takes no input pass.
  void SetInputPass(TKarvonaRenderPassController*) override {}
  // The light's view; the viewport camera's without a light.
  TMatrix3D GetViewMatrix(TContext3D* context) override;
  using TKarvonaRenderPassCustomDepth::GetViewMatrix;

protected:
  void InitDefaults() override;
  TKarvonaRenderPassMaterialSource* CreateMaterialSource() override;
};
