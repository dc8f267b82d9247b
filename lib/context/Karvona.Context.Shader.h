// TShaderProgram: the engine's linked GPU program. It keeps the shader
// objects it was linked from, its variables with their resolved locations,
// and a registry of uniform buffers (named std140 blocks backed by buffer
// objects) that it links and uploads before drawing. Programs are made only
// through DefaultShaderProgramClass, which the graphics module's start-up
// routine points at its class.
#pragma once

#include "platform/rtl/NamedLock.h"

#include "lib/context/Karvona.Context.Buffers.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/rtl/Lifetime.h"
#include "platform/rtl/Dictionary.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TContext3DClass;

// One registered uniform buffer.
struct TUniformBufferStruct
{
  std::string Name;
  // -1 while being built, then the entry's index at registration.
  int32_t Binding = -1;
  // The block in the shader's layout; the caller's, read at every push.
  const void* Data = nullptr;
  int64_t Size = 0;
  std::unique_ptr<TBufferObject> Buffer;
  // Set when the caller's block may go before the program (a behaviour's,
  // freed when it is detached): once expired, the entry is not pushed.
  std::weak_ptr<const void> DataLifetime;
  bool DataWatched = false;

  // Data, or null once a watched block has gone.
  const void* CurrentData() const { return DataWatched && DataLifetime.expired() ? nullptr : Data; }
};

class TShaderProgram
{
public:
  TShaderProgram(const TShaderProgram&) = delete;
  TShaderProgram& operator=(const TShaderProgram&) = delete;
  // Derived destructors clear the uniform buffers while their release still
  // dispatches.
  virtual ~TShaderProgram() = default;

  const TContext3DClass* ContextClass() const { return FContextClass; }
  uintptr_t VS() const { return FVS; }
  uintptr_t GS() const { return FGS; }
  uintptr_t TSE() const { return FTSE; }
  uintptr_t TSC() const { return FTSC; }
  uintptr_t PS() const { return FPS; }
  uintptr_t Prog() const { return FProg; }
  // A program goes with its shaders (see TKarvonaContext::FreeProgramsOfShader),
  // possibly while a material that made it current still runs.
  const TLifetime& Lifetime() const { return FLifetime; }
  // The variables of all linked shaders by their source names.
  const TDictionary<std::string, TContextShaderVariable>& Variables() const { return FVariables; }

  virtual bool Available() const = 0;
  virtual void Use() = 0;

  // The entry of that name, registered on first call: its buffer is made
  // (DynamicDraw, Uniform) and filled with size bytes of data. Null, and
  // nothing registered, when the context allows no more than one uniform
  // block per stage. Raises Exception "failed to register uniform buffer -
  // maximum number of vertex|fragment uniform blocks exceeded" or "... -
  // maximum uniform block size exceeded", changing nothing. An entry stays
  // where it is until it is unregistered or cleared.
  TUniformBufferStruct* RegisterUniformBuffer(const std::string& name, const void* data, int64_t size);
  // The same for a block that may go first: a new entry watches
  // dataLifetime, and is skipped by the push once it has ended.
  TUniformBufferStruct* RegisterUniformBuffer(const std::string& name, const void* data, int64_t size,
                                              const TLifetime& dataLifetime);
  void UnregisterUniformBufferByName(const std::string& name);
  void UnregisterUniformBufferByIdx(int index);
  // Releases every entry; the registry is gone until the next registration.
  void ClearUniformBuffers();
  // Exact name; -1 when absent.
  int IndexOfUniformBuffer(const std::string& name) const;
  TUniformBufferStruct* GetUniformBufferByName(const std::string& name);
  int UniformBufferCount() const { return FUniformBuffers ? static_cast<int>(FUniformBuffers->size()) : 0; }
  // Links entry i to binding point i and this program's block of its name
  // (unlinking first when the registry changed) and uploads its data.
  void PushUniformBuffers();

protected:
  explicit TShaderProgram(const TContext3DClass* contextClass) : FContextClass(contextClass) {}

  // Links the program from the shaders' handles and resolves the variables;
  // run once by the program class right after construction. Geometry and
  // tessellation shaders may be null.
  virtual void LinkProgram(TContextShader* vs, TContextShader* gs, TContextShader* tse, TContextShader* tsc,
                           TContextShader* ps) = 0;
  // Releases one entry's GPU binding and buffer.
  virtual void ReleaseUniformBuffer(TUniformBufferStruct& entry) = 0;

  const TContext3DClass* FContextClass;
  uintptr_t FVS = 0;
  uintptr_t FGS = 0;
  uintptr_t FTSE = 0;
  uintptr_t FTSC = 0;
  uintptr_t FPS = 0;
  uintptr_t FProg = 0;
  TDictionary<std::string, TContextShaderVariable> FVariables;
  std::unique_ptr<std::vector<std::unique_ptr<TUniformBufferStruct>>> FUniformBuffers;
  bool FUniformBuffersModified = false;
  TNamedRecursiveMutex FUniformBuffersLock{"a shader's uniform buffer lock"};

  friend class TShaderProgramClass;

private:
  TLifetime FLifetime;
  TUniformBufferStruct* DoRegisterUniformBuffer(const std::string& name, const void* data, int64_t size,
                                                const TLifetime* dataLifetime);
};

// The class-level operations of a program class and its constructors.
class TShaderProgramClass
{
public:
  virtual ~TShaderProgramClass() = default;

  std::unique_ptr<TShaderProgram> Create(const TContext3DClass* contextClass, TContextShader* vs,
                                         TContextShader* ps) const
  {
    return Create(contextClass, vs, nullptr, nullptr, nullptr, ps);
  }
  // A linked program; a failure leaves nothing behind.
  std::unique_ptr<TShaderProgram> Create(const TContext3DClass* contextClass, TContextShader* vs,
                                         TContextShader* gs, TContextShader* tse, TContextShader* tsc,
                                         TContextShader* ps) const;
  // Compiles code (the bytes unchanged) as a shader of the API's kind value;
  // returns the shader handle, also after a failed compile that the report
  // did not raise.
  virtual uintptr_t BuildShader(uint32_t kind, const std::vector<uint8_t>& code, bool designTime) const = 0;
  // No program current.
  virtual void ActivateDefault() const = 0;

protected:
  virtual std::unique_ptr<TShaderProgram> NewProgram(const TContext3DClass* contextClass) const = 0;
};

// Null until the graphics module is started.
extern const TShaderProgramClass* DefaultShaderProgramClass;
