#include "platform/fmx/ShaderManager.h"

#include "platform/fmx/ContextManager.h"

#include <map>
#include <mutex>
#include <vector>

void TContextShaderSource::AddVariables(const std::vector<TContextShaderVariable>& variables)
{
  // A range of the vector itself may not be inserted into it.
  if (&variables == &Variables)
  {
    const std::vector<TContextShaderVariable> copy = variables;
    AddVariables(copy);
    return;
  }
  Variables.insert(Variables.end(), variables.begin(), variables.end());
}

const TContextShaderVariable* TContextShaderSource::FindVariable(const std::string& name) const
{
  for (const TContextShaderVariable& v : Variables)
    if (v.Name == name)
      return &v;
  return nullptr;
}

std::vector<uint8_t> ShaderCodeFromText(const std::string& text)
{
  return std::vector<uint8_t>(text.begin(), text.end());
}

const TContextShaderSource* TContextShader::GetSourceByArch(TContextShaderArch arch) const
{
  for (const TContextShaderSource& s : FSources)
    if (s.Arch == arch)
      return &s;
  return nullptr;
}

const TContextShaderVariable* TContextShader::FindVariable(const std::string& name) const
{
  for (const TContextShaderSource& s : FSources)
    if (const TContextShaderVariable* v = s.FindVariable(name))
      return v;
  return nullptr;
}

namespace
{
// One object per name for the process: holders keep raw pointers to it
// (materials, filters), so unregistering only retires it.
struct TEntry
{
  std::unique_ptr<TContextShader> Shader;
  bool Registered = false;
};

struct TRegistry
{
  std::mutex Lock;
  std::map<std::string, TEntry> Shaders;
};

TRegistry& Registry()
{
  static TRegistry registry;
  return registry;
}

void FinalizeCompiled(TContextShader& shader)
{
  if (shader.Handle() != 0)
    TContextManager::FinalizeShader(&shader);
}

// Every object, registered or retired (a retired one compiles again when
// its holder draws).
std::vector<TContextShader*> AllShaders(TRegistry& r)
{
  std::vector<TContextShader*> shaders;
  std::lock_guard lock(r.Lock);
  for (auto& [name, entry] : r.Shaders)
    shaders.push_back(entry.Shader.get());
  return shaders;
}
} // namespace

TContextShader* TShaderManager::RegisterShaderFromData(const std::string& name, TContextShaderKind kind,
                                                       const std::string&, std::vector<TContextShaderSource> sources)
{
  TRegistry& r = Registry();
  TContextShader* shader;
  {
    std::lock_guard lock(r.Lock);
    TEntry& entry = r.Shaders[name];
    entry.Registered = true;
    if (!entry.Shader)
    {
      entry.Shader = std::make_unique<TContextShader>(name, kind);
      entry.Shader->FSources = std::move(sources);
      return entry.Shader.get();
    }
    shader = entry.Shader.get();
  }
  // The old compiled object belongs to the old text: release it first, so
  // neither it nor a program linked from it outlives the change unnoticed.
  if (shader->Handle() != 0)
    TContextManager::FinalizeShader(shader);
  shader->SetHandle(0);
  shader->FKind = kind;
  shader->FSources = std::move(sources);
  return shader;
}

TContextShader* TShaderManager::FindShader(const std::string& name)
{
  TRegistry& r = Registry();
  std::lock_guard lock(r.Lock);
  const auto it = r.Shaders.find(name);
  return it == r.Shaders.end() || !it->second.Registered ? nullptr : it->second.Shader.get();
}

void TShaderManager::UnregisterShaders()
{
  TRegistry& r = Registry();
  {
    std::lock_guard lock(r.Lock);
    for (auto& [name, entry] : r.Shaders)
      entry.Registered = false;
  }
  for (TContextShader* shader : AllShaders(r))
    FinalizeCompiled(*shader);
}

void TShaderManager::FinalizeShaders()
{
  for (TContextShader* shader : AllShaders(Registry()))
    FinalizeCompiled(*shader);
}
