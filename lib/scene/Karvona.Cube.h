// TKarvonaCube: a unit cube centred on the origin whose six faces are grids
// of quads. Every quad has its own four vertices (hard edges, one normal,
// one debug colour and its own mapping per face). The geometry is generated
// once per subdivision change into the cube's own static mesh definition.
#pragma once

#include "lib/scene/Karvona.Mesh.h"

class TMeshData;
class TMeshDef;

// Writes the cube's quads into data (vertex and index lengths set here).
// Counts must be at least 1; a mesh beyond the 32-bit buffers raises
// Exception and leaves data as it was.
void GenerateCubeMeshData(TMeshData& data, int width, int height, int depth);

// Moves the generated data into def: bounding box, DoParentChanged, copy,
// buffers emptied; def is static again afterwards, also after a failure.
void HandOverPrimitiveMeshData(TKarvonaMesh& mesh, TMeshData& data, TMeshDef& def);

class TKarvonaCube : public TKarvonaMesh
{
  KARVONA_CLASS(TKarvonaCube, TKarvonaMesh, "Karvona.Cube")

public:
  // Counts 1, a new definition of its own, the mesh built.
  explicit TKarvonaCube(TComponent* owner);

  int SubdivisionsWidth() const { return FSubdivisionsWidth; }
  int SubdivisionsHeight() const { return FSubdivisionsHeight; }
  int SubdivisionsDepth() const { return FSubdivisionsDepth; }
  // The same value changes nothing; otherwise the count (1 for 0 or less)
  // is stored and the mesh rebuilt.
  void SetSubdivisionsWidth(int value);
  void SetSubdivisionsHeight(int value);
  void SetSubdivisionsDepth(int value);

  // Regenerates the mesh; with isStatic the result moves into the
  // definition and the mesh data is emptied.
  virtual void RebuildMesh(bool isStatic);

protected:
  // The mesh is always the unit cube; the size reaches it through the mesh
  // matrix, so only the absolute matrices are marked.
  void SizeChanged() override;

private:
  void SetSubdivisions(int& field, int value);

  int FSubdivisionsWidth = 1;
  int FSubdivisionsHeight = 1;
  int FSubdivisionsDepth = 1;
};
