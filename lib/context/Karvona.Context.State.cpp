// The context state of TKarvonaContext: shader programs, shader variables,
// lights, blending, instancing, context states, bounds and clip planes.
#include "lib/context/Karvona.Context.h"

#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"
#include "lib/context/Karvona.Context.Shader.h"
#include "platform/fmx/RecordDescriptor.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace
{
// Linked programs of the process, in creation order; owned.
std::vector<std::unique_ptr<TShaderProgram>>& ShaderPrograms()
{
  // A function-local static is built on first use, so the list exists however early it is asked
  // for.
  static std::vector<std::unique_ptr<TShaderProgram>> programs;
  return programs;
}

// Not owned: it points into ShaderPrograms() and is shared by all contexts. Code that takes a
// program out of that list must clear this pointer if it names that program.
TShaderProgram* CurrentProgram = nullptr;

// The current program when its shader was finalized: out of the cache, but
// kept until another program is made current, since the draw under way may
// still hold it (a material's apply keeps it across its behaviours, which
// may unregister the shaders).
std::unique_ptr<TShaderProgram>& RetiredProgram()
{
  static std::unique_ptr<TShaderProgram> program;
  return program;
}

// Only the vertex and pixel shaders are required; the geometry and tessellation stages may be
// missing. Handle 0 stands for a shader not yet initialized.
bool HasHandles(TContextShader* vs, TContextShader* ps)
{
  return vs != nullptr && ps != nullptr && vs->Handle() != 0 && ps->Handle() != 0;
}

// An index outside the range lands on the nearest end instead of raising: -1 gives plane 0 and 9
// gives plane 7.
int ClampPlane(int index) { return std::clamp(index, 0, 7); }
} // namespace

uintptr_t TKarvonaContext::CompileShaderSource(uint32_t kind, const std::vector<uint8_t>& code)
{
  const TKarvonaContextClass& platform = TKarvonaContextClass::PlatformClass();
  if (!platform.Valid())
    throw Exception("TKarvonaContext.CreateFromTexture failed - invalid context");
  // An unavailable context is no error here: the result is 0, the value SetShaders takes as a sign
  // that the shader still has to be initialized.
  if (!TKarvonaContextClass::IsContextAvailable() || DefaultShaderProgramClass == nullptr)
    return 0;
  const uintptr_t handle = DefaultShaderProgramClass->BuildShader(kind, code, IsDesignTime);
  // BuildShader may return a handle even after a failed compile, so failure is read from the error
  // state. The source text goes along for the report.
  if (TKarvonaContextClass::HasAnyErrors())
    RaiseShaderCompileException(nullptr, IsDesignTime, "Cannot create shader for '%s':%s", "TKarvonaContext", "",
                                std::string(code.begin(), code.end()));
  return handle;
}

TShaderProgram* TKarvonaContext::FindOrCreateProgram(TContextShader* vs, TContextShader* gs, TContextShader* tse,
                                                     TContextShader* tsc, TContextShader* ps)
{
  if (!TKarvonaContextClass::IsContextAvailable() || !HasHandles(vs, ps))
    return nullptr;
  for (const std::unique_ptr<TShaderProgram>& program : ShaderPrograms())
    if (program->VS() == vs->Handle() && program->PS() == ps->Handle())
      return program.get();
  if (DefaultShaderProgramClass == nullptr)
    throw EInvalidOperation("no graphics implementation of shader programs is started");
  // Create runs before push_back, so a link that raises leaves the list as it was.
  ShaderPrograms().push_back(
    DefaultShaderProgramClass->Create(&TKarvonaContextClass::PlatformClass(), vs, gs, tse, tsc, ps));
  TShaderProgram* program = ShaderPrograms().back().get();
  if (TKarvonaContextClass::HasAnyErrors())
    RaiseContextException(nullptr, "Cannot activate shader program %s", {"TKarvonaContext"});
  return program;
}

void TKarvonaContext::UseProgram(TContextShader* vs, TContextShader* gs, TContextShader* tse, TContextShader* tsc,
                                 TContextShader* ps)
{
  // Without both handles nothing is switched, and the program that was current stays current.
  if (!TKarvonaContextClass::IsContextAvailable() || !HasHandles(vs, ps))
    return;
  if (TShaderProgram* program = FindOrCreateProgram(vs, gs, tse, tsc, ps))
  {
    CurrentProgram = program;
    program->Use();
  }
  else
  {
    CurrentProgram = nullptr;
    if (DefaultShaderProgramClass != nullptr)
      DefaultShaderProgramClass->ActivateDefault();
  }
  // Freed only at this point, once another program or the default has been activated, so the
  // retired program is no longer the one in use.
  RetiredProgram().reset();
}

TShaderProgram* TKarvonaContext::GetCurrentProgram() { return CurrentProgram; }

void TKarvonaContext::SetCurrentCache(TMeshBufferObject* value) { FCurrentCache = value; }

void TKarvonaContext::FreePrograms()
{
  // Cleared before the programs go, so code run by their destructors finds no current program that
  // is being freed.
  CurrentProgram = nullptr;
  RetiredProgram().reset();
  ShaderPrograms().clear();
}

void TKarvonaContext::FreeProgramsOfShader(uintptr_t shaderHandle)
{
  // Stage handles start at 0, so without this return a program that has no geometry shader would
  // match and be dropped.
  if (shaderHandle == 0)
    return;
  const auto linked = [shaderHandle](const std::unique_ptr<TShaderProgram>& program) {
    return program->VS() == shaderHandle || program->GS() == shaderHandle || program->TSE() == shaderHandle ||
           program->TSC() == shaderHandle || program->PS() == shaderHandle;
  };
  auto& programs = ShaderPrograms();
  // The current program is set aside before the others are erased. With shader 7 in programs (7,
  // 8) and (7, 9) and the second one current, (7, 9) is retired while (7, 8) is freed below.
  for (std::unique_ptr<TShaderProgram>& program : programs)
    if (program.get() == CurrentProgram && linked(program))
    {
      CurrentProgram = nullptr;
      // The move leaves a null slot in the list, and a program retired earlier is freed by the
      // assignment.
      RetiredProgram() = std::move(program);
    }
  // The null test has to come first, since linked would dereference the slot emptied above.
  std::erase_if(programs, [&](const std::unique_ptr<TShaderProgram>& program) { return !program || linked(program); });
}

int TKarvonaContext::ProgramCount() { return static_cast<int>(ShaderPrograms().size()); }

// Looks up by the same two handles as FindOrCreateProgram but never links, so null also means that
// the pair has no program yet.
TShaderProgram* TKarvonaContext::GetProgram(TContextShader* vs, TContextShader* ps) const
{
  if (!HasHandles(vs, ps) || !TKarvonaContextClass::IsContextAvailable())
    return nullptr;
  for (const std::unique_ptr<TShaderProgram>& program : ShaderPrograms())
    if (program->VS() == vs->Handle() && program->PS() == ps->Handle())
      return program.get();
  return nullptr;
}

void TKarvonaContext::RemoveProgram(TShaderProgram* program)
{
  if (program == nullptr)
    return;
  auto& programs = ShaderPrograms();
  // Matches by address without dereferencing the argument, so a program that is not in the list,
  // such as the retired one, is left alone.
  auto found = std::find_if(programs.begin(), programs.end(), [&](const auto& p) { return p.get() == program; });
  if (found == programs.end())
    return;
  if (CurrentProgram == program)
    CurrentProgram = nullptr;
  // Frees the program at once, even if it was current; unlike FreeProgramsOfShader it retires
  // nothing, so no caller may still hold it.
  programs.erase(found);
}

void TKarvonaContext::RemoveProgram(TContextShader* vs, TContextShader* ps) { RemoveProgram(GetProgram(vs, ps)); }

void TKarvonaContext::SetShaders(TContextShader* vs, TContextShader* gs, TContextShader* tse, TContextShader* tsc,
                                 TContextShader* ps)
{
  if (vs == nullptr || ps == nullptr)
    return;
  // Shaders are initialized on first use, and this must come before UseProgram, which ignores a
  // pair without handles. The optional stages may be null.
  for (TContextShader* shader : {vs, ps, gs, tse, tsc})
    if (shader != nullptr && shader->Handle() == 0)
      TContextManager::InitializeShader(shader);
  if (TKarvonaContextClass::IsContextAvailable())
    UseProgram(vs, gs, tse, tsc, ps);
  // Counts calls that pass the null check, not real changes: setting the same pair twice adds 2.
  ++ShaderSwitchCount;
}

int TKarvonaContext::GetTextureUnitFromName(const std::string& name) const
{
  const std::string lower = LowerCase(name);
  constexpr std::string_view Prefix = "texture";
  if (lower.rfind(Prefix, 0) != 0)
    return 0;
  const std::string_view rest = std::string_view(lower).substr(Prefix.size());
  int unit = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), unit);
  // The whole rest of the name must be a number that fits an int: "Texture3" gives 3, while
  // "texture", "texture3x" and a number too large give 0, the same as a name without the prefix.
  return rest.empty() || error != std::errc() || end != rest.data() + rest.size() ? 0 : unit;
}

void TKarvonaContext::SetShaderVariable(const std::string& name, const TMatrix3D& matrix, bool asMat4)
{
  if (asMat4)
    DoSetShaderVariableMatrix(name, matrix);
  else
    TContext3D::SetShaderVariable(name, matrix);
}

void TKarvonaContext::SetShaderVariableInt(const std::string& name, std::span<const int32_t> values)
{
  DoSetShaderVariableInt(name, values);
}

void TKarvonaContext::SetShaderVariableArrayOfStruct(const std::string& name, const std::string& typeName, int count,
                                                     const void* data)
{
  // With no program current or no elements the call does nothing, and the type name is not even
  // checked.
  if (!TKarvonaContextClass::IsContextAvailable() || CurrentProgram == nullptr || count <= 0)
    return;
  const TRecordDescriptor* descriptor = FindRecord(typeName);
  if (descriptor == nullptr)
    throw Exception("TKarvonaContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!");
  if (descriptor->Fields.empty())
    throw Exception("TKarvonaContext.DoSetShaderVariableArrayOfStruct - structure fields missing");
  const auto* base = static_cast<const uint8_t*>(data);
  // Each leaf is set as one shader variable under its own name. Its offset counts bytes from the
  // start of data, so data must hold count records in the descriptor's layout.
  for (const TRecordLeaf& leaf : RecordArrayLeaves(typeName, name, count))
  {
    const uint8_t* at = base + leaf.Offset;
    // Float kinds narrower than four components are padded with zeros, so a PointF of (3, 4) is
    // sent as (3, 4, 0, 0).
    auto vector = [&](float x, float y, float z, float w) {
      const TVector3D v{x, y, z, w};
      TContext3D::SetShaderVariable(leaf.Name, std::span<const TVector3D>(&v, 1));
    };
    switch (leaf.Kind)
    {
    case TRecordFieldKind::Integer:
    {
      int32_t value;
      // Copied rather than read through a cast pointer, since the raw bytes need not be aligned
      // for the type; the other cases do the same.
      std::memcpy(&value, at, sizeof value);
      DoSetShaderVariableInt(leaf.Name, std::span<const int32_t>(&value, 1));
      break;
    }
    case TRecordFieldKind::Boolean:
    {
      // Reads a single byte and turns any non-zero value into 1, so 255 is sent as 1.
      const int32_t value = *at != 0 ? 1 : 0;
      DoSetShaderVariableInt(leaf.Name, std::span<const int32_t>(&value, 1));
      break;
    }
    case TRecordFieldKind::Single:
    {
      float value;
      std::memcpy(&value, at, sizeof value);
      vector(value, 0, 0, 0);
      break;
    }
    case TRecordFieldKind::PointF:
    {
      TPointF p;
      std::memcpy(&p, at, sizeof p);
      vector(p.X, p.Y, 0, 0);
      break;
    }
    case TRecordFieldKind::Point3D:
    {
      TPoint3D p;
      std::memcpy(&p, at, sizeof p);
      vector(p.X, p.Y, p.Z, 0);
      break;
    }
    case TRecordFieldKind::Vector3D:
    {
      TVector3D v;
      std::memcpy(&v, at, sizeof v);
      vector(v.X, v.Y, v.Z, v.W);
      break;
    }
    case TRecordFieldKind::AlphaColorF:
    {
      TAlphaColorF c;
      std::memcpy(&c, at, sizeof c);
      vector(c.R, c.G, c.B, c.A);
      break;
    }
    case TRecordFieldKind::Matrix3D:
    {
      TMatrix3D m;
      std::memcpy(&m, at, sizeof m);
      DoSetShaderVariableMatrix(leaf.Name, m);
      break;
    }
    default:
      // Leaves ahead of this one have been sent already and keep their new values.
      throw Exception(Format("structure field \"%s\" - type not supported in shader language!", {leaf.Name}));
    }
  }
  // Checked once after the whole array, so the message names the array and not the element that
  // failed.
  if (TKarvonaContextClass::HasAnyErrors())
    RaiseContextException(this, "Shader variable '%s' not found", {name});
}

int TKarvonaContext::AddLight(const TLightDescription& light)
{
  FLights.push_back(light);
  FShaderLights.push_back(TKarvonaShaderLight::Create(light));
  // Both lists grow together, so the returned index fits either one. It holds until a light before
  // it is removed.
  return static_cast<int>(FShaderLights.size()) - 1;
}

int TKarvonaContext::AddLight(const TKarvonaShaderLight& light)
{
  FLights.push_back(light.ToLightDescription());
  FShaderLights.push_back(light);
  return static_cast<int>(FShaderLights.size()) - 1;
}

void TKarvonaContext::RemoveLight(int index)
{
  if (index < 0 || index >= static_cast<int>(FShaderLights.size()))
    throw EListError(Format("List index out of bounds (%d)", {index}));
  // Later lights move down: after index 0 of three is removed, the former 2 is found at 1, so
  // indexes handed out earlier must be refreshed.
  FShaderLights.erase(FShaderLights.begin() + index);
  if (index < static_cast<int>(FLights.size()))
    FLights.erase(FLights.begin() + index);
}

void TKarvonaContext::ClearLights()
{
  FLights.clear();
  FShaderLights.clear();
}

TBlendSettings TKarvonaContext::GetBlendings()
{
  if (!FDefaultBlendingStored)
  {
    // Raised before the call, so a GetBlendings reached from inside it would not store the default
    // a second time.
    FDefaultBlendingStored = true;
    SetBlendingByIndex(0, GetDefaultBlending());
  }
  return FBlendingBuffers;
}

void TKarvonaContext::SetBlendings(const TBlendSettings& value)
{
  FBlendingBuffers.fill(TBlendSetting{});
  for (uint32_t i = 0; i < value.size(); ++i)
    SetBlendingByIndex(i, value[i]);
}

TBlendSetting TKarvonaContext::GetBlendingByIndex(uint32_t index) const
{
  // The index must lie below both the driver's limit and the array's size. With GLMaxDrawBuffers
  // at 4, index 5 gets the fallback; at 0 each index does. Testing for a positive limit first
  // keeps a negative one from turning huge in the cast.
  if (GLMaxDrawBuffers > 0 && index < static_cast<uint32_t>(GLMaxDrawBuffers) && index < FBlendingBuffers.size())
    return FBlendingBuffers[index];
  return TBlendSetting::Create(false);
}

void TKarvonaContext::CreateInstanceBuffer()
{
  if (!FInstanceVAO)
    FInstanceVAO = DefaultBufferObjectClass(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array, this);
}

void TKarvonaContext::FreeInstanceBuffer() { FInstanceVAO.reset(); }

void TKarvonaContext::SetInstances(int count, const void* matrices)
{
  // Stored even when below 1; the buffer is then left with whatever matrices it held.
  FInstanceCount = count;
  if (count < 1)
    return;
  CreateInstanceBuffer();
  // The count is widened before the multiplication, so a large number of instances does not
  // overflow an int. The caller's memory must hold count matrices.
  FInstanceVAO->PushBound(matrices, static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(TMatrix3D)));
}

void TKarvonaContext::SetContextStates(TContextStates states)
{
  // Above zero while the states are set one by one, which marks them as part of a batch. A counter
  // rather than a flag lets nested calls balance.
  ++FMultipleSetContextState;
  try
  {
    for (int i = 0; i < ContextStateCount; ++i)
      if (states.Contains(static_cast<TContextState>(i)))
        SetContextState(static_cast<TContextState>(i));
  }
  catch (...)
  {
    // Lowered on this path too, or the context would count as inside a batch for good.
    --FMultipleSetContextState;
    throw;
  }
  --FMultipleSetContextState;
  // Gets the whole set after the single states, with the counter already lowered; an exception
  // above skips it.
  DoSetContextStates(states);
}

uint32_t TKarvonaContext::MemoryBarrierFlagsToValue(TMemoryBarrierFlags flags) const
{
  uint32_t value = 0;
  // The bound is the last flag walked, so an enumerator added after ShaderStorageBarrierBit would
  // be left out until the bound is moved.
  for (int i = 0; i <= static_cast<int>(TMemoryBarrierFlag::ShaderStorageBarrierBit); ++i)
    if (flags.Contains(static_cast<TMemoryBarrierFlag>(i)))
      value |= MemoryBarrierFlagToValue(static_cast<TMemoryBarrierFlag>(i));
  return value;
}

void TKarvonaContext::SetFrustum(const TKarvonaFrustum& frustum)
{
  FFrustum = frustum;
  // Derived here so that box and frustum agree; code that changes FFrustum directly would leave
  // the old box behind.
  FFrustumBox = frustum.ToBoundingBox();
}

void TKarvonaContext::ActivateClipPlane(int index, const TPlaneF& plane)
{
  // The clamped index means that activating plane 9 overwrites plane 7.
  TClipPlaneF& entry = FClippingPlanes[static_cast<size_t>(ClampPlane(index))];
  entry.Plane = plane;
  entry.Enabled = true;
}

void TKarvonaContext::DeactivateClipPlane(int index)
{
  TClipPlaneF& entry = FClippingPlanes[static_cast<size_t>(ClampPlane(index))];
  entry.Plane = {};
  entry.Enabled = false;
}

PClipPlaneF TKarvonaContext::GetClippingPlane(int index)
{
  // Points into the context's own array, so a write through it changes the plane itself. The
  // result is not null, even for an inactive plane or an index out of range.
  return &FClippingPlanes[static_cast<size_t>(ClampPlane(index))];
}

bool TKarvonaContext::IsClippingPlaneActive(int index) const
{
  return FClippingPlanes[static_cast<size_t>(ClampPlane(index))].Enabled;
}
