// A 3D position whose changes are reported: setting one axis calls that
// axis's handler, or OnChange when it has none; setting the whole point calls
// OnChange once; a value equal to the current one calls nothing. The setters
// name their caller's line as the call-out site (FireEvent.h), so each place
// that moves something is a site of its own.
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
  void SetX(float value, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
  {
    SetAxis(FPoint.X, value, OnChangeX, file, line);
  }
  void SetY(float value, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
  {
    SetAxis(FPoint.Y, value, OnChangeY, file, line);
  }
  void SetZ(float value, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
  {
    SetAxis(FPoint.Z, value, OnChangeZ, file, line);
  }

  TPoint3D Point() const { return FPoint; }
  void SetPoint(const TPoint3D& value, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE());
  // Sets the point without calling any handler.
  void SetPointNoChange(const TPoint3D& value) { FPoint = value; }

  // (X, Y, Z, 1); setting takes X, Y and Z as SetPoint does.
  TVector3D Vector() const { return TVector3D(FPoint, 1); }
  void SetVector(const TVector3D& value, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
  {
    SetPoint(value.ToPoint3D(), file, line);
  }

  // Takes source's point as SetPoint does; the handlers stay this object's.
  void Assign(const TPosition3D& source, const char* file = __builtin_FILE(), unsigned line = __builtin_LINE())
  {
    SetPoint(source.FPoint, file, line);
  }
  // The same from another TPosition3D; other classes raise the assign error.
  void Assign(const TPersistent* source) override;

  TChangeEvent OnChange;
  TChangeEvent OnChangeX;
  TChangeEvent OnChangeY;
  TChangeEvent OnChangeZ;

  // The object this position is a part of, whose handlers its events run:
  // the call-out switch frees that one for the position's events.
  void SetOwner(TPersistent* owner) noexcept { FOwner = owner; }

private:
  void SetAxis(float& axis, float value, const TChangeEvent& handler, const char* file, unsigned line);

  TPoint3D FPoint;
  TPersistent* FOwner = nullptr;
};
