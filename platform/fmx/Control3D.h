// TControl3D: a node of the 3D scene with a transform, a size, visibility and
// drawing, placed in a viewport that gives it its context.
//
// Transform: the local matrix is Scale (when some |s - 1| > 1e-4) × the
// rotation quaternion about RotationCenter (when some |c| > 0.001) ×
// Translation(Position) (when some |p| > 0.001); the absolute matrix is the
// local matrix × the parent's absolute matrix, computed when first needed
// after a change. Changing RotationAngle turns the quaternion by the change:
// each changed axis contributes its delta, wrapped into [0, 360), applied
// after the rotation the control had (q × delta), and the angle itself is
// stored wrapped. Angles that all return to 0 give the identity rotation.
#pragma once

#include "platform/fmx/FmxObject.h"
#include "platform/fmx/Position3D.h"
#include "platform/fmx/Types3D.h"
#include "platform/math/BoundingBox.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Quaternion.h"

#include <functional>
#include <vector>

class TCamera;
class TContext3D;
class TControl3D;
class TLight;

// What a 3D viewport offers the controls placed in it.
class IViewport3D
{
public:
  virtual ~IViewport3D() = default;
  virtual TObject* GetObject() = 0;
  virtual TContext3D* GetContext() = 0;
  virtual bool GetUsingDesignCamera() = 0;
  virtual TCamera* GetCamera() = 0;
  virtual float GetViewportScale() = 0;
  virtual int GetLightCount() = 0;
  virtual TLight* GetLight(int index) = 0;
  virtual TCamera* GetCurrentCamera() = 0;
  virtual void SetCamera(TCamera* camera) = 0;
  virtual void AddLight(TLight* light) = 0;
  virtual void RemoveLight(TLight* light) = 0;
  virtual TPointF ScreenToLocal(const TPointF& point) = 0;
  virtual TPointF LocalToScreen(const TPointF& point) = 0;
  // Asks for a new frame.
  virtual void RequestRender() = 0;
};

using TRenderEvent = TEvent<void(TObject* sender, TContext3D* context)>;
using TMouseEvent3D = TEvent<void(TObject* sender, TMouseButton button, TShiftState shift, float x, float y,
                                         const TVector3D& rayPos, const TVector3D& rayDir)>;
using TMouseMoveEvent3D = TEvent<void(TObject* sender, TShiftState shift, float x, float y,
                                             const TVector3D& rayPos, const TVector3D& rayDir)>;

class TControl3D : public TFmxObject, public IControl
{
  KARVONA_CLASS(TControl3D, TFmxObject, "Platform.Controls3D")

public:
  explicit TControl3D(TComponent* owner);
  ~TControl3D() override;

  // Transform. Setting these rebuilds the local matrix.
  TPosition3D& Position() { return FPosition; }
  TPosition3D& Scale() { return FScale; }
  TPosition3D& RotationAngle() { return FRotationAngle; }
  TPosition3D& RotationCenter() { return FRotationCenter; }
  // The rotation as a quaternion and the angles already folded into it.
  // The setters change only the stored value; callers that set the transform
  // directly (with SetLocalMatrix) keep the three consistent themselves.
  const TQuaternion3D& Quaternion() const { return FQuaternion; }
  void SetQuaternion(const TQuaternion3D& value) { FQuaternion = value; }
  const TPoint3D& SavedRotationAngle() const { return FSavedRotationAngle; }
  void SetSavedRotationAngle(const TPoint3D& value) { FSavedRotationAngle = value; }
  // The rotation becomes the identity, the angles (0, 0, 0), without events.
  void ResetRotationAngle();

  const TMatrix3D& LocalMatrix() const { return FLocalMatrix; }
  // Replaces the local matrix as given and marks the absolute matrices.
  void SetLocalMatrix(const TMatrix3D& matrix);
  // Rebuilds the local matrix from Scale, the quaternion about
  // RotationCenter and Position; marks the absolute matrices; repaints.
  void RecalcLocalMatrix();
  // Marks the absolute matrices of this control and its 3D descendants.
  void RecalcAbsolute();
  const TMatrix3D& AbsoluteMatrix();
  const TMatrix3D& InvAbsoluteMatrix();
  TPoint3D AbsolutePosition();
  // Moves the control so that its absolute position becomes value.
  void SetAbsolutePosition(const TPoint3D& value);
  // Unit vectors of local +Z, -Y and -X in world space.
  TPoint3D AbsoluteDirection();
  TPoint3D AbsoluteUp();
  TPoint3D AbsoluteLeft();
  TPoint3D LocalToAbsolute(const TPoint3D& point);
  TPoint3D AbsoluteToLocal(const TPoint3D& point);
  // Vectors with W: positions (W 1) move, directions (W 0) only turn.
  TVector3D LocalToAbsoluteVector(const TVector3D& vector);
  TVector3D AbsoluteToLocalVector(const TVector3D& vector);
  // Directions: the translation is left out.
  TPoint3D LocalToAbsoluteDirection(const TPoint3D& direction);
  TPoint3D AbsoluteToLocalDirection(const TPoint3D& direction);

  // Size; a change calls SizeChanged.
  float Width() const { return FWidth; }
  float Height() const { return FHeight; }
  float Depth() const { return FDepth; }
  void SetWidth(float value);
  void SetHeight(float value);
  void SetDepth(float value);
  void SetSize(float width, float height, float depth);

  // Visibility and flags.
  bool Visible() const override { return FVisible; }
  virtual void SetVisible(bool value);
  float Opacity() const { return FOpacity; }
  void SetOpacity(float value);
  // Opacity times the parents' absolute opacity.
  float AbsoluteOpacity() const;
  bool Opaque() const { return FOpaque; }
  void SetOpaque(bool value);
  bool ZWrite() const { return FZWrite; }
  void SetZWrite(bool value);
  bool TwoSide() const { return FTwoSide; }
  void SetTwoSide(bool value);
  bool HitTest() const { return FHitTest; }
  void SetHitTest(bool value) { FHitTest = value; }
  bool Locked() const { return FLocked; }
  void SetLocked(bool value) { FLocked = value; }
  // Kept from being moved in a designer.
  bool DesignLocked() const { return FDesignLocked; }
  void SetDesignLocked(bool value) { FDesignLocked = value; }
  TProjection Projection() const { return FProjection; }
  void SetProjection(TProjection value);
  bool VisibleContextMenu() const { return FVisibleContextMenu; }
  void SetVisibleContextMenu(bool value) { FVisibleContextMenu = value; }
  int Cursor() const { return FCursor; }
  void SetCursor(int value) { FCursor = value; }
  // A TDragMode ordinal.
  int DragMode() const { return FDragMode; }
  void SetDragMode(int value) { FDragMode = value; }
  // Whether a click gives the control the keyboard (off by default).
  bool CanFocus() const { return FCanFocus; }
  void SetCanFocus(bool value) { FCanFocus = value; }

  // Rendering.
  IViewport3D* Viewport() const { return FViewport; }
  // Takes the viewport for this control and its 3D descendants.
  virtual void SetNewViewport(IViewport3D* viewport);
  // The viewport's context (or the context a proxy draws on), else null.
  TContext3D* Context() const;
  // Draws the control and its rendering list when visible: sets the
  // absolute matrix on the context, Render, OnRender, RenderChildren.
  void RenderInternal();
  // The 3D children in drawing order: opaque ones first, then the others,
  // each in child order.
  const std::vector<TControl3D*>& RenderingList() const { return FRenderingList; }
  void RebuildRenderingList();
  void ClearRenderingList() { FRenderingList.clear(); }
  // The box around the control's size, in world space.
  TBoundingBox GlobalBounds();

  // Picking. The base intersects the box of the control's size centred at
  // the origin, in local space; the nearest hit at or after the ray origin.
  virtual bool RayCastIntersect(const TPoint3D& rayPos, const TPoint3D& rayDir, TPoint3D& intersection);
  // The control under the screen point, children first (the last child
  // first), then this control when no child answered. A hit counts when it
  // is nearer than GlobalDistance, which it then becomes.
  virtual IControl* ObjectAtPoint(const TPointF& screenPoint);
  // The same walk for a drop.
  IControl* FindTarget(const TPointF& screenPoint, const TDragObject& data) override;
  // Whether a control with this HitTest value takes part in hit tests.
  virtual bool CheckHitTest(bool hitTest) const;
  // Hit-test state shared by one walk over a scene; a walk resets it.
  static float GlobalDistance();
  static void SetGlobalDistance(float value);
  static TProjection GlobalProjection();
  static void SetGlobalProjection(TProjection value);
  static constexpr float InitialGlobalDistance = 65535.0f;

  // Asks the viewport for a frame, unless updates are held.
  void Repaint();
  // Hold repaints of this control and its 3D descendants; the outermost
  // EndUpdate repaints.
  void BeginUpdate();
  void EndUpdate();
  bool IsUpdating() const { return FUpdating > 0; }

  // Input the viewport routes to the control; each fires its event.
  // A press and a release with the main button on the control.
  virtual void Click();
  // The second press of a double click on the control.
  virtual void DblClick();
  virtual void MouseWheel(TShiftState shift, int wheelDelta, bool& handled);
  virtual void DoMouseEnter();
  virtual void DoMouseLeave();
  virtual void KeyDown(uint16_t& key, char32_t& keyChar, TShiftState shift);
  virtual void KeyUp(uint16_t& key, char32_t& keyChar, TShiftState shift);
  // A drag came over the control, moved over it, was dropped on it (after
  // an OnDragOver that chose an operation) or left it without a drop.
  virtual void DragEnter(const TDragObject& data, const TPointF& point);
  virtual void DragOver(const TDragObject& data, const TPointF& point, TDragOperation& operation);
  virtual void DragDrop(const TDragObject& data, const TPointF& point);
  virtual void DragLeave();
  // A drag that started on the control ended, dropped or not.
  virtual void DragEnd();

  TRenderEvent OnRender;
  TMouseEvent3D OnMouseDown;
  TMouseEvent3D OnMouseUp;
  TMouseMoveEvent3D OnMouseMove;
  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TMouseWheelEvent OnMouseWheel;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;
  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TDragEnterEvent OnDragEnter;
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  TNotifyEvent OnDragLeave;
  TNotifyEvent OnDragEnd;

protected:
  // The control's own drawing; the base draws nothing.
  virtual void Render() {}
  // Draws the rendering list.
  virtual void RenderChildren();
  // After Width, Height or Depth changed.
  virtual void SizeChanged() {}
  // After RecalcLocalMatrix rebuilt the local matrix.
  virtual void LocalMatrixChanged() {}

  // Adding and removing 3D children rebuilds the rendering list; a child
  // takes its parent's viewport and recomputes its absolute matrix.
  void DoInsertObject(int index, TFmxObject* child) override;
  void DoRemoveObject(TFmxObject* child) override;
  void ParentChanged() override;

private:
  friend class TProxyObject;

  void PositionChanged() { RecalcLocalMatrix(); }
  // Folds the changed axes of RotationAngle into the quaternion.
  void RotationChanged(bool x, bool y, bool z);
  // Draws regardless of the control's own visibility.
  void RenderTree();
  // While a proxy draws its source, the context every control draws on;
  // nil once that context goes.
  static TGuarded<TContext3D>& ProxyContext();

  TPosition3D FPosition;
  TPosition3D FScale{TPoint3D(1, 1, 1)};
  TPosition3D FRotationAngle;
  TPosition3D FRotationCenter;
  TMatrix3D FLocalMatrix = TMatrix3D::Identity();
  TQuaternion3D FQuaternion;
  TPoint3D FSavedRotationAngle;
  TMatrix3D FAbsoluteMatrix = TMatrix3D::Identity();
  TMatrix3D FInvAbsoluteMatrix = TMatrix3D::Identity();
  bool FRecalcAbsolute = true;

  float FWidth = 1;
  float FHeight = 1;
  float FDepth = 1;
  bool FVisible = true;
  float FOpacity = 1;
  bool FOpaque = true;
  bool FZWrite = true;
  bool FTwoSide = false;
  bool FHitTest = true;
  bool FLocked = false;
  bool FDesignLocked = false;
  TProjection FProjection = TProjection::Camera;
  bool FVisibleContextMenu = true;
  int FCursor = 0;
  int FDragMode = 0;
  bool FCanFocus = false;

  IViewport3D* FViewport = nullptr;
  std::vector<TControl3D*> FRenderingList;
  int FUpdating = 0;
};
