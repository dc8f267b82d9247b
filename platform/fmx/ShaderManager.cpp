#include "platform/fmx/ShaderManager.h"

#include "platform/fmx/ContextManager.h"

#include <map>
#include <mutex>
#include <vector>

void TContextShaderSource::AddVariables(const std::vector<TContextShaderVariable>& variables)
{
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
struct TRegistry
{
  std::mutex Lock;
  std::map<std::string, std::unique_ptr<TContextShader>> Shaders;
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
} // namespace

TContextShader* TShaderManager::RegisterShaderFromData(const std::string& name, TContextShaderKind kind,
                                                       const std::string&, std::vector<TContextShaderSource> sources)
{
  TRegistry& r = Registry();
  TContextShader* shader;
  {
    std::lock_guard lock(r.Lock);
    std::unique_ptr<TContextShader>& slot = r.Shaders[name];
    if (!slot)
    {
      slot = std::make_unique<TContextShader>(name, kind);
      slot->FSources = std::move(sources);
      return slot.get();
    }
    shader = slot.get();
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
  return it == r.Shaders.end() ? nullptr : it->second.get();
}

void TShaderManager::UnregisterShaders()
{
  TRegistry& r = Registry();
  std::map<std::string, std::unique_ptr<TContextShader>> shaders;
  {
    std::lock_guard lock(r.Lock);
    shaders.swap(r.Shaders);
  }
  for (auto& [name, shader] : shaders)
    FinalizeCompiled(*shader);
}

void TShaderManager::FinalizeShaders()
{
  TRegistry& r = Registry();
  std::vector<TContextShader*> shaders;
  {
    std::lock_guard lock(r.Lock);
    for (auto& [name, shader] : r.Shaders)
      shaders.push_back(shader.get());
  }
  for (TContextShader* shader : shaders)
    FinalizeCompiled(*shader);
}
