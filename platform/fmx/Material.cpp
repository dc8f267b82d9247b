#include "platform/fmx/Material.h"

#include "platform/fmx/Context3D.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"

#include <cstdio>

namespace
{
const char* const HeldBySourceText = "A material source's material is freed with its source, never on its own";
} // namespace

void TMaterial::operator delete(TMaterial* material, std::destroying_delete_t) noexcept
{
  if (!material->FHeldBySource)
  {
    FreeWithoutRaising("a material", [material] { material->Free(); });
    return;
  }
  // The log's sink is a game's code and may raise, where nothing may.
  const std::string line = std::string("a delete was refused: ") + HeldBySourceText;
  try
  {
    Log.d(line);
  }
  catch (...)
  {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

bool TMaterial::DeferFree()
{
  if (FHeldBySource)
    throw EInvalidOperation(HeldBySourceText);
  return false;
}

void TMaterial::Destroy()
{
  void* block = dynamic_cast<void*>(this);
  this->~TMaterial();
  ::operator delete(block);
}

void TMaterial::DoApply(TContext3D&) {}

void TMaterial::DoReset(TContext3D&) {}

void TMaterial::DoChange()
{
  // The material is not touched after its handler, which may free it.
  (void)FireEvent({}, OnChange, *this);
}

void TCustomMaterial::DoApply(TContext3D& context)
{
  // Setting the shaders compiles them; a failure's handler may free this
  // material's source or the viewport with the context.
  const TGuarded<TMaterial> self(this);
  const TGuarded<TContext3D> live(&context);
  context.SetShaders(FVertexShader, FPixelShader);
  if (!self || !live)
    return;
  const std::string& name = ModelViewProjection();
  if (!name.empty() && FVertexShader && FVertexShader->FindVariable(name))
    context.SetShaderVariable(name, context.CurrentModelViewProjectionMatrix());
}

namespace
{
// Registered once per process and shared by every colour material: a second
// registration under the same name would drop the compiled shader.
const char* const ColorVertexShaderName = "Platform.ColorMaterial.fvs";
const char* const ColorPixelShaderName = "Platform.ColorMaterial.fps";

const char* const ColorVertexShaderText = R"(#version 430
uniform vec4 _MVPMatrix[4];
in vec3 a_Position;
void main()
{
  vec4 p = vec4(a_Position, 1.0);
  gl_Position = vec4(dot(_MVPMatrix[0], p), dot(_MVPMatrix[1], p), dot(_MVPMatrix[2], p), dot(_MVPMatrix[3], p));
}
)";

const char* const ColorPixelShaderText = R"(#version 430
uniform vec4 _Color;
layout(location = 0) out vec4 o_Color;
void main()
{
  o_Color = _Color;
}
)";

TContextShader* ColorShader(const char* name, TContextShaderKind kind, const char* text,
                            TContextShaderVariable variable)
{
  if (TContextShader* shader = TShaderManager::FindShader(name))
    return shader;
  variable.ShaderKind = kind;
  return TShaderManager::RegisterShaderFromData(
    name, kind, {}, {TContextShaderSource(TContextShaderArch::GLSL, ShaderCodeFromText(text), {variable})});
}
} // namespace

void TColorMaterial::DoInitialize()
{
  FVertexShader = ColorShader(ColorVertexShaderName, VertexShaderKind, ColorVertexShaderText,
                              {"MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4});
  FPixelShader = ColorShader(ColorPixelShaderName, PixelShaderKind, ColorPixelShaderText,
                             {"Color", TContextShaderVariableKind::Vector, 0, 1});
}

void TColorMaterial::SetColor(TAlphaColor color)
{
  if (color == FColor)
    return;
  FColor = color;
  DoChange();
}

void TColorMaterial::DoApply(TContext3D& context)
{
  TCustomMaterial::DoApply(context);
  context.SetShaderVariable("Color", FColor);
}
