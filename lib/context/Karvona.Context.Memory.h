// Video memory queries; the graphics module's start-up routine sets the
// class that answers them.
#pragma once

#include <cstdint>

class TKarvonaMemoryManager
{
public:
  virtual ~TKarvonaMemoryManager() = default;

  // Kilobytes; EInvalidOperation before the graphics module is started.
  static int64_t GetTotalMemory();
  static int64_t GetCurrentMemory();

  virtual int64_t GetPlatformTotalMemory() const = 0;
  virtual int64_t GetPlatformCurrentMemory() const = 0;
};

extern const TKarvonaMemoryManager* MemoryManagerClass;
