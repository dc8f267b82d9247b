/*
 * Moves a node's settings to and from a definition through one table, in which each row pairs a
 * key with a function that applies the value and one that takes it. Loading records the definition
 * on the node first, then sets the matrix, then applies the keys that are present; storing writes
 * the matrix and all rows. Setters may run handlers that free or reload the node, so the loops
 * over properties and children check before each step that node and definition still belong
 * together.
 */
#include "lib/scene/Karvona.Transform.h"

#include "lib/definitions/Karvona.DefTypes.Transform.h"
#include "lib/utils/Karvona.Utils.Math.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <iterator>
#include <vector>

namespace
{
// One property key: how its value is applied to and taken from a transform.
struct TTransformProperty
{
  // Spelled as in TransformPropertyKeys. The functions are plain pointers, so the lambdas in the
  // table cannot capture anything and work only on the node they are given.
  const char* Key;
  void (*Apply)(TKarvonaTransform& node, const TValue& value);
  TValue (*Take)(TKarvonaTransform& node);
};

TProjection ToProjection(int32_t ordinal)
{
  // Checked before the cast, so a stored number that is neither of the two projections raises the
  // same exception class as a value of the wrong kind, and the node keeps its projection.
  if (ordinal != static_cast<int32_t>(TProjection::Camera) && ordinal != static_cast<int32_t>(TProjection::Screen))
    throw EInvalidCast(Format("invalid projection ordinal %d", {ordinal}));
  return static_cast<TProjection>(ordinal);
}

// In the order of TransformPropertyKeys.
const TTransformProperty TransformProperties[] = {
  {"FrustumCullingCheck", [](TKarvonaTransform& n, const TValue& v) { n.SetFrustumCullingCheck(v.AsBoolean()); },
   [](TKarvonaTransform& n) { return TValue(n.FrustumCullingCheck()); }},
  {"HitTest", [](TKarvonaTransform& n, const TValue& v) { n.SetHitTest(v.AsBoolean()); },
   [](TKarvonaTransform& n) { return TValue(n.HitTest()); }},
  {"Locked", [](TKarvonaTransform& n, const TValue& v) { n.SetLocked(v.AsBoolean()); },
   [](TKarvonaTransform& n) { return TValue(n.Locked()); }},
  {"Opaque", [](TKarvonaTransform& n, const TValue& v) { n.SetOpaque(v.AsBoolean()); },
   [](TKarvonaTransform& n) { return TValue(n.Opaque()); }},
  {"Opacity", [](TKarvonaTransform& n, const TValue& v) { n.SetOpacity(static_cast<float>(v.AsExtended())); },
   [](TKarvonaTransform& n) { return TValue(n.Opacity()); }},
  {"VisibleContextMenu", [](TKarvonaTransform& n, const TValue& v) { n.SetVisibleContextMenu(v.AsBoolean()); },
   [](TKarvonaTransform& n) { return TValue(n.VisibleContextMenu()); }},
  {"TwoSide", [](TKarvonaTransform& n, const TValue& v) { n.SetTwoSide(v.AsBoolean()); },
   [](TKarvonaTransform& n) { return TValue(n.TwoSide()); }},
  {"Visible", [](TKarvonaTransform& n, const TValue& v) { n.SetVisible(v.AsBoolean()); },
   [](TKarvonaTransform& n) { return TValue(n.Visible()); }},
  {"ZWrite", [](TKarvonaTransform& n, const TValue& v) { n.SetZWrite(v.AsBoolean()); },
   [](TKarvonaTransform& n) { return TValue(n.ZWrite()); }},
  {"Projection", [](TKarvonaTransform& n, const TValue& v) { n.SetProjection(ToProjection(v.AsInteger())); },
   [](TKarvonaTransform& n) { return TValue(static_cast<int32_t>(n.Projection())); }},
  {"Cursor", [](TKarvonaTransform& n, const TValue& v) { n.SetCursor(v.AsInteger()); },
   [](TKarvonaTransform& n) { return TValue(n.Cursor()); }},
  {"DragMode", [](TKarvonaTransform& n, const TValue& v) { n.SetDragMode(v.AsInteger()); },
   [](TKarvonaTransform& n) { return TValue(n.DragMode()); }},
  {"Position", [](TKarvonaTransform& n, const TValue& v) { n.Position().SetPoint(v.AsType<TPoint3D>()); },
   [](TKarvonaTransform& n) { return TValue::From(n.Position().Point()); }},
  {"Scale", [](TKarvonaTransform& n, const TValue& v) { n.Scale().SetPoint(v.AsType<TPoint3D>()); },
   [](TKarvonaTransform& n) { return TValue::From(n.Scale().Point()); }},
  {"RotationAngle", [](TKarvonaTransform& n, const TValue& v) { n.RotationAngle().SetPoint(v.AsType<TPoint3D>()); },
   [](TKarvonaTransform& n) { return TValue::From(n.RotationAngle().Point()); }},
  {"Width", [](TKarvonaTransform& n, const TValue& v) { n.SetWidth(static_cast<float>(v.AsExtended())); },
   [](TKarvonaTransform& n) { return TValue(n.Width()); }},
  {"Height", [](TKarvonaTransform& n, const TValue& v) { n.SetHeight(static_cast<float>(v.AsExtended())); },
   [](TKarvonaTransform& n) { return TValue(n.Height()); }},
  {"Depth", [](TKarvonaTransform& n, const TValue& v) { n.SetDepth(static_cast<float>(v.AsExtended())); },
   [](TKarvonaTransform& n) { return TValue(n.Depth()); }},
};
// Compares only the number of entries, 18 on each side. A renamed or reordered key still compiles,
// so both lists have to be edited together.
static_assert(std::size(TransformProperties) == std::size(TransformPropertyKeys));
} // namespace

TKarvonaTransform::TKarvonaTransform(TComponent* owner) : TKarvonaControl(owner)
{
  // Only the starting value: a "HitTest" key in a loaded definition replaces it.
  SetHitTest(false);
}

TVector3D TKarvonaTransform::Rotation()
{
  const TQuaternion3D q = EulerToQuaternion(RotationAngle().Point(), 0);
  return TVector3D(q.ImagPart, q.RealPart);
}

void TKarvonaTransform::SetRotation(const TVector3D& value)
{
  const TQuaternion3D q(value.ToPoint3D(), value.W);
  // Set silently, so that the angles' change handling does not run while the quaternion still
  // holds the old rotation. The matrix is rebuilt last, when both agree.
  RotationAngle().SetPointNoChange(QuaternionToEuler(q, 0));
  SetQuaternion(q);
  SetSavedRotationAngle({});
  RebuildLocalMatrix();
}

void TKarvonaTransform::LoadFromDefinition(TCustomDef* def)
{
  auto* transformDef = dynamic_cast<TTransformDef*>(def);
  if (!transformDef)
    throw Exception("unexpected definition - no transformdef submitted");
  // Must come before the properties are loaded: TLoading goes on only while the node's Def() is
  // this definition, so with the old one still in place not a single key would be applied.
  SetDef(transformDef);
  // The matrix goes first, so "Position", "Scale" and "RotationAngle" keys, where present, have
  // the last word over the values taken from it.
  SetLocalTransformMatrix(transformDef->Transform());
  LoadPropertiesFromDefinition(transformDef);
}

void TKarvonaTransform::StoreToDefinition(TCustomDef* def)
{
  auto* transformDef = dynamic_cast<TTransformDef*>(def);
  // Unlike LoadFromDefinition, a wrong or null definition is passed over silently here.
  if (!transformDef)
    return;
  transformDef->SetTransform(LocalMatrix());
  TProperties& properties = transformDef->Properties();
  // Existing entries are replaced, so storing twice adds no duplicates; keys that the table does
  // not know stay in the dictionary untouched.
  properties.AddOrSetValue("ExtendedClassName", TValue(QualifiedClassName()));
  for (const TTransformProperty& property : TransformProperties)
    properties.AddOrSetValue(property.Key, property.Take(*this));
}

// LoadFromDefinition above ends with the properties and does not call this.
void TKarvonaTransform::LoadChildrenFromDefinition(TTransformDef*) {}

void TKarvonaTransform::LoadEachChild(TTransformDef& def,
                                      const std::function<TKarvonaTransform*(TTransformDef& child)>& make)
{
  if (!def.Children())
    return;
  // The children are collected before the first one loads, because a load may change the
  // definition's own list and break an iteration over it. A child added during the walk is
  // therefore not loaded by it.
  std::vector<TGuarded<TTransformDef>> children;
  for (const auto& child : *def.Children())
    children.emplace_back(child.get());
  const TGuarded<TKarvonaTransform> self(this);
  const TGuarded<TTransformDef> walked(&def);
  for (const TGuarded<TTransformDef>& child : children)
  {
    // The node is tested first, since Def() may only be read while it lives.
    if (!self || Def() != walked.Get())
      return;
    // Looked up again just before use, as loading an earlier sibling may have freed it. The node
    // returned by make is used without a test, so make must not return null.
    if (TTransformDef* childDef = child.Get())
      make(*childDef)->LoadFromDefinition(childDef);
  }
}

TKarvonaTransform::TLoading::TLoading(TKarvonaControl* node, TCustomDef* def) : FNode(node), FDef(def) {}

void TKarvonaTransform::LoadPropertiesFromDefinition(TTransformDef* def)
{
  // Created before the first setter runs, while node and definition are both known to live.
  const TLoading loading(this, def);
  for (const TTransformProperty& property : TransformProperties)
  {
    // Tested before def is touched for each key, because the previous setter may have freed it. A
    // key that is absent leaves the node's current value alone.
    if (!loading.GoesOn())
      return;
    TValue value;
    if (def->Properties().TryGetValue(property.Key, value))
      property.Apply(*this, value);
  }
}

void TKarvonaTransform::SetLocalTransformMatrix(const TMatrix3D& matrix)
{
  ApplyLocalMatrix(this, matrix, true, true, true, false);
  // The drawing order is renewed before the repaint is requested, so the new picture is drawn in
  // the new order.
  RebuildRenderingList();
  Repaint();
}
