// TBytes: a growable byte array, the unit of binary data between layers.
#pragma once

#include <cstdint>
#include <vector>

using TBytes = std::vector<uint8_t>;
