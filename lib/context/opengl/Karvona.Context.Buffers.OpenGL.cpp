/*
 * Implements buffer objects over OpenGL and translates the buffer enumerations into GL constants.
 * Name supplies the GL name wherever one is needed and makes a new one if it is gone, resetting
 * the size and the link state that belonged to the old one. Push and the mapping methods act on
 * the buffer bound to the object's target, so they belong between Bind and Unbind. For uniform
 * blocks, LinkWithBindingPoint records the binding point that LinkWithShaderProgram later gives to
 * the program's block.
 */
#include "lib/context/opengl/Karvona.Context.Buffers.OpenGL.h"

#include "lib/context/Karvona.Context.Capabilities.h"
#include "lib/context/Karvona.Context.Shader.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <epoxy/gl.h>

#include <array>

namespace
{
// Looks the constant up by the enumerator's number, so each table must follow the declaration
// order of its enumeration. In a table of three, number 1 gives the second entry and number 3
// gives 0.
template <size_t N, class TEnum>
uint32_t ValueOf(const std::array<uint32_t, N>& values, TEnum value)
{
  const auto index = static_cast<size_t>(value);
  return index < N ? values[index] : 0;
}
} // namespace

uint32_t BufferBindingTargetToValue(TBufferBindingTarget target)
{
  constexpr std::array<uint32_t, 10> Values = {
    GL_ARRAY_BUFFER,       GL_COPY_READ_BUFFER,   GL_COPY_WRITE_BUFFER, GL_DRAW_INDIRECT_BUFFER,
    GL_ELEMENT_ARRAY_BUFFER, GL_PIXEL_PACK_BUFFER, GL_PIXEL_UNPACK_BUFFER, GL_TEXTURE_BUFFER,
    GL_TRANSFORM_FEEDBACK_BUFFER, GL_UNIFORM_BUFFER};
  return ValueOf(Values, target);
}

uint32_t BufferUsageToValue(TBufferUsage usage)
{
  constexpr std::array<uint32_t, 9> Values = {GL_STREAM_DRAW, GL_STREAM_READ,  GL_STREAM_COPY,
                                              GL_STATIC_DRAW, GL_STATIC_READ,  GL_STATIC_COPY,
                                              GL_DYNAMIC_DRAW, GL_DYNAMIC_READ, GL_DYNAMIC_COPY};
  return ValueOf(Values, usage);
}

uint32_t BufferAccessModeToValue(TBufferAccessMode mode)
{
  constexpr std::array<uint32_t, 3> Values = {GL_READ_ONLY, GL_WRITE_ONLY, GL_READ_WRITE};
  return ValueOf(Values, mode);
}

TOpenGLBufferObject::TOpenGLBufferObject(TBufferUsage usage, TBufferBindingTarget target, void* context)
  : TBufferObject(usage, target, context)
{
  // Makes the GL name at once, so construction throws when no context is available.
  Name();
}

TOpenGLBufferObject::~TOpenGLBufferObject()
{
  // A name of an earlier session is only forgotten: it died with its context.
  if (const GLuint name = FHandle; name != 0)
  {
    glInvalidateBufferData(name);
    glDeleteBuffers(1, &name);
  }
}

uint32_t TOpenGLBufferObject::Name()
{
  if (FHandle == 0)
  {
    // None yet, or lost with an earlier context (and the data with it). A
    // buffer may be made before any context is up (a static mesh built
    // with no viewport): asking brings the shared context up.
    if (!TKarvonaContextClass::IsContextAvailable())
      throw Exception("failed to create buffer object - no OpenGL context is available");
    GLuint name = 0;
    glGenBuffers(1, &name);
    FHandle = name;
    // The new name has no storage and no link to a shader program, so what was remembered for the
    // old one must not survive.
    FSize = 0;
    FLinked = false;
  }
  return FHandle;
}

std::unique_ptr<TBufferObject> TOpenGLBufferObject::Make(TBufferUsage usage, TBufferBindingTarget target,
                                                         void* context)
{
  return std::make_unique<TOpenGLBufferObject>(usage, target, context);
}

int64_t TOpenGLBufferObject::Bind()
{
  if (FBinded)
    throw Exception("failed to bind - buffer object already bound");
  // Name runs before FSize is returned, so a buffer that had to be made again reports 0, which
  // tells the caller that its data has to be pushed again.
  glBindBuffer(BufferBindingTargetToValue(FTarget), Name());
  FBinded = true;
  return FSize;
}

void TOpenGLBufferObject::Unbind()
{
  // Strict pairing is enforced: a second Bind, or an Unbind without a Bind, throws before any GL
  // call. Unbinding leaves the target at 0 rather than at an earlier buffer.
  if (!FBinded)
    throw Exception("failed to unbind - buffer object not bound");
  FBinded = false;
  glBindBuffer(BufferBindingTargetToValue(FTarget), 0);
}

void TOpenGLBufferObject::Push(const void* data, int64_t size)
{
  // Replaces the whole store, so data from an earlier Push is gone even if the new size is
  // smaller. Null data allocates the store with undefined contents.
  glBufferData(BufferBindingTargetToValue(FTarget), static_cast<GLsizeiptr>(size), data, BufferUsageToValue(FUsage));
  FSize = size;
}

void* TOpenGLBufferObject::SynchronizedMap(TBufferAccessMode mode)
{
  // Returns null when GL cannot map the buffer. The pointer is valid until SynchronizedUnmap,
  // which must run while the same buffer is bound to the target.
  return glMapBuffer(BufferBindingTargetToValue(FTarget), BufferAccessModeToValue(mode));
}

void TOpenGLBufferObject::SynchronizedUnmap() { glUnmapBuffer(BufferBindingTargetToValue(FTarget)); }

void TOpenGLBufferObject::Clear()
{
  FSize = 0;
  Unlink();
  // One byte per element with no data zero-fills the whole store, whatever
  // its size; the buffer is bound to its target for the call.
  const GLenum target = BufferBindingTargetToValue(FTarget);
  GLint previous = 0;
  // A buffer that is already bound is cleared in place and stays bound; otherwise it is bound just
  // for the clear.
  if (!FBinded)
  {
    glGetIntegerv(target == GL_ARRAY_BUFFER           ? GL_ARRAY_BUFFER_BINDING
                  : target == GL_ELEMENT_ARRAY_BUFFER ? GL_ELEMENT_ARRAY_BUFFER_BINDING
                  : target == GL_UNIFORM_BUFFER       ? GL_UNIFORM_BUFFER_BINDING
                                                      : GL_COPY_WRITE_BUFFER_BINDING,
                  &previous);
    glBindBuffer(target, Name());
  }
  glClearBufferData(target, GL_R8, GL_RED, GL_UNSIGNED_BYTE, nullptr);
  if (!FBinded)
    glBindBuffer(target, static_cast<GLuint>(previous));
}

void TOpenGLBufferObject::CheckError(const char* operation, bool errorCheck) const
{
  if (!errorCheck)
    return;
  // glGetError returns and resets a recorded error, so one left by an earlier call can surface
  // here under this operation's name. With errorCheck off the error stays recorded for a later
  // check.
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR)
    throw Exception(Format("TBufferObject.%s failed: %s",
                           {operation, Format("%s (Error = %d)", {"TOpenGLBufferObject", static_cast<int>(error)})}));
}

void TOpenGLBufferObject::LinkWithBindingPoint(uint32_t bindingPoint, bool errorCheck)
{
  FBindingPoint = bindingPoint;
  // This also makes the buffer the current GL_UNIFORM_BUFFER binding, besides attaching it to the
  // indexed point.
  glBindBufferBase(GL_UNIFORM_BUFFER, bindingPoint, Name());
  CheckError("LinkWithBindingPoint", errorCheck);
}

void TOpenGLBufferObject::LinkWithShaderProgram(const TShaderProgram& program, const std::string& blockName,
                                                const void* data, uint32_t size, bool errorCheck)
{
  const auto handle = static_cast<GLuint>(program.Prog());
  // The block index is looked up once and reused while FLinked holds. An unknown block name throws
  // before FLinked is set, so the next call looks it up again.
  if (!FLinked)
  {
    FBlockIndex = glGetUniformBlockIndex(handle, blockName.c_str());
    if (FBlockIndex == GL_INVALID_INDEX)
      throw Exception(Format("TBufferObject.LinkWithShaderProgram failed: invalid uniform block index "
                             "(program=%d, index=%d, name=%s)",
                             {handle, -1, blockName}));
    CheckError("LinkWithShaderProgram", errorCheck);
    FLinked = true;
  }
  // Uses the point stored by LinkWithBindingPoint, which therefore has to be called first for
  // block and buffer to meet.
  glUniformBlockBinding(handle, FBlockIndex, FBindingPoint);
  CheckError("LinkWithShaderProgram", errorCheck);
  // The data is uploaded only while the object is bound; otherwise just the block binding is set.
  if (FBinded)
  {
    glBufferData(GL_UNIFORM_BUFFER, size, data, GL_DYNAMIC_DRAW);
    CheckError("LinkWithShaderProgram", errorCheck);
  }
}
