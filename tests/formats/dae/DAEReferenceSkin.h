// COLLADA's skinning over the definitions, written out plainly as the
// oracle of the import tests: v' = Σ wᵢ · (v × BSM × IBMᵢ × Jᵢ), Jᵢ the
// joint's global transformation in the current pose.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Skin.h"
#include "platform/math/Matrix3D.h"

#include <vector>

inline std::vector<TPoint3D> ReferenceSkin(const TSkinDef& skin, const std::vector<TPoint3D>& positions)
{
  std::vector<TPoint3D> result(positions.size(), TPoint3D{0, 0, 0});
  for (const auto& ref : skin.LinkedJoints())
  {
    const TMatrix3D m = skin.BindShapeMatrix() * ref->InvBindMatrix() * ref->Joint()->EvaluateGlobalTransformation();
    for (size_t k = 0; k < ref->Indices.size(); ++k)
    {
      const size_t index = static_cast<size_t>(ref->Indices[k]);
      result[index] = result[index] + (positions.at(index) * m) * ref->Weights[k];
    }
  }
  return result;
}
