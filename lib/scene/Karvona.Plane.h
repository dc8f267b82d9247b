// TKarvonaPlane: a unit square in the local XY plane, centred on the origin
// and divided into a grid of cells, stored once per side (the front faces
// -Z, the back +Z, each with its own vertices and winding), so it shows from
// both sides without two-sided drawing. The geometry lives in the plane's
// own static mesh definition.
#pragma once

#include "lib/scene/Karvona.Mesh.h"

class TMeshData;

// Writes both sides of the grid into data: positions, normals and first
// texture coordinates. Counts must be at least 1; a grid beyond the 32-bit
// buffers raises Exception and leaves data as it was.
void GeneratePlaneMeshData(TMeshData& data, int width, int height);

class TKarvonaPlane : public TKarvonaMesh
{
  KARVONA_CLASS(TKarvonaPlane, TKarvonaMesh, "Karvona.Plane")

public:
  // Counts 1, a new definition of its own, the mesh built.
  explicit TKarvonaPlane(TComponent* owner);

  int SubdivisionsWidth() const { return FSubdivisionsWidth; }
  int SubdivisionsHeight() const { return FSubdivisionsHeight; }
  // The same value changes nothing; otherwise the count (1 for 0 or less)
  // is stored and the mesh rebuilt.
  void SetSubdivisionsWidth(int value);
  void SetSubdivisionsHeight(int value);

protected:
  // As the cube: only the absolute matrices are marked.
  void SizeChanged() override;

private:
  void SetSubdivisions(int& field, int value);
  void BuildMesh();

  int FSubdivisionsWidth = 1;
  int FSubdivisionsHeight = 1;
};
