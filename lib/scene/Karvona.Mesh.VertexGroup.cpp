/*
 * Keeps a group's mesh data pointed at the vertex buffer its parent mesh draws. Applying a
 * definition starts the borrow; a change of parent or destruction ends it. Each start or end is
 * passed on to nested groups, and FLender is null while the group draws its own vertices.
 */
#include "lib/scene/Karvona.Mesh.VertexGroup.h"

#include "platform/fmx/MeshData.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

TKarvonaVertexGroup::~TKarvonaVertexGroup()
{
  // Must run before the base destructor, which resets FData and would leave nothing to detach.
  EndBorrow();
}

void TKarvonaVertexGroup::ApplyDefToMeshData(TCustomDef* def, TMeshData* data)
{
  TKarvonaMesh::ApplyDefToMeshData(def, data);
  if (!data)
    return;
  auto* parent = dynamic_cast<TKarvonaMesh*>(Parent());
  if (!parent)
    throw EInvalidCast(Format("Invalid class typecast: %s is no TKarvonaMesh",
                              {Parent() ? Parent()->ClassName() : std::string("nil")}));
  TMeshData* lenderData = parent->GetMeshData();
  if (!lenderData || lenderData == data)
    return;
  // Only the group's own data borrows: a borrow elsewhere would not be
  // told when the lender's vertices go, so other data gets a copy.
  if (data == GetMeshData())
    Borrow(*parent);
  else
    data->VertexBuffer().Assign(lenderData->VertexBuffer());
}

void TKarvonaVertexGroup::LendVertices()
{
  for (TFmxObject* child : Children())
    if (auto* group = dynamic_cast<TKarvonaVertexGroup*>(child); group && group->FLender == this)
      group->Borrow(*this);
}

std::vector<std::shared_ptr<const TMeshData>> TKarvonaVertexGroup::DrawnData() const
{
  std::vector<std::shared_ptr<const TMeshData>> result = TKarvonaMesh::DrawnData();
  auto* lender = dynamic_cast<const TKarvonaMesh*>(Parent());
  // FLender alone is not enough: until ParentChanged has run, it can still name a mesh that is no
  // longer the parent.
  if (FLender && lender == FLender)
  {
    const std::vector<std::shared_ptr<const TMeshData>> lent = lender->DrawnData();
    result.insert(result.end(), lent.begin(), lent.end());
  }
  return result;
}

void TKarvonaVertexGroup::ParentChanged()
{
  TKarvonaMesh::ParentChanged();
  if (FLender && Parent() != FLender)
    EndBorrow();
}

void TKarvonaVertexGroup::Borrow(TKarvonaMesh& lender)
{
  TMeshData* data = GetMeshData();
  TMeshData* lenderData = lender.GetMeshData();
  if (!data || !lenderData)
    return EndBorrow();
  data->ShareVertexBuffer(&lenderData->VertexBuffer());
  FLender = &lender;
  // Recurses: each nested group that borrows from this one runs Borrow itself and so reaches its
  // own borrowers.
  LendVertices();
}

void TKarvonaVertexGroup::EndBorrow()
{
  if (TMeshData* data = GetMeshData())
    data->ShareVertexBuffer(nullptr);
  FLender = nullptr;
  // Groups borrowing from this one draw its own vertices from now on.
  LendVertices();
}
