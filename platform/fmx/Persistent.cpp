/*
 * Default assignment, which lets the source write itself and fails unless a class overrides one
 * side.
 */
#include "platform/fmx/Persistent.h"

#include "platform/rtl/Exceptions.h"

void TPersistent::Assign(const TPersistent* source)
{
  // Does not return, so source is not null below.
  if (!source)
    AssignError(nullptr);
  source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* dest) const
{
  dest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* source) const
{
  const std::string sourceName = source ? source->ClassName() : "nil";
  throw EConvertError("Cannot assign a " + sourceName + " to a " + ClassName());
}
