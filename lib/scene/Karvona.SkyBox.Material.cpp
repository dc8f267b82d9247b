/*
 * Draws the sky box with one of three shader pairs and feeds them a shared uniform block. The
 * material source owns the cube map bitmap and passes its texture to the material whenever the
 * bitmap changes or the context is reset. The material's setters mostly write clamped values
 * straight into the block, and DoApply adds the matrices, time and fog before pushing it to the
 * current program. DoInitialize has to register the stages before DoApply can select them.
 */
#include "lib/scene/Karvona.SkyBox.Material.h"

#include "lib/context/Karvona.Context.h"
#include "lib/context/Karvona.Context.Shader.h"
#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/scene/Karvona.SkyBox.Shaders.h"
#include "platform/fmx/Context3D.h"
#include "platform/fmx/MessageManager.h"
#include "platform/fmx/ShaderManager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

namespace
{
constexpr const char* BlockName = "SkyBoxShaderData";

// Stage names carry a serial number that is never reused: a freed
// material's address may come back, and its name would find the dead
// material's program in the context's cache.
std::string NextSkyBoxSerial()
{
  // Atomic, so materials created on different threads still get different numbers; the first one
  // is "1".
  static std::atomic<int64_t> serial{0};
  return std::to_string(++serial);
}

TContextShader* RegisterStage(const std::string& name, TContextShaderKind kind, const std::string& text,
                              std::vector<TContextShaderVariable> variables = {})
{
  return TShaderManager::RegisterShaderFromData(
    name, kind, {}, {TContextShaderSource(TContextShaderArch::GLSL, ShaderCodeFromText(text), std::move(variables))});
}

// Shared by the float setters: a value out of range is stored as the nearest bound rather than
// refused, so a luminance of 12 becomes 10.
void Clamp(float& field, float value, float low, float high) { field = std::clamp(value, low, high); }
} // namespace

// --- material --------------------------------------------------------------

TKarvonaSkyBoxMaterial::TKarvonaSkyBoxMaterial(TKarvonaSkyBoxMaterialSource* source)
  : FSource(source), FStopWatch(TStopwatch::StartNew()), FShaderData(TSkyBoxShaderData::Create(0)),
    FSerial(NextSkyBoxSerial())
{
}

void TKarvonaSkyBoxMaterial::DoInitialize()
{
  // With serial 3 the stages are named "SkyBox-3.fvs", "SkyBoxProc-3.fvs", "SkyBox-3.fps",
  // "SkyBoxProc-3.fps" and "SkyBoxBlank-3.fps". The procedural and blank modes share the second
  // vertex stage.
  FVertexShader = RegisterStage("SkyBox-" + FSerial + ".fvs", VertexShaderKind, SkyBoxCubeMapVertexShaderText());
  FVertexShader2 =
    RegisterStage("SkyBoxProc-" + FSerial + ".fvs", VertexShaderKind, SkyBoxTexturedVertexShaderText());
  // Declared for the cube map pixel stage alone, which matches FillBlock setting this variable in
  // cube map mode only.
  TContextShaderVariable cubeMap{"CubeMap", TContextShaderVariableKind::Texture, 0, 0, PixelShaderKind};
  FPixelShader =
    RegisterStage("SkyBox-" + FSerial + ".fps", PixelShaderKind, SkyBoxCubeMapPixelShaderText(), {cubeMap});
  FPixelShader2 =
    RegisterStage("SkyBoxProc-" + FSerial + ".fps", PixelShaderKind, SkyBoxProceduralPixelShaderText());
  FPixelShader3 = RegisterStage("SkyBoxBlank-" + FSerial + ".fps", PixelShaderKind, SkyBoxBlankPixelShaderText());
}

void TKarvonaSkyBoxMaterial::DoApply(TContext3D& context)
{
  // The shaders are set first because the steps below work on what is current: FillBlock sets a
  // shader variable, and the block goes to the current program.
  switch (FMode)
  {
  case TKarvonaSkyBoxMode::CubeMapSkyBox:
    context.SetShaders(FVertexShader, FPixelShader);
    break;
  case TKarvonaSkyBoxMode::ProceduralSkyBox:
    context.SetShaders(FVertexShader2, FPixelShader2);
    break;
  case TKarvonaSkyBoxMode::Blank:
    context.SetShaders(FVertexShader2, FPixelShader3);
    break;
  }
  // Another kind of context gets the shaders but no block. This test is also what makes the
  // unchecked static_cast in FillBlock valid.
  if (dynamic_cast<TKarvonaContext*>(&context) == nullptr)
    return;
  FillBlock(context);
  // Each stage pair is its own program: the block is registered with the
  // program now in use when it lacks it. Other programs' blocks (the last
  // drawn material's) are left alone, so their next draw still has its data.
  TShaderProgram* program = TKarvonaContext::GetCurrentProgram();
  if (program == nullptr)
    return;
  // Registered by name with the address of FShaderData. Later applies find the name, and FillBlock
  // has by then rewritten the same structure in place, so only the push is left to do.
  if (program->IndexOfUniformBuffer(BlockName) < 0)
    program->RegisterUniformBuffer(BlockName, &FShaderData, sizeof(FShaderData));
  program->PushUniformBuffers();
}

void TKarvonaSkyBoxMaterial::FillBlock(TContext3D& context)
{
  auto& engine = static_cast<TKarvonaContext&>(context);
  FShaderData.ModelViewProjMatrix = context.CurrentModelViewProjectionMatrix();
  FShaderData.ModelMatrix = context.CurrentMatrix();
  FShaderData.ViewMatrix = context.CurrentCameraMatrix();
  FShaderData.ProjMatrix = engine.CurrentProjectionMatrix();
  FShaderData.Resolution = {static_cast<float>(context.Width()), static_cast<float>(context.Height()), 0, 0};
  // Seconds since the material was created; dividing by 1000.0 keeps the fraction, so 1500 ms
  // gives 1.5.
  FShaderData.TimeInfo = {static_cast<float>(FStopWatch.ElapsedMilliseconds() / 1000.0), 0, 0, 0};
  if (FMode == TKarvonaSkyBoxMode::CubeMapSkyBox)
    context.SetShaderVariable("CubeMap", FCubeMap.Get());
  // Taken from the ViewMatrix stored above, so it must follow that assignment.
  FShaderData.EyePos = TVector3D(FShaderData.ViewMatrix.EyePosition(), 1);

  const TKarvonaFogSettings& fog = engine.Fog();
  // Bit 0 carries Enabled and the context's mode bits are or-ed in: enabled with mode 2 gives 3.
  // With FAllowFog off the result is 0 whatever the context says.
  FShaderData.FogMode = FAllowFog ? ((fog.Enabled ? 1 : 0) | fog.Mode) : 0;
  FShaderData.FogDensity = fog.Density;
  // Limited in the block only; the context's own fog settings stay as they are. A start of 0
  // reaches the shader as 0.01.
  FShaderData.FogStart = std::clamp(fog.FogStart, 0.01f, 1000.0f);
  FShaderData.FogEnd = std::clamp(fog.FogEnd, 1.0f, 100000.0f);
  FShaderData.FogColor = fog.Color;
  FShaderData.Settings.X = FStarsEnabled ? 1 : 0;
  FShaderData.Settings.Y = FCloudsEnabled ? 1 : 0;
  FShaderData.Settings.Z = 0;
}

void TKarvonaSkyBoxMaterial::SetCubeMap(TTexture* value)
{
  // Announced through DoChange, unlike the plain value setters below, whose values travel with the
  // block at the next apply.
  FCubeMap = value;
  DoChange();
}

void TKarvonaSkyBoxMaterial::SetCrescentMoon(float value) { Clamp(FShaderData.CrescentMoon, value, 0, 1); }

// The sign of CrescentMoon is the switch and its magnitude the amount: 0.4 becomes -0.4 when
// switched off and 0.4 again when switched on. SetCrescentMoon stores 0 to 1, which drops a
// negative sign, so switching off has to come after it.
void TKarvonaSkyBoxMaterial::SetCrescent(bool value)
{
  const float magnitude = std::abs(FShaderData.CrescentMoon);
  FShaderData.CrescentMoon = value ? magnitude : -magnitude;
}

void TKarvonaSkyBoxMaterial::SetMoonSurface(float value) { Clamp(FShaderData.MoonSurface, value, 0, 1); }
void TKarvonaSkyBoxMaterial::SetDepolarizationFactor(float value)
{
  Clamp(FShaderData.DepolarizationFactor, value, 0, 1);
}
void TKarvonaSkyBoxMaterial::SetLuminance(float value) { Clamp(FShaderData.Luminance, value, 0, 10); }
void TKarvonaSkyBoxMaterial::SetMieCoefficient(float value) { Clamp(FShaderData.MieCoefficient, value, 0, 1); }
void TKarvonaSkyBoxMaterial::SetMieDirectionalG(float value) { Clamp(FShaderData.MieDirectionalG, value, 0, 2); }
void TKarvonaSkyBoxMaterial::SetMieV(float value) { Clamp(FShaderData.MieV, value, 0, 10); }
void TKarvonaSkyBoxMaterial::SetMieZenithLength(float value) { Clamp(FShaderData.MieZenithLength, value, 0, 10000); }

void TKarvonaSkyBoxMaterial::SetMieKCoefficient(const TVector3D& value)
{
  TVector3D& k = FShaderData.MieKCoefficient;
  Clamp(k.X, value.X, 0, 1);
  Clamp(k.Y, value.Y, 0, 1);
  Clamp(k.Z, value.Z, 0, 1);
  Clamp(k.W, value.W, 0, 1);
}

void TKarvonaSkyBoxMaterial::SetPrimaries(const TPoint3D& value)
{
  TPoint3D& p = FShaderData.Primaries;
  // The lower bound keeps each component above zero: 0 is stored as 1e-9.
  Clamp(p.X, value.X, 1e-9f, 1);
  Clamp(p.Y, value.Y, 1e-9f, 1);
  Clamp(p.Z, value.Z, 1e-9f, 1);
}

void TKarvonaSkyBoxMaterial::SetNumMolecules(float value)
{
  // Only the lower bound matters for finite values, since the upper one is the largest float.
  Clamp(FShaderData.NumMolecules, value, 100000, std::numeric_limits<float>::max());
}
void TKarvonaSkyBoxMaterial::SetRayleigh(float value) { Clamp(FShaderData.Rayleigh, value, 0, 100); }
void TKarvonaSkyBoxMaterial::SetRayleighZenithLength(float value)
{
  Clamp(FShaderData.RayleighZenithLength, value, 0, 10000);
}
void TKarvonaSkyBoxMaterial::SetRefractiveIndex(float value) { Clamp(FShaderData.RefractiveIndex, value, 0, 2); }
void TKarvonaSkyBoxMaterial::SetSunAngularDiameterDegrees(float value)
{
  Clamp(FShaderData.SunAngularDiameterDegrees, value, 0, 1);
}
void TKarvonaSkyBoxMaterial::SetSunIntensityFactor(float value)
{
  Clamp(FShaderData.SunIntensityFactor, value, 0, 10000);
}
void TKarvonaSkyBoxMaterial::SetSunIntensityFalloffSteepness(float value)
{
  Clamp(FShaderData.SunIntensityFalloffSteepness, value, 0, 10);
}
void TKarvonaSkyBoxMaterial::SetTonemapWeighting(float value) { Clamp(FShaderData.TonemapWeighting, value, 0, 100); }
void TKarvonaSkyBoxMaterial::SetTurbidity(float value) { Clamp(FShaderData.Turbidity, value, 0, 100); }
void TKarvonaSkyBoxMaterial::SetInclination(float value) { Clamp(FShaderData.Inclination, value, -1, 1); }
void TKarvonaSkyBoxMaterial::SetAzimuth(float value) { Clamp(FShaderData.Azimuth, value, -1, 1); }
void TKarvonaSkyBoxMaterial::SetStarDensity(float value) { Clamp(FShaderData.StarDensity, value, 0, 1000); }
void TKarvonaSkyBoxMaterial::SetStarProbe(float value) { Clamp(FShaderData.StarProbe, value, 0, 100); }
void TKarvonaSkyBoxMaterial::SetStarSize(float value) { Clamp(FShaderData.StarSize, value, 0, 1000); }
void TKarvonaSkyBoxMaterial::SetStarSpark(float value) { Clamp(FShaderData.StarSpark, value, 0, 1); }
void TKarvonaSkyBoxMaterial::SetStarBrightness(float value) { Clamp(FShaderData.StarBrightness, value, 0, 10); }
void TKarvonaSkyBoxMaterial::SetCloudIterations(int value) { FShaderData.CloudIterations = std::clamp(value, 0, 16); }
void TKarvonaSkyBoxMaterial::SetCloudFrequency(float value) { Clamp(FShaderData.CloudFrequency, value, 0, 1); }
void TKarvonaSkyBoxMaterial::SetCloudAmplitude(float value) { Clamp(FShaderData.CloudAmplitude, value, -10, 10); }

// --- material source -------------------------------------------------------

TKarvonaSkyBoxMaterialSource::TKarvonaSkyBoxMaterialSource(TComponent* owner)
  : TMaterialSource(owner), FCubeMap(std::make_unique<TKarvonaTextureBitmap>())
{
  FCubeMap->SetOwner(this);
  // Kind and handler are both assigned between BeginSetup and EndSetup, so the bitmap is a cube
  // map by the time setup ends.
  FCubeMap->BeginSetup();
  FCubeMap->Kind = TKarvonaTextureKind::CubeMap;
  FCubeMap->OnChange = [this](TBitmap&) { UpdateCubeMap(); };
  FCubeMap->EndSetup();
  // The handler captures this, so the subscription must end before the source does; Leave uses the
  // kept id for that.
  FContextResetOvrId = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
    [this](TObject*, const TMessage&) { UpdateCubeMap(); });
}

TKarvonaSkyBoxMaterialSource::~TKarvonaSkyBoxMaterialSource()
{
  Leave();
}

void TKarvonaSkyBoxMaterialSource::BeforeDestruction()
{
  try
  {
    TMaterialSource::BeforeDestruction();
  }
  catch (...)
  {
    // Leaving also when the base step raises keeps the message manager from calling into a source
    // on its way out.
    Leave();
    throw;
  }
  Leave();
}

// May run twice, from BeforeDestruction and again from the destructor: the id is swapped for 0 and
// the bitmap moved out, so the second call finds nothing to do.
void TKarvonaSkyBoxMaterialSource::Leave()
{
  if (FContextResetOvrId != 0)
    TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(std::exchange(FContextResetOvrId, 0));
  // The member is null before the bitmap is freed at the end of this statement, and the handler is
  // cleared first, so the bitmap's end cannot lead back into UpdateCubeMap.
  if (const std::unique_ptr<TKarvonaTextureBitmap> cubeMap = std::move(FCubeMap))
    cubeMap->OnChange = nullptr;
}

TKarvonaSkyBoxMaterial& TKarvonaSkyBoxMaterialSource::SkyBoxMaterial()
{
  // The cast relies on CreateMaterial making exactly this material type.
  return static_cast<TKarvonaSkyBoxMaterial&>(*Material());
}

// The pixels go into the source's own bitmap; its OnChange handler then brings the texture to the
// material.
void TKarvonaSkyBoxMaterialSource::SetCubeMap(const TBitmap& value) { FCubeMap->Assign(value); }

TMaterial* TKarvonaSkyBoxMaterialSource::CreateMaterial()
{
  return TMaterial::Create<TKarvonaSkyBoxMaterial>(this);
}

void TKarvonaSkyBoxMaterialSource::UpdateCubeMap()
{
  // Null once Leave has run; a late notification then does nothing.
  if (FCubeMap == nullptr)
    return;
  // An empty bitmap clears the material's cube map instead of asking for a texture.
  SkyBoxMaterial().SetCubeMap(FCubeMap->IsEmpty() ? nullptr : FCubeMap->Texture());
}
