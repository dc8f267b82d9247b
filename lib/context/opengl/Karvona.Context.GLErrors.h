// Draining pending OpenGL errors and mapping the engine's blend enumerations
// to OpenGL values. No GL header leaks out: values are plain integers.
#pragma once

#include "lib/context/Karvona.Context.Types.h"

#include <cstdint>

// Reads glGetError until it answers 0, at most 16 times, and returns the
// bitwise OR of the codes read (0 without an error). Errors beyond the 16th
// stay queued for the next call.
uint32_t CollectGLErrors();
// Whether CollectGLErrors found an error; drains the same way.
bool AnyGLErrors();

// The names the context types use for the two routines above.
inline uint32_t GetGLErrorCode() { return CollectGLErrors(); }
inline bool HasGLError() { return AnyGLErrors(); }

// Where the drain reads error codes from: glGetError unless a test installs
// a fake queue (a driver holds only one pending error). Returns the source it
// replaces; null restores glGetError.
using TGLErrorSource = uint32_t (*)();
TGLErrorSource SetGLErrorSource(TGLErrorSource source);

// GL_ONE for a value outside the enumeration.
uint32_t BlendFactorToValue(TBlendFactor factor);
// GL_FUNC_ADD for a value outside the enumeration.
uint32_t BlendEquationToValue(TBlendEquationFunc func);
