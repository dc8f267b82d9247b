/*
 * Answers the static memory queries by forwarding them to the registered platform object, looked
 * up anew at each call, and raises EInvalidOperation while none is registered.
 */
#include "lib/context/Karvona.Context.Memory.h"

#include "platform/rtl/Exceptions.h"

const TKarvonaMemoryManager* MemoryManagerClass = nullptr;

namespace
{
const TKarvonaMemoryManager& Manager()
{
  if (MemoryManagerClass == nullptr)
    throw EInvalidOperation("no graphics implementation of the memory queries is started");
  return *MemoryManagerClass;
}
} // namespace

int64_t TKarvonaMemoryManager::GetTotalMemory() { return Manager().GetPlatformTotalMemory(); }
int64_t TKarvonaMemoryManager::GetCurrentMemory() { return Manager().GetPlatformCurrentMemory(); }
