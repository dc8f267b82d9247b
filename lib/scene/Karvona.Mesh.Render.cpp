// Drawing a mesh, its mesh matrix, bounding boxes, ray tests and debug
// geometry.
#include "lib/context/Karvona.Context.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/scene/Karvona.Mesh.Instances.h"
#include "lib/scene/Karvona.Mesh.h"
#include "lib/utils/Karvona.Utils.Geometry.h"
#include "platform/fmx/MaterialSource.h"
#include "platform/fmx/MeshData.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <cmath>

namespace
{
constexpr TAlphaColor DesignBoxColor = 0xFF6495ED; // cornflower blue; focus does not exist here
constexpr float FarHit = 1000000.0f;

bool Inverted(const TBoundingBox& box)
{
  return box.Left > box.Right || box.Top > box.Bottom || box.Near > box.Far;
}

// Red and blue exchanged: the tangent lines' colour.
TAlphaColor SwapRedBlue(TAlphaColor color)
{
  return (color & 0xFF00FF00u) | ((color & 0x00FF0000u) >> 16) | ((color & 0x000000FFu) << 16);
}

// Lines from each vertex along its normal and its tangent. Each line's draw
// may run a game's code (a pass's OnApplyMaterial) that frees the mesh, its
// vertices or the viewport with the context: the lines stop there.
void DrawNormalLines(TContext3D& context, const TKarvonaMesh& mesh, const TVertexBuffer& vertices,
                     TAlphaColor normalColor, TAlphaColor tangentColor)
{
  const TGuarded<TContext3D> live(&context);
  const TGuarded<const TKarvonaMesh> self(&mesh);
  const TGuarded<const TVertexBuffer> held(&vertices);
  const bool normals = vertices.Format().Contains(TVertexFormat::Normal);
  const bool tangents = vertices.Format().Contains(TVertexFormat::Tangent);
  const auto line = [&](const TPoint3D& start, const TPoint3D& end, TAlphaColor color) {
    context.DrawLine(start, end, 1.0f, color);
    return live && self && held;
  };
  for (int i = 0; i < vertices.Length(); ++i)
  {
    const TPoint3D p = vertices.Vertices(i);
    if (normals && !line(p, p + vertices.Normals(i) * 0.25f, normalColor))
      return;
    if (tangents && !line(p, p + vertices.Tangents(i) * 0.25f, tangentColor))
      return;
  }
}
} // namespace

void TKarvonaMesh::Render()
{
  TContext3D* platformContext = Context();
  if (!platformContext || !platformContext->ContextClass().Valid())
    return;
  auto* context = dynamic_cast<TKarvonaContext*>(platformContext);
  if (!context)
    throw EInvalidCast(Format("Invalid class typecast: %s is no TKarvonaContext", {platformContext->ClassName()}));
  if (IsDesigning())
  {
    // The box's draw may run a game's code that frees this mesh or the
    // viewport with its context.
    const TGuarded<TKarvonaMesh> self(this);
    const TGuarded<TKarvonaContext> live(context);
    RenderDesignBox(*context);
    if (!self || !live)
      return;
  }
  if (!context->ShaderLightsReady())
    return;
  auto* def = dynamic_cast<TCustomMeshDef*>(Def());
  auto* meshDef = dynamic_cast<TMeshDef*>(def);
  if (!def || (meshDef && meshDef->RenderByVertexGroups()))
    return;
  try
  {
    RenderMesh(*context);
  }
  catch (const Exception& e)
  {
    throw Exception(Format("TKarvonaMesh.Render(): %s", {e.Message()}));
  }
}

void TKarvonaMesh::RenderDesignBox(TContext3D& context)
{
  TKarvonaControl* model = GetModel();
  if (model && model != this)
    return;
  const TBoundingBox box = GetBoundingBox();
  context.DrawCube(box.CenterPoint(), TPoint3D(box.Width(), box.Height(), box.Depth()), 1.0f, DesignBoxColor);
}

void TKarvonaMesh::RenderMesh(TKarvonaContext& context)
{
  auto* def = static_cast<TCustomMeshDef*>(Def());
  // Vertex source: a cached animation frame, the static definition's GPU
  // buffers, or (left as it is) the mesh data.
  auto* model = dynamic_cast<IKarvonaMeshModel*>(GetModel());
  bool animated = false;
  if (model && def->GetModel() && model->HasAnimationManager())
  {
    TMeshBufferObject* frame = nullptr;
    if (model->GetCurrentCachedFrame(def, frame))
    {
      animated = true;
      context.SetCurrentCache(frame);
    }
  }
  if (!animated && def->IsStatic())
    context.SetCurrentCache(def->BufferObject());

  TKarvonaTransform::Render();
  // A model draws nothing itself: its meshes are controls of their own.
  if (dynamic_cast<IKarvonaMeshModel*>(this))
    return;

  switch (def->FaceOrientation())
  {
  case TFaceOrientation::FrontFace:
    context.SetContextState(TContextState::csFrontFace);
    break;
  case TFaceOrientation::BackFace:
    context.SetContextState(TContextState::csBackFace);
    break;
  case TFaceOrientation::TwoFace:
    context.SetContextState(TContextState::csAllFace);
    break;
  }

  // The draw may run a game's code (a material's or a behaviour's apply, a
  // pass's handler) that frees this mesh, the mesh lending it vertices or
  // the viewport with its context: the data drawn is held for the draw, and
  // the context is looked at again after it.
  const std::vector<std::shared_ptr<const TMeshData>> drawn = DrawnData();
  const TGuarded<TKarvonaMesh> self(this);
  const TGuarded<TKarvonaContext> live(&context);
  const bool flat = FFlatShading;
  const auto smoothAgain = [&] {
    if (flat && live)
      context.SetSmoothShading();
  };
  if (flat)
    context.SetFlatShading();
  try
  {
    context.SetMatrix(GetMeshMatrix() * AbsoluteMatrix());
    TMaterial* material = TMaterialSource::ValidMaterial(GetMaterialSource());
    try
    {
      FInstances->SetInstance(0, context.CurrentMatrix());
      context.SetInstances(FInstances->CachedInstancesCount(), FInstances->CachedInstancesPtr());
      drawn.front()->Render(context, material, AbsoluteOpacity());
    }
    catch (const Exception& e)
    {
      // A mesh its error's report freed is not named: the error goes on as
      // raised.
      if (!self)
        throw;
      throw Exception(Format("failed to render object \"%s\" : %s", {Name(), e.Message()}));
    }
  }
  catch (...)
  {
    smoothAgain();
    throw;
  }
  smoothAgain();
}

void TKarvonaMesh::RenderDebugGeometry(TObject*, TContext3D* context)
{
  if (!context)
    return;
  const TVertexBuffer* vertices = nullptr;
  const TIndexBuffer* indices = nullptr;
  auto* def = dynamic_cast<TCustomMeshDef*>(Def());
  if (def && def->IsStatic())
  {
    vertices = def->GetVertexSource();
    indices = def->GetIndexSource();
  }
  else if (FData)
  {
    vertices = &FData->VertexBuffer();
    indices = &FData->IndexBuffer();
  }
  if (!vertices || !indices)
    return;
  TKarvonaControl* modelControl = GetModel();
  if (auto* model = dynamic_cast<IKarvonaMeshModel*>(modelControl))
  {
    // The wireframe's draw applies the model's material, which may run a
    // game's code that frees the model, this mesh or the viewport with the
    // context, or gives this mesh another definition: the data drawn (a
    // static definition's, held by this mesh or its model) is held through
    // the normal lines too, and nothing gone is touched.
    std::vector<std::shared_ptr<const TMeshData>> drawn;
    std::shared_ptr<TCustomDef> ownDef, modelDef;
    if (model->Wireframe())
    {
      drawn = DrawnData();
      ownDef = OwnedDef();
      modelDef = modelControl->OwnedDef();
      const TGuarded<TKarvonaControl> liveModel(modelControl);
      const TGuarded<TKarvonaMesh> self(this);
      const TGuarded<TContext3D> live(context);
      context->DrawLines(*vertices, *indices, TMaterialSource::ValidMaterial(model->WireframeMaterial()), 1.0f);
      if (!liveModel || !self || !live)
        return;
    }
    auto* modelMesh = dynamic_cast<TKarvonaMesh*>(modelControl);
    if (modelMesh && modelMesh->ShowNormals())
      DrawNormalLines(*context, *this, *vertices, modelMesh->GetNormalsColor(), SwapRedBlue(FNormalsColor));
  }
  else if (FShowNormals)
    DrawNormalLines(*context, *this, *vertices, FNormalsColor, SwapRedBlue(FNormalsColor));
}

TMatrix3D TKarvonaMesh::GetMeshMatrix()
{
  try
  {
    if (FWrapMode == TMeshWrapMode::Resize)
      return TMatrix3D::Identity();
    TBoundingBox box;
    auto* def = dynamic_cast<TCustomMeshDef*>(Def());
    if (def && def->IsStatic())
    {
      box = def->GetBoundingBox();
      const float half = box.Height() / 2;
      box = TBoundingBox(box.Left, box.Top + half, box.Near, box.Right, box.Bottom + half, box.Far);
    }
    else
      box = FData->BoundingBox();
    if (Inverted(box))
      return TMatrix3D::Identity();
    const TPoint3D size(Width(), Height(), Depth());
    const TPoint3D minimum(box.Left, box.Top, box.Near);
    switch (FWrapMode)
    {
    case TMeshWrapMode::Original:
      return TMatrix3D::CreateScaling(size);
    case TMeshWrapMode::Fit:
    {
      if (auto* parentMesh = dynamic_cast<TKarvonaMesh*>(Parent()))
        box = parentMesh->GetUnwrappedBoundingBox();
      float ratio = 1;
      const TBoundingBox fitted = box.FitInto(TBoundingBox(size * -0.5f, size * 0.5f), ratio);
      const float inverse = 1.0f / ratio;
      return TMatrix3D::CreateTranslation(-TPoint3D(box.Left, box.Top, box.Near)) *
             TMatrix3D::CreateScaling(TPoint3D(inverse, inverse, inverse)) *
             TMatrix3D::CreateTranslation(TPoint3D(fitted.Left, fitted.Top, fitted.Near));
    }
    case TMeshWrapMode::Stretch:
    {
      const auto axisScale = [](float extent, float wanted) { return extent > 0.0001f ? wanted / extent : 1.0f; };
      const TPoint3D scale(axisScale(box.Width(), size.X), axisScale(box.Height(), size.Y),
                           axisScale(box.Depth(), size.Z));
      return TMatrix3D::CreateTranslation(-minimum) * TMatrix3D::CreateScaling(scale) *
             TMatrix3D::CreateTranslation(size * -0.5f);
    }
    case TMeshWrapMode::Resize:
      break;
    }
  }
  catch (...)
  {
  }
  return TMatrix3D::Identity();
}

TBoundingBox TKarvonaMesh::GetBoundingBox()
{
  TBoundingBox box;
  if (auto* def = dynamic_cast<TMeshDef*>(Def()))
    box = def->GetBoundingBox();
  else
    box = FData->BoundingBox().Normalize();
  box = TransformBoundingBox(box, GetMeshMatrix());
  // A game's override of a sub-mesh's box may free sub-meshes or this mesh.
  ForEachSubMesh([&](TKarvonaMesh& mesh) {
    const TBoundingBox subBox = mesh.GetBoundingBox();
    box = box.IsEmpty() ? subBox : box.Union(subBox);
  });
  return box;
}

TBoundingBox TKarvonaMesh::GetUnwrappedBoundingBox()
{
  TBoundingBox box;
  if (auto* def = dynamic_cast<TMeshDef*>(Def()))
    box = def->GetBoundingBox();
  else
    box = FData->BoundingBox();
  ForEachSubMesh([&](TKarvonaMesh& mesh) { box = box.Union(mesh.GetUnwrappedBoundingBox()); });
  return box;
}

bool TKarvonaMesh::RayCastIntersect(const TPoint3D& rayPos, const TPoint3D& rayDir, TPoint3D& intersection,
                                    TPoint3D& normal)
{
  intersection = TPoint3D(0, 0, 0);
  normal = TPoint3D(0, -1, 0);
  float nearest = FarHit;
  bool result = false;
  // A game's override of a sub-mesh's ray test may free sub-meshes or this
  // mesh: the nearest hit so far is the answer then.
  const bool lives = ForEachSubMesh([&](TKarvonaMesh& mesh) {
    TPoint3D hit, hitNormal;
    if (!mesh.HitTest() || !mesh.RayCastIntersect(rayPos, rayDir, hit, hitNormal))
      return;
    const float distance = hit.Distance(rayPos);
    if (distance < nearest)
    {
      nearest = distance;
      intersection = hit;
      normal = hitNormal;
      result = true;
    }
  });
  if (!lives)
    return result;
  if (auto* def = dynamic_cast<TMeshDef*>(Def()))
  {
    TPoint3D hit, hitNormal;
    if (def->RayCastIntersect(rayPos, rayDir, GetMeshMatrix(), AbsoluteMatrix(), hit, hitNormal) &&
        hit.Distance(rayPos) < nearest)
    {
      intersection = hit;
      normal = hitNormal;
      result = true;
    }
  }
  else
  {
    TPoint3D hit;
    if (FData->RayCastIntersect(rayPos, rayDir, hit))
    {
      intersection = hit;
      normal = (rayPos - hit).Normalize();
      result = true;
    }
  }
  return result;
}

bool TKarvonaMesh::RayCastIntersect(const TPoint3D& rayPos, const TPoint3D& rayDir, TPoint3D& intersection)
{
  TPoint3D normal;
  return RayCastIntersect(rayPos, rayDir, intersection, normal);
}
