// A 3D position whose changes are reported: setting one axis calls that
// axis's handler, or OnChange when it has none; setting the whole point calls
// OnChange once; a value equal to the current one calls nothing.
#pragma once

#include "platform/fmx/FireEvent.h"
#include "platform/fmx/Persistent.h"
#include "platform/math/Vectors.h"

#include <functional>

class TPosition3D : public TPersistent
{
  KARVONA_CLASS(TPosition3D, TPersistent, "Platform.Types")

public:
  using TChangeEvent = TEvent<void()>;

  explicit TPosition3D(const TPoint3D& value = {}) : FPoint(value) {}
  // Copying would copy handlers bound to another owner; Assign copies the point.
  TPosition3D(const TPosition3D&) = delete;
  TPosition3D& operator=(const TPosition3D&) = delete;

  float X() const { return FPoint.X; }
  float Y() const { return FPoint.Y; }
  float Z() const { return FPoint.Z; }
  void SetX(float value) { SetAxis(FPoint.X, value, OnChangeX); }
  void SetY(float value) { SetAxis(FPoint.Y, value, OnChangeY); }
  void SetZ(float value) { SetAxis(FPoint.Z, value, OnChangeZ); }

  TPoint3D Point() const { return FPoint; }
  void SetPoint(const TPoint3D& value);
  // Sets the point without calling any handler.
  void SetPointNoChange(const TPoint3D& value) { FPoint = value; }

  // (X, Y, Z, 1); setting takes X, Y and Z as SetPoint does.
  TVector3D Vector() const { return TVector3D(FPoint, 1); }
  void SetVector(const TVector3D& value) { SetPoint(value.ToPoint3D()); }

  // Takes source's point as SetPoint does; the handlers stay this object's.
  void Assign(const TPosition3D& source) { SetPoint(source.FPoint); }
  // The same from another TPosition3D; other classes raise the assign error.
  void Assign(const TPersistent* source) override;

  TChangeEvent OnChange;
  TChangeEvent OnChangeX;
  TChangeEvent OnChangeY;
  TChangeEvent OnChangeZ;

private:
  void SetAxis(float& axis, float value, const TChangeEvent& handler);

  TPoint3D FPoint;
};
