// TKarvonaTransform: a scene node whose local transform and basic control
// settings are read from and written to a transform definition (a matrix
// plus a dictionary of named values). Every definition-built node derives
// from it.
#pragma once

#include "lib/scene/Karvona.Control.h"

#include <functional>

class TTransformDef;

class TKarvonaTransform : public TKarvonaControl
{
  KARVONA_CLASS(TKarvonaTransform, TKarvonaControl, "Karvona.Transform")

public:
  // Hit testing off.
  explicit TKarvonaTransform(TComponent* owner);

  // The rotation as a quaternion (X, Y, Z imaginary, W real), computed from
  // RotationAngle (rotation order 0); the stored quaternion is not read.
  TVector3D Rotation();
  // Angles from the quaternion without notification, the quaternion itself,
  // then RebuildLocalMatrix.
  void SetRotation(const TVector3D& value);
  TPoint3D Angles() { return RotationAngle().Point(); }
  // Through RotationAngle, with its change handling.
  void SetAngles(const TPoint3D& value) { RotationAngle().SetPoint(value); }
  const TMatrix3D& TransformMatrix() const { return LocalMatrix(); }
  void SetTransformMatrix(const TMatrix3D& value) { SetLocalTransformMatrix(value); }

  // Def := def, the definition's matrix, then its properties. A null or
  // non-transform definition raises Exception "unexpected definition - no
  // transformdef submitted" and changes nothing. Children are made by the
  // classes that have them.
  void LoadFromDefinition(TCustomDef* def) override;
  // The local matrix and every property key, after "ExtendedClassName" (the
  // qualified class name); nothing for a non-transform definition.
  void StoreToDefinition(TCustomDef* def) override;

  // Makes the nodes of the definition's children; a plain transform has none.
  virtual void LoadChildrenFromDefinition(TTransformDef* def);
  // Applies each property key that is present, in the keys' order. A value
  // of the wrong kind raises EInvalidCast; the keys before it stay applied.
  // A setter's change handler that frees this node or def, or loads the
  // node anew, ends it (see TLoading).
  virtual void LoadPropertiesFromDefinition(TTransformDef* def);
  // The local matrix as given; position, scale, quaternion and angles taken
  // from it without notification; the drawing order rebuilt; repaint.
  virtual void SetLocalTransformMatrix(const TMatrix3D& matrix);

protected:
  // A load of def into this node across the call-outs it makes (a position
  // setter fires its change event, whose handler may free the node or the
  // definition, or load the node anew): it goes on while both live and the
  // node still holds def, so a newer load wins.
  class TLoading
  {
  public:
    TLoading(TKarvonaControl* node, TCustomDef* def);
    bool GoesOn() const { return FNode && FDef && FNode->Def() == FDef.Get(); }

  private:
    TGuarded<TKarvonaControl> FNode;
    TGuarded<TCustomDef> FDef;
  };

  // Loads a node made by make for each child of def, which this node loads.
  // A node's load may run a game's code (the mesh material factory), which
  // may free this node, release, edit or replace def: the walk goes over
  // guarded children, skips one that went (all do with def) and stops once
  // this node went or has a definition other than def.
  void LoadEachChild(TTransformDef& def, const std::function<TKarvonaTransform*(TTransformDef& child)>& make);
};

// The property keys of a transform definition, in the order they are read
// and written.
inline constexpr const char* TransformPropertyKeys[] = {
  "FrustumCullingCheck", "HitTest", "Locked", "Opaque", "Opacity", "VisibleContextMenu",
  "TwoSide", "Visible", "ZWrite", "Projection", "Cursor", "DragMode",
  "Position", "Scale", "RotationAngle", "Width", "Height", "Depth",
};
