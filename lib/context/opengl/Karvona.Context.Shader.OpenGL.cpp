/*
 * Compiles shader sources, links them into a program and records where each declared variable
 * ended up. BuildShader produces the shader handles that LinkProgram attaches; after a successful
 * link the declared variables of each stage are looked up in the program and stored with their
 * location, texture unit and size. Use makes the program current only while Available holds, and
 * ActivateDefault returns to no program. GL failures are raised as exceptions.
 */
#include "lib/context/opengl/Karvona.Context.Shader.OpenGL.h"

#include "lib/context/Karvona.Context.Capabilities.h"
#include "lib/context/Karvona.Context.Types.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/TextFormat.h"

#include <epoxy/gl.h>

#include <string>

// The position in this array is the attribute location, so reordering entries changes the vertex
// layout each linked program expects.
const char* const ShaderAttributeNames[13] = {"a_Position",  "a_Normal",    "a_Color",     "a_Color1",  "a_Color2",
                                              "a_Color3",    "a_TexCoord0", "a_TexCoord1", "a_TexCoord2",
                                              "a_TexCoord3", "a_Binormal",  "a_Tangent",   "a_ModelMatrix"};

namespace
{
const char* const ClassName = "TOpenGLShaderProgram";

// "_" + the name with "_" after every ".": Light.Color is _Light._Color.
std::string UniformName(const std::string& name)
{
  std::string result = "_";
  for (char c : name)
  {
    result += c;
    if (c == '.')
      result += '_';
  }
  return result;
}

const TContextShaderSource* SourceFor(const TContextShader& shader, TContextShaderArch arch)
{
  // A source whose Arch is Undefined counts as absent, so the generic GLSL source is used. The
  // result can still be null, which LinkProgram checks.
  const TContextShaderSource* source = shader.GetSourceByArch(arch);
  if (source == nullptr || source->Arch == TContextShaderArch::Undefined)
    source = shader.GetSourceByArch(TContextShaderArch::GLSL);
  return source;
}

std::string ReadProgramLog(GLuint program)
{
  GLint length = 0;
  glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  if (length <= 0)
    return {};
  std::string log(static_cast<size_t>(length), '\0');
  glGetProgramInfoLog(program, length, nullptr, log.data());
  // GL counts the terminating null in the length, so an 11-character log arrives as 12 bytes and
  // is cut back to 11 here.
  log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
  return log;
}
} // namespace

TOpenGLShaderProgram::~TOpenGLShaderProgram()
{
  // The program name is kept in a local because FProg is cleared before the clean-up and the GL
  // program is deleted last.
  const GLuint program = static_cast<GLuint>(FProg);
  FProg = 0;
  // Called here rather than left to the base destructor, where a virtual call would no longer
  // reach this class's ReleaseUniformBuffer.
  ClearUniformBuffers();
  FVariables.Clear();
  if (program != 0)
    glDeleteProgram(program);
}

void TOpenGLShaderProgram::LinkProgram(TContextShader* vs, TContextShader* gs, TContextShader* tse,
                                       TContextShader* tsc, TContextShader* ps)
{
  const GLuint program = glCreateProgram();
  FProg = program;
  for (TContextShader* shader : {vs, ps, gs, tse, tsc})
    if (shader != nullptr)
      glAttachShader(program, shader->Handle());
  // Attribute bindings take effect only at the next link, so this loop has to stay before
  // glLinkProgram.
  for (GLuint location = 0; location < 13; ++location)
    glBindAttribLocation(program, location, ShaderAttributeNames[location]);
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (linked == 0)
  {
    // The log belongs to the program object and has to be read before the program is deleted.
    const std::string log = ReadProgramLog(program);
    Log.d(log);
    glDeleteProgram(program);
    // Clearing FProg keeps the destructor from deleting the same program again.
    FProg = 0;
    RaiseContextException(nullptr, "cannot create shader program: %s - %s", {ClassName, log});
  }

  const TContextShaderArch arch = TKarvonaContextClass::PlatformClass().GetShaderArch();
  // Units are handed out from 1. With only a vertex and a pixel shader, two active vertex samplers
  // get units 1 and 2 and the first active pixel sampler gets 3.
  int textureUnit = 1;
  struct TStage
  {
    TContextShader* Shader;
    TContextShaderKindEx Kind;
  };
  const TStage stages[] = {{vs, TContextShaderKindEx::VertexShader},
                           {gs, TContextShaderKindEx::GeometryShader},
                           {tse, TContextShaderKindEx::TessEvalShader},
                           {tsc, TContextShaderKindEx::TessCtrlShader},
                           {ps, TContextShaderKindEx::PixelShader}};
  for (const TStage& stage : stages)
  {
    if (stage.Shader == nullptr)
      continue;
    // The pixel shader's samplers follow those of the stage before it.
    if (stage.Kind != TContextShaderKindEx::PixelShader)
      textureUnit = 1;
    const TContextShaderSource* source = SourceFor(*stage.Shader, arch);
    if (source == nullptr || !source->IsDefined())
      continue;
    for (const TContextShaderVariable& declared : source->Variables)
    {
      const std::string uniform = UniformName(declared.Name);
      TContextShaderVariable variable = declared;
      variable.ShaderKind = static_cast<TContextShaderKind>(stage.Kind);
      // The location is -1 for a uniform the linker dropped as unused. Such a variable is still
      // stored, but a texture among them takes no unit, so the numbering of the active samplers
      // has no gaps.
      variable.Index = glGetUniformLocation(program, uniform.c_str());
      if (variable.Index >= 0 && variable.Kind == TContextShaderVariableKind::Texture)
        variable.TextureUnit = textureUnit++;
      if (variable.Kind == TContextShaderVariableKind::Matrix)
      {
        // GL may list an array under its first element, so a matrix declared as Bones is looked up
        // as _Bones and then as _Bones[0]. The size found replaces the declared one, since the
        // linker may shorten an array to the elements in use; 0 from both lookups leaves the
        // declared size.
        int size = GetUniformArraySize(uniform);
        if (size == 0)
          size = GetUniformArraySize(uniform + "[0]");
        if (size > 0 && size != variable.Size)
          variable.Size = size;
      }
      FVariables.Add(declared.Name, variable);
    }
  }

  // A missing stage is stored as 0. Available later tests the vertex and pixel handles, so the
  // program counts as unavailable until these assignments have run.
  auto handleOf = [](TContextShader* shader) -> uintptr_t { return shader ? shader->Handle() : 0; };
  FVS = handleOf(vs);
  FGS = handleOf(gs);
  FTSE = handleOf(tse);
  FTSC = handleOf(tsc);
  FPS = handleOf(ps);
  if (TKarvonaContextClass::HasAnyErrors())
    RaiseContextException(nullptr, "cannot activated created shader program", {ClassName});
}

int TOpenGLShaderProgram::GetUniformArraySize(const std::string& name) const
{
  const auto program = static_cast<GLuint>(FProg);
  GLint count = 0;
  glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
  const std::string wanted = LowerCase(name);
  for (GLint i = 0; i < count; ++i)
  {
    char buffer[100] = {};
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(program, static_cast<GLuint>(i), sizeof buffer, nullptr, &size, &type, buffer);
    // Uniforms whose names differ only in case are not told apart: the first in the driver's order
    // answers.
    if (LowerCase(buffer) == wanted)
      return size;
  }
  return 0;
}

bool TOpenGLShaderProgram::Available() const
{
  // Vertex and pixel shaders are required, the other stages optional. The GL call stands last, so
  // an unlinked program is turned down without touching GL.
  return FProg != 0 && FVS != 0 && FPS != 0 && glIsProgram(static_cast<GLuint>(FProg)) == GL_TRUE;
}

void TOpenGLShaderProgram::Use()
{
  // An unavailable program is skipped without an exception, and whatever program was current stays
  // current.
  if (!Available())
    return;
  glUseProgram(static_cast<GLuint>(FProg));
  if (TKarvonaContextClass::HasAnyErrors())
    RaiseContextException(nullptr, "cannot use shader program", {ClassName});
}

void TOpenGLShaderProgram::ReleaseUniformBuffer(TUniformBufferStruct& entry)
{
  // The binding point has to be released before the entry is reset, because the reset overwrites
  // the Binding it is read from.
  glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(entry.Binding), 0);
  entry = TUniformBufferStruct{};
}

std::unique_ptr<TShaderProgram> TOpenGLShaderProgramClass::NewProgram(const TContext3DClass* contextClass) const
{
  return std::make_unique<TOpenGLShaderProgram>(contextClass);
}

void TOpenGLShaderProgramClass::ActivateDefault() const
{
  glUseProgram(0);
  int64_t code = 0;
  if (TKarvonaContextClass::HasAnyErrors(code))
    throw Exception(Format("failed to switch to default shader program (%s) - not activated (error #%d)",
                           {ClassName, code}));
}

uintptr_t TOpenGLShaderProgramClass::BuildShader(uint32_t kind, const std::vector<uint8_t>& code, bool designTime) const
{
  const std::string text(code.begin(), code.end());
  const GLuint handle = glCreateShader(kind);
  const auto* bytes = reinterpret_cast<const GLchar*>(code.data());
  // Passing the length explicitly lets GL read the byte vector directly, although it has no
  // terminating null.
  const auto length = static_cast<GLint>(code.size());
  glShaderSource(handle, 1, &bytes, &length);
  glCompileShader(handle);
  GLint compiled = 0;
  glGetShaderiv(handle, GL_COMPILE_STATUS, &compiled);
  if (compiled == 0)
  {
    GLint logLength = 0;
    glGetShaderiv(handle, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 0)
    {
      std::string log(static_cast<size_t>(logLength), '\0');
      glGetShaderInfoLog(handle, logLength, nullptr, log.data());
      log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
      Log.d(log);
      // A kind other than the four tested here gets the fragment shader wording.
      const char* message = kind == GL_VERTEX_SHADER            ? "Cannot create Vertex-Shader for '%s':\r\n%s"
                            : kind == GL_GEOMETRY_SHADER        ? "Cannot create Geometry-Shader for '%s':\r\n%s"
                            : kind == GL_TESS_EVALUATION_SHADER ? "Cannot create Tessellation-Evaluation-Shader for '%s':\r\n%s"
                            : kind == GL_TESS_CONTROL_SHADER    ? "Cannot create Tessellation-Control-Shader for '%s':\r\n%s"
                                                                : "Cannot create Fragment-Shader for '%s':\r\n%s";
      try
      {
        RaiseShaderCompileException(nullptr, designTime, message, ClassName, log, text);
      }
      catch (...)
      {
        // The caller never sees the handle of a report that raised.
        glDeleteShader(handle);
        throw;
      }
    }
  }
  return handle;
}
