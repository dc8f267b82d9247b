#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"

#include "platform/fmx/VertexData.h"
#include "platform/rtl/Exceptions.h"

#include <mutex>

namespace
{
std::mutex FactoryLock;

TMeshBufferObjectFactory& Factory()
{
  static TMeshBufferObjectFactory factory;
  return factory;
}
} // namespace

void TMeshBufferObject::PushData(TMeshBufferComponent component, const TVertexBuffer* buffer)
{
  if (buffer == nullptr)
    return;
  switch (component)
  {
  case TMeshBufferComponent::Indices:
    throw Exception("failed to push index data to mesh buffer object");
  case TMeshBufferComponent::All:
  case TMeshBufferComponent::Vertex:
    PushData(component, buffer->Buffer(), static_cast<int64_t>(buffer->Size()));
    return;
  default:
    throw EInvalidOperation("single vertex attributes are pushed by the graphics implementation");
  }
}

void TMeshBufferObject::AssignBufferObject(TMeshBufferObject* buffer)
{
  if (buffer == nullptr)
    return;
  FKind = buffer->FKind;
  FStaticBuffer = buffer->FStaticBuffer;
}

void TMeshBufferObject::ClearAssignedBufferObject()
{
  FStaticBuffer = nullptr;
}

TMeshBufferObjectFactory SetMeshBufferObjectFactory(TMeshBufferObjectFactory factory)
{
  std::lock_guard lock(FactoryLock);
  std::swap(Factory(), factory);
  return factory;
}

std::unique_ptr<TMeshBufferObject> CreateMeshBufferObject(TMeshBufferObject* staticBuffer)
{
  TMeshBufferObjectFactory factory;
  {
    std::lock_guard lock(FactoryLock);
    factory = Factory();
  }
  if (!factory)
    throw EInvalidOperation("no mesh buffer object implementation is installed");
  std::unique_ptr<TMeshBufferObject> result = factory(staticBuffer);
  if (!result)
    throw EInvalidOperation("the mesh buffer object factory made no object");
  return result;
}
