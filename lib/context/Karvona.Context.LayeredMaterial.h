// What the draw path needs of a layered material: its layers, each a
// material source drawn as one more pass over the same geometry. The
// materials' layered material implements it and sets itself as the
// context's CurrentLayeredMaterial when it is applied.
#pragma once

class TContext3D;
class TMaterialSource;

class ILayeredMaterial
{
public:
  virtual ~ILayeredMaterial() = default;
  virtual int GetMaterialsCount() const = 0;
  // The layer's material source; null for an index outside the layers or a
  // layer without one.
  virtual TMaterialSource* GetMaterialItem(TContext3D* context, int index) const = 0;
};
