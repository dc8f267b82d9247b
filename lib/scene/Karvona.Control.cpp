/*
 * Implements the base scene node, which keeps a tree of named controls beside the platform's own
 * parent and owner links. FControls maps names to nodes and each registered node lists its
 * registrars in FRegistrars, so both sides have to change together, normally through AddControl
 * and RemoveControl. Searches and duplication walk that map. A dying node clears both sides
 * itself, and Notification cleans up after one that was deleted without doing so. Local matrices
 * go two ways: composed from scale, rotation and position, or given whole and split back into
 * those parts.
 */
#include "lib/scene/Karvona.Control.h"

#include "lib/definitions/Karvona.DefTypes.Base.h"
#include "lib/context/Karvona.Context.h"
#include "lib/utils/Karvona.Control.Helpers.h"
#include "lib/utils/Karvona.Utils.Geometry.h"
#include "lib/utils/Karvona.Utils.Math.h"
#include "platform/fmx/FieldTable.h"
#include "platform/fmx/Objects3D.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Lifetime.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace
{
// Compares axis by axis and strictly: with tolerance 0.001 an offset of (0, 0.002, 0) counts,
// while (0.0005, 0.0005, 0.0005) does not.
bool AnyBeyond(const TPoint3D& value, const TPoint3D& reference, float tolerance)
{
  return std::fabs(value.X - reference.X) > tolerance || std::fabs(value.Y - reference.Y) > tolerance ||
         std::fabs(value.Z - reference.Z) > tolerance;
}
} // namespace

TKarvonaControl::TKarvonaControl(TComponent* owner) : TControl3D(owner)
{
  // An opaque node skips the state change in Render.
  SetOpaque(true);
}

TKarvonaControl::~TKarvonaControl() = default;

// FOwnedDef is left alone, so a definition owned earlier stays alive while FDef points elsewhere.
void TKarvonaControl::SetDef(TCustomDef* value) { FDef = value; }

void TKarvonaControl::SetOwnedDef(std::shared_ptr<TCustomDef> value)
{
  FOwnedDef = std::move(value);
  FDef = FOwnedDef.get();
}

// The parent has to be set first: without a TKarvonaControl as parent the name is just stored, and
// SetParent adds no key later. A name already taken in the parent raises from AddControl.
void TKarvonaControl::SetQualifiedName(const std::string& value)
{
  FQualifiedName = value;
  if (auto* parent = dynamic_cast<TKarvonaControl*>(Parent()))
    parent->AddControl(value, this);
}

void TKarvonaControl::SetName(const std::string& value)
{
  if (IsUsableComponentName(Owner(), value))
  {
    TControl3D::SetName(value);
    return;
  }
  // An unusable name is replaced by a generated one. After 11 unusable candidates (0 to 10) the
  // control keeps its present name and nothing is raised.
  for (int attempt = 0; attempt <= 10; ++attempt)
  {
    const std::string candidate = GenerateComponentName(ClassInfo());
    if (IsUsableComponentName(Owner(), candidate))
    {
      TControl3D::SetName(candidate);
      return;
    }
  }
}

void TKarvonaControl::SetParent(TFmxObject* value)
{
  TControl3D::SetParent(value);
  DoParentChanged(value);
}

void TKarvonaControl::DoParentChanged(TFmxObject*) {}

// A resize runs the same hook as a new parent, so code in DoParentChanged may see an unchanged
// parent again, or null.
void TKarvonaControl::SizeChanged()
{
  DoParentChanged(Parent());
}

// Rebuilds the copy's FControls by asking the duplicator for the copy of each registered child, so
// those copies must exist by now. A child without one is logged and left out.
void TKarvonaControl::DoDuplicate(TComponent* source, TKarvonaDuplicator* duplicator)
{
  auto* sourceControl = dynamic_cast<TKarvonaControl*>(source);
  if (!sourceControl)
    throw EInvalidCast("TKarvonaControl.DoDuplicate(): source is no TKarvonaControl");
  // The warning goes to the log's sink, a game's code, which may free
  // either node or a control of either: the walk goes over a guarded copy
  // of the source's list and stops where a node went.
  const TGuarded<TKarvonaControl> self(this), guardedSource(sourceControl);
  std::vector<std::pair<std::string, TGuarded<TKarvonaControl>>> controls;
  for (const auto& [key, child] : sourceControl->FControls)
    controls.emplace_back(key, child);
  for (const auto& [key, child] : controls)
  {
    if (!self || !guardedSource)
      return;
    if (!child)
      continue;
    TObject* copy = duplicator->FindCopy(child);
    if (!copy)
    {
      Log.d(Format("<WARNING> TKarvonaControl.DoDuplicate - cannot find duplicated control %s", {key}));
      continue;
    }
    auto* copiedChild = dynamic_cast<TKarvonaControl*>(copy);
    if (!copiedChild)
      throw EInvalidCast(Format("Invalid class typecast: %s is no TKarvonaControl", {copy->ClassName()}));
    AddControl(key, copiedChild);
  }
}

// Returns the first key that holds the control; RemoveControl and MoveControlTo read an empty
// result as not registered.
std::string TKarvonaControl::GetControlName(TKarvonaControl* control) const
{
  for (const auto& [key, value] : FControls)
    if (value == control)
      return key;
  return {};
}

void TKarvonaControl::AddControl(const std::string& name, TKarvonaControl* control)
{
  if (FControls.ContainsKey(name))
    throw Exception(Format("control \"%s\" already exists in %s", {name, FQualifiedName}));
  FControls.Add(name, control);
  if (control && std::find(control->FRegistrars.begin(), control->FRegistrars.end(), this) ==
                   control->FRegistrars.end())
  {
    control->FRegistrars.push_back(this);
    // One link per registrar and control: either side may be deleted
    // without Free, which skips UnregisterEverywhere.
    FreeNotification(control);
  }
}

void TKarvonaControl::RemoveControl(const std::string& name)
{
  TKarvonaControl* control = nullptr;
  if (!FControls.TryGetValue(name, control))
    return;
  FControls.Remove(name);
  // The back link goes with the last key: for a control held as "a" and "b", removing "a" keeps
  // the link and removing "b" drops it.
  if (control && GetControlName(control).empty())
    control->ForgetRegistrar(this);
}

void TKarvonaControl::RemoveControl(TKarvonaControl* control)
{
  // Keys are collected first, because removing them changes the map being walked.
  std::vector<std::string> keys;
  for (const auto& [key, value] : FControls)
    if (value == control)
      keys.push_back(key);
  for (const std::string& key : keys)
    RemoveControl(key);
}

void TKarvonaControl::MoveControlTo(TKarvonaControl* control, TKarvonaControl* newOwner)
{
  // Read before RemoveControl drops the keys. Moving a registered control to the node that already
  // holds it raises, as its own key counts as taken.
  const std::string name = GetControlName(control);
  // Checked before anything moves, so a taken key or a name clash in the new
  // owner leaves the control where it was.
  if (!name.empty() && newOwner->FControls.ContainsKey(name))
    throw Exception(Format("control \"%s\" already exists in %s", {name, newOwner->FQualifiedName}));
  newOwner->InsertComponent(control);
  RemoveControl(control);
  if (!name.empty())
    newOwner->AddControl(name, control);
  control->SetParent(newOwner);
}

// A key of this node wins over deeper ones; after that each child's whole branch is searched
// before the next child.
TComponent* TKarvonaControl::FindControlByDeepSearch(const std::string& name)
{
  if (name.empty())
    return nullptr;
  TKarvonaControl* found = nullptr;
  if (FControls.TryGetValue(name, found))
    return found;
  for (TKarvonaControl* child : FControls.Values())
    if (TComponent* result = child->FindControlByDeepSearch(name))
      return result;
  return nullptr;
}

// Unlike the search by name, this one tests the node itself first. Copies share their definition,
// so several nodes may match and the first one met is returned.
TComponent* TKarvonaControl::FindControlByDefDeepSearch(TCustomDef* def)
{
  if (!def)
    return nullptr;
  if (FDef.Get() == def)
    return this;
  for (TKarvonaControl* child : FControls.Values())
    if (TComponent* result = child->FindControlByDefDeepSearch(def))
      return result;
  return nullptr;
}

// Gathers matches from the whole tree instead of stopping at the first. The stored flag is false
// for a node registered under the name and true for one that merely refers to it.
void TKarvonaControl::FindControlsByDeepSearch(const std::string& name, TDictionary<TComponent*, bool>* result)
{
  if (name.empty())
    return;
  if (!result)
    throw Exception("result list not assigned");
  for (const auto& [key, child] : FControls)
  {
    std::string referenced;
    if (key == name)
      result->Add(child, false);
    else if (child->TryGetReferencedName(referenced) && referenced == name)
      result->Add(child, true);
  }
  for (TKarvonaControl* child : FControls.Values())
    child->FindControlsByDeepSearch(name, result);
}

bool TKarvonaControl::TryGetReferencedName(std::string&) const
{
  return false;
}

// The box is centred on the local origin: width 2, height 4 and depth 6 give (-1, -2, -3) to (1,
// 2, 3).
TBoundingBox TKarvonaControl::GetBoundingBox()
{
  const TPoint3D half(Width() / 2, Height() / 2, Depth() / 2);
  return TBoundingBox(-half, half);
}

TBoundingBox TKarvonaControl::GetAbsoluteBoundingBox()
{
  return TransformBoundingBox(GetBoundingBox(), AbsoluteMatrix());
}

TComponent* TKarvonaControl::Duplicate(TComponent* owner, bool asProxy)
{
  if (asProxy)
  {
    auto* proxy = new TProxyObject(owner);
    proxy->SetSourceObject(this);
    return proxy;
  }
  TKarvonaDuplicator duplicator;
  return duplicator.Duplicate(this, owner, {TDuplicationFlag::dfIgnoreMaterials});
}

void TKarvonaControl::DestroyComponentsButIgnoreClass(std::initializer_list<const TClassInfo*> classes)
{
  // A component's free tells its users, a game's code, which may free this
  // control: the walk stops there.
  const TGuarded<TKarvonaControl> self(this);
  // The index advances past kept components only, since a freed one leaves the list and the next
  // takes its place. With A kept and B and C not, A moves the index to 1, where B and then C are
  // freed.
  int index = 0;
  while (self && index < ComponentCount())
  {
    TComponent* component = Components(index);
    const bool keep = std::any_of(classes.begin(), classes.end(),
                                  [&](const TClassInfo* c) { return c && component->InheritsFrom(*c); });
    if (keep)
      ++index;
    else
      component->Free();
  }
}

// Scale comes first, then rotation, then translation, so the position is neither scaled nor
// turned: with scale 2, no rotation and position (5, 0, 0), the point (1, 0, 0) lands at (7, 0,
// 0). Scales within 1e-4 of 1 and positions within 0.001 of the origin on every axis are left out
// of the product.
void TKarvonaControl::RebuildLocalMatrix()
{
  if (IsDestroying())
    return;
  TMatrix3D matrix = TMatrix3D::Identity();
  const TPoint3D scale = Scale().Point();
  if (AnyBeyond(scale, {1, 1, 1}, 1e-4f))
    matrix = matrix * TMatrix3D::CreateScaling(scale);
  matrix = matrix * static_cast<TMatrix3D>(Quaternion());
  const TPoint3D position = Position().Point();
  if (AnyBeyond(position, {}, 0.001f))
    matrix = matrix * TMatrix3D::CreateTranslation(position);
  SetLocalMatrix(matrix);
  RebuildRenderingList();
  Repaint();
}

void TKarvonaControl::Render()
{
  // A node that is not opaque is still tested against the depth buffer but does not write to it,
  // so it cannot hide what is drawn behind it later.
  if (!Opaque() && ZWrite())
  {
    auto* context = dynamic_cast<TKarvonaContext*>(Context());
    if (!context)
      throw EInvalidCast("TKarvonaControl.Render(): the context is no TKarvonaContext");
    context->SetContextStates({TContextState::csZTestOn, TContextState::csZWriteOff, TContextState::csAllFace});
  }
  TControl3D::Render();
}

void TKarvonaControl::BeforeDestruction()
{
  UnregisterEverywhere();
  TControl3D::BeforeDestruction();
}

// The loop ends because RemoveControl drops every key of this control, and the last one takes the
// registrar off FRegistrars. That relies on each listed registrar holding at least one key.
void TKarvonaControl::UnregisterEverywhere()
{
  // Keys of this control anywhere, then the back links of the controls
  // registered here: none may point at this control once it is gone.
  while (!FRegistrars.empty())
    FRegistrars.back()->RemoveControl(this);
  for (TKarvonaControl* child : FControls.Values())
    if (child)
      child->ForgetRegistrar(this);
  FControls.Clear();
}

// Undoes the link made in AddControl; a registrar that is not listed changes nothing.
void TKarvonaControl::ForgetRegistrar(TKarvonaControl* registrar)
{
  const auto held = std::find(FRegistrars.begin(), FRegistrars.end(), registrar);
  if (held == FRegistrars.end())
    return;
  FRegistrars.erase(held);
  registrar->RemoveFreeNotification(this);
}

void TKarvonaControl::Notification(TComponent* component, TOperation operation)
{
  TControl3D::Notification(component, operation);
  // Changing owner also sends opRemove, as InsertComponent does in MoveControlTo; only a component
  // being destroyed may lose its keys here.
  if (operation != opRemove || !component->IsDestroying())
    return;
  // The link is gone already; only the pointers on either side are left.
  std::erase(FRegistrars, component);
  std::vector<std::string> keys;
  for (const auto& [key, value] : FControls)
    if (value == component)
      keys.push_back(key);
  // Removed straight from the map, as RemoveControl would call into the dying control.
  for (const std::string& key : keys)
    FControls.Remove(key);
}

// Stores the matrix first and then brings the separate parts in line with it, without change
// events. A part whose flag is false may disagree with the matrix, and a later RebuildLocalMatrix
// goes by the parts.
void ApplyLocalMatrix(TControl3D* control, const TMatrix3D& matrix, bool updatePosition, bool updateScale,
                      bool updateRotation, bool repaint)
{
  if (control->IsDestroying())
    return;
  control->SetLocalMatrix(matrix);
  if (updatePosition)
    control->Position().SetPointNoChange(GetMatrixTranslation(matrix));
  if (updateScale)
    control->Scale().SetPointNoChange(GetMatrixScale(matrix));
  if (updateRotation)
  {
    const TQuaternion3D rotation = GetMatrixRotation(matrix);
    control->SetQuaternion(rotation);
    control->RotationAngle().SetPointNoChange(QuaternionToEuler(rotation, 0));
  }
  else
  {
    // The rotation is reset, not kept, though the matrix may still contain one.
    control->SetQuaternion(TQuaternion3D::Identity());
    control->RotationAngle().SetPointNoChange({});
  }
  control->SetSavedRotationAngle({});
  control->RecalcAbsolute();
  if (repaint)
    control->Repaint();
}

// Copies share the definition (FDef is copied as the same object by name),
// share ownership of an owned definition (the handle is a value), and rebuild
// their Controls in DoDuplicate (a container: left as constructed).
KARVONA_FIELDS(TKarvonaControl)
{
  fields.Value("FQualifiedName", &TKarvonaControl::FQualifiedName)
    .Object("FControls", &TKarvonaControl::FControls, ffContainer)
    .Object("FDef", &TKarvonaControl::FDef, ffReference)
    .Value("FFrustumCullingCheck", &TKarvonaControl::FFrustumCullingCheck)
    .Value("FOwnedDef", &TKarvonaControl::FOwnedDef);
}
