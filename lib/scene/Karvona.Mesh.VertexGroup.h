// TKarvonaVertexGroup: the mesh of a vertex-group definition. It draws its
// own index list over its parent mesh's vertices: its mesh data borrows the
// parent's vertex buffer (TMeshData::ShareVertexBuffer) and keeps its own
// for when the borrow ends.
#pragma once

#include "lib/scene/Karvona.Mesh.h"

class TKarvonaVertexGroup : public TKarvonaMesh
{
  KARVONA_CLASS(TKarvonaVertexGroup, TKarvonaMesh, "Karvona.Mesh")

public:
  using TKarvonaMesh::TKarvonaMesh;
  ~TKarvonaVertexGroup() override;

  // The group's indices, then the parent's vertices in place of its own
  // (EInvalidCast when the parent is no mesh).
  void ApplyDefToMeshData(TCustomDef* def, TMeshData* data) override;

protected:
  // Leaving the lender (also when either is freed) ends the borrow.
  void ParentChanged() override;

private:
  void EndBorrow();
  TKarvonaMesh* FLender = nullptr;
};
