/*
 * Moves a TPoint3D property in a straight line between two stored points. FirstFrame can replace
 * the start point with the property's current value, and ProcessAnimation then writes the blend
 * for the normalised time. Both go through PointProperty, whose null for a missing property or
 * another type leaves the target untouched.
 */
#include "lib/animation/Karvona.Animation.h"

#include "platform/fmx/MemberTable.h"
#include "platform/fmx/ValueTypes.h"

TPoint3DAnimation::TPoint3DAnimation(TComponent* owner) : TCustomPropertyAnimation(owner)
{
  FStartValue.SetOwner(this);
  FStopValue.SetOwner(this);
  SetDuration(0.2f);
}

void TPoint3DAnimation::Assign(const TPersistent* source)
{
  auto* original = dynamic_cast<const TPoint3DAnimation*>(source);
  if (!original)
  {
    TCustomPropertyAnimation::Assign(source);
    return;
  }
  // All of the source read first, and the settings (which call no handler)
  // copied: each value's change event may free either animation, and the
  // assignment stops where this one went.
  const TPoint3D start = original->FStartValue.Point();
  const TPoint3D stop = original->FStopValue.Point();
  FStartFromCurrent = original->FStartFromCurrent;
  CopyAnimationSettings(*this, *original);
  const TGuarded<TPoint3DAnimation> self(this);
  FStartValue.SetPoint(start);
  if (self)
    FStopValue.SetPoint(stop);
}

const TMemberEntry* TPoint3DAnimation::PointProperty()
{
  // Named from a sample value, so the comparison below uses TValue's own spelling of the type;
  // built on the first call only.
  static const std::string pointType = TValue::From(TPoint3D{}).TypeName();
  if (!FindProperty() || Property()->Kind != TMemberKind::Value || Property()->TypeName != pointType)
    return nullptr;
  return Property();
}

void TPoint3DAnimation::FirstFrame()
{
  if (!FStartFromCurrent)
    return;
  if (const TMemberEntry* property = PointProperty())
    FStartValue.SetPoint(property->Read(*Instance()).AsType<TPoint3D>());
}

void TPoint3DAnimation::ProcessAnimation()
{
  const TMemberEntry* property = PointProperty();
  if (!property || !property->Writable())
    return;
  const TPoint3D start = FStartValue.Point();
  // From (0, 0, 0) to (10, 0, 4), a normalised time of 0.25 writes (2.5, 0, 1).
  property->Write(*Instance(), TValue::From(start + (FStopValue.Point() - start) * NormalizedTime()));
}
