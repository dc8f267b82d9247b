// TMeshBufferObject: the GPU-side cache of one mesh's vertex and index data,
// as the mesh definitions see it. The graphics implementation derives from
// it and is installed as the factory every mesh buffer object is made by.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class TMemoryStream;
class TVertexBuffer;

enum class TKarvonaPrimitivesKind : uint8_t
{
  Points,
  Lines,
  Triangles,
  LineLoop,
  LineStrip,
  TriangleStrip,
  TriangleFan,
};

// The first 16 have the ordinals of TVertexFormat; All is the whole
// interleaved vertex buffer, Indices the index list.
enum class TMeshBufferComponent : uint8_t
{
  Vertex,
  Normal,
  Color0,
  Color1,
  Color2,
  Color3,
  ColorF0,
  ColorF1,
  ColorF2,
  ColorF3,
  TexCoord0,
  TexCoord1,
  TexCoord2,
  TexCoord3,
  BiNormal,
  Tangent,
  All,
  Indices,
};

class TMeshBufferObject
{
public:
  // Kind Triangles; staticBuffer may be null and is never owned.
  explicit TMeshBufferObject(TMeshBufferObject* staticBuffer = nullptr);
  TMeshBufferObject(const TMeshBufferObject&) = delete;
  TMeshBufferObject& operator=(const TMeshBufferObject&) = delete;
  virtual ~TMeshBufferObject();

  TKarvonaPrimitivesKind Kind() const { return FKind; }
  void SetKind(TKarvonaPrimitivesKind value) { FKind = value; }
  // The object whose All and Indices supply the static data at draw time:
  // itself for a static mesh's own object.
  TMeshBufferObject* StaticBuffer() const { return FStaticBuffer; }
  void SetStaticBuffer(TMeshBufferObject* value) { FStaticBuffer = value; }

  // Replaces the component's data with size bytes from data.
  virtual void PushData(TMeshBufferComponent component, const void* data, int64_t size) = 0;
  // The vertex buffer's whole memory into All (or Vertex, for buffers of
  // positions only); any other attribute is taken out of the buffer
  // (WriteVertexAttribute) and pushed alone. Null does nothing. Indices
  // raises Exception "failed to push index data to mesh buffer object": they
  // go through the raw form.
  virtual void PushData(TMeshBufferComponent component, const TVertexBuffer* buffer);

  // Keeps stream as the component's compressed data (zlib), replacing any
  // kept before; null drops it.
  virtual void SetCompressed(TMeshBufferComponent component, std::unique_ptr<TMemoryStream> stream);
  // The component's compressed data, or null.
  TMemoryStream* Compressed(TMeshBufferComponent component) const;
  // The component's compressed data inflated into a new stream at position
  // 0; null without compressed data. Output beyond expectedSize and corrupt
  // data raise EZDecompressionError.
  std::unique_ptr<TMemoryStream> Decompress(TMeshBufferComponent component, int64_t expectedSize) const;
  // Shares everything of buffer, its GPU buffers included; nothing is copied.
  virtual void AssignBufferObject(TMeshBufferObject* buffer);
  // Forgets what AssignBufferObject shared without freeing it, so that this
  // object can be destroyed without freeing the lender's buffers.
  virtual void ClearAssignedBufferObject();

private:
  TKarvonaPrimitivesKind FKind = TKarvonaPrimitivesKind::Triangles;
  TMeshBufferObject* FStaticBuffer = nullptr;
  std::array<std::unique_ptr<TMemoryStream>, static_cast<size_t>(TMeshBufferComponent::Indices) + 1> FCompressed;
};

using TMeshBufferObjectFactory = std::function<std::unique_ptr<TMeshBufferObject>(TMeshBufferObject* staticBuffer)>;

// Installs the factory every mesh buffer object is made by and returns the
// one it replaces; an empty factory uninstalls.
TMeshBufferObjectFactory SetMeshBufferObjectFactory(TMeshBufferObjectFactory factory);
// A new object from the installed factory; EInvalidOperation without one.
std::unique_ptr<TMeshBufferObject> CreateMeshBufferObject(TMeshBufferObject* staticBuffer = nullptr);
