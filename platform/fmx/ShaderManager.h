// Shader records and the process-wide shader manager. A shader is registered
// by name with its sources; the context class compiles it on first use and
// stores the compiled object's handle in it.
#pragma once

#include "platform/fmx/Types3D.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One variable a shader source declares. Index is where the back end binds it
// (a uniform location or a texture unit), Size how many values it holds.
struct TContextShaderVariable
{
  std::string Name;
  TContextShaderVariableKind Kind = TContextShaderVariableKind::Float;
  int Index = 0;
  int Size = 0;
  TContextShaderKind ShaderKind = VertexShaderKind;
  int TextureUnit = 0;
};

// A shader's text for one language: the code bytes and what it declares.
struct TContextShaderSource
{
  TContextShaderArch Arch = TContextShaderArch::Undefined;
  std::vector<uint8_t> Code;
  std::vector<TContextShaderVariable> Variables;

  TContextShaderSource() = default;
  TContextShaderSource(TContextShaderArch arch, std::vector<uint8_t> code,
                       std::vector<TContextShaderVariable> variables = {})
    : Arch(arch), Code(std::move(code)), Variables(std::move(variables))
  {
  }

  // The source has a language and code.
  bool IsDefined() const { return Arch != TContextShaderArch::Undefined && !Code.empty(); }
  // Appends variables to those already declared.
  void AddVariables(const std::vector<TContextShaderVariable>& variables);
  // The variable of that name (exact spelling), else null.
  const TContextShaderVariable* FindVariable(const std::string& name) const;
};

// The ASCII bytes of a shader text.
std::vector<uint8_t> ShaderCodeFromText(const std::string& text);

using TContextShaderHandle = uint32_t;

// A registered shader. The manager owns it for the rest of the process:
// materials and filters keep its address, which stays valid after
// TShaderManager::UnregisterShaders (that only retires it).
class TContextShader
{
public:
  TContextShader(std::string name, TContextShaderKind kind) : FName(std::move(name)), FKind(kind) {}
  TContextShader(const TContextShader&) = delete;
  TContextShader& operator=(const TContextShader&) = delete;

  const std::string& Name() const { return FName; }
  TContextShaderKind Kind() const { return FKind; }
  // The compiled object's handle; 0 until the context class compiles it.
  TContextShaderHandle Handle() const { return FHandle; }
  void SetHandle(TContextShaderHandle handle) { FHandle = handle; }

  const std::vector<TContextShaderSource>& Sources() const { return FSources; }
  // The first source in arch, else null.
  const TContextShaderSource* GetSourceByArch(TContextShaderArch arch) const;
  // The first source of any language that declares name, else null.
  const TContextShaderVariable* FindVariable(const std::string& name) const;

private:
  friend class TShaderManager;

  std::string FName;
  TContextShaderKind FKind;
  TContextShaderHandle FHandle = 0;
  std::vector<TContextShaderSource> FSources;
};

class TShaderManager
{
public:
  // Registers a shader under name. A name registered before keeps its object,
  // also one retired by UnregisterShaders: its compiled form is released
  // through TContextManager::FinalizeShader, its kind and sources are
  // replaced and its handle is 0, so the next use compiles the new text.
  // originalSource (the text the sources were made from) is not used.
  static TContextShader* RegisterShaderFromData(const std::string& name, TContextShaderKind kind,
                                                const std::string& originalSource,
                                                std::vector<TContextShaderSource> sources);
  // The shader registered under name, else null (also for a retired one).
  static TContextShader* FindShader(const std::string& name);
  // Releases every compiled shader and forgets all registrations. The
  // objects are retired, not freed: a material or filter made before keeps
  // a valid pointer, whose next use compiles the text it holds again.
  static void UnregisterShaders();
  // Releases every compiled shader, retired ones too; the registrations
  // stay, and the next use compiles again. For a context teardown: GL names
  // die with it.
  static void FinalizeShaders();
};
