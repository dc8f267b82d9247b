// TKarvonaSegment: a pure grouping node built from a segment definition,
// with a node for each child definition.
#pragma once

#include "lib/scene/Karvona.Transform.h"

class TSegmentDef;

// Makes the node of a child definition that is not a segment (the mesh
// module answers for mesh and vertex-group definitions): a new node owned by
// owner, not yet parented or loaded; null when it does not know the class.
using TSegmentChildFactory = TKarvonaTransform* (*)(TTransformDef* def, TComponent* owner);
// Returns the factory it replaces; null removes it.
TSegmentChildFactory SetSegmentChildFactory(TSegmentChildFactory factory);

class TKarvonaSegment : public TKarvonaTransform
{
  KARVONA_CLASS(TKarvonaSegment, TKarvonaTransform, "Karvona.Segment")

public:
  using TKarvonaTransform::TKarvonaTransform;

  // The transform step; then the definition must be a TSegmentDef
  // (EInvalidCast after the transform step otherwise); QualifiedName := its
  // Id when empty; Name := its qualified component name (kept unique); then
  // the children.
  void LoadFromDefinition(TCustomDef* def) override;
  // For each child definition in order a node owned and parented by this
  // segment, not stored, loaded from it: segments for segment definitions,
  // the child factory's node for others. A class nobody makes raises
  // Exception "todo: <class> type not supported yet in hierarchy"; the nodes
  // made before it stay.
  void LoadChildrenFromDefinition(TTransformDef* def) override;
};
