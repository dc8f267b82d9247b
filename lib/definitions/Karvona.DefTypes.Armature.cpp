#include "lib/definitions/Karvona.DefTypes.Armature.h"

TMatrix3D TJointDef::EvaluateGlobalTransformation() const
{
  // The parent joint's global transformation is its own chain again, so the
  // chain is walked up without recursion.
  TMatrix3D result = Transform();
  for (const auto* parent = dynamic_cast<const TJointDef*>(GetOwnerRef()); parent != nullptr;
       parent = dynamic_cast<const TJointDef*>(parent->GetOwnerRef()))
    result = result * parent->Transform();
  return result;
}
