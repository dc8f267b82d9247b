// Sizes of text as the engine's memory accounting counts it.
#pragma once

#include <cstdint>
#include <string_view>

// Two bytes per UTF-16 code unit of the text.
int64_t GetStringSize(std::string_view text);
