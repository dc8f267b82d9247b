/*
 * Drains the pending OpenGL errors into one combined code and translates blend enumerations
 * through lookup tables. The drain reads through an atomic function pointer, so a source installed
 * by SetGLErrorSource takes effect from the next CollectGLErrors call.
 */
#include "lib/context/opengl/Karvona.Context.GLErrors.h"

#include "platform/fmx/FireEvent.h"

#include <epoxy/gl.h>

#include <array>
#include <atomic>

namespace
{
uint32_t ReadGLError() { return glGetError(); }

std::atomic<TGLErrorSource> ErrorSource{&ReadGLError};

// Ends the loop for a source that never answers 0, which would otherwise hang the caller.
constexpr int MaxErrorReads = 16;
} // namespace

TGLErrorSource SetGLErrorSource(TGLErrorSource source)
{
  return ErrorSource.exchange(source != nullptr ? source : &ReadGLError);
}

uint32_t CollectGLErrors()
{
  const TGLErrorSource read = ErrorSource.load();
  uint32_t result = 0;
  for (int i = 0; i < MaxErrorReads; ++i)
  {
    // A source a game installed is a game's code: it goes through the one
    // call-out path; a move made in its stead reads as no error.
    const uint32_t code =
      read == &ReadGLError ? ReadGLError() : FireEventFor({}, uint32_t{GL_NO_ERROR}, read).second;
    if (code == GL_NO_ERROR)
      break;
    // Merged codes can hide each other: 0x500 with 0x502 gives 0x502, so only zero against
    // non-zero is certain.
    result |= code;
  }
  return result;
}

bool AnyGLErrors() { return CollectGLErrors() != 0; }

uint32_t BlendFactorToValue(TBlendFactor factor)
{
  constexpr std::array<uint32_t, 11> Values = {
    GL_ZERO,      GL_ONE,       GL_SRC_COLOR,           GL_ONE_MINUS_SRC_COLOR, GL_SRC_ALPHA,          GL_ONE_MINUS_SRC_ALPHA,
    GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA_SATURATE};
  // A negative enumerator becomes a huge index and takes the fallback too.
  const auto index = static_cast<size_t>(factor);
  return index < Values.size() ? Values[index] : GL_ONE;
}

uint32_t BlendEquationToValue(TBlendEquationFunc func)
{
  constexpr std::array<uint32_t, 5> Values = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
  const auto index = static_cast<size_t>(func);
  return index < Values.size() ? Values[index] : GL_FUNC_ADD;
}
