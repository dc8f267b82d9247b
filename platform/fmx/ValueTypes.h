// TValue type names of the math records that member tables carry.
#pragma once

#include "platform/math/AlphaColor.h"
#include "platform/math/Matrix3D.h"
#include "platform/math/Quaternion.h"
#include "platform/math/Vectors.h"
#include "platform/rtl/Value.h"

#include <vector>

KARVONA_VALUE_TYPE(TPoint3D, "TPoint3D");
KARVONA_VALUE_TYPE(TVector3D, "TVector3D");
KARVONA_VALUE_TYPE(TPointF, "TPointF");
KARVONA_VALUE_TYPE(TQuaternion3D, "TQuaternion3D");
KARVONA_VALUE_TYPE(TMatrix3D, "TMatrix3D");
KARVONA_VALUE_TYPE(TAlphaColorF, "TAlphaColorF");
KARVONA_VALUE_TYPE(std::vector<TPoint3D>, "TArray<TPoint3D>");
