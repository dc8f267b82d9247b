/*
 * Makes the animation classes, and the node members they animate, reachable by name at start-up.
 * Registration declares the members, registers each class of one shared list, then sets the
 * frame-cache driver and installs the model services. Unregistering walks the same list, so a
 * class added to it is covered both ways.
 */
#include "lib/animation/Karvona.Animation.Registration.h"

#include "lib/animation/Karvona.Animation.Caching.h"
#include "lib/animation/Karvona.Animation.h"
#include "lib/animation/Karvona.Armature.h"
#include "lib/animation/Karvona.Joint.h"
#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/scene/Karvona.Mesh.h"
#include "platform/fmx/MemberTable.h"
#include "platform/fmx/ValueTypes.h"

// Karvona.Animation.ModelServices.cpp: the model's animation services.
void InstallModelAnimationServices();

namespace
{
void DeclareMembers()
{
  TMemberTableBuilder<TKarvonaTransform> transform;
  // Key animations look a member up by name and skip it when its type name differs from that of
  // their keys, so the type given here must stay TMatrix3D for TTransformationKeyAnimation to
  // write it.
  transform.Value<TMatrix3D>("TransformMatrix", [](TKarvonaTransform& t) { return t.TransformMatrix(); },
                             [](TKarvonaTransform& t, const TMatrix3D& m) { t.SetTransformMatrix(m); });
  transform.Value<TVector3D>("Rotation", [](TKarvonaTransform& t) { return t.Rotation(); },
                             [](TKarvonaTransform& t, const TVector3D& v) { t.SetRotation(v); });
  TMemberTableBuilder<TKarvonaMesh> mesh;
  mesh.Value<std::vector<TPoint3D>>("Coordinates", [](TKarvonaMesh& m) { return m.GetCoordinates(); },
                                    [](TKarvonaMesh& m, const std::vector<TPoint3D>& v) { m.SetCoordinates(v); });
  // Written through SetVertices only; the skeleton needs the name to start.
  mesh.Object("Vertices", [](TKarvonaMesh&) -> TObject* { return nullptr; });
}


// The joint, the armature and the nine classes of the animation unit.
const TClassInfo* const AnimationClasses[] = {
  &TKarvonaJoint::StaticClassInfo(),           &TKarvonaArmature::StaticClassInfo(),
  &TKarvonaAnimation::StaticClassInfo(),       &TPropertyKeyAnimation::StaticClassInfo(),
  &TPoint3DKeyAnimation::StaticClassInfo(),    &TVector3DKeyAnimation::StaticClassInfo(),
  &TQuaternion3DKeyAnimation::StaticClassInfo(), &TCoordinateKeyAnimation::StaticClassInfo(),
  &TSkeletonKeyAnimation::StaticClassInfo(),   &TTransformationKeyAnimation::StaticClassInfo(),
  &TPoint3DAnimation::StaticClassInfo(),
};
} // namespace

void RegisterAnimationClasses()
{
  // The initialiser of a static runs once, so registering again after UnregisterAnimationClasses
  // brings the classes back without declaring the members a second time.
  static const bool members = (DeclareMembers(), true);
  (void)members;
  for (const TClassInfo* info : AnimationClasses)
    RegisterClass(*info);
  // Unlike the members, the driver and the services are set on each call.
  SetAnimationCachingDriver(&AnimationFrameCacheDriver());
  InstallModelAnimationServices();
}

void UnregisterAnimationClasses()
{
  for (const TClassInfo* info : AnimationClasses)
    UnregisterClass(*info);
}
