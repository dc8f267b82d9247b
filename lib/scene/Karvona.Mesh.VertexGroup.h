// TKarvonaVertexGroup: the mesh of a vertex-group definition. It draws its
// own index list over its parent mesh's vertices: its mesh data borrows the
// vertex buffer the parent draws (TMeshData::ShareVertexBuffer) and keeps its
// own for when the borrow ends. A group nested in a group borrows what its
// parent borrows, so each change of what a lender draws is handed down.
#pragma once

#include "lib/scene/Karvona.Mesh.h"

class TKarvonaVertexGroup : public TKarvonaMesh
{
  KARVONA_CLASS(TKarvonaVertexGroup, TKarvonaMesh, "Karvona.Mesh")

public:
  using TKarvonaMesh::TKarvonaMesh;
  ~TKarvonaVertexGroup() override;

  // The group's indices, then the parent's vertices in place of its own
  // (EInvalidCast when the parent is no mesh): borrowed by the group's own
  // data, copied into any other.
  void ApplyDefToMeshData(TCustomDef* def, TMeshData* data) override;
  // Its own data and, while it borrows, what the lender's draw reads.
  std::vector<std::shared_ptr<const TMeshData>> DrawnData() const override;

protected:
  // Leaving the lender (also when either is freed) ends the borrow.
  void ParentChanged() override;

private:
  void Borrow(TKarvonaMesh& lender);
  void EndBorrow();
  // Points the borrow of every group that borrows from this one at the
  // vertices this one draws now, and so on down.
  void LendVertices();
  TKarvonaMesh* FLender = nullptr;
};
