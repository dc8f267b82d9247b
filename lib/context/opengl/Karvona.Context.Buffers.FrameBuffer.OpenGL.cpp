/*
 * Builds and drives OpenGL frame buffer objects: it attaches textures and renderbuffers, selects
 * draw buffers and clears them. The attach, create, resize and reset methods share one pattern:
 * Bind pushes the object on the context's stack, the GL calls act on whatever is bound, and Unbind
 * restores the previous buffer through a TFinally even when CheckStatus throws. CheckStatus,
 * Prepare, Clear and the map's RemoveTexture do not bind, so the frame buffer must already be
 * bound when they run. Separate ownership flags decide whether the destroy methods delete a
 * renderbuffer or only forget its name.
 */
#include "lib/context/opengl/Karvona.Context.Buffers.FrameBuffer.OpenGL.h"

#include "lib/context/opengl/Karvona.Context.GLES.h"
#include "lib/context/opengl/Karvona.Context.GLErrors.h"
#include "lib/context/opengl/Karvona.Context.Texturing.OpenGL.h"
#include "platform/fmx/Texture.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <epoxy/gl.h>

#include <vector>

namespace
{
const char* const ContextMethodError = "Error in context method \"%s\".";

// Restores a value when the scope ends, also on an exception.
template <class F>
struct TFinally
{
  F Action;
  ~TFinally() { Action(); }
};
template <class F>
TFinally(F) -> TFinally<F>;

// The zero start value matters: glGetIntegerv writes nothing when it fails, so an unsupported
// query reads as 0.
GLint Integer(GLenum name)
{
  GLint value = 0;
  glGetIntegerv(name, &value);
  return value;
}

// The target a texture is attached through (a cube map through its attached
// face) and the query of the binding to keep around the attachment.
void AttachmentTargetOf(const TTexture& texture, GLenum& attachTarget, GLenum& bindTarget, GLenum& binding)
{
  attachTarget = bindTarget = GL_TEXTURE_2D;
  binding = GL_TEXTURE_BINDING_2D;
  // A texture that is not a TKarvonaTexture carries no kind, so it keeps the 2D defaults set
  // above.
  const auto* engine = dynamic_cast<const TKarvonaTexture*>(&texture);
  if (engine == nullptr)
    return;
  TextureTargetOf(engine->Kind, bindTarget, binding);
  // The six face constants are consecutive, so face number 2 gives GL_TEXTURE_CUBE_MAP_POSITIVE_X
  // + 2, which is GL_TEXTURE_CUBE_MAP_POSITIVE_Y. A face can be attached but not bound, which is
  // why bindTarget stays separate.
  attachTarget = engine->Kind == TKarvonaTextureKind::CubeMap
                   ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(engine->AttachedCubeMapFace)
                   : bindTarget;
}
} // namespace

void TOpenGLFBOTextureMap::RemoveTexture(TRenderTarget target)
{
  const auto index = static_cast<size_t>(target);
  // Depth and stencil textures are detached too: left attached, the frame
  // buffer would keep rendering into a texture its owner has let go.
  if (const TTexture* texture = FTargets.at(index); texture != nullptr && FFBO != nullptr)
  {
    GLenum attachTarget = 0, bindTarget = 0, binding = 0;
    AttachmentTargetOf(*texture, attachTarget, bindTarget, binding);
    // Texture name 0 detaches. The call reaches the frame buffer bound at this moment, not
    // necessarily FFBO, so the caller has to bind FFBO first.
    glFramebufferTexture2D(GL_FRAMEBUFFER, FFBO->RenderTargetToValue(target), attachTarget, 0, 0);
  }
  FTargets[index] = nullptr;
}

std::unique_ptr<TFBOTextureMap> TOpenGLFBOTextureMap::Make(TFrameBufferObject* fbo)
{
  return std::make_unique<TOpenGLFBOTextureMap>(fbo);
}

TOpenGLFrameBufferObject::TOpenGLFrameBufferObject(TContext3D* context, bool isMultisampleBuffer,
                                                   TMultisample multisample)
  : TFrameBufferObject(context, isMultisampleBuffer, multisample)
{
}

TOpenGLFrameBufferObject::~TOpenGLFrameBufferObject()
{
  // The renderbuffers go before the frame buffer name. Buffers whose ownership flag is not set are
  // left alone.
  DestroyRenderBuffer();
  DestroyDepthBuffer();
  DestroyHandle();
}

std::unique_ptr<TFrameBufferObject> TOpenGLFrameBufferObject::Make(TContext3D* context, bool isMultisampleBuffer,
                                                                   TMultisample multisample)
{
  // The constructor makes no GL name; CreateHandle does it here. An object constructed directly
  // has to get its name the same way before Bind has any effect.
  auto fbo = std::make_unique<TOpenGLFrameBufferObject>(context, isMultisampleBuffer, multisample);
  fbo->CreateHandle();
  return fbo;
}

// Judges the frame buffer that is currently bound. False means an incomplete or missing attachment
// while no texture is registered, a state an object passes through before anything is attached;
// Prepare and Clear then quietly do nothing. With textures registered the same two states throw,
// as does each other incomplete status.
bool TOpenGLFrameBufferObject::CheckStatus()
{
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE)
    return true;
  const bool hasTextures = FTextures && FTextures->Count() > 0;
  const char* detail = nullptr;
  switch (status)
  {
  case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
    if (!hasTextures)
      return false;
    detail = "Not all framebuffer attachment points are framebuffer attachment complete. This means that at least "
             "one attachment point with a renderbuffer or texture attached has its attached object no longer in "
             "existence or has an attached image with a width or height of zero, or the color attachment point has "
             "a non-color-renderable image attached, or the depth attachment point has a non-depth-renderable image "
             "attached, or the stencil attachment point has a non-stencil-renderable image attached.";
    break;
  case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
    if (!hasTextures)
      return false;
    detail = "Not all attached images have the same width and height.";
    break;
  case GL_FRAMEBUFFER_UNSUPPORTED:
    detail = "The combination of internal formats of the attached images violates an implementation-dependent set "
             "of restrictions.";
    break;
  default:
    detail = "unexpected error";
    break;
  }
  throw Exception(Format("error #%d: failed to use framebuffer-object #%d\r\n%s", {status, Handle(), detail}));
}

void TOpenGLFrameBufferObject::CreateHandle()
{
  // An existing name is kept, so calling this repeatedly neither leaks a name nor loses
  // attachments.
  if (IsValid())
    return;
  GLuint name = 0;
  glGenFramebuffers(1, &name);
  FHandle = name;
}

void TOpenGLFrameBufferObject::DestroyHandle()
{
  // A name of an earlier session is only forgotten: it died with its context.
  if (const GLuint name = FHandle; name != 0)
    glDeleteFramebuffers(1, &name);
  FHandle = 0;
}

void TOpenGLFrameBufferObject::Reset()
{
  if (!IsValid() || !FTextures || FTextures->Count() == 0)
    return;
  // The binding has to be in place before RemoveAll, because detaching works on the bound frame
  // buffer.
  Bind(FContext);
  TFinally unbind{[this] { Unbind(FContext); }};
  FTextures->RemoveAll();
  // Attaching texture 0 empties the point whatever it held, so a depth or stencil renderbuffer is
  // detached here as well.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
  FTextures->Clear();
}

void TOpenGLFrameBufferObject::CheckMaxAttachments(TRenderTarget target)
{
  // Colour numbers below 1 pass without a query. Attachments count from zero, so colour number 3
  // needs a limit of at least 4.
  const int k = ColorNumber(target);
  if (k < 1)
    return;
  if (Integer(GL_MAX_COLOR_ATTACHMENTS) < k + 1)
    throw Exception("failed to attach texture to FBO - not enough attachments available");
}

void TOpenGLFrameBufferObject::AttachTexture(TContext3D* context, TTexture* texture, TRenderTarget target)
{
  if (texture == nullptr)
    return;
  if (static_cast<size_t>(target) >= RenderTargetCount)
    throw Exception("TFrameBufferObject.AttachTexture() - unsupported target");
  CheckMaxAttachments(target);
  // A texture without a GL name is initialized first, since both the binding and the attachment
  // below need the name.
  if (texture->Handle() == 0)
    texture->Initialize();
  // The same texture on the same target is left as it is, which saves the rebinding and the status
  // check.
  if (FTextures->TextureExists(target, texture))
    return;
  // The first context that attaches a texture is adopted when none was given; later calls go on
  // using the stored one, whatever they pass.
  if (FContext == nullptr)
    FContext = context;
  GLenum attachTarget = 0, bindTarget = 0, binding = 0;
  AttachmentTargetOf(*texture, attachTarget, bindTarget, binding);
  const GLint previous = Integer(binding);
  // Destructors run in reverse order, so the frame buffer is released first and the caller's
  // texture binding comes back last, also when CheckStatus throws.
  TFinally rebind{[&] { glBindTexture(bindTarget, static_cast<GLuint>(previous)); }};
  glBindTexture(bindTarget, texture->Handle());
  Bind(FContext);
  TFinally unbind{[this] { Unbind(FContext); }};
  glFramebufferTexture2D(GL_FRAMEBUFFER, RenderTargetToValue(target), attachTarget, texture->Handle(), 0);
  // The map is filled before CheckStatus, which looks at its count: an incomplete attachment now
  // throws instead of returning false. The size follows the texture attached last.
  FTextures->AddTexture(texture, target);
  FSize = {texture->Width(), texture->Height()};
  CheckStatus();
}

void TOpenGLFrameBufferObject::CreateRenderBuffer(int width, int height)
{
  Bind(FContext);
  TFinally unbind{[this] { Unbind(FContext); }};
  GLuint name = 0;
  glGenRenderbuffers(1, &name);
  FRenderBuf = name;
  glBindRenderbuffer(GL_RENDERBUFFER, name);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_RGBA, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, name);
  // Ownership is set before the status check, so that DestroyRenderBuffer still deletes the buffer
  // if the check throws. FSize changes only after the check has passed.
  FOwnsRenderBuf = true;
  CheckStatus();
  FSize = {width, height};
}

void TOpenGLFrameBufferObject::DestroyRenderBuffer()
{
  // A name that is not owned is only forgotten. Clearing both fields makes a second call harmless.
  if (const GLuint name = FRenderBuf; FOwnsRenderBuf && name != 0)
    glDeleteRenderbuffers(1, &name);
  FRenderBuf = 0;
  FOwnsRenderBuf = false;
}

void TOpenGLFrameBufferObject::CreateDepthBuffer(int width, int height)
{
  Bind(FContext);
  TFinally unbind{[this] { Unbind(FContext); }};
  GLuint name = 0;
  glGenRenderbuffers(1, &name);
  FDepthBuf = name;
  glBindRenderbuffer(GL_RENDERBUFFER, name);
  // Multisampled storage takes its sample count from FMSValue, as the colour renderbuffer does,
  // because a frame buffer is complete only if its attachments agree on the number of samples.
  if (FIsMultisampleBuffer)
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, FMSValue, GL_DEPTH24_STENCIL8, width, height);
  else
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  // One packed 24-bit depth and 8-bit stencil buffer serves both attachment points.
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, name);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, name);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  FOwnsDepthBuf = true;
  CheckStatus();
  FSize = {width, height};
}

void TOpenGLFrameBufferObject::DestroyDepthBuffer()
{
  if (const GLuint name = FDepthBuf; FOwnsDepthBuf && name != 0)
    glDeleteRenderbuffers(1, &name);
  FDepthBuf = 0;
  FOwnsDepthBuf = false;
}

// Neither FDepthBuf nor FOwnsDepthBuf is touched, so the buffer's maker stays its owner and
// DestroyDepthBuffer does not delete it.
void TOpenGLFrameBufferObject::AttachDepthBuffer(uint32_t bufId, TPoint size)
{
  Bind(FContext);
  TFinally unbind{[this] { Unbind(FContext); }};
  glBindRenderbuffer(GL_RENDERBUFFER, bufId);
  GLint width = 0, height = 0;
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width);
  glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height);
  if (width != size.X || height != size.Y)
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, size.X, size.Y);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, bufId);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, bufId);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  CheckStatus();
}

// Each effective Bind needs a matching Unbind, since the context's stack grows by one entry here.
void TOpenGLFrameBufferObject::Bind(TContext3D* context)
{
  if (!IsValid())
    return;
  glBindFramebuffer(GL_FRAMEBUFFER, FHandle);
  if (auto* engine = dynamic_cast<TKarvonaContextOpenGLES*>(context))
    engine->PushFBO(this);
}

void TOpenGLFrameBufferObject::Unbind(TContext3D* context)
{
  GLuint handle = 0;
  if (auto* engine = dynamic_cast<TKarvonaContextOpenGLES*>(context))
  {
    // Popping comes first, so that the top is the buffer that was bound before this one. With A
    // bound and then B, unbinding B binds A again, and unbinding A binds 0, the default frame
    // buffer.
    engine->PopFBO();
    if (TFrameBufferObject* top = engine->GetCurrentlyBoundBuffer())
      handle = top->Handle();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, handle);
}

uint32_t TOpenGLFrameBufferObject::RenderTargetToValue(TRenderTarget target) const
{
  switch (target)
  {
  case TRenderTarget::Depth:
    return GL_DEPTH_ATTACHMENT;
  case TRenderTarget::Stencil:
    return GL_STENCIL_ATTACHMENT;
  default:
    // Colour attachment constants are consecutive: colour number 2 gives GL_COLOR_ATTACHMENT2.
    return GL_COLOR_ATTACHMENT0 + static_cast<uint32_t>(ColorNumber(target));
  }
}

void TOpenGLFrameBufferObject::Resize(int width, int height)
{
  FSize = {width, height};
  Bind(FContext);
  TFinally unbind{[this] { Unbind(FContext); }};
  if (FRenderBuf != 0)
  {
    // New storage is given to the same name, so the attachment stays valid but the old contents
    // are lost. A sample count of 0 means ordinary single-sample storage.
    glBindRenderbuffer(GL_RENDERBUFFER, FRenderBuf);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, FIsMultisampleBuffer ? FMSValue : 0, GL_RGBA, width, height);
  }
  else if (!FIsMultisampleBuffer && FTextures->Count() == 0)
    CreateRenderBuffer(width, height);
  if (FDepthBuf != 0)
  {
    glBindRenderbuffer(GL_RENDERBUFFER, FDepthBuf);
    glRenderbufferStorageMultisample(GL_RENDERBUFFER, FIsMultisampleBuffer ? FMSValue : 0, GL_DEPTH24_STENCIL8,
                                     width, height);
  }
  else
    CreateDepthBuffer(width, height);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  // Checked last, once colour and depth both have the new size.
  CheckStatus();
}

void TOpenGLFrameBufferObject::Prepare(TRenderTargets targets)
{
  if (!CheckStatus())
    return;
  std::vector<GLenum> buffers;
  for (int i = 0; i < RenderTargetCount; ++i)
  {
    const auto target = static_cast<TRenderTarget>(i);
    // Depth and stencil are not draw buffers and stay out of the list. Fragment output i goes to
    // entry i: with colour numbers 0 and 2 requested, output 1 writes to attachment 2.
    if (targets.Contains(target) && ColorNumber(target) >= 0)
      buffers.push_back(RenderTargetToValue(target));
  }
  // With no colour target requested the current draw buffers stay in force.
  if (!buffers.empty())
    glDrawBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
  if (AnyGLErrors())
    RaiseContextException(nullptr, ContextMethodError, {"TFrameBufferObject.Prepare()"});
}

void TOpenGLFrameBufferObject::Clear(TRenderTargets targets, const TAlphaColorF& color, float depth, uint32_t stencil,
                                     bool forceDraw)
{
  if (!CheckStatus())
    return;
  const GLfloat colour[4] = {color.R, color.G, color.B, color.A};
  for (int i = 0; i < RenderTargetCount; ++i)
  {
    const auto target = static_cast<TRenderTarget>(i);
    if (!targets.Contains(target))
      continue;
    const char* operation = "TFrameBufferObject.Clear() - activating render target";
    if (target == TRenderTarget::Depth)
    {
      glClearBufferfv(GL_DEPTH, 0, &depth);
      operation = "TFrameBufferObject.Clear() - clearing depth";
    }
    else if (target == TRenderTarget::Stencil)
    {
      const GLint value = static_cast<GLint>(stencil);
      glClearBufferiv(GL_STENCIL, 0, &value);
      operation = "TFrameBufferObject.Clear() - clearing stencil";
    }
    else
    {
      const int k = ColorNumber(target);
      // Unforced, k indexes the current draw buffer list rather than the attachments, so the
      // result depends on the last glDrawBuffers call. Forced, colour number 2 becomes the sole
      // draw buffer and is cleared as index 0. That selection outlasts the call, so Prepare has to
      // run again before drawing to several targets.
      if (forceDraw)
      {
        const GLenum buffer = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(k);
        glDrawBuffers(1, &buffer);
      }
      glClearBufferfv(GL_COLOR, forceDraw ? 0 : k, colour);
    }
    // Checked once per target, so the message names the step that failed.
    if (AnyGLErrors())
      RaiseContextException(nullptr, ContextMethodError, {operation});
  }
}
