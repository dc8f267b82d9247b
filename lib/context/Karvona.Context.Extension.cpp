/*
 * Keeps the process's single extension list behind a lock, building it on first request.
 */
#include "lib/context/Karvona.Context.Extension.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/NamedLock.h"

#include <mutex>

TExtensionsClass ExtensionsClass = nullptr;

namespace
{
TNamedMutex ExtensionsLock("the GL extensions lock");
std::unique_ptr<TExtensions> ProcessExtensions;
} // namespace

bool TExtensions::GetExtension(const std::string& name) const
{
  int index = 0;
  return FExtensions.Find(name, index);
}

TExtensions& GetExtensions()
{
  std::lock_guard lock(ExtensionsLock);
  if (!ProcessExtensions)
  {
    if (ExtensionsClass == nullptr)
      throw EInvalidOperation("no graphics implementation of the extension list is started");
    ProcessExtensions = ExtensionsClass();
  }
  // The lock ends here while the caller keeps the reference, so FreeExtensions must not run while
  // that reference is still in use.
  return *ProcessExtensions;
}

void FreeExtensions()
{
  std::lock_guard lock(ExtensionsLock);
  ProcessExtensions.reset();
}
