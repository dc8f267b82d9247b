// TMeshDef: sub-meshes, mesh-data exchange, polygons, normals, tangents,
// sphere texture coordinates and baked transformations.
#include "lib/definitions/Karvona.DefTypes.Mesh.h"

#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "lib/definitions/Karvona.DefTypes.VertexMembers.h"
#include "lib/utils/Karvona.Utils.Geometry.BVH.h"
#include "platform/fmx/MeshData.h"
#include "platform/math/Matrix3D.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace
{
// The corners of triangle t when all lie below vertexCount; builders such
// as AddIndices with an offset can make indices past the vertices.
bool TriangleCorners(const TIndexBuffer& indices, int t, int vertexCount, int (&corner)[3])
{
  for (int k = 0; k < 3; ++k)
  {
    // The comparison is unsigned, so an index of 2^31 or more fails it too instead of turning into
    // a negative corner.
    const uint32_t index = indices.Indices(3 * t + k);
    if (index >= static_cast<uint32_t>(vertexCount))
      return false;
    corner[k] = static_cast<int>(index);
  }
  return true;
}

// Such a matrix would send all vertices to the origin, so ApplyTransformationMatrixToVertices
// takes it as no transformation and puts the identity in its place.
bool AllZero(const TMatrix3D& m)
{
  for (const auto& row : m.M)
    for (float v : row)
      if (v != 0)
        return false;
  return true;
}

// Directions under the 3 × 3 part of m only.
TPoint3D TransformDirection(const TPoint3D& v, const TMatrix3D& m)
{
  return (TVector3D(v, 0) * m).ToPoint3D();
}

// The key of a cnmSlowest entry: a vertex and a quantised face direction.
struct TMeshDefVertexSmoothNormalInfo
{
  int32_t VertexId = 0;
  int32_t ScaledRoundedX = 0;
  int32_t ScaledRoundedY = 0;
  int32_t ScaledRoundedZ = 0;
  bool operator==(const TMeshDefVertexSmoothNormalInfo&) const = default;
};

struct TSmoothNormalInfoHash
{
  // Built from the same four fields that operator== compares, so equal keys hash alike. The casts
  // to uint32_t keep a negative value from filling the upper half of h, and the multiplication
  // makes the order of the values count.
  size_t operator()(const TMeshDefVertexSmoothNormalInfo& k) const noexcept
  {
    uint64_t h = static_cast<uint32_t>(k.VertexId);
    for (int32_t v : {k.ScaledRoundedX, k.ScaledRoundedY, k.ScaledRoundedZ})
      h = h * 0x9E3779B97F4A7C15ull + static_cast<uint32_t>(v);
    return static_cast<size_t>(h ^ (h >> 29));
  }
};

// Rounded to the nearest integer, halves to even, kept inside 32 bits.
int32_t ScaledRounded(float value, float scale)
{
  const double rounded = std::nearbyint(static_cast<double>(value * scale));
  // Without the clamp, converting a double outside the range of int32_t would be undefined
  // behaviour, and the large scale of a tiny weldEpsilon can lead there.
  return static_cast<int32_t>(std::clamp(rounded, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}
} // namespace

// ---------------------------------------------------------------------------
// Life cycle and sub-meshes

TMeshDef::TMeshDef(TCustomDef* owner) : TCustomMeshDef(owner)
{
  FBoundingBoxUpdateNeeded = true;
}

TMeshDef::~TMeshDef()
{
  ReleaseBVH();
}

void TMeshDef::AddMesh(std::unique_ptr<TMeshDef> mesh)
{
  AddChild(std::move(mesh));
  FRenderByVertexGroups = HasVertexGroups();
}

void TMeshDef::RemoveMesh(TMeshDef* mesh)
{
  RemoveChild(mesh);
  FRenderByVertexGroups = HasVertexGroups();
}

void TMeshDef::ForEachChildMesh(const std::function<void(TMeshDef&)>& proc) const
{
  // Visits the direct children that are meshes, vertex groups among them, and skips other
  // transforms; a visitor that wants the whole tree recurses itself, as CalcFaceNormals does. The
  // list is walked in place, so proc must not add or remove children.
  if (const TChildren* children = Children())
    for (const auto& child : *children)
      if (auto* mesh = dynamic_cast<TMeshDef*>(child.get()))
        proc(*mesh);
}

bool TMeshDef::HasVertexGroups() const
{
  if (const TChildren* children = Children())
    for (const auto& child : *children)
      if (dynamic_cast<const TVertexGroupDef*>(child.get()) != nullptr)
        return true;
  return false;
}

TMeshDef* TMeshDef::FindMeshById(const std::string& name, bool throwException)
{
  TTransformDef* found = FindChildById(name, throwException);
  if (found == nullptr)
    return nullptr;
  if (auto* mesh = dynamic_cast<TMeshDef*>(found))
    return mesh;
  if (throwException)
    throw Exception(Format("transform with id \"%s\" found, but not a mesh node", {name}));
  return nullptr;
}

void TMeshDef::SetIsStatic(bool value)
{
  TCustomMeshDef::SetIsStatic(value);
  ForEachChildMesh([value](TMeshDef& child) { child.SetIsStatic(value); });
}

int64_t TMeshDef::GetSize() const
{
  int64_t size = TCustomMeshDef::GetSize();
  if (const TChildren* children = Children())
    for (const auto& child : *children)
      size += static_cast<int64_t>(sizeof(TChildren)) + child->GetSize();
  return size;
}

void TMeshDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TCustomMeshDef::FromJSON(model, value);
  if (const auto* meshes = value.GetValue<TJSONArray>("Meshes"))
    ReadChildrenFromJSON(model, *meshes);
  FRenderByVertexGroups = HasVertexGroups();
  // A group's indices address the vertices of the mesh above it, which are
  // complete only now.
  if (!InheritsFrom(TVertexGroupDef::StaticClassInfo()))
    CheckVertexGroups();
}

void TMeshDef::CheckVertexGroups() const
{
  const TVertexBuffer* vertices = OwnVertexSource();
  const int64_t vertexCount = vertices ? vertices->Length() : 0;
  // The lambda takes itself as an argument in order to recurse. It descends through vertex groups
  // only, so groups nested in groups are checked against the vertex count of this mesh, while a
  // group below an ordinary child mesh is left to that child's own check.
  const auto check = [vertexCount](const TMeshDef& mesh, const auto& self) -> void {
    mesh.ForEachChildMesh([&](TMeshDef& child) {
      if (auto* group = dynamic_cast<TVertexGroupDef*>(&child))
      {
        CheckIndices(group->GetIndexSource(), vertexCount, group->Id());
        CheckVertexIndexMap(group->VertexIndexMap(), vertexCount, group->Id());
        self(*group, self);
      }
    });
  };
  check(*this, check);
}

// ---------------------------------------------------------------------------
// Mesh data exchange

void TMeshDef::ApplyToMeshData(TMeshData* data)
{
  TVertexBuffer* vertices = OwnVertexSource();
  if (data == nullptr || vertices == nullptr)
    return;
  DirtyHackApplyMeshDataBuffers(data, vertices, GetIndexSource());
  if (GetIndexSource() == nullptr || data->VertexBuffer().Size() == 0)
    return;
  // The indices have to be in place before the calculations below, since CalcTangentBinormals
  // takes its triangles from the index buffer of data.
  data->IndexBuffer().Assign(*GetIndexSource());
  TVertexBuffer& target = data->VertexBuffer();
  if (target.Length() == 0)
    return;
  const auto isZero = [](const TPoint3D& p) {
    return std::fabs(p.X) < 1e-7f && std::fabs(p.Y) < 1e-7f && std::fabs(p.Z) < 1e-7f;
  };
  // Vertex 0 stands for the whole buffer: a first normal with each component below 1e-7 counts as
  // normals not supplied, and a first tangent likewise. Reading it needs at least one vertex,
  // hence the test of Length() above.
  if (target.Format().Contains(TVertexFormat::Normal) && isZero(target.Normals(0)))
    data->CalcFaceNormals(true);
  if (target.Format().Contains(TVertexFormat::Tangent) && isZero(target.Tangents(0)))
    CalcTangentBinormals(*data);
}

void TMeshDef::ApplyFromMeshData(const TMeshData& data)
{
  SetVertices(&data.VertexBuffer());
  SetIndices(&data.IndexBuffer());
  BoundingBoxChanged();
}

void TMeshDef::ApplyToMeshDef(TMeshDef* def, TCopyVertexOptions options)
{
  if (def == nullptr)
    return;
  if (def->BVH() != nullptr)
    def->ReleaseBVH();
  def->VertexIndexMap().Clear();
  def->SetVertices(GetVertexSource());
  def->SetIndices(GetIndexSource());
  if (TVertexBuffer* vertices = def->OwnVertexSource(); vertices && vertices->Format().Contains(TVertexFormat::Vertex))
    for (int i = 0; i < vertices->Length(); ++i)
    {
      // The swaps run one after the other on the same point, so options combine: (1, 2, 3) with
      // ExchangeYZ and ExchangeYX becomes (1, 3, 2) and then (3, 1, 2).
      TPoint3D p = vertices->Vertices(i);
      if (options.Contains(TCopyVertexOption::ExchangeYZ))
        std::swap(p.Y, p.Z);
      if (options.Contains(TCopyVertexOption::ExchangeYX))
        std::swap(p.Y, p.X);
      if (options.Contains(TCopyVertexOption::ExchangeXZ))
        std::swap(p.X, p.Z);
      vertices->SetVertices(i, p);
    }
  def->UpdateMeshBuffer();
}

// ---------------------------------------------------------------------------
// Texture coordinates, normals, tangents

void TMeshDef::CalcTextureCoordinates()
{
  if (const TVertexBuffer* vertices = OwnVertexSource())
    CalcTextureCoordinates(0, vertices->Length() - 1);
}

void TMeshDef::CalcTextureCoordinates(int32_t startIdx, int32_t stopIdx)
{
  if (TVertexBuffer* vertices = OwnVertexSource())
    CalcTextureCoordinates(vertices, GetBoundingBox(), startIdx, stopIdx);
}

void TMeshDef::CalcTextureCoordinates(TVertexBuffer* vertexBuffer, const TBoundingBox& boundingBox,
                                      int32_t startIdx, int32_t stopIdx)
{
  if (vertexBuffer == nullptr || stopIdx < startIdx || !vertexBuffer->Format().Contains(TVertexFormat::TexCoord0) ||
      !vertexBuffer->Format().Contains(TVertexFormat::Vertex))
    return;
  const TPoint3D centre = boundingBox.CenterPoint();
  for (int32_t i = startIdx; i <= stopIdx; ++i)
  {
    // The direction from the box centre decides the coordinates: asin runs from -π/2 to π/2, so u
    // and v lie between 0 and 1. A vertex straight out along +X has d = (1, 0, 0), which gives u =
    // 1 and v = 0.5.
    const TPoint3D d = (vertexBuffer->Vertices(i) - centre).Normalize();
    const double u = std::asin(d.X) / std::numbers::pi + 0.5;
    const double v = std::asin(d.Y) / std::numbers::pi + 0.5;
    vertexBuffer->SetTexCoord0(i, {static_cast<float>(u), static_cast<float>(v)});
  }
}

void TMeshDef::CalcFaceNormals(bool propagateFaceNormalsToVertices, bool subMeshes)
{
  if (subMeshes)
    ForEachChildMesh([&](TMeshDef& child) { child.CalcFaceNormals(propagateFaceNormalsToVertices, true); });
  TVertexBuffer* vertices = OwnVertexSource();
  const TIndexBuffer* indices = GetIndexSource();
  if (vertices == nullptr || indices == nullptr || !vertices->Format().Contains(TVertexFormat::Vertex))
    return;
  const int triangles = indices->Length() / 3;
  // Propagation overwrites, so a vertex shared by several triangles ends up with the normal of the
  // last one.
  const bool propagate = propagateFaceNormalsToVertices && vertices->Format().Contains(TVertexFormat::Normal);
  // One entry per triangle, in index order; a triangle skipped for an index out of range keeps the
  // zero vector.
  FFaceNormals.assign(static_cast<size_t>(triangles), TPoint3D());
  for (int t = 0; t < triangles; ++t)
  {
    int c[3];
    if (!TriangleCorners(*indices, t, vertices->Length(), c))
      continue;
    const TPoint3D p0 = vertices->Vertices(c[0]), p1 = vertices->Vertices(c[1]), p2 = vertices->Vertices(c[2]);
    // With p0 = (0, 0, 0), p1 = (1, 0, 0) and p2 = (0, 1, 0) this is (1, 0, 0) × (1, -1, 0) = (0,
    // 0, -1), the opposite of what GetNormalVectorFromPoints gives for the same points.
    const TPoint3D normal = (p1 - p0).CrossProduct(p1 - p2).Normalize();
    FFaceNormals[static_cast<size_t>(t)] = normal;
    if (propagate)
      for (int k : {0, 2, 1})
        vertices->SetNormals(c[k], normal);
  }
}

void TMeshDef::CalcSmoothNormals(TMeshDefCalculateNormalMethod method, float weldEpsilon, bool subMeshes)
{
  if (subMeshes)
    ForEachChildMesh([&](TMeshDef& child) { child.CalcSmoothNormals(method, weldEpsilon, true); });
  TVertexBuffer* vertices = OwnVertexSource();
  const TIndexBuffer* indices = GetIndexSource();
  if (vertices == nullptr || indices == nullptr)
    return;
  // Fills FFaceNormals, which eachTriangle reads, without writing to the vertices. CalcFaceNormals
  // returns early when the format has no positions, so the format test has to come before the
  // first use of the array.
  CalcFaceNormals(false, true);
  if (!vertices->Format().Contains(TVertexFormat::Vertex) || !vertices->Format().Contains(TVertexFormat::Normal))
    return;

  const int vertexCount = vertices->Length();
  const int triangles = indices->Length() / 3;
  std::vector<TPoint3D> normals(static_cast<size_t>(vertexCount));
  const auto eachTriangle = [&](auto&& proc) {
    for (int t = 0; t < triangles; ++t)
    {
      int c[3];
      if (TriangleCorners(*indices, t, vertexCount, c))
        proc(FFaceNormals[static_cast<size_t>(t)], c);
    }
  };

  switch (method)
  {
  case TMeshDefCalculateNormalMethod::cnmDefault:
  {
    // Welds by position: a vertex sums the faces of all corners within weldEpsilon, so vertices
    // split at a texture seam still get one normal. Each vertex is compared with each corner, so
    // the work grows with vertices times triangles.
    std::vector<std::pair<TPoint3D, TPoint3D>> corners; // position, face normal
    eachTriangle([&](const TPoint3D& face, const int(&c)[3]) {
      for (int k = 0; k < 3; ++k)
        corners.emplace_back(vertices->Vertices(c[k]), face);
    });
    for (int v = 0; v < vertexCount; ++v)
    {
      const TPoint3D position = vertices->Vertices(v);
      TPoint3D sum;
      for (const auto& [corner, face] : corners)
        if (position.Distance(corner) <= weldEpsilon)
          sum += face;
      normals[static_cast<size_t>(v)] = sum;
    }
    break;
  }
  // Welds by index alone, in one pass: vertices at the same place with different indices keep
  // separate normals.
  case TMeshDefCalculateNormalMethod::cnmFastest:
    eachTriangle([&](const TPoint3D& face, const int(&c)[3]) {
      for (int k = 0; k < 3; ++k)
        normals[static_cast<size_t>(c[k])] += face;
    });
    break;
  case TMeshDefCalculateNormalMethod::cnmSlowest:
  {
    // A weldEpsilon of 0.001 gives a scale of 1000, so a component of 0.7071 is keyed as 707, and
    // directions that round to the same three numbers fall together.
    const float scale = weldEpsilon > 0 ? static_cast<float>(1.0 / static_cast<double>(weldEpsilon)) : 10000.0f;
    TDictionary<TMeshDefVertexSmoothNormalInfo, TPoint3D, TSmoothNormalInfoHash> sums;
    eachTriangle([&](const TPoint3D& face, const int(&c)[3]) {
      for (int k = 0; k < 3; ++k)
      {
        const TMeshDefVertexSmoothNormalInfo key{c[k], ScaledRounded(face.X, scale), ScaledRounded(face.Y, scale),
                                                 ScaledRounded(face.Z, scale)};
        TPoint3D sum;
        sums.TryGetValue(key, sum);
        sums.AddOrSetValue(key, sum + face);
      }
    });
    // Each distinct direction at a vertex now weighs the same, however many triangles share it. A
    // vertex with two triangles facing (0, 0, 1) and one facing (1, 0, 0) sums to (1, 0, 1), not
    // (1, 0, 2).
    for (const auto& pair : sums)
      normals[static_cast<size_t>(pair.Key.VertexId)] += pair.Value.Normalize();
    break;
  }
  }
  for (int v = 0; v < vertexCount; ++v)
    vertices->SetNormals(v, normals[static_cast<size_t>(v)].Normalize());
}

void TMeshDef::CalcTangentBinormals(TVertexBuffer* vertexBuffer, const TIndexBuffer* indexBuffer)
{
  if (vertexBuffer == nullptr || indexBuffer == nullptr)
    return;
  const TVertexFormats format = vertexBuffer->Format();
  if (!format.Contains(TVertexFormat::Normal) || !format.Contains(TVertexFormat::Tangent) ||
      !format.Contains(TVertexFormat::BiNormal) || !format.Contains(TVertexFormat::Vertex))
    return;
  // Without texture coordinates the differences below are zero, so r is 0 and the tangents and
  // binormals are written as zero vectors.
  const bool hasTexCoords = format.Contains(TVertexFormat::TexCoord0);
  TVertexMembers members(*vertexBuffer);
  const auto texCoord = [&](int i) {
    return hasTexCoords ? members.Read<TPointF>(TVertexFormat::TexCoord0, i) : TPointF();
  };
  const auto position = [&](int i) { return members.Read<TPoint3D>(TVertexFormat::Vertex, i); };
  const int triangles = indexBuffer->Length() / 3;
  for (int t = 0; t < triangles; ++t)
  {
    int c[3];
    if (!TriangleCorners(*indexBuffer, t, vertexBuffer->Length(), c))
      continue;
    const TPoint3D p0 = position(c[0]);
    const TPoint3D e1 = position(c[1]) - p0, e2 = position(c[2]) - p0;
    const TPointF t0 = texCoord(c[0]);
    const TPointF d1 = texCoord(c[1]) - t0, d2 = texCoord(c[2]) - t0;
    // The determinant of the two texture edges. With edges (0.5, 0) and (0, 0.5) it is 0.25 and r
    // is 4, so e1 = (1, 0, 0) gives the tangent (2, 0, 0): the vectors are not brought to unit
    // length. A determinant of 0 sets r to 0 instead of dividing by it.
    const float d = static_cast<float>(static_cast<double>(d1.X) * d2.Y - static_cast<double>(d1.Y) * d2.X);
    const float r = d == 0 ? 0.0f : 1 / d;
    const TPoint3D tangent = (e1 * d2.Y - e2 * d1.Y) * r;
    const TPoint3D binormal = (e2 * d1.X - e1 * d2.X) * r;
    for (int k = 0; k < 3; ++k)
    {
      // Written, not added up: a shared vertex keeps the values of its last triangle.
      members.Write(TVertexFormat::Tangent, c[k], tangent);
      members.Write(TVertexFormat::BiNormal, c[k], binormal);
    }
  }
}

void TMeshDef::CalcTangentBinormals(bool subMeshes)
{
  if (subMeshes)
    ForEachChildMesh([](TMeshDef& child) { child.CalcTangentBinormals(true); });
  CalcTangentBinormals(OwnVertexSource(), GetIndexSource());
}

void TMeshDef::CalcTangentBinormals(TMeshData& data)
{
  CalcTangentBinormals(&data.VertexBuffer(), &data.IndexBuffer());
}

// ---------------------------------------------------------------------------
// Polygons

void TMeshDef::AddPolygon(const TPolygon& poly)
{
  AddPolygon(poly, {}, {});
}

void TMeshDef::AddPolygon(const T3DPolygon& poly)
{
  AddPolygon(poly, {}, {});
}

void TMeshDef::AddPolygon(const TPolygon& poly, const TPolygon& texCoords, const T3DPolygon& normals)
{
  T3DPolygon points;
  points.reserve(poly.size());
  for (const TPointF& p : poly)
    points.emplace_back(p.X, p.Y, 0.0f);
  AddPolygon(points, texCoords, normals);
}

void TMeshDef::AddPolygon(const T3DPolygon& poly, const TPolygon& texCoords, const T3DPolygon& normals)
{
  const size_t n = poly.size();
  if (n < 3)
    throw Exception("invalid polygon length - at least 3 vertices needed");
  if (!texCoords.empty() && texCoords.size() != n)
    throw Exception(
      "invalid polygon texture coordinates length - number of texture coordinates not equal to number of vertices");
  if (!normals.empty() && normals.size() != n)
    throw Exception("invalid polygon normals length - number of normals not equal to number of vertices");

  // A polygon of n points becomes n - 2 triangles that share no vertices: 4 points add 6 vertices
  // and 6 indices.
  const int64_t added = 3 * (static_cast<int64_t>(n) - 2);
  if (OwnVertexSource() == nullptr)
    ReplaceVertexSource(std::make_unique<TVertexBuffer>(VertexFormat()));
  if (GetIndexSource() == nullptr)
    ReplaceIndexSource(std::make_unique<TIndexBuffer>(0, IndexFormat()));
  TVertexBuffer& vertices = *OwnVertexSource();
  TIndexBuffer& indices = *GetIndexSource();
  const int nv = vertices.Length(), ni = indices.Length();
  // The sums are 64-bit because added is, and they are tested before either buffer grows, so a
  // refused polygon leaves the existing contents as they were.
  if (nv + added > INT_MAX || ni + added > INT_MAX)
    throw ERangeError(Format("a polygon of %d points does not fit the mesh's buffers", {static_cast<int64_t>(n)}));
  vertices.SetLength(static_cast<int>(nv + added));
  indices.SetLength(static_cast<int>(ni + added));

  const TVertexFormats format = vertices.Format();
  const bool writeNormals = format.Contains(TVertexFormat::Normal);
  const bool writeTexCoords = !texCoords.empty() && format.Contains(TVertexFormat::TexCoord0);
  // Point 0 is the pivot of a fan: 4 points give the triangles 0, 1, 2 and 0, 2, 3. A fan matches
  // the outline of a convex polygon.
  for (size_t k = 1; k + 1 < n; ++k)
  {
    const int v = nv + 3 * static_cast<int>(k - 1), i = ni + 3 * static_cast<int>(k - 1);
    const size_t corners[3] = {0, k, k + 1};
    for (int j = 0; j < 3; ++j)
    {
      if (format.Contains(TVertexFormat::Vertex))
        vertices.SetVertices(v + j, poly[corners[j]]);
      if (writeTexCoords)
        vertices.SetTexCoord0(v + j, texCoords[corners[j]]);
      if (writeNormals && !normals.empty())
        vertices.SetNormals(v + j, normals[corners[j]]);
      indices.SetIndices(i + j, static_cast<uint32_t>(v + j));
    }
    if (writeNormals && normals.empty())
    {
      const TPoint3D normal = GetNormalVectorFromPoints(poly[0], poly[k], poly[k + 1]);
      for (int j = 0; j < 3; ++j)
        vertices.SetNormals(v + j, normal);
    }
  }
  // Runs after the loop because the coordinates are worked out from the new positions; the
  // vertices before nv keep theirs.
  if (texCoords.empty())
    CalcTextureCoordinates(nv, vertices.Length() - 1);
}

TPoint3D TMeshDef::GetNormalVectorFromPoints(const TPoint3D& a, const TPoint3D& b, const TPoint3D& c)
{
  return (b - a).CrossProduct(c - a).Normalize();
}

// ---------------------------------------------------------------------------
// Baking transformations

void TMeshDef::ApplyTransformationMatrixToVertices(const TMatrix3D& transform, bool modifyVertices)
{
  // Read first: transform may be this definition's own.
  const TMatrix3D given = transform;
  if (AllZero(Transform()))
    SetTransform(TMatrix3D::Identity());
  // Points stand on the left of the matrix, so this applies the mesh's own transformation first
  // and the given one after it.
  const TMatrix3D m = Transform() * given;
  if (!modifyVertices)
  {
    SetTransform(m);
    return;
  }
  // The children get m, not the given matrix, because they sit below this mesh. Each puts its own
  // transformation in front of m and ends with the identity, as this one does.
  ForEachChildMesh([&m](TMeshDef& child) { child.ApplyTransformationMatrixToVertices(m, true); });

  if (TVertexBuffer* vertices = OwnVertexSource())
  {
    const TVertexFormats format = vertices->Format();
    // Normals stay perpendicular to their faces only under the inverse
    // transpose; it equals m for rotations and uniform scales.
    TMatrix3D linear = m;
    // A translation left in would move to the fourth column of the transposed inverse and could
    // give the transformed normals a w other than 0.
    linear.m41 = linear.m42 = linear.m43 = 0;
    linear.m14 = linear.m24 = linear.m34 = 0;
    linear.m44 = 1;
    // Scaling X by 2 halves X in normalMatrix: the normal direction (1, 1, 0) becomes (0.5, 1, 0),
    // while the tangent (1, -1, 0) becomes (2, -1, 0) under linear, and their dot product stays 0.
    const TMatrix3D normalMatrix = linear.Inverse().Transpose();
    for (int i = 0; i < vertices->Length(); ++i)
    {
      if (format.Contains(TVertexFormat::Vertex))
        vertices->SetVertices(i, vertices->Vertices(i) * m);
      if (format.Contains(TVertexFormat::Normal))
        vertices->SetNormals(i, TransformDirection(vertices->Normals(i), normalMatrix).Normalize());
      if (format.Contains(TVertexFormat::Tangent))
        vertices->SetTangents(i, TransformDirection(vertices->Tangents(i), linear).Normalize());
      if (format.Contains(TVertexFormat::BiNormal))
        vertices->SetBiNormals(i, TransformDirection(vertices->BiNormals(i), linear).Normalize());
    }
  }
  // The vertices now hold the transformation; left in place it would take effect twice.
  SetTransform(TMatrix3D::Identity());
}

void TMeshDef::MoveVerticesToPivot()
{
  // For a box from (0, 0, 0) to (2, 4, 6) the translation is (-1, -2, -3). The child meshes move
  // along, since their vertices are baked too.
  const TPoint3D centre = GetCombinedBoundingBox().CenterPoint();
  ApplyTransformationMatrixToVertices(TMatrix3D::CreateTranslation(-centre), true);
}
