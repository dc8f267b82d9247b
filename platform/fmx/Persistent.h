// TPersistent: objects that can take another object's state with Assign.
#pragma once

#include "platform/fmx/Object.h"

class TPersistent : public TObject
{
  KARVONA_CLASS(TPersistent, TObject, "System.Classes")

public:
  // Takes source's state. The base asks source to AssignTo this object; an
  // unsupported pair raises EConvertError "Cannot assign a <source> to a <this>".
  virtual void Assign(const TPersistent* source);
  // The owner in the sense of the persistent tree; null at this level.
  virtual TPersistent* GetOwner() const { return nullptr; }

protected:
  // Writes this object's state into dest; the base raises the assign error.
  virtual void AssignTo(TPersistent* dest) const;
  // Raises EConvertError for an assignment from source (may be null) to this.
  [[noreturn]] void AssignError(const TPersistent* source) const;
};
