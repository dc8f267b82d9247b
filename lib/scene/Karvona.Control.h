// TKarvonaControl: the base of the engine's scene nodes (transforms,
// segments, groups, meshes, models, joints, armatures).
//
// On top of the platform 3D control it adds: a qualified name under which
// the control registers itself in its parent's Controls (deep searches walk
// these dictionaries), component names that stay unique by replacing
// clashing ones with generated names, the definition the node was built from
// (shared with copies, never owned through Def), a local matrix built from
// the rotation quaternion, bounding boxes, and deep duplication.
//
// Registrations: a control remembers every control it is registered in, and
// a registering control forgets its keys of a control that goes away, so no
// Controls key ever outlives its control (renames, several keys and
// re-parenting included).
#pragma once

#include "lib/utils/Karvona.Utils.Duplication.h"
#include "platform/fmx/Control3D.h"
#include "platform/rtl/Dictionary.h"
#include "platform/rtl/Lifetime.h"

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class TCustomDef;
class TKarvonaControl;

// Child controls by qualified name; keys compare exactly and enumerate in
// insertion order; values are not owned.
class TKarvonaControlDictionary : public TObject, public TDictionary<std::string, TKarvonaControl*>
{
  KARVONA_CLASS(TKarvonaControlDictionary, TObject, "Karvona.Control")

public:
  TKarvonaControlDictionary() = default;
};

class TKarvonaControl : public TControl3D, public IDuplicatable
{
  KARVONA_CLASS(TKarvonaControl, TControl3D, "Karvona.Control")

public:
  // Frustum culling on, opaque; HitTest as the platform has it.
  explicit TKarvonaControl(TComponent* owner);
  ~TKarvonaControl() override;

  const TKarvonaControlDictionary& Controls() const { return FControls; }

  // The definition the node was built from; not owned through this pointer.
  // Reads nil once the definition goes (its model freed, the definition
  // removed from its model), also in copies, which share it.
  TCustomDef* Def() const { return FDef.Get(); }
  void SetDef(TCustomDef* value);
  // A node that owns its definition holds it here too (Def is set to it);
  // copies share the handle, so the definition goes with its last holder.
  const std::shared_ptr<TCustomDef>& OwnedDef() const { return FOwnedDef; }
  void SetOwnedDef(std::shared_ptr<TCustomDef> value);

  bool FrustumCullingCheck() const { return FFrustumCullingCheck; }
  virtual void SetFrustumCullingCheck(bool value) { FFrustumCullingCheck = value; }

  const std::string& QualifiedName() const { return FQualifiedName; }
  // Stores the name, then registers it with the parent when the parent is a
  // TKarvonaControl (a taken key raises there). A parent set later does not
  // register it.
  void SetQualifiedName(const std::string& value);

  // A usable name (no global component and no component of the owner,
  // ignoring case, has it; the control's own current name counts as taken)
  // is kept; otherwise a generated one ("KarvonaTransform_" and 32 hex
  // digits), up to 11 attempts, after which the name stays unchanged.
  void SetName(const std::string& value) override;
  // The platform step, then DoParentChanged.
  void SetParent(TFmxObject* value) override;

  // Hook after the parent or the size changed; empty here.
  virtual void DoParentChanged(TFmxObject* parent);
  // Finishes a copy: registers the copies of the source's registered
  // children under the same keys; a child without a copy is logged.
  void DoDuplicate(TComponent* source, TKarvonaDuplicator* duplicator) override;
  virtual void LoadFromDefinition(TCustomDef* def) = 0;
  virtual void StoreToDefinition(TCustomDef* def) = 0;

  // The first key of control in Controls; empty when none.
  virtual std::string GetControlName(TKarvonaControl* control) const;
  // Raises Exception "control "<name>" already exists in <qualified name>"
  // for a taken key.
  virtual void AddControl(const std::string& name, TKarvonaControl* control);
  // Nothing when the key is absent.
  virtual void RemoveControl(const std::string& name);
  // Every key of the control.
  virtual void RemoveControl(TKarvonaControl* control);
  // Moves the control's registration (its first key; its other keys here
  // are dropped) to newOwner, which also becomes its owner and parent.
  virtual void MoveControlTo(TKarvonaControl* control, TKarvonaControl* newOwner);
  // A registered descendant by key, nearest level first per child in
  // registration order; never this control; null for the empty name.
  virtual TComponent* FindControlByDeepSearch(const std::string& name);
  // This control or a registered descendant whose Def is def; null for null.
  virtual TComponent* FindControlByDefDeepSearch(TCustomDef* def);
  // Adds every registered descendant whose key is name (False), or that
  // answers name as its referenced name (True). Raises Exception "result
  // list not assigned" for a null result.
  virtual void FindControlsByDeepSearch(const std::string& name, TDictionary<TComponent*, bool>* result);
  // The node's box in its own space; the base: the box of its size centred
  // at the origin (meshes give their geometry's box).
  virtual TBoundingBox GetBoundingBox();
  // GetBoundingBox carried into world space by the absolute matrix.
  virtual TBoundingBox GetAbsoluteBoundingBox();

  // With asProxy a TProxyObject owned by owner that draws this control again;
  // otherwise a deep copy owned by owner (materials shared), without parent.
  TComponent* Duplicate(TComponent* owner, bool asProxy);
  // Frees every owned component that is not of one of the classes or a
  // descendant of one; stops where a free freed this control.
  void DestroyComponentsButIgnoreClass(std::initializer_list<const TClassInfo*> classes);
  // Local matrix := Scale (when some |s - 1| > 1e-4) × the rotation
  // quaternion × Translation(Position) (when some |p| > 0.001); RotationAngle
  // and RotationCenter are not used. Marks the absolute matrices, rebuilds
  // the drawing order and repaints.
  void RebuildLocalMatrix();

protected:
  // A translucent control that writes depth draws with depth test on, depth
  // writes off and both faces; the context must be the engine's
  // (EInvalidCast otherwise).
  void Render() override;
  // The viewport draws every control of the tree itself.
  void RenderChildren() override {}
  void SizeChanged() override;
  void BeforeDestruction() override;
  void Notification(TComponent* component, TOperation operation) override;

  // Meshes answer their referenced name for FindControlsByDeepSearch.
  virtual bool TryGetReferencedName(std::string& name) const;

private:
  void ForgetRegistrar(TKarvonaControl* registrar);
  void UnregisterEverywhere();

  std::string FQualifiedName;
  TKarvonaControlDictionary FControls;
  TGuarded<TCustomDef> FDef;
  bool FFrustumCullingCheck = true;
  std::shared_ptr<TCustomDef> FOwnedDef;
  // The controls whose Controls hold a key of this control.
  std::vector<TKarvonaControl*> FRegistrars;
};

// Sets a 3D control's local matrix directly. With updatePosition and
// updateScale, Position and Scale are taken from the matrix; with
// updateRotation the quaternion and RotationAngle (rotation order 0) too,
// without it they become the identity and (0, 0, 0); all without change
// notification. The saved rotation angle is reset, the absolute matrices are
// marked, and with repaint the control repaints. Nothing while destroying.
void ApplyLocalMatrix(TControl3D* control, const TMatrix3D& matrix, bool updatePosition, bool updateScale,
                      bool updateRotation, bool repaint);
