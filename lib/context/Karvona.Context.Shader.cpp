/*
 * Creates linked programs and keeps each program's registry of named uniform buffers. Registration
 * checks the platform's limits, gives the block a buffer object of its own and uploads it once;
 * PushUniformBuffers then reads the caller's memory again at each call. The push binds an entry to
 * its current index in the vector, so a change to the registry raises a flag that makes the next
 * push unlink and link anew. The vector is made by the first registration and dropped by
 * ClearUniformBuffers, so a null vector means an empty registry.
 */
#include "lib/context/Karvona.Context.Shader.h"

#include "lib/context/Karvona.Context.Capabilities.h"
#include "platform/rtl/Exceptions.h"

const TShaderProgramClass* DefaultShaderProgramClass = nullptr;

std::unique_ptr<TShaderProgram> TShaderProgramClass::Create(const TContext3DClass* contextClass, TContextShader* vs,
                                                            TContextShader* gs, TContextShader* tse,
                                                            TContextShader* tsc, TContextShader* ps) const
{
  std::unique_ptr<TShaderProgram> program = NewProgram(contextClass);
  // Linking is a separate step because a virtual call from the base constructor would not reach
  // the derived override. If it raises, the unique_ptr frees the new program.
  program->LinkProgram(vs, gs, tse, tsc, ps);
  return program;
}

TUniformBufferStruct* TShaderProgram::RegisterUniformBuffer(const std::string& name, const void* data, int64_t size)
{
  return DoRegisterUniformBuffer(name, data, size, nullptr);
}

TUniformBufferStruct* TShaderProgram::RegisterUniformBuffer(const std::string& name, const void* data, int64_t size,
                                                            const TLifetime& dataLifetime)
{
  return DoRegisterUniformBuffer(name, data, size, &dataLifetime);
}

TUniformBufferStruct* TShaderProgram::DoRegisterUniformBuffer(const std::string& name, const void* data, int64_t size,
                                                              const TLifetime* dataLifetime)
{
  const int existing = IndexOfUniformBuffer(name);
  // A known name gets its existing entry back before the limits are looked at; this call's data,
  // size and lifetime are not used.
  if (existing >= 0)
    return (*FUniformBuffers)[static_cast<size_t>(existing)].get();
  const int count = UniformBufferCount();

  const int vertexLimit = TKarvonaContextClass::MaxVertexShaderUniformBlocks();
  if (vertexLimit <= 1)
    return nullptr;
  // The new entry would take index count, so with a limit of 12 the twelfth block (count 11) still
  // passes and the thirteenth (count 12) raises.
  if (count >= vertexLimit)
    throw Exception("failed to register uniform buffer - maximum number of vertex uniform blocks exceeded");
  const int fragmentLimit = TKarvonaContextClass::MaxFragmentShaderUniformBlocks();
  if (fragmentLimit <= 1)
    return nullptr;
  if (count >= fragmentLimit)
    throw Exception("failed to register uniform buffer - maximum number of fragment uniform blocks exceeded");
  if (TKarvonaContextClass::MaxUniformBlockSize() < size)
    throw Exception("failed to register uniform buffer - maximum uniform block size exceeded");

  auto entry = std::make_unique<TUniformBufferStruct>();
  entry->Name = name;
  entry->Data = data;
  entry->Size = size;
  if (dataLifetime != nullptr)
  {
    entry->DataLifetime = dataLifetime->Token();
    entry->DataWatched = true;
  }
  entry->Buffer = DefaultBufferObjectClass(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform, nullptr);

  std::lock_guard lock(FUniformBuffersLock);
  if (!FUniformBuffers)
    FUniformBuffers = std::make_unique<std::vector<std::unique_ptr<TUniformBufferStruct>>>();
  // Taken before the move empties entry. The vector holds pointers, so this address stays good
  // when the vector grows.
  TUniformBufferStruct* result = entry.get();
  entry->Binding = static_cast<int32_t>(FUniformBuffers->size());
  FUniformBuffers->push_back(std::move(entry));
  TBufferObject& buffer = *result->Buffer;
  buffer.PushBound(data, size);
  FUniformBuffersModified = true;
  return result;
}

void TShaderProgram::UnregisterUniformBufferByName(const std::string& name)
{
  if (!FUniformBuffers)
    return;
  std::lock_guard lock(FUniformBuffersLock);
  // The nested call takes the same lock again, which needs the recursive mutex; holding it here
  // keeps the index right until the removal. An unknown name gives -1, which the callee ignores.
  UnregisterUniformBufferByIdx(IndexOfUniformBuffer(name));
}

void TShaderProgram::UnregisterUniformBufferByIdx(int index)
{
  if (!FUniformBuffers)
    return;
  std::lock_guard lock(FUniformBuffersLock);
  if (index < 0 || index >= UniformBufferCount())
    return;
  std::unique_ptr<TUniformBufferStruct> entry = std::move((*FUniformBuffers)[static_cast<size_t>(index)]);
  // Entries behind the erased one move down: of three, erasing index 0 makes the former 1 and 2
  // bind to points 0 and 1 at the next push.
  FUniformBuffers->erase(FUniformBuffers->begin() + index);
  ReleaseUniformBuffer(*entry);
  FUniformBuffersModified = true;
}

void TShaderProgram::ClearUniformBuffers()
{
  if (!FUniformBuffers)
    return;
  {
    std::lock_guard lock(FUniformBuffersLock);
    for (std::unique_ptr<TUniformBufferStruct>& entry : *FUniformBuffers)
      ReleaseUniformBuffer(*entry);
    FUniformBuffers.reset();
  }
  FUniformBuffersModified = true;
}

int TShaderProgram::IndexOfUniformBuffer(const std::string& name) const
{
  if (!FUniformBuffers)
    return -1;
  for (size_t i = 0; i < FUniformBuffers->size(); ++i)
    if ((*FUniformBuffers)[i]->Name == name)
      return static_cast<int>(i);
  return -1;
}

TUniformBufferStruct* TShaderProgram::GetUniformBufferByName(const std::string& name)
{
  const int index = IndexOfUniformBuffer(name);
  return index < 0 ? nullptr : (*FUniformBuffers)[static_cast<size_t>(index)].get();
}

void TShaderProgram::PushUniformBuffers()
{
  if (!FUniformBuffers)
    return;
  std::lock_guard lock(FUniformBuffersLock);
  for (size_t i = 0; i < FUniformBuffers->size(); ++i)
  {
    TUniformBufferStruct& entry = *(*FUniformBuffers)[i];
    // A watched block that has gone is not read; its entry is replaced when
    // the block's holder registers again.
    if (!entry.Buffer || (entry.DataWatched && entry.CurrentData() == nullptr))
      continue;
    TBufferObject& buffer = *entry.Buffer;
    // After a change an entry may sit at another index than the one it was linked to, so the old
    // link goes first. The flag is lowered only after the loop, so it holds for each entry.
    if (FUniformBuffersModified)
      buffer.Unlink();
    buffer.LinkWithBindingPoint(static_cast<uint32_t>(i), false);
    buffer.LinkWithShaderProgram(*this, entry.Name, nullptr, 0, false);
    buffer.PushBound(entry.Data, entry.Size);
  }
  FUniformBuffersModified = false;
}
