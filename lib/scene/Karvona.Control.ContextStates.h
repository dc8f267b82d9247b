// The render states a scene node sets on the engine's context while it
// draws. The engine context class (registered as
// "Karvona.Context.TKarvonaContext") is found through the class registry, so
// the scene nodes need no GL header; a context of another class raises
// EInvalidCast, as drawing a node anywhere but on the engine context is a
// programming error.
#pragma once

#include "platform/fmx/Types3D.h"

class TContext3D;

inline constexpr const char* KarvonaContextClassName = "Karvona.Context.TKarvonaContext";

// Applies each state of the set, in ordinal order; null draws nothing and
// sets nothing.
void SetEngineContextStates(TContext3D* context, TContextStates states);
