#include "lib/scene/Karvona.Mesh.VertexGroup.h"

#include "platform/fmx/MeshData.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

TKarvonaVertexGroup::~TKarvonaVertexGroup()
{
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
  data->ShareVertexBuffer(&lenderData->VertexBuffer());
  FLender = parent;
}

void TKarvonaVertexGroup::ParentChanged()
{
  TKarvonaMesh::ParentChanged();
  if (FLender && Parent() != FLender)
    EndBorrow();
}

void TKarvonaVertexGroup::EndBorrow()
{
  if (TMeshData* data = GetMeshData())
    data->ShareVertexBuffer(nullptr);
  FLender = nullptr;
}
