/*
 * Builds a segment node and its subtree from a definition. Segment children are made here, while
 * other kinds come from a replaceable factory shared by all segments. Each new node is parented
 * before it is returned for loading.
 */
#include "lib/scene/Karvona.Segment.h"

#include "lib/definitions/Karvona.DefTypes.Groups.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <utility>

namespace
{
TSegmentChildFactory GChildFactory = nullptr;
}

TSegmentChildFactory SetSegmentChildFactory(TSegmentChildFactory factory)
{
  return std::exchange(GChildFactory, factory);
}

void TKarvonaSegment::LoadFromDefinition(TCustomDef* def)
{
  const TLoading loading(this, def);
  TKarvonaTransform::LoadFromDefinition(def);
  // Stops before def is used again when the load was ended during the transform step.
  if (!loading.GoesOn())
    return;
  auto* segmentDef = dynamic_cast<TSegmentDef*>(def);
  if (!segmentDef)
    throw EInvalidCast(Format("Invalid class typecast: %s is no TSegmentDef", {def->ClassName()}));
  SetDef(segmentDef);
  // A qualified name set earlier wins over the definition's Id.
  if (QualifiedName().empty())
    SetQualifiedName(segmentDef->Id());
  SetName(segmentDef->GetQualifiedComponentName());
  LoadChildrenFromDefinition(segmentDef);
}

void TKarvonaSegment::LoadChildrenFromDefinition(TTransformDef* def)
{
  LoadEachChild(*def, [this](TTransformDef& child) {
    TKarvonaTransform* node = nullptr;
    if (dynamic_cast<TSegmentDef*>(&child))
      node = new TKarvonaSegment(this);
    else if (GChildFactory)
      node = GChildFactory(&child, this);
    // Reached both without a factory and when the factory returns null.
    if (!node)
      throw Exception(Format("todo: %s type not supported yet in hierarchy", {child.ClassName()}));
    node->SetStored(false);
    node->SetParent(this);
    return node;
  });
}
