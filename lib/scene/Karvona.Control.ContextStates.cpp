/*
 * Looks up the engine's context class by name, checks the context against it and then switches on
 * the requested states one by one; an unregistered engine class raises just as a foreign context
 * does.
 */
#include "lib/scene/Karvona.Control.ContextStates.h"

#include "platform/fmx/Context3D.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

void SetEngineContextStates(TContext3D* context, TContextStates states)
{
  if (!context)
    return;
  const TClassInfo* engineContext = FindClass(KarvonaContextClassName);
  if (!engineContext || !context->InheritsFrom(*engineContext))
    throw EInvalidCast(Format("Invalid class typecast: %s is no TKarvonaContext", {context->ClassName()}));
  for (int i = 0; i < ContextStateCount; ++i)
    if (states.Contains(static_cast<TContextState>(i)))
      context->SetContextState(static_cast<TContextState>(i));
}
