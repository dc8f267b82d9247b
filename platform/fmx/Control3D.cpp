/*
 * Places, draws and hit-tests a tree of 3D controls. Position, scale and rotation build a local
 * matrix; a change marks the absolute matrices of the whole subtree stale, and they are worked out
 * again when next asked for. Drawing goes from RenderInternal through RenderTree to the children
 * in FRenderingList, on the proxy context if one is set, else on the viewport's. Picking shares a
 * global distance and projection between controls, so both must be set before each walk. Handlers
 * may free controls or the context, so the drawing walk guards both.
 */
#include "platform/fmx/Control3D.h"

#include "platform/fmx/Context3D.h"
#include "platform/fmx/FieldTable.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/MemberTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace
{
// The distance of the nearest hit so far in the current walk; ObjectAtPoint lowers it with each
// hit, and a later control must be strictly nearer to win.
float GHitDistance = TControl3D::InitialGlobalDistance;
TProjection GHitProjection = TProjection::Camera;

bool AnyBeyond(const TPoint3D& p, const TPoint3D& reference, float tolerance)
{
  return std::fabs(p.X - reference.X) > tolerance || std::fabs(p.Y - reference.Y) > tolerance ||
         std::fabs(p.Z - reference.Z) > tolerance;
}

// Into [0, 360).
float Wrap360(float degrees)
{
  // fmod keeps the sign, so -90 stays -90 and becomes 270 below, while 370 becomes 10.
  float r = std::fmod(degrees, 360.0f);
  if (r < 0)
    r += 360.0f;
  // A tiny negative angle plus 360 can round to exactly 360.0f, which would leave the range; it is
  // returned as 0.
  return r >= 360.0f ? 0.0f : r;
}

float& Axis(TPoint3D& p, int axis)
{
  return axis == 0 ? p.X : (axis == 1 ? p.Y : p.Z);
}

// Points are row vectors multiplied from the left, so rows 0 to 2 of a matrix are the images of
// the X, Y and Z axes. Normalizing removes the scale.
TPoint3D RowDirection(const TMatrix3D& m, int row, float sign)
{
  return TPoint3D(m.M[row][0] * sign, m.M[row][1] * sign, m.M[row][2] * sign).Normalize();
}
} // namespace

TControl3D::TControl3D(TComponent* owner) : TFmxObject(owner)
{
  for (TPosition3D* part : {&FPosition, &FScale, &FRotationCenter, &FRotationAngle})
    part->SetOwner(this);
  // Scale and center need the same matrix rebuild as the position. The angle has its own handlers,
  // because a turn must first be worked into the quaternion, if possible for the changed axis
  // alone.
  FPosition.OnChange = [this] { PositionChanged(); };
  FScale.OnChange = [this] { PositionChanged(); };
  FRotationCenter.OnChange = [this] { PositionChanged(); };
  FRotationAngle.OnChange = [this] { RotationChanged(true, true, true); };
  FRotationAngle.OnChangeX = [this] { RotationChanged(true, false, false); };
  FRotationAngle.OnChangeY = [this] { RotationChanged(false, true, false); };
  FRotationAngle.OnChangeZ = [this] { RotationChanged(false, false, true); };
}

TControl3D::~TControl3D() = default;

// One slot for each thread. While it holds a context, Context() returns that one for all controls
// used on the thread, whatever their viewport.
TGuarded<TContext3D>& TControl3D::ProxyContext()
{
  thread_local TGuarded<TContext3D> context;
  return context;
}

// Turns the quaternion by the difference between the new angles and those last applied. Turns add
// up in the order they are made, so the same three angles reached in another order can give
// another orientation.
void TControl3D::RotationChanged(bool x, bool y, bool z)
{
  const bool axes[3] = {x, y, z};
  static const TPoint3D unit[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  TPoint3D angles = FRotationAngle.Point();
  bool changed = false;
  for (int a = 0; a < 3; ++a)
  {
    if (!axes[a])
      continue;
    // The difference is wrapped too: going from 350 to 10 gives -340, which becomes a turn of 20
    // degrees.
    const float delta = Wrap360(Axis(angles, a) - Axis(FSavedRotationAngle, a));
    Axis(angles, a) = Wrap360(Axis(angles, a));
    if (delta == 0)
      continue;
    FQuaternion = FQuaternion * TQuaternion3D::Create(unit[a], delta * (std::numbers::pi_v<float> / 180.0f));
    Axis(FSavedRotationAngle, a) = Axis(angles, a);
    changed = true;
  }
  // Writes the wrapped angles back without raising the change events, which would call this method
  // again. A change from 0 to 360 is stored as 0 and ends here without a rebuild.
  FRotationAngle.SetPointNoChange(angles);
  if (!changed)
    return;
  // Back at no rotation: drop what rounding left in the quaternion.
  if (!AnyBeyond(angles, {}, 1e-4f))
  {
    // All angles at zero means no rotation, even where the turns made on the way, such as X, Y, X
    // back, Y back, do not cancel out.
    FQuaternion = TQuaternion3D::Identity();
    FSavedRotationAngle = {};
  }
  RecalcLocalMatrix();
}

void TControl3D::ResetRotationAngle()
{
  FQuaternion = TQuaternion3D::Identity();
  FRotationAngle.SetPointNoChange({});
  // Must be reset with the other two: the next change is measured from it, and an old value would
  // add a turn nobody asked for.
  FSavedRotationAngle = {};
  RecalcLocalMatrix();
}

// Replaces the matrix only; position, scale and quaternion keep their values. The next change to
// one of them rebuilds the matrix from these parts and drops the one set here.
void TControl3D::SetLocalMatrix(const TMatrix3D& matrix)
{
  FLocalMatrix = matrix;
  RecalcAbsolute();
}

// Applies scale, then rotation, then position, as the leftmost factor acts first. With scale 2 and
// position (5, 0, 0), the local point (1, 0, 0) goes to (2, 0, 0) and then to (7, 0, 0). Parts
// within tolerance of having no effect are left out of the product.
void TControl3D::RecalcLocalMatrix()
{
  if (IsDestroying())
    return;
  TMatrix3D m = TMatrix3D::Identity();
  const TPoint3D scale = FScale.Point();
  if (AnyBeyond(scale, {1, 1, 1}, 1e-4f))
    m = m * TMatrix3D::CreateScaling(scale);
  TMatrix3D rotation = static_cast<TMatrix3D>(FQuaternion);
  const TPoint3D center = FRotationCenter.Point();
  if (AnyBeyond(center, {}, 0.001f))
    rotation = TMatrix3D::CreateTranslation(-center) * rotation * TMatrix3D::CreateTranslation(center);
  m = m * rotation;
  const TPoint3D position = FPosition.Point();
  if (AnyBeyond(position, {}, 0.001f))
    m = m * TMatrix3D::CreateTranslation(position);
  FLocalMatrix = m;
  RecalcAbsolute();
  LocalMatrixChanged();
  Repaint();
}

void TControl3D::RecalcAbsolute()
{
  // The mark goes down the whole subtree, because each absolute matrix contains those of its
  // parents. A control with a fresh matrix therefore has no stale 3D parent.
  FRecalcAbsolute = true;
  for (TFmxObject* child : Children())
    if (auto* c = dynamic_cast<TControl3D*>(child))
      c->RecalcAbsolute();
}

const TMatrix3D& TControl3D::AbsoluteMatrix()
{
  if (FRecalcAbsolute)
  {
    auto* parent = dynamic_cast<TControl3D*>(Parent());
    // Asking the parent brings it up to date first, up to the topmost 3D control, whose local
    // matrix is its absolute one.
    FAbsoluteMatrix = parent ? FLocalMatrix * parent->AbsoluteMatrix() : FLocalMatrix;
    // Computed together with the matrix, so that one flag covers both.
    FInvAbsoluteMatrix = FAbsoluteMatrix.Inverse();
    FRecalcAbsolute = false;
  }
  return FAbsoluteMatrix;
}

const TMatrix3D& TControl3D::InvAbsoluteMatrix()
{
  // Called for its effect: it refreshes the inverse if the matrix is stale.
  AbsoluteMatrix();
  return FInvAbsoluteMatrix;
}

TPoint3D TControl3D::AbsolutePosition()
{
  const TMatrix3D& m = AbsoluteMatrix();
  return {m.m41, m.m42, m.m43};
}

void TControl3D::SetAbsolutePosition(const TPoint3D& value)
{
  auto* parent = dynamic_cast<TControl3D*>(Parent());
  // The position is kept in the parent's space: under an unrotated, unscaled parent at (10, 0, 0),
  // the absolute point (12, 0, 0) is stored as (2, 0, 0).
  FPosition.SetPoint(parent ? parent->AbsoluteToLocal(value) : value);
}

TPoint3D TControl3D::AbsoluteDirection()
{
  return RowDirection(AbsoluteMatrix(), 2, 1);
}

TPoint3D TControl3D::AbsoluteUp()
{
  // Y points down, so up is the negated Y row: (0, -1, 0) for a control without rotation.
  return RowDirection(AbsoluteMatrix(), 1, -1);
}

TPoint3D TControl3D::AbsoluteLeft()
{
  return RowDirection(AbsoluteMatrix(), 0, -1);
}

TPoint3D TControl3D::LocalToAbsolute(const TPoint3D& point)
{
  return point * AbsoluteMatrix();
}

TPoint3D TControl3D::AbsoluteToLocal(const TPoint3D& point)
{
  return point * InvAbsoluteMatrix();
}

TVector3D TControl3D::LocalToAbsoluteVector(const TVector3D& vector)
{
  return vector * AbsoluteMatrix();
}

TVector3D TControl3D::AbsoluteToLocalVector(const TVector3D& vector)
{
  return vector * InvAbsoluteMatrix();
}

TPoint3D TControl3D::LocalToAbsoluteDirection(const TPoint3D& direction)
{
  // With W = 0 the translation row adds nothing, so a direction is turned and scaled but not
  // moved.
  return (TVector3D(direction, 0) * AbsoluteMatrix()).ToPoint3D();
}

TPoint3D TControl3D::AbsoluteToLocalDirection(const TPoint3D& direction)
{
  return (TVector3D(direction, 0) * InvAbsoluteMatrix()).ToPoint3D();
}

void TControl3D::SetWidth(float value)
{
  SetSize(value, FHeight, FDepth);
}

void TControl3D::SetHeight(float value)
{
  SetSize(FWidth, value, FDepth);
}

void TControl3D::SetDepth(float value)
{
  SetSize(FWidth, FHeight, value);
}

void TControl3D::SetSize(float width, float height, float depth)
{
  if (width == FWidth && height == FHeight && depth == FDepth)
    return;
  FWidth = width;
  FHeight = height;
  FDepth = depth;
  SizeChanged();
  Repaint();
}

void TControl3D::SetVisible(bool value)
{
  if (value == FVisible)
    return;
  FVisible = value;
  Repaint();
}

void TControl3D::SetOpacity(float value)
{
  if (value == FOpacity)
    return;
  FOpacity = value;
  Repaint();
}

float TControl3D::AbsoluteOpacity() const
{
  const auto* parent = dynamic_cast<const TControl3D*>(Parent());
  return parent ? FOpacity * parent->AbsoluteOpacity() : FOpacity;
}

void TControl3D::SetOpaque(bool value)
{
  if (value == FOpaque)
    return;
  FOpaque = value;
  // The parent's drawing list is sorted by this flag and would keep the old order without a
  // rebuild.
  if (auto* parent = dynamic_cast<TControl3D*>(Parent()))
    parent->RebuildRenderingList();
  Repaint();
}

void TControl3D::SetZWrite(bool value)
{
  if (value == FZWrite)
    return;
  FZWrite = value;
  Repaint();
}

void TControl3D::SetTwoSide(bool value)
{
  if (value == FTwoSide)
    return;
  FTwoSide = value;
  Repaint();
}

void TControl3D::SetProjection(TProjection value)
{
  if (value == FProjection)
    return;
  FProjection = value;
  Repaint();
}

void TControl3D::SetNewViewport(IViewport3D* viewport)
{
  // Each control keeps its own copy of the pointer, so a change has to be carried to every 3D
  // control below.
  FViewport = viewport;
  for (TFmxObject* child : Children())
    if (auto* c = dynamic_cast<TControl3D*>(child))
      c->SetNewViewport(viewport);
}

TContext3D* TControl3D::Context() const
{
  if (TContext3D* proxy = ProxyContext())
    return proxy;
  return FViewport ? FViewport->GetContext() : nullptr;
}

void TControl3D::RenderInternal()
{
  // A hidden control hides its whole subtree, as the children are reached only through RenderTree,
  // which does not test visibility itself.
  if (FVisible)
    RenderTree();
}

void TControl3D::RenderTree()
{
  TContext3D* context = Context();
  if (!context)
    return;
  // Set before Render, so that the drawing can use the control's local coordinates.
  context->SetMatrix(AbsoluteMatrix());
  // Render (a subclass's drawing may run handlers) and OnRender may free
  // the control: its children are then gone too. A handler that switched
  // the renderer freed the context: OnRender gets no freed one.
  const TGuarded<TControl3D> self(this);
  const TGuarded<TContext3D> live(context);
  Render();
  if (!self || !live || !FireEvent({this}, OnRender, this, context))
    return;
  RenderChildren();
}

void TControl3D::RenderChildren()
{
  if (FRenderingList.empty())
    return;
  // A child's handlers may free other children (they leave the list) or
  // this control.
  const std::vector<TControl3D*> list = FRenderingList;
  const TGuarded<TControl3D> self(this);
  // Or free the context drawn on (a renderer switch, the viewport's free):
  // the walk draws no more.
  TContext3D* const context = Context();
  const TGuarded<TContext3D> drawnOn(context);
  for (TControl3D* child : list)
  {
    if (!self || (context != nullptr && !drawnOn))
      return;
    // The copied pointer may be stale, so it is only compared by address here and used once the
    // live list still has it.
    if (std::find(FRenderingList.begin(), FRenderingList.end(), child) != FRenderingList.end())
      child->RenderInternal();
  }
}

void TControl3D::RebuildRenderingList()
{
  // Opaque children come first, then the others, each group in child order: opaque A, transparent
  // B and opaque C give A, C, B. Transparent ones can then blend with what is already drawn behind
  // them.
  FRenderingList.clear();
  for (int pass = 0; pass < 2; ++pass)
    for (TFmxObject* child : Children())
      if (auto* c = dynamic_cast<TControl3D*>(child); c && c->FOpaque == (pass == 0))
        FRenderingList.push_back(c);
}

TBoundingBox TControl3D::GlobalBounds()
{
  const TPoint3D half(FWidth / 2, FHeight / 2, FDepth / 2);
  TPoint3D corners[8];
  // The bits of i choose the signs: 5 is +X, -Y, +Z. All eight corners are needed, since after a
  // rotation any of them may be the outermost. Children are not included.
  for (int i = 0; i < 8; ++i)
    corners[i] = LocalToAbsolute({(i & 1) ? half.X : -half.X, (i & 2) ? half.Y : -half.Y,
                                  (i & 4) ? half.Z : -half.Z});
  return TBoundingBox::Create(corners);
}

// Works in local space with the box centered on the origin. For a 2 x 2 x 2 box and a ray from (0,
// 0, -5) along +Z, the Z faces give 4 and 6, and the hit is (0, 0, -1).
bool TControl3D::RayCastIntersect(const TPoint3D& rayPos, const TPoint3D& rayDir, TPoint3D& intersection)
{
  // Slab test in double against the box of the control's size.
  const double origin[3] = {rayPos.X, rayPos.Y, rayPos.Z};
  const double dir[3] = {rayDir.X, rayDir.Y, rayDir.Z};
  const double half[3] = {FWidth / 2.0, FHeight / 2.0, FDepth / 2.0};
  double tMin = -std::numeric_limits<double>::infinity();
  double tMax = std::numeric_limits<double>::infinity();
  for (int a = 0; a < 3; ++a)
  {
    // A ray parallel to these two faces never crosses them, and dividing by 0 would give no usable
    // range: it misses unless it starts between them.
    if (dir[a] == 0)
    {
      if (origin[a] < -half[a] || origin[a] > half[a])
        return false;
      continue;
    }
    double t1 = (-half[a] - origin[a]) / dir[a];
    double t2 = (half[a] - origin[a]) / dir[a];
    if (t1 > t2)
      std::swap(t1, t2);
    tMin = std::max(tMin, t1);
    tMax = std::min(tMax, t2);
  }
  if (tMin > tMax || tMax < 0)
    return false;
  // A negative tMin means the ray starts inside the box; the hit is then the point where it
  // leaves.
  const double t = tMin >= 0 ? tMin : tMax;
  intersection = {static_cast<float>(origin[0] + dir[0] * t), static_cast<float>(origin[1] + dir[1] * t),
                  static_cast<float>(origin[2] + dir[2] * t)};
  return true;
}

// Finds the nearest hit among the visible children, and tests this control's own box only when
// none was hit, so a child wins even where its parent is nearer.
IControl* TControl3D::ObjectAtPoint(const TPointF& screenPoint)
{
  IControl* result = nullptr;
  const auto& children = Children();
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (auto* c = dynamic_cast<TControl3D*>(*it); c && c->Visible())
      if (IControl* hit = c->ObjectAtPoint(screenPoint))
        result = hit;
  if (result)
    return result;

  TContext3D* context = Context();
  if (!context || !FVisible || FProjection != GHitProjection || !CheckHitTest(FHitTest))
    return nullptr;
  const TPointF local = FViewport ? FViewport->ScreenToLocal(screenPoint) : screenPoint;
  TVector3D rayPos, rayDir;
  context->Pick(local.X, local.Y, FProjection, rayPos, rayDir);
  const TPoint3D localPos = AbsoluteToLocalVector(rayPos).ToPoint3D();
  const TPoint3D localDir = AbsoluteToLocalDirection(rayDir.ToPoint3D());
  TPoint3D hit;
  if (!RayCastIntersect(localPos, localDir, hit))
    return nullptr;
  // Measured in absolute space: local lengths depend on each control's scale and could not be
  // compared between controls.
  const float distance = LocalToAbsolute(hit).Distance(rayPos.ToPoint3D());
  if (GHitDistance <= distance)
    return nullptr;
  GHitDistance = distance;
  return this;
}

IControl* TControl3D::FindTarget(const TPointF& screenPoint, const TDragObject&)
{
  // Uses the same shared distance as ObjectAtPoint, so it too needs a fresh value before the walk.
  return ObjectAtPoint(screenPoint);
}

bool TControl3D::CheckHitTest(bool hitTest) const
{
  // At design time a control can be picked even with HitTest off.
  return hitTest || IsDesigning();
}

float TControl3D::GlobalDistance()
{
  return GHitDistance;
}

// Must be raised again before each new walk: a 5 left from the last hit would reject a control at
// distance 8.
void TControl3D::SetGlobalDistance(float value)
{
  GHitDistance = value;
}

TProjection TControl3D::GlobalProjection()
{
  return GHitProjection;
}

void TControl3D::SetGlobalProjection(TProjection value)
{
  GHitProjection = value;
}

// As with the event methods below, nothing touches the control after the handler, which may have
// freed it. An override that calls the base needs the same care.
void TControl3D::Click()
{
  if (!FireEvent({this}, OnClick, this))
    return;
}

void TControl3D::DblClick()
{
  if (!FireEvent({this}, OnDblClick, this))
    return;
}

void TControl3D::MouseWheel(TShiftState shift, int wheelDelta, bool& handled)
{
  if (!FireEvent({this}, OnMouseWheel, this, shift, wheelDelta, handled))
    return;
}

void TControl3D::DoMouseEnter()
{
  if (!FireEvent({this}, OnMouseEnter, this))
    return;
}

void TControl3D::DoMouseLeave()
{
  if (!FireEvent({this}, OnMouseLeave, this))
    return;
}

void TControl3D::KeyDown(uint16_t& key, char32_t& keyChar, TShiftState shift)
{
  if (!FireEvent({this}, OnKeyDown, this, key, keyChar, shift))
    return;
}

void TControl3D::KeyUp(uint16_t& key, char32_t& keyChar, TShiftState shift)
{
  if (!FireEvent({this}, OnKeyUp, this, key, keyChar, shift))
    return;
}

void TControl3D::DragEnter(const TDragObject& data, const TPointF& point)
{
  if (!FireEvent({this}, OnDragEnter, this, data, point))
    return;
}

void TControl3D::DragOver(const TDragObject& data, const TPointF& point, TDragOperation& operation)
{
  if (!FireEvent({this}, OnDragOver, this, data, point, operation))
    return;
}

void TControl3D::DragDrop(const TDragObject& data, const TPointF& point)
{
  if (!FireEvent({this}, OnDragDrop, this, data, point))
    return;
}

void TControl3D::DragLeave()
{
  if (!FireEvent({this}, OnDragLeave, this))
    return;
}

void TControl3D::DragEnd()
{
  if (!FireEvent({this}, OnDragEnd, this))
    return;
}

void TControl3D::Repaint()
{
  // Asks for a new frame of the whole viewport; 3D controls mark no rectangle. During an update
  // the request waits for the last EndUpdate.
  if (FUpdating == 0 && FViewport && !IsDestroying())
    FViewport->RequestRender();
}

void TControl3D::BeginUpdate()
{
  ++FUpdating;
  for (TFmxObject* child : Children())
    if (auto* c = dynamic_cast<TControl3D*>(child))
      c->BeginUpdate();
}

void TControl3D::EndUpdate()
{
  // Also covers a child added after BeginUpdate: its count is still 0 when the parent's EndUpdate
  // reaches it, and must not become negative.
  if (FUpdating == 0)
    return;
  for (TFmxObject* child : Children())
    if (auto* c = dynamic_cast<TControl3D*>(child))
      c->EndUpdate();
  if (--FUpdating == 0)
    Repaint();
}

void TControl3D::DoInsertObject(int index, TFmxObject* child)
{
  // The base goes first, because the rebuild reads Children() and has to find the new child at its
  // index.
  TFmxObject::DoInsertObject(index, child);
  if (dynamic_cast<TControl3D*>(child))
    RebuildRenderingList();
}

void TControl3D::DoRemoveObject(TFmxObject* child)
{
  TFmxObject::DoRemoveObject(child);
  // A child deleted without Free leaves from its TFmxObject destructor, no
  // longer a TControl3D: it is dropped by address.
  std::erase(FRenderingList, child);
  if (dynamic_cast<TControl3D*>(child))
    RebuildRenderingList();
}

void TControl3D::ParentChanged()
{
  TFmxObject::ParentChanged();
  if (auto* parent = dynamic_cast<TControl3D*>(Parent()))
    SetNewViewport(parent->Viewport());
  else
    SetNewViewport(dynamic_cast<IViewport3D*>(Parent()));
  RecalcAbsolute();
}

// FQuaternion and FSavedRotationAngle belong together: RotationChanged measures the next turn from
// the saved angles. Viewport, drawing list and absolute matrices are not listed, as they follow
// from the place in the tree.
KARVONA_FIELDS(TControl3D)
{
  // The objects first: assigning them rebuilds the matrix, which the values
  // copied after them then overwrite with the source's exact state.
  fields.Object("FPosition", &TControl3D::FPosition)
    .Object("FScale", &TControl3D::FScale)
    .Object("FRotationAngle", &TControl3D::FRotationAngle)
    .Object("FRotationCenter", &TControl3D::FRotationCenter)
    .Value("FLocalMatrix", &TControl3D::FLocalMatrix)
    .Value("FQuaternion", &TControl3D::FQuaternion)
    .Value("FSavedRotationAngle", &TControl3D::FSavedRotationAngle)
    .Value("FWidth", &TControl3D::FWidth)
    .Value("FHeight", &TControl3D::FHeight)
    .Value("FDepth", &TControl3D::FDepth)
    .Value("FVisible", &TControl3D::FVisible)
    .Value("FOpacity", &TControl3D::FOpacity)
    .Value("FOpaque", &TControl3D::FOpaque)
    .Value("FZWrite", &TControl3D::FZWrite)
    .Value("FTwoSide", &TControl3D::FTwoSide)
    .Value("FHitTest", &TControl3D::FHitTest)
    .Value("FLocked", &TControl3D::FLocked)
    .Value("FProjection", &TControl3D::FProjection)
    .Value("FVisibleContextMenu", &TControl3D::FVisibleContextMenu)
    .Value("FCursor", &TControl3D::FCursor)
    .Value("FDragMode", &TControl3D::FDragMode)
    .Value("OnRender", &TControl3D::OnRender)
    .Value("OnMouseDown", &TControl3D::OnMouseDown)
    .Value("OnMouseUp", &TControl3D::OnMouseUp)
    .Value("OnMouseMove", &TControl3D::OnMouseMove)
    .Value("FCanFocus", &TControl3D::FCanFocus)
    .Value("OnClick", &TControl3D::OnClick)
    .Value("OnDblClick", &TControl3D::OnDblClick)
    .Value("OnMouseWheel", &TControl3D::OnMouseWheel)
    .Value("OnMouseEnter", &TControl3D::OnMouseEnter)
    .Value("OnMouseLeave", &TControl3D::OnMouseLeave)
    .Value("OnKeyDown", &TControl3D::OnKeyDown)
    .Value("OnKeyUp", &TControl3D::OnKeyUp)
    .Value("OnDragEnter", &TControl3D::OnDragEnter)
    .Value("OnDragOver", &TControl3D::OnDragOver)
    .Value("OnDragDrop", &TControl3D::OnDragDrop)
    .Value("OnDragLeave", &TControl3D::OnDragLeave)
    .Value("OnDragEnd", &TControl3D::OnDragEnd);
}

// Values are written through the setters, so a write by name also repaints. Position, scale and
// angle are handed out as objects whose change events rebuild the matrix.
KARVONA_MEMBERS(TControl3D)
{
  members.Object("Position", [](TControl3D& c) { return &c.Position(); })
    .Object("Scale", [](TControl3D& c) { return &c.Scale(); })
    .Object("RotationAngle", [](TControl3D& c) { return &c.RotationAngle(); })
    .Value<float>("Opacity", [](TControl3D& c) { return c.Opacity(); },
                  [](TControl3D& c, float v) { c.SetOpacity(v); })
    .Value<float>("Width", [](TControl3D& c) { return c.Width(); }, [](TControl3D& c, float v) { c.SetWidth(v); })
    .Value<float>("Height", [](TControl3D& c) { return c.Height(); },
                  [](TControl3D& c, float v) { c.SetHeight(v); })
    .Value<float>("Depth", [](TControl3D& c) { return c.Depth(); }, [](TControl3D& c, float v) { c.SetDepth(v); });
}
