#include "lib/rendering/Karvona.Controller.Passes.Programs.h"

#include "platform/rtl/TextFormat.h"

#include <atomic>

const char* const PassProgramVersionLine = "#version 430\r\n\r\n\r\n";

const char* const PassTextureFunctionsText =
  "vec4 tex2D(sampler2D s, vec2 uv) { return texture(s, uv); }\r\n"
  "vec4 tex2DProj(sampler2D s, vec4 uv) { return textureProj(s, uv); }\r\n"
  "vec4 tex3D(sampler3D s, vec3 uvw) { return texture(s, uvw); }\r\n"
  "vec4 texCube(samplerCube s, vec3 dir) { return texture(s, dir); }\r\n";

const char* const PassScreenQuadVertexText =
  "in vec3 a_Position;\r\n"
  "in vec2 a_TexCoord0;\r\n"
  "uniform mat4 _ModelViewProjMatrix;\r\n"
  "out vec4 v_Position;\r\n"
  "out vec4 TEX0;\r\n"
  "void main()\r\n"
  "{\r\n"
  "  v_Position = vec4(a_Position, 1.0);\r\n"
  "  TEX0 = vec4(a_TexCoord0, 0.0, 1.0);\r\n"
  "  gl_Position = _ModelViewProjMatrix * vec4(a_Position, 1.0);\r\n"
  "}\r\n";

uint64_t NextPassMaterialIdentity()
{
  static std::atomic<uint64_t> serial{0};
  return ++serial;
}

std::string PassProgramName(const char* format, uint64_t identity)
{
  return Format(format, {int64_t(identity)});
}

TContextShader* RegisterPassProgram(const std::string& name, TContextShaderKind kind, const std::string& text,
                                    std::vector<TContextShaderVariable> variables)
{
  for (TContextShaderVariable& variable : variables)
    variable.ShaderKind = kind;
  return TShaderManager::RegisterShaderFromData(
    name, kind, {},
    {TContextShaderSource(TContextShaderArch::GLSL, ShaderCodeFromText(PassProgramVersionLine + text),
                          std::move(variables))});
}

TContextShaderVariable PassMatrixVariable()
{
  return {"ModelViewProjMatrix", TContextShaderVariableKind::Matrix, 0, 4};
}

TContextShaderVariable PassTextureVariable(const std::string& name, int index)
{
  return {name, TContextShaderVariableKind::Texture, index, 0};
}

TContextShaderVariable PassValueVariable(const std::string& name, TContextShaderVariableKind kind, int index)
{
  return {name, kind, index, 1};
}
