// TValue type names that member tables carry beyond the math records' own.
#pragma once

#include "platform/math/Vectors.h"
#include "platform/rtl/Value.h"

#include <vector>

KARVONA_VALUE_TYPE(std::vector<TPoint3D>, "TArray<TPoint3D>");
