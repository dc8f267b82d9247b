#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"

#include "lib/context/Karvona.Context.Buffers.FrameData.h"
#include "platform/fmx/VertexData.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/Threads.h"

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

TMeshBufferObject::TMeshBufferObject(TMeshBufferObject* staticBuffer) : FStaticBuffer(staticBuffer)
{
}

TMeshBufferObject::~TMeshBufferObject() = default;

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
  {
    TMemoryStream attribute;
    WriteVertexAttribute(static_cast<TVertexFormat>(component), *buffer, attribute);
    PushData(component, attribute.Memory(), attribute.GetSize());
    return;
  }
  }
}

void TMeshBufferObject::SetCompressed(TMeshBufferComponent component, std::unique_ptr<TMemoryStream> stream)
{
  TMonitorLock lock(this);
  FCompressed[static_cast<size_t>(component)] = std::move(stream);
}

TMemoryStream* TMeshBufferObject::Compressed(TMeshBufferComponent component) const
{
  TMonitorLock lock(this);
  return FCompressed[static_cast<size_t>(component)].get();
}

std::unique_ptr<TMemoryStream> TMeshBufferObject::Decompress(TMeshBufferComponent component,
                                                             int64_t expectedSize) const
{
  TMonitorLock lock(this);
  TMemoryStream* compressed = FCompressed[static_cast<size_t>(component)].get();
  if (compressed == nullptr)
    return nullptr;
  compressed->Seek(0, TSeekOrigin::soBeginning);
  return InflateFrameData(*compressed, expectedSize);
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
