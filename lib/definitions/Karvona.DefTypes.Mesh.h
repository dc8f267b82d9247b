// Mesh definitions. TCustomMeshDef holds a mesh's data: its vertex and index
// buffers, formats, face orientation, cached bounding box, face normals,
// vertex index map, material reference, instances and optional static GPU
// buffer, read and written as JSON. TMeshDef adds sub-meshes, polygons,
// normals, tangents, sphere texture coordinates, baking and the ray cast.
#pragma once

#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"
#include "lib/definitions/Karvona.DefTypes.Behaviours.h"
#include "lib/definitions/Karvona.DefTypes.Refs.h"
#include "lib/definitions/Karvona.DefTypes.Transform.h"
#include "lib/definitions/Karvona.DefTypes.Vertex.h"
#include "platform/fmx/VertexData.h"
#include "platform/math/BoundingBox.h"
#include "platform/rtl/OwnedOrBorrowed.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TMeshData;
struct TBVHGeometry;
struct TMeshDefLiveness;

enum class TFaceOrientation : uint8_t
{
  FrontFace,
  BackFace,
  TwoFace,
};

class TCustomMeshDef : public TTransformDef
{
  KARVONA_DEF_CLASS(TCustomMeshDef, TTransformDef)

public:
  using TInstances = std::vector<std::unique_ptr<TMeshInstanceDef>>;

  explicit TCustomMeshDef(TCustomDef* owner = nullptr);
  ~TCustomMeshDef() override;

  // --- Buffers -----------------------------------------------------------
  virtual TVertexBuffer* GetVertexSource() const { return FVertexSource.Get(); }
  virtual TIndexBuffer* GetIndexSource() const { return FIndexSource.Get(); }
  // A new empty buffer of that format replaces the current one.
  void CreateVertexSource(TVertexFormats format);
  void CreateIndexSource(TIndexFormat format);
  // A copy of vertices (its own format), or an empty buffer of the
  // definition's format without one; VertexFormat stays.
  virtual void SetVertices(const TVertexBuffer* vertices);
  virtual void SetIndices(const TIndexBuffer* indices);
  // Vertex, Normal, BiNormal, Tangent plus TexCoord0.. and ColorF0.. for the
  // sets the vertex carries (at most four each); null does nothing.
  void SetVertexFormatByVertexData(const TVertexData* vertex);
  // Vertices index .. index + count - 1 of the array. An empty array leaves
  // the definition without a vertex buffer; a range outside the array
  // raises ERangeError and changes nothing. Colours go through the packed
  // colour setter into the format's float colour slots.
  virtual void AddVertices(const std::vector<TVertexData>& vertices, int32_t index, int32_t count);
  // The same behind the existing vertices, keeping the buffer's format.
  virtual void AppendVertices(const std::vector<TVertexData>& vertices, int32_t index, int32_t count);
  // Indices index .. index + count - 1 through the buffer's setter (a 16-bit
  // buffer keeps the low 16 bits); offset is not used by the index forms.
  virtual void AddIndices(const std::vector<uint32_t>& indices, int32_t index, int32_t count, int32_t offset);
  // Every corner minus offset.
  virtual void AddIndices(const std::vector<TTriangleIndex>& triangles, int32_t index, int32_t count,
                          int32_t offset);
  virtual void AppendIndices(const std::vector<uint32_t>& indices, int32_t index, int32_t count, int32_t offset);
  virtual void AppendIndices(const std::vector<TTriangleIndex>& triangles, int32_t index, int32_t count,
                             int32_t offset);
  virtual std::vector<TPoint3D> GetVertexPositions() const;

  // --- Vertex index map --------------------------------------------------
  // Offset 0 makes the map a copy; another offset adds every entry with the
  // offset added to its indices (EListError for a key present already).
  virtual void AddVertexIndexMap(const TVertexIndexMap* map, int32_t offset);
  virtual void AppendVertexIndexMap(const TVertexIndexMap* map, int32_t offset);

  // --- Transform and box -------------------------------------------------
  // Local transform := local × matrix; the box is not marked for update.
  virtual void ApplyTransformation(const TMatrix3D& matrix);
  // Marks the box for update and recomputes it at once.
  virtual void BoundingBoxChanged();
  // The cached box of the vertex positions under the local transform; the
  // all-zero box without vertices.
  virtual TBoundingBox GetBoundingBox();

  // --- Material ----------------------------------------------------------
  virtual void SetMaterial(std::unique_ptr<TMaterialRefDef> value);
  // Binds the reference (made when missing) to material and its Id.
  virtual void SetMaterialReference(TMaterialDef* material);

  // --- Static GPU buffer -------------------------------------------------
  // True: queues the creation of the buffer object on the main thread, when
  // there are vertices and indices to push; False frees it at once.
  virtual void SetIsStatic(bool value);
  // Pushes the buffers into the buffer object again, queued when async.
  void RefreshMeshBuffer(bool async);
  // Frees the buffer object and, while static, queues a new one.
  void UpdateMeshBuffer();
  // Borrows another mesh's buffers and shares its GPU buffers. A buffer
  // given that this definition holds already (its own, or one it borrows)
  // is kept as it is.
  void LinkMeshBuffer(TMeshBufferObject* bufferObject, TVertexBuffer* vertices, TIndexBuffer* indices);
  void UnlinkMeshBuffer();

  int64_t GetSize() const override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Counts, formats and indices are checked against the data before any
  // buffer, map or field is replaced; a failure raises Exception naming the
  // key and the value.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

  TVertexFormats VertexFormat() const { return FVertexFormat; }
  void SetVertexFormat(TVertexFormats value) { FVertexFormat = value; }
  TIndexFormat IndexFormat() const { return FIndexFormat; }
  TFaceOrientation FaceOrientation() const { return FFaceOrientation; }
  void SetFaceOrientation(TFaceOrientation value) { FFaceOrientation = value; }
  bool IsStatic() const { return FIsStatic; }
  bool BuffersLinked() const { return FBuffersLinked; }
  TMeshBufferObject* BufferObject() const { return FBufferObject.get(); }
  TVertexBuffer* VertexSource() const { return GetVertexSource(); }
  TIndexBuffer* IndexSource() const { return GetIndexSource(); }
  TVertexIndexMap& VertexIndexMap() { return FVertexIndexMap; }
  const TVertexIndexMap& VertexIndexMap() const { return FVertexIndexMap; }
  TMaterialRefDef* Material() const { return FMaterial.get(); }
  TInstances& Instances() { return FInstances; }
  const TInstances& Instances() const { return FInstances; }
  const std::vector<TPoint3D>& FaceNormals() const { return FFaceNormals; }

protected:
  // The buffers the definition holds itself (a vertex group holds no
  // vertices of its own).
  TVertexBuffer* OwnVertexSource() const { return FVertexSource.Get(); }
  void ReplaceVertexSource(std::unique_ptr<TVertexBuffer> buffer);
  void ReplaceIndexSource(std::unique_ptr<TIndexBuffer> buffer);
  void SetIndexFormatField(TIndexFormat value) { FIndexFormat = value; }
  // Indices as read from JSON ("IndicesDataType", "Indices") into a new
  // buffer of format with count indices; the vertex count is not checked.
  static std::unique_ptr<TIndexBuffer> ReadJSONIndices(const TJSONObject& value, TIndexFormat format,
                                                       int32_t count);
  // Raises Exception unless every index and map entry lies below vertexCount.
  static void CheckIndices(const TIndexBuffer* indices, int64_t vertexCount, const std::string& owner);
  static void CheckVertexIndexMap(const TVertexIndexMap& map, int64_t vertexCount, const std::string& owner);

  std::vector<TPoint3D> FFaceNormals;
  bool FBoundingBoxUpdateNeeded = false;
  TBoundingBox FBoundingBox;

private:
  void FreeBuffers();
  // Frees the buffer object, letting go of shared GPU buffers first.
  void ReleaseBufferObject();
  // Work for the main thread that does nothing once the definition is gone.
  void QueueForDefinition(std::function<void(TCustomMeshDef&)> work);
  void QueueBufferObjectCreation(TKarvonaPrimitivesKind kind);
  bool HasDataToPush() const;
  void PushBuffers(TMeshBufferObject& object) const;

  TVertexFormats FVertexFormat;
  TIndexFormat FIndexFormat = TIndexFormat::UInt32;
  TFaceOrientation FFaceOrientation = TFaceOrientation::FrontFace;
  bool FIsStatic = false;
  bool FBuffersLinked = false;
  std::unique_ptr<TMeshBufferObject> FBufferObject;
  bool FBufferObjectShared = false; // made by LinkMeshBuffer
  // Borrowed from another mesh while linked, owned otherwise.
  TOwnedOrBorrowed<TVertexBuffer> FVertexSource;
  TOwnedOrBorrowed<TIndexBuffer> FIndexSource;
  TVertexIndexMap FVertexIndexMap;
  std::unique_ptr<TMaterialRefDef> FMaterial;
  TInstances FInstances;
  std::shared_ptr<TMeshDefLiveness> FLiveness;
};

enum class TMeshDefCalculateNormalMethod : uint8_t
{
  cnmDefault, // weld by distance
  cnmFastest, // by index
  cnmSlowest, // one contribution per quantised direction
};

enum class TCopyVertexOption : uint8_t
{
  ExchangeYZ,
  ExchangeYX,
  ExchangeXZ,
};

class TCopyVertexOptions
{
public:
  constexpr TCopyVertexOptions() = default;
  constexpr TCopyVertexOptions(std::initializer_list<TCopyVertexOption> members)
  {
    for (TCopyVertexOption m : members)
      FBits = static_cast<uint8_t>(FBits | Bit(m));
  }
  constexpr bool Contains(TCopyVertexOption m) const { return (FBits & Bit(m)) != 0; }

private:
  static constexpr uint8_t Bit(TCopyVertexOption m) { return static_cast<uint8_t>(1u << static_cast<unsigned>(m)); }
  uint8_t FBits = 0;
};

using TPolygon = std::vector<TPointF>;
using T3DPolygon = std::vector<TPoint3D>;

class TMeshDef : public TCustomMeshDef
{
  KARVONA_DEF_CLASS(TMeshDef, TCustomMeshDef)

public:
  // The box is marked for update.
  explicit TMeshDef(TCustomDef* owner = nullptr);
  ~TMeshDef() override;

  // --- Sub-meshes --------------------------------------------------------
  virtual void AddMesh(std::unique_ptr<TMeshDef> mesh);
  virtual void RemoveMesh(TMeshDef* mesh);
  // A node of the subtree with that Id that is a mesh. A node of another
  // class raises Exception when asked to raise, else gives null.
  virtual TMeshDef* FindMeshById(const std::string& name, bool throwException);
  bool HasVertexGroups() const;
  const TChildren* GetMeshes() const { return Children(); }
  TModelDef* Model() const { return GetModel(); }
  bool RenderByVertexGroups() const { return FRenderByVertexGroups; }
  void SetRenderByVertexGroups(bool value) { FRenderByVertexGroups = value; }

  // --- Mesh data exchange ------------------------------------------------
  virtual void ApplyToMeshData(TMeshData* data);
  virtual void ApplyFromMeshData(const TMeshData& data);
  // Copies this mesh's buffers into def, exchanging position axes.
  virtual void ApplyToMeshDef(TMeshDef* def, TCopyVertexOptions options);

  // --- Normals, tangents, texture coordinates ----------------------------
  virtual void CalcTextureCoordinates();
  virtual void CalcTextureCoordinates(int32_t startIdx, int32_t stopIdx);
  // Projects vertices startIdx..stopIdx onto a sphere around the box's
  // centre into texture-coordinate set 0.
  virtual void CalcTextureCoordinates(TVertexBuffer* vertexBuffer, const TBoundingBox& boundingBox,
                                      int32_t startIdx, int32_t stopIdx);
  // One normal per triangle, (P1 - P0) × (P1 - P2) normalised, written to
  // the corners when asked. Triangles with an index outside the vertices
  // are skipped (their entry stays zero).
  virtual void CalcFaceNormals(bool propagateFaceNormalsToVertices, bool subMeshes);
  virtual void CalcSmoothNormals(TMeshDefCalculateNormalMethod method, float weldEpsilon, bool subMeshes);
  // Per triangle from positions and texture set 0, unnormalised, written to
  // all three corners; needs Normal, Tangent and BiNormal in the format.
  static void CalcTangentBinormals(TVertexBuffer* vertexBuffer, const TIndexBuffer* indexBuffer);
  virtual void CalcTangentBinormals(bool subMeshes);
  virtual void CalcTangentBinormals(TMeshData& data);

  // --- Tree, box, ray cast -----------------------------------------------
  // This mesh's box joined with the combined boxes of its child meshes.
  virtual TBoundingBox GetCombinedBoundingBox();
  // Builds the missing trees of this mesh and the meshes below it.
  virtual void AcquireBVH();
  // Rebuilds this mesh's tree from the current buffers.
  virtual void UpdateBVH();
  virtual void ReleaseBVH();
  // The nearest hit of the ray (in the space meshMatrix places the mesh
  // in), reported in the space absoluteMatrix maps that one to.
  virtual bool RayCastIntersect(const TPoint3D& rayPos, const TPoint3D& rayDir, const TMatrix3D& meshMatrix,
                                const TMatrix3D& absoluteMatrix, TPoint3D& intersection, TPoint3D& normal);
  TBVHGeometry* BVH() const { return FBVH.get(); }

  // --- Polygons and transformations ---------------------------------------
  virtual void AddPolygon(const TPolygon& poly);
  virtual void AddPolygon(const T3DPolygon& poly);
  virtual void AddPolygon(const TPolygon& poly, const TPolygon& texCoords, const T3DPolygon& normals);
  // Appends the polygon as a fan of triangles with vertices of their own.
  virtual void AddPolygon(const T3DPolygon& poly, const TPolygon& texCoords, const T3DPolygon& normals);
  // (B - A) × (C - A) normalised.
  static TPoint3D GetNormalVectorFromPoints(const TPoint3D& a, const TPoint3D& b, const TPoint3D& c);
  // Local × transform; with modifyVertices baked into the vertices of this
  // mesh and its sub-meshes, whose local transforms become the identity.
  // Normals take the inverse transpose, so they stay perpendicular to their
  // faces under any scale.
  virtual void ApplyTransformationMatrixToVertices(const TMatrix3D& transform, bool modifyVertices);
  // Moves the vertices so the combined box is centred on the origin.
  virtual void MoveVerticesToPivot();

  void SetIsStatic(bool value) override;
  int64_t GetSize() const override;
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

private:
  // Raises unless the indices of the vertex groups that use this mesh's
  // vertices lie below its vertex count.
  void CheckVertexGroups() const;
  // Calls proc for every direct child that is a mesh, in order.
  void ForEachChildMesh(const std::function<void(TMeshDef&)>& proc) const;

  std::unique_ptr<TBVHGeometry> FBVH;
  bool FRenderByVertexGroups = false;
};

// A part of its owner mesh: its own indices over the owner's vertices.
class TVertexGroupDef : public TMeshDef
{
  KARVONA_DEF_CLASS(TVertexGroupDef, TMeshDef)

public:
  // An empty index buffer in the owner mesh's index format (32-bit under an
  // owner that is no mesh).
  explicit TVertexGroupDef(TCustomDef* owner = nullptr);
  ~TVertexGroupDef() override;

  // The owner's vertices; null without an owner, EInvalidCast for an owner
  // that is no mesh.
  TVertexBuffer* GetVertexSource() const override;
  // Hands the indices only.
  void ApplyToMeshData(TMeshData* data) override;
  void FromJSON(TModelDef* model, const TJSONObject& value) override;
};
