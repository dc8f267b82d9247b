// TMeshBufferObject: the GPU-side cache of one mesh's vertex and index data.
// Every object is made by the installed factory: the graphics module's
// start-up routine installs one that makes this class over its buffers;
// tests of the definitions install CPU fakes.
#pragma once

#include "platform/rtl/NamedLock.h"

#include "lib/context/Karvona.Context.Types.h"

#include "lib/context/Karvona.Context.Buffers.h"
#include "platform/rtl/Lifetime.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class TMemoryStream;
class TStream;
class TVertexBuffer;
enum class TVertexFormat : uint8_t;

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

inline constexpr int MeshBufferComponentCount = 18;

// One GPU buffer per component, made on first use (usage StaticDraw, target
// ElementArray for Indices, _Array otherwise), and optionally a
// zlib-compressed stream per component that the draw path inflates. Buffers
// and streams are held with shared ownership, so an object that borrowed
// them (AssignBufferObject) never frees what its lender still uses.
class TMeshBufferObject
{
public:
  // Kind Triangles, line width 1; staticBuffer may be null and is never owned.
  explicit TMeshBufferObject(TMeshBufferObject* staticBuffer = nullptr);
  TMeshBufferObject(const TMeshBufferObject&) = delete;
  TMeshBufferObject& operator=(const TMeshBufferObject&) = delete;
  virtual ~TMeshBufferObject();

  // Ends when the object goes (a mesh made dynamic releases its own), so a
  // frame or a context holding it reads nil.
  const TLifetime& Lifetime() const { return FLifetime; }

  TKarvonaPrimitivesKind Kind() const { return FKind; }
  void SetKind(TKarvonaPrimitivesKind value) { FKind = value; }
  float LineWidth() const { return FLineWidth; }
  void SetLineWidth(float value) { FLineWidth = value; }
  // The object whose All and Indices supply the static data at draw time:
  // itself for a static mesh's own object. Not owned: nil once it goes.
  TMeshBufferObject* StaticBuffer() const { return FStaticBuffer.Get(); }
  void SetStaticBuffer(TMeshBufferObject* value) { FStaticBuffer = value; }
  bool IsStaticBufferAvailable() const { return FStaticBuffer != nullptr; }

  // The component's buffer, made when missing; never null.
  TBufferObject& GetComponent(TMeshBufferComponent component);
  // A component whose buffer died with an earlier context (its data with
  // it) is not available.
  bool ComponentAvailable(TMeshBufferComponent component) const;
  // The component had a buffer, which died with an earlier context; the next
  // push fills a new one.
  bool ComponentLost(TMeshBufferComponent component) const;
  bool GetIsCompressed(TMeshBufferComponent component) const;
  // The stored compressed stream, or null.
  TStream* GetCompressed(TMeshBufferComponent component) const;
  // Replaces the stored stream (null removes it).
  void SetCompressed(TMeshBufferComponent component, std::unique_ptr<TStream> stream);

  // Replaces the component's data with size bytes from data.
  virtual void PushData(TMeshBufferComponent component, const void* data, int64_t size);
  // All and Vertex: the buffer's whole memory (callers caching positions
  // pass a positions-only buffer); Normal to Tangent: that attribute packed
  // tightly; null does nothing. Indices raises Exception "failed to push
  // index data to mesh buffer object": they go through the raw form.
  virtual void PushData(TMeshBufferComponent component, const TVertexBuffer* buffer);
  // The inflated bytes of the component's compressed stream at position 0.
  // expectedSize bounds the output: a corrupt stream, or one that inflates
  // to more than expectedSize bytes, raises EZDecompressionError.
  std::unique_ptr<TMemoryStream> Decompress(TMeshBufferComponent component, int64_t expectedSize);

  // Bind the static buffer's All (or Indices) component and return its size;
  // raise when no static buffer is assigned.
  int64_t BindStaticVertices();
  void UnbindStaticVertices();
  int64_t BindStaticIndices();
  void UnbindStaticIndices();

  // Shares everything of buffer, its GPU buffers included; nothing is copied.
  virtual void AssignBufferObject(TMeshBufferObject* buffer);
  // Forgets what AssignBufferObject shared, so that this object no longer
  // keeps the lender's buffers.
  virtual void ClearAssignedBufferObject();
  // Drops every component buffer and compressed stream.
  void ClearAll();

private:
  TKarvonaPrimitivesKind FKind = TKarvonaPrimitivesKind::Triangles;
  float FLineWidth = 1;
  std::array<std::shared_ptr<TBufferObject>, MeshBufferComponentCount> FComponents;
  std::array<std::shared_ptr<TStream>, MeshBufferComponentCount> FCompressed;
  TGuarded<TMeshBufferObject> FStaticBuffer;
  std::shared_ptr<TMemoryStream> FTempMemStream;
  TNamedRecursiveMutex FLock{"a mesh buffer's lock"};
  TLifetime FLifetime;
};

// Writes one attribute of every vertex into stream, tightly packed, and
// rewinds it: 12 bytes for positions, normals, binormals and tangents, 4
// for colours (float colours as packed ones), 8 for texture coordinates.
// When the vertex size equals the attribute size the whole memory is
// written at once. Used for animation frames and single-attribute uploads.
void SetSourceStream(TVertexFormat format, const TVertexBuffer& buffer, TMemoryStream& stream);

using TMeshBufferObjectFactory = std::function<std::unique_ptr<TMeshBufferObject>(TMeshBufferObject* staticBuffer)>;

// Installs the factory every mesh buffer object is made by and returns the
// one it replaces; an empty factory uninstalls.
TMeshBufferObjectFactory SetMeshBufferObjectFactory(TMeshBufferObjectFactory factory);
// A new object from the installed factory; EInvalidOperation without one.
std::unique_ptr<TMeshBufferObject> CreateMeshBufferObject(TMeshBufferObject* staticBuffer = nullptr);
