/*
 * Keeps a mesh's GPU buffers and compressed streams in two arrays indexed by component, and
 * creates such objects through a replaceable factory. Vertex data pushed as a TVertexBuffer is
 * either passed whole or packed by SetSourceStream into a reused scratch stream, and both ways end
 * in the raw PushData, which fills the buffer that GetComponent makes on demand. Static drawing
 * binds the All and Indices components of the object in FStaticBuffer, which may be this one.
 * Pushing, binding, decompressing and clearing hold the object's recursive lock, while the factory
 * has a lock of its own.
 */
#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"

#include "platform/fmx/VertexData.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/ZLib.h"
#include "platform/rtl/NamedLock.h"

#include <algorithm>
#include <mutex>
#include <vector>

// A component's ordinal is the vertex format it carries; the per-attribute
// paths index by it.
#define KARVONA_SAME_ORDINAL(Name) \
  static_assert(static_cast<int>(TMeshBufferComponent::Name) == static_cast<int>(TVertexFormat::Name))
// PushData casts a component straight to TVertexFormat, so a reordering of either enum has to stop
// the build here rather than upload the wrong attribute.
KARVONA_SAME_ORDINAL(Vertex);
KARVONA_SAME_ORDINAL(Normal);
KARVONA_SAME_ORDINAL(Color0);
KARVONA_SAME_ORDINAL(Color1);
KARVONA_SAME_ORDINAL(Color2);
KARVONA_SAME_ORDINAL(Color3);
KARVONA_SAME_ORDINAL(ColorF0);
KARVONA_SAME_ORDINAL(ColorF1);
KARVONA_SAME_ORDINAL(ColorF2);
KARVONA_SAME_ORDINAL(ColorF3);
KARVONA_SAME_ORDINAL(TexCoord0);
KARVONA_SAME_ORDINAL(TexCoord1);
KARVONA_SAME_ORDINAL(TexCoord2);
KARVONA_SAME_ORDINAL(TexCoord3);
KARVONA_SAME_ORDINAL(BiNormal);
KARVONA_SAME_ORDINAL(Tangent);
#undef KARVONA_SAME_ORDINAL
// All is the first ordinal past the vertex formats, which is where SetSourceStream stops treating
// a value as an attribute.
static_assert(static_cast<int>(TMeshBufferComponent::All) == VertexFormatCount);

namespace
{
TNamedMutex FactoryLock("the mesh buffer factory's lock");

// Empty until a factory is installed. Callers hold FactoryLock while they touch the returned
// reference.
TMeshBufferObjectFactory& Factory()
{
  static TMeshBufferObjectFactory factory;
  return factory;
}
} // namespace

namespace
{
// Guards both component arrays: Indices, 17, is the last valid index, and a value cast from a
// larger number raises instead of reading past the end.
size_t IndexOf(TMeshBufferComponent component)
{
  const auto index = static_cast<size_t>(component);
  if (index >= MeshBufferComponentCount)
    throw ERangeError("mesh buffer component out of range");
  return index;
}

// Bytes one vertex's attribute takes in a packed stream.
uint32_t PackedSize(TVertexFormat format)
{
  switch (format)
  {
  case TVertexFormat::Vertex:
  case TVertexFormat::Normal:
  case TVertexFormat::BiNormal:
  case TVertexFormat::Tangent:
    return 12;
  case TVertexFormat::TexCoord0:
  case TVertexFormat::TexCoord1:
  case TVertexFormat::TexCoord2:
  case TVertexFormat::TexCoord3:
    return 8;
  default:
    return 4;
  }
}
} // namespace

// Writes from the stream's current position and does not clear it, so a caller that reuses a
// stream must empty it first, as PushData does.
void SetSourceStream(TVertexFormat format, const TVertexBuffer& buffer, TMemoryStream& stream)
{
  const auto ordinal = static_cast<int>(format);
  // All and Indices are no single attribute: the stream is only rewound and its content stays.
  if (ordinal >= VertexFormatCount)
  {
    stream.SetPosition(0);
    return;
  }
  const uint32_t size = PackedSize(format);
  if (buffer.VertexSize() == size)
  {
    stream.Write(buffer.Buffer(), static_cast<int64_t>(buffer.Size()));
    stream.SetPosition(0);
    return;
  }
  for (int i = 0; i < buffer.Length(); ++i)
  {
    switch (format)
    {
    case TVertexFormat::Vertex:
    case TVertexFormat::Normal:
    case TVertexFormat::BiNormal:
    case TVertexFormat::Tangent:
    {
      const TPoint3D p = format == TVertexFormat::Vertex     ? buffer.Vertices(i)
                         : format == TVertexFormat::Normal   ? buffer.Normals(i)
                         : format == TVertexFormat::BiNormal ? buffer.BiNormals(i)
                                                             : buffer.Tangents(i);
      stream.Write(&p, 12);
      break;
    }
    case TVertexFormat::TexCoord0:
    case TVertexFormat::TexCoord1:
    case TVertexFormat::TexCoord2:
    case TVertexFormat::TexCoord3:
    {
      const TPointF t = buffer.TexCoord(ordinal - static_cast<int>(TVertexFormat::TexCoord0), i);
      stream.Write(&t, 8);
      break;
    }
    default:
    {
      // Color0..3 and ColorF0..3 both give the packed colour of their set.
      const int set = (ordinal - static_cast<int>(TVertexFormat::Color0)) % 4;
      const TAlphaColor c = buffer.Color(set, i);
      stream.Write(&c, 4);
      break;
    }
    }
  }
  stream.SetPosition(0);
}

TMeshBufferObject::TMeshBufferObject(TMeshBufferObject* staticBuffer) : FStaticBuffer(staticBuffer) {}

TMeshBufferObject::~TMeshBufferObject()
{
  // Ended first, so that guarded pointers to this object already read nil while its buffers are
  // being dropped.
  FLifetime.End();
  ClearAll();
  FStaticBuffer.Reset();
}

// The slot is taken by reference, so a new buffer is stored for later calls. This takes no lock
// itself; PushData and the static bind methods call it with theirs held.
TBufferObject& TMeshBufferObject::GetComponent(TMeshBufferComponent component)
{
  std::shared_ptr<TBufferObject>& slot = FComponents[IndexOf(component)];
  if (!slot)
    slot = DefaultBufferObjectClass(TBufferUsage::StaticDraw,
                                    component == TMeshBufferComponent::Indices ? TBufferBindingTarget::ElementArray
                                                                               : TBufferBindingTarget::_Array,
                                    nullptr);
  return *slot;
}

bool TMeshBufferObject::ComponentAvailable(TMeshBufferComponent component) const
{
  const std::shared_ptr<TBufferObject>& slot = FComponents[IndexOf(component)];
  return slot != nullptr && !slot->Lost();
}

bool TMeshBufferObject::ComponentLost(TMeshBufferComponent component) const
{
  const std::shared_ptr<TBufferObject>& slot = FComponents[IndexOf(component)];
  return slot != nullptr && slot->Lost();
}

bool TMeshBufferObject::GetIsCompressed(TMeshBufferComponent component) const
{
  return FCompressed[IndexOf(component)] != nullptr;
}

TStream* TMeshBufferObject::GetCompressed(TMeshBufferComponent component) const
{
  return FCompressed[IndexOf(component)].get();
}

void TMeshBufferObject::SetCompressed(TMeshBufferComponent component, std::unique_ptr<TStream> stream)
{
  // The old stream is freed here unless another object still shares it through AssignBufferObject.
  FCompressed[IndexOf(component)] = std::move(stream);
}

void TMeshBufferObject::PushData(TMeshBufferComponent component, const void* data, int64_t size)
{
  std::lock_guard lock(FLock);
  TBufferObject& buffer = GetComponent(component);
  buffer.PushBound(data, size);
}

void TMeshBufferObject::PushData(TMeshBufferComponent component, const TVertexBuffer* buffer)
{
  // The lock must be recursive: this overload keeps it while calling the raw PushData, which takes
  // it again.
  std::lock_guard lock(FLock);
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
    // The scratch stream is kept between pushes but emptied each time. Without that, 100 colours
    // (400 bytes) pushed after 100 normals (1200 bytes) would upload 800 stale bytes, since
    // GetSize covers the whole stream.
    if (!FTempMemStream)
      FTempMemStream = std::make_shared<TMemoryStream>();
    else
      FTempMemStream->Clear();
    SetSourceStream(static_cast<TVertexFormat>(component), *buffer, *FTempMemStream);
    PushData(component, FTempMemStream->Memory(), FTempMemStream->GetSize());
    return;
  }
}

// The lock covers the whole inflation because reading moves the position of the stored stream.
std::unique_ptr<TMemoryStream> TMeshBufferObject::Decompress(TMeshBufferComponent component, int64_t expectedSize)
{
  std::lock_guard lock(FLock);
  TStream* compressed = GetCompressed(component);
  if (compressed == nullptr)
    throw EInvalidOperation("failed to decompress mesh buffer - component holds no compressed data");
  auto result = std::make_unique<TMemoryStream>();
  // The stream stays stored after use, so an earlier read may have left it at its end.
  compressed->SetPosition(0);
  TZDecompressionStream inflater(*compressed, 15, expectedSize);
  constexpr int64_t CopyBufferSize = 1 << 20;
  // At least one byte, so that Read has room even when expectedSize is 0; at most 1 MiB, so 5000
  // expected bytes use a 5000-byte chunk and larger outputs go through in pieces.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min<int64_t>(CopyBufferSize, std::max<int64_t>(expectedSize, 1))));
  for (int64_t read; (read = inflater.Read(chunk.data(), static_cast<int64_t>(chunk.size()))) > 0;)
    result->Write(chunk.data(), read);
  result->SetPosition(0);
  return result;
}

namespace
{
// The text in what completes the message, as in "failed to bind vertices - static buffer not
// assigned". A static buffer that has since been destroyed reads nil and raises as well.
TMeshBufferObject& StaticOf(TMeshBufferObject* staticBuffer, const char* what)
{
  if (staticBuffer == nullptr)
    throw Exception(std::string("failed to ") + what + " - static buffer not assigned");
  return *staticBuffer;
}
} // namespace

int64_t TMeshBufferObject::BindStaticVertices()
{
  std::lock_guard lock(FLock);
  return StaticOf(FStaticBuffer, "bind vertices").GetComponent(TMeshBufferComponent::All).Bind();
}

void TMeshBufferObject::UnbindStaticVertices()
{
  std::lock_guard lock(FLock);
  StaticOf(FStaticBuffer, "unbind vertices").GetComponent(TMeshBufferComponent::All).Unbind();
}

int64_t TMeshBufferObject::BindStaticIndices()
{
  std::lock_guard lock(FLock);
  return StaticOf(FStaticBuffer, "bind indices").GetComponent(TMeshBufferComponent::Indices).Bind();
}

void TMeshBufferObject::UnbindStaticIndices()
{
  std::lock_guard lock(FLock);
  StaticOf(FStaticBuffer, "unbind indices").GetComponent(TMeshBufferComponent::Indices).Unbind();
}

// Copies the shared pointers as they are now. A slot empty at this moment is not linked: if both
// objects use it later, each makes its own buffer.
void TMeshBufferObject::AssignBufferObject(TMeshBufferObject* buffer)
{
  if (buffer == nullptr || buffer == this)
    return;
  FKind = buffer->FKind;
  FLineWidth = buffer->FLineWidth;
  FComponents = buffer->FComponents;
  FCompressed = buffer->FCompressed;
  FStaticBuffer = buffer->FStaticBuffer;
  FTempMemStream = buffer->FTempMemStream;
}

// Kind and line width keep the values taken from the lender.
void TMeshBufferObject::ClearAssignedBufferObject()
{
  FComponents = {};
  FCompressed = {};
  FStaticBuffer.Reset();
  FTempMemStream.reset();
}

// Unlike ClearAssignedBufferObject, this leaves the static buffer and the scratch stream in place.
void TMeshBufferObject::ClearAll()
{
  std::lock_guard lock(FLock);
  FComponents = {};
  FCompressed = {};
}

TMeshBufferObjectFactory SetMeshBufferObjectFactory(TMeshBufferObjectFactory factory)
{
  std::lock_guard lock(FactoryLock);
  // After the swap the parameter holds the previous factory, so a caller can put it back later.
  std::swap(Factory(), factory);
  return factory;
}

std::unique_ptr<TMeshBufferObject> CreateMeshBufferObject(TMeshBufferObject* staticBuffer)
{
  TMeshBufferObjectFactory factory;
  {
    std::lock_guard lock(FactoryLock);
    // Copied under the lock but called outside it, so a factory may itself create an object or
    // install another factory without waiting on a lock its own thread holds.
    factory = Factory();
  }
  if (!factory)
    throw EInvalidOperation("no mesh buffer object implementation is installed");
  std::unique_ptr<TMeshBufferObject> result = factory(staticBuffer);
  if (!result)
    throw EInvalidOperation("the mesh buffer object factory made no object");
  return result;
}
