#include "lib/context/Karvona.Context.Buffers.h"

#include "platform/rtl/Exceptions.h"

std::unique_ptr<TBufferObject> NoBufferObjectClass(TBufferUsage, TBufferBindingTarget, void*)
{
  throw EInvalidOperation("no graphics implementation of buffer objects is started");
}

TBufferObjectClass DefaultBufferObjectClass = &NoBufferObjectClass;
