// Video memory from the NVX memory-information extension.
#pragma once

#include "lib/context/Karvona.Context.Memory.h"

// Both queries answer 0 unless the driver lists "GL_NVX_gpu_memory_info":
// asking a driver without it leaves a GL error that the next error check
// would blame on another operation.
class TOpenGLMemoryManager : public TKarvonaMemoryManager
{
public:
  int64_t GetPlatformTotalMemory() const override;
  int64_t GetPlatformCurrentMemory() const override;
};
