// The definition a material source was made or loaded from. It is also the
// source's TagObject, by which the factory finds the source of a definition;
// an address alone may be taken by a later definition once this one is
// freed, so the tag is read through a guard.
#pragma once

#include "platform/rtl/Lifetime.h"

class TFmxObject;
class TMaterialDef;
class TMaterialSource;

class TMaterialDefTag
{
public:
  // Sets source's TagObject to def and guards it.
  void Set(TFmxObject& source, TMaterialDef* def);
  // The definition while it lives and source's TagObject still names it;
  // null once it went, or after the tag was set to anything else.
  TMaterialDef* Get(const TFmxObject& source) const;

private:
  TGuarded<TMaterialDef> FDef;
};

// The definition a source of this library was made or loaded from, read as
// above; null for any other source.
TMaterialDef* MaterialSourceDefinition(const TMaterialSource* source);
