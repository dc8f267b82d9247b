// The default material's per-draw application: register changed shaders,
// set the pair, fill the "ShaderData" record, bind samplers, push the block.
#include "lib/context/Karvona.Context.h"
#include "lib/context/Karvona.Context.Rendering.h"
#include "lib/context/Karvona.Context.Shader.h"
#include "lib/materials/Karvona.Material.Default.GLSL.Snippets.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "platform/fmx/GpuSession.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace
{
// Inputs whose names start with this are left to DoApplyShadowMaps; DoApplyInputPassTextures skips
// them.
constexpr std::string_view ShadowMapPrefix = "ShadowMapTexture";

TVector3D Corner(float x, float y, float z) { return {x, y, z, 1}; }

IKarvonaPassMatrixSource* Matrices(IRenderPassController* pass)
{
  // Null for a null pass as well as for one without the interface, so callers test the result.
  return dynamic_cast<IKarvonaPassMatrixSource*>(pass);
}

// The index after "ShadowMapTexture", or -1 when the rest is not a number.
int ShadowMapIndex(const std::string& name)
{
  // The name must already be known to start with the prefix, as substr throws on a shorter one.
  // "ShadowMapTexture3" gives 3, while "ShadowMapTexture" and "ShadowMapTexture3a" give -1. A
  // minus sign is parsed too, so callers test for negative values.
  const std::string_view rest = std::string_view(name).substr(ShadowMapPrefix.size());
  int value = -1;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (rest.empty() || error != std::errc() || end != rest.data() + rest.size())
    return -1;
  return value;
}
} // namespace

void TKarvonaDefaultMaterial::DoApply(TContext3D& context)
{
  // Kept for the uniform-buffer step below, which has to follow a new registration of the shaders
  // even when session and program are unchanged.
  const bool registerShaders = FUpdateShaderProgram;
  if (registerShaders)
    DoRegisterShaders();
  // Set by the catch below, so later draws end here instead of repeating the failed build and its
  // report.
  if (FErrorOnBuildingShader)
    return;
  // A compile failure is reported to the context's error handler, which may
  // free this material's source or the viewport with the context.
  const TGuarded<TMaterial> self(this);
  // The context is guarded as well, because the steps after the base call still use it.
  const TGuarded<TContext3D> live(&context);
  try
  {
    TCustomMaterial::DoApply(context);
  }
  catch (const Exception& error)
  {
    // The error is swallowed only at design time; otherwise it goes on to the caller. self is
    // tested first, since FSource cannot be read once the material is gone.
    if (!self || FSource == nullptr || !FSource->IsDesigning())
      throw;
    const std::string name = FSource->Name().empty() ? "?" : FSource->Name();
    const std::string source = Format("%s (%s)", {name, FSource->ClassName()});
    FErrorOnBuildingShader = true;
    // Last: the reporter may free this material's source.
    ReportMaterialError(Format("%s - failed to compile shader ...", {source}), error.Message(), true);
    return;
  }
  if (!self || !live)
    return;
  // A behaviour may finalize the shaders and make another program current,
  // which frees this one.
  const TGuarded<TShaderProgram> program(TKarvonaContext::GetCurrentProgram());
  // Blocks are registered with one program in one GPU session, so a change of either, or of the
  // shaders, means registering them again.
  if (registerShaders || FUniformBuffersSession != CurrentGpuSession() || FUniformBuffersProgram != program)
  {
    DoRegisterUniformBuffers(context, program.Get());
    FUniformBuffersSession = CurrentGpuSession();
    FUniformBuffersProgram = program;
  }
  // The steps below cast the context to TKarvonaContext without a check, so a context of another
  // class has to stop here.
  if (dynamic_cast<TKarvonaContext*>(&context) == nullptr)
    return;
  // A behaviour may free this material's source, and the material with it.
  DoApplyBehaviours(context);
  if (!self)
    return;
  if (FMeasureTime)
    DoUpdateTime(context);
  DoUpdateMatrices(context);
  DoApplyTexturePool(context);
  DoApplyInputPassTextures(context);
  DoApplyShadowMaps(context);
  DoApplyReflection(context);
  DoApplyRefraction(context);
  DoApplyDepthMap(context);
  DoApplyEnvironment(context);
  DoUpdateLights(context);
  DoUpdateFog(context);
  // Pushed last, once the steps above have filled the record. The guard is null if a behaviour
  // made the program go.
  if (program)
    program->PushUniformBuffers();
}

void TKarvonaDefaultMaterial::DoApplyBehaviours(TContext3D& context)
{
  // A behaviour may free the material (its source freed) with the
  // collection, or change the collection: the walk reads it again.
  const TGuarded<TKarvonaMaterialBehaviourCollection> behaviours(FBehaviours.get());
  for (int i = 0; behaviours && i < behaviours->Count(); ++i)
    behaviours->Items(i)->Apply(*this, context);
}

void TKarvonaDefaultMaterial::DoUpdateTime(TContext3D&)
{
  // Y still holds the time of the previous update, so it has to move to Z before it is
  // overwritten.
  FShaderData.TimeInfo.Z = FShaderData.TimeInfo.Y;
  FShaderData.TimeInfo.Y = static_cast<float>(KarvonaProcessSeconds());
  // The factor turns ticks of 100 ns into seconds: 25,000,000 ticks give 2.5.
  FShaderData.TimeInfo.W = static_cast<float>(FStopWatch.ElapsedTicks() * 0.0000001);
}

void TKarvonaDefaultMaterial::DoUpdateMatrices(TContext3D& context)
{
  auto& engine = static_cast<TKarvonaContext&>(context);
  const TMatrix3D model = context.CurrentMatrix();
  const TMatrix3D view = context.CurrentCameraMatrix();
  const TMatrix3D projection = context.CurrentProjectionMatrix();
  // A draw without instances becomes a single instance placed by the current model matrix.
  if (engine.InstanceCount() == 0)
    engine.SetInstances(1, &model);

  const TBoundingBox scene = engine.GetSceneBoundary();
  const TBoundingBox frustum = engine.GetFrustumBoundary();
  const TBoundingBox boundary = frustum.Intersect(scene);
  FShaderData.SceneMin = Corner(scene.Left, scene.Top, scene.Near);
  FShaderData.SceneMax = Corner(scene.Right, scene.Bottom, scene.Far);
  FShaderData.FrustumMin = Corner(frustum.Left, frustum.Top, frustum.Near);
  FShaderData.FrustumMax = Corner(frustum.Right, frustum.Bottom, frustum.Far);
  FShaderData.BoundaryMin = Corner(boundary.Left, boundary.Top, boundary.Near);
  FShaderData.BoundaryMax = Corner(boundary.Right, boundary.Bottom, boundary.Far);
  FShaderData.ViewSize = {static_cast<float>(context.Width()), static_cast<float>(context.Height()),
                          engine.NearPlane(), engine.FarPlane()};

  // Rebuilt from zero at each draw so that no old flag stays: 1 for an enabled clipping plane, 2
  // for translucent rendering, 3 for both.
  FShaderData.Options = 0;
  const PClipPlaneF clip = engine.GetClippingPlane(0);
  if (clip && clip->Enabled)
  {
    FShaderData.ClippingPlane = clip->Plane.AsVector3D();
    FShaderData.Options |= 1;
  }
  else
    FShaderData.ClippingPlane = {0, 0, 0, 0};
  if (engine.IsTranslucentRendering())
    FShaderData.Options |= 2;

  FShaderData.ModelViewProjectionMatrix = context.CurrentModelViewProjectionMatrix();
  FShaderData.ViewMatrix = view;
  FShaderData.ProjectionMatrix = projection;
  const TPoint3D eye = view.EyePosition();
  FShaderData.EyePos = {eye.X, eye.Y, eye.Z, 1};
  // The negated third column of the view matrix; an identity view gives {0, 0, -1}.
  FShaderData.ViewDir = {-view.m13, -view.m23, -view.m33};
  // The sign carries the inversion, so the shader needs no extra flag: an intensity of 2 is sent
  // as -2 when the mapping is inverted.
  FShaderData.PassData.NormalIntensity = FInverseNormalMapping ? -FNormalIntensity : FNormalIntensity;
}

void TKarvonaDefaultMaterial::DoApplyTexturePool(TContext3D& context)
{
  auto& engine = static_cast<TKarvonaContext&>(context);
  // Opacity and translucent distance are written before the pool is tested, so a material without
  // textures gets them too.
  FShaderData.Material.Features.X = context.CurrentOpacity();
  FShaderData.PassData.TranslucentDistance = engine.TranslucentDistance();
  if (!FTextures)
    return;
  FShaderData.Material.Textures = FTextures->Count();
  int arrayIndex = 0;
  for (int i = 0; i < FTextures->Count(); ++i)
  {
    const TKarvonaTexturePoolEntry* entry = FTextures->Items(i);
    // A pool above the record's slots binds every entry but writes tiling
    // only into the slots there are.
    if (i < MaxShaderMaterialTextures)
      FShaderData.Material.Texture[i].Tiling = entry->Tiling();
    // A dynamic entry has its tiling written above but is not bound here.
    if (entry->IsDynamic())
      continue;
    // arrayIndex counts just the entries that join the array, so it can lag behind i. With one
    // dynamic entry followed by two plain ones, the plain ones become PoolTexture[0] and
    // PoolTexture[1].
    const std::string name = FTextures->DeclareAsArray && !entry->IgnoreInArray()
                               ? Format("PoolTexture[%d]", {arrayIndex++})
                               : entry->DisplayName();
    context.SetShaderVariable(name, entry->Texture());
  }
}

void TKarvonaDefaultMaterial::DoApplyInputPassTextures(TContext3D& context)
{
  if (FSource == nullptr)
    return;
  // rfind with position 0 is a test for the prefix, so this takes every connected input that is
  // not a shadow map.
  for (const auto& [name, controller] : FSource->Inputs())
    if (name.rfind(ShadowMapPrefix, 0) != 0 && controller != nullptr)
      context.SetShaderVariable(name, controller->GetOutputTexture());
}

void TKarvonaDefaultMaterial::DoApplyShadowMaps(TContext3D& context)
{
  if (FSource == nullptr || !FShadows)
    return;
  for (const auto& [name, controller] : FSource->Inputs())
  {
    if (name.rfind(ShadowMapPrefix, 0) != 0)
      continue;
    const int n = ShadowMapIndex(name);
    // n indexes ShadowMapMatrix below, so a number outside the array is dropped before it can be
    // written.
    if (n < 0 || n >= MaxShadowMapMatrices || controller == nullptr)
      continue;
    TMatrix3D matrix;
    TTexture* texture = nullptr;
    if (IsRenderPassOfClass(controller, KarvonaPassClassNames::SMStoreDepth) ||
        IsRenderPassOfClass(controller, KarvonaPassClassNames::VSMStoreDepth))
    {
      IKarvonaPassMatrixSource* source = Matrices(controller);
      if (source == nullptr)
        continue;
      matrix = source->GetTextureMatrix(context, true);
      texture = controller->GetOutputTexture();
    }
    else if (IsRenderPassOfClass(controller, KarvonaPassClassNames::VSMBlur) && Matrices(controller))
    {
      // For a blur pass the matrix comes from the VSMStoreDepth pass that feeds it, while the
      // texture bound is the blurred output.
      IRenderPassController* input = Matrices(controller)->GetInputPass();
      if (!IsRenderPassOfClass(input, KarvonaPassClassNames::VSMStoreDepth) || Matrices(input) == nullptr)
        continue;
      matrix = Matrices(input)->GetTextureMatrix(context, true);
      texture = controller->GetOutputTexture();
    }
    else
      continue;
    // Reached only with a matrix from a fitting pass; an input skipped above leaves its slot as
    // the last draw wrote it.
    FShaderData.PassData.ShadowMapMatrix[n] = matrix;
    context.SetShaderVariable(name, texture);
  }
}

void TKarvonaDefaultMaterial::DoApplyReflection(TContext3D& context)
{
  // Sets the matrix alone; no texture is bound in this step.
  if (!IsDefined(StageF, "REFLECTION") || FSource == nullptr || !FReflections)
    return;
  IRenderPassController* pass = FSource->GetReflectionPass();
  if (pass == nullptr || !pass->Enabled() || FShaderData.PassData.ReflectionPower <= 0)
    return;
  if (!IsRenderPassOfClass(pass, KarvonaPassClassNames::Reflection))
  {
    // A pass that works on a reflection, rather than being one, is accepted by going back one step
    // to its input. A longer chain is not followed.
    pass = Matrices(pass) ? Matrices(pass)->GetInputPass() : nullptr;
    if (!IsRenderPassOfClass(pass, KarvonaPassClassNames::Reflection))
      return;
  }
  if (IKarvonaPassMatrixSource* source = Matrices(pass))
    FShaderData.PassData.ReflectTextureMatrix = source->GetTextureMatrix(context, true);
}

void TKarvonaDefaultMaterial::DoApplyRefraction(TContext3D& context)
{
  if (!IsDefined(StageF, "REFRACTION") || FSource == nullptr || !FRefractions)
    return;
  IRenderPassController* pass = FSource->GetRefractionPass();
  // Unlike reflection, the pass itself has to be of the refraction class; its input is not tried.
  if (pass == nullptr || !pass->Enabled() || FShaderData.PassData.RefractionPower <= 0 ||
      !IsRenderPassOfClass(pass, KarvonaPassClassNames::Refraction))
    return;
  if (IKarvonaPassMatrixSource* source = Matrices(pass))
    FShaderData.PassData.RefractTextureMatrix = source->GetTextureMatrix(context, false);
}

void TKarvonaDefaultMaterial::DoApplyDepthMap(TContext3D& context)
{
  if (!IsDefined(StageF, "DEPTH") || FSource == nullptr)
    return;
  IRenderPassController* pass = FSource->GetDepthPass();
  if (pass == nullptr || !pass->Enabled() || !IsRenderPassOfClass(pass, KarvonaPassClassNames::CustomDepth))
    return;
  // Without an output texture the sampler keeps what it was last given.
  if (TTexture* texture = pass->GetOutputTexture())
    context.SetShaderVariable("DepthTexture", texture);
}

void TKarvonaDefaultMaterial::DoApplyEnvironment(TContext3D&)
{
  if (!IsDefined(StageF, "ENVIRONMENT") || FSource == nullptr || !FEnvironment)
    return;
  IRenderPassController* pass = FSource->GetEnvironmentPass();
  if (pass == nullptr || !pass->Enabled() || !IsRenderPassOfClass(pass, KarvonaPassClassNames::Environment))
    return;
  // Scales by 0.5 and then adds 0.5, which maps -1..1 to 0..1: -1 becomes 0, 0 becomes 0.5 and 1
  // stays 1. It shares the matrix with DoApplyReflection and runs after it, so it wins when both
  // apply.
  FShaderData.PassData.ReflectTextureMatrix = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1};
}

void TKarvonaDefaultMaterial::DoUpdateLights(TContext3D& context)
{
  auto& engine = static_cast<TKarvonaContext&>(context);
  int n = 0;
  for (const TKarvonaShaderLight& light : engine.ShaderLights())
  {
    if (n >= MaxShaderLights)
      break;
    // Disabled lights take no slot: on, off, on fills slots 0 and 1 and gives a count of 2. The
    // copy is bytewise, so the record's light must keep the layout of TKarvonaShaderLight.
    if (light.IsEnabled())
      std::memcpy(&FShaderData.Lights[n++], &light, sizeof(TKarvonaShaderLight));
  }
  // Slots from n upwards may still hold lights of an earlier draw; this count marks where the
  // current ones end.
  FShaderData.LightsCount = n;
}

void TKarvonaDefaultMaterial::DoUpdateFog(TContext3D& context)
{
  const TKarvonaFogSettings& fog = static_cast<TKarvonaContext&>(context).Fog();
  // Bit 1 is the switch and the mode is added in either case: a mode of 2 gives 3 with fog enabled
  // and 2 without.
  FShaderData.FogMode = (fog.Enabled ? 1 : 0) | fog.Mode;
  FShaderData.FogDensity = fog.Density;
  // Start and end are each held within 0.1 to 1000, so 0 becomes 0.1 and 5000 becomes 1000.
  FShaderData.FogStart = std::clamp(fog.FogStart, 0.1f, 1000.0f);
  FShaderData.FogEnd = std::clamp(fog.FogEnd, 0.1f, 1000.0f);
  FShaderData.FogColor = fog.Color;
}
