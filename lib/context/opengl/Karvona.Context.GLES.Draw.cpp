// The one draw path every mesh takes, reading the image back, and the
// texture hooks of plain platform textures.
#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"
#include "lib/context/Karvona.Context.LayeredMaterial.h"
#include "lib/context/opengl/Karvona.Context.GLES.h"
#include "lib/context/opengl/Karvona.Context.FailureReport.h"
#include "lib/context/opengl/Karvona.Context.GLErrors.h"
#include "lib/context/opengl/Karvona.Context.Texturing.OpenGL.h"
#include "lib/context/Karvona.Context.Texturing.h"
#include "platform/fmx/MaterialSource.h"
#include "platform/fmx/Texture.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/TextFormat.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
// What glVertexAttribPointer needs to know about one vertex element apart from its stride and
// address.
struct TAttribute
{
  GLuint Location;
  GLint Size;
  GLenum Type;
  GLboolean Normalised;
};

// Maps a vertex format to its fixed shader location: position 0, normal 1, colours 2 to 5, texture
// coordinates 6 to 9, binormal 10, and 11 for whatever is left. Locations 12 to 15 belong to the
// instance columns that DrawCall sets, so nothing here may reach them. The arithmetic needs the
// enumerators of a group to be consecutive: TexCoord2 gives 6 + 2 = 8.
TAttribute AttributeOf(TVertexFormat format)
{
  const int ordinal = static_cast<int>(format);
  switch (format)
  {
  case TVertexFormat::Vertex:
    return {0, 3, GL_FLOAT, GL_FALSE};
  case TVertexFormat::Normal:
    return {1, 3, GL_FLOAT, GL_FALSE};
  case TVertexFormat::Color0:
  case TVertexFormat::Color1:
  case TVertexFormat::Color2:
  case TVertexFormat::Color3:
    // Byte colours are normalised, so 255 reaches the shader as 1.0. Float colours below use the
    // same locations 2 to 5 unscaled, so for one index a declaration should carry only one of the
    // two forms.
    return {static_cast<GLuint>(2 + ordinal - static_cast<int>(TVertexFormat::Color0)), 4, GL_UNSIGNED_BYTE, GL_TRUE};
  case TVertexFormat::ColorF0:
  case TVertexFormat::ColorF1:
  case TVertexFormat::ColorF2:
  case TVertexFormat::ColorF3:
    return {static_cast<GLuint>(2 + ordinal - static_cast<int>(TVertexFormat::ColorF0)), 4, GL_FLOAT, GL_FALSE};
  case TVertexFormat::TexCoord0:
  case TVertexFormat::TexCoord1:
  case TVertexFormat::TexCoord2:
  case TVertexFormat::TexCoord3:
    return {static_cast<GLuint>(6 + ordinal - static_cast<int>(TVertexFormat::TexCoord0)), 2, GL_FLOAT, GL_FALSE};
  case TVertexFormat::BiNormal:
    return {10, 3, GL_FLOAT, GL_FALSE};
  default:
    return {11, 3, GL_FLOAT, GL_FALSE};
  }
}

// Takes a plain int because the kind may come from the caller or from the cache. Value 2 and
// values outside the table draw as triangles.
GLenum ModeOf(int kind)
{
  switch (kind)
  {
  case 0:
    return GL_POINTS;
  case 1:
    return GL_LINES;
  case 3:
    return GL_LINE_LOOP;
  case 4:
    return GL_LINE_STRIP;
  case 5:
    return GL_TRIANGLE_STRIP;
  case 6:
    return GL_TRIANGLE_FAN;
  default:
    return GL_TRIANGLES;
  }
}

// With a bound buffer the base is null and the "pointer" is a byte offset
// into the buffer, so it is formed as an address, not by pointer arithmetic.
const void* Offset(const void* base, size_t offset)
{
  return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + offset);
}

// Scope guard for the unwinding paths.
template <class F>
struct TFinally
{
  F Action;
  // Set to false when the code runs the action itself, so that it does not run twice. The action
  // must not let an exception out: it would leave a destructor, which ends the program.
  bool Armed = true;
  ~TFinally()
  {
    if (Armed)
      Action();
  }
};
// The struct is an aggregate, so C++17 needs this guide to deduce F from a lambda in braces.
template <class F>
TFinally(F) -> TFinally<F>;
} // namespace

// Issues one GL draw and adds it to the statistics. An instance count of 1 or more takes the
// instanced path, anything less the plain one. The mesh's attributes must be set up already;
// indices is null when an index buffer is bound, and then means offset 0 into it.
void TKarvonaContextOpenGLES::DrawCall(uint32_t mode, int indexSize, int count, const void* indices, int vertexCount)
{
  // A draw without instancing counts as one instance. Three instances of 100 vertices and 300
  // indices add 1 draw call, 3 instances, 300 vertices and 900 indices; the products are formed in
  // 64 bits.
  const int instances = FInstanceCount >= 1 ? FInstanceCount : 1;
  DrawStatistics.DrawCalls.fetch_add(1);
  DrawStatistics.Instances.fetch_add(instances);
  DrawStatistics.Vertices.fetch_add(static_cast<int64_t>(vertexCount) * instances);
  DrawStatistics.Indices.fetch_add(static_cast<int64_t>(count) * instances);
  if (FInstanceCount >= 1)
  {
    CreateInstanceBuffer();
    FInstanceVAO->Bind();
    // Also covers the throw for a bad index size below, which would otherwise leave the instance
    // vertex array bound.
    TFinally unbind{[this] { FInstanceVAO->Unbind(); }};
    for (GLuint column = 0; column < 4; ++column)
    {
      // Instance data is four columns of four floats: 16 bytes a column, 64 bytes an instance.
      // Column 2 goes to location 14 and starts at byte 32.
      glVertexAttribPointer(12 + column, 4, GL_FLOAT, GL_FALSE, 64,
                            reinterpret_cast<const void*>(static_cast<uintptr_t>(16 * column)));
      glEnableVertexAttribArray(12 + column);
      // A divisor of 1 moves this attribute on once per instance instead of once per vertex.
      glVertexAttribDivisor(12 + column, 1);
    }
    if (indexSize != 2 && indexSize != 4)
      throw Exception("DrawElements(1): invalid index size");
    glDrawElementsInstanced(mode, count, indexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT, indices, FInstanceCount);
    // Done while the instance vertex array is still bound, because the divisors are part of its
    // state; the guard unbinds it on return.
    for (GLuint column = 0; column < 4; ++column)
      glVertexAttribDivisor(12 + column, 0);
    return;
  }
  // With 16-bit indices a count of 0 means a mesh without indices, whose vertices are drawn in
  // their stored order. With 32-bit indices a count of 0 draws nothing.
  if (indexSize == 2)
  {
    if (count > 0)
      glDrawElements(mode, count, GL_UNSIGNED_SHORT, indices);
    else
      glDrawArrays(mode, 0, vertexCount);
  }
  else if (indexSize == 4)
    glDrawElements(mode, count, GL_UNSIGNED_INT, indices);
  else
    throw Exception("DrawElements(2): invalid index size");
}

namespace
{
// The draw's client-memory attributes, which must not outlive it: a later
// draw of any context would read them.
void DisableAttributes()
{
  // Sixteen locations cover the mesh attributes (0 to 11) and the instance columns (12 to 15), and
  // GL guarantees at least that many.
  for (GLuint location = 0; location < 16; ++location)
    glDisableVertexAttribArray(location);
}

// A static buffer kept across a teardown lost its data with the old context;
// the mesh's own data, which this draw is given, fills it again.
void RefillLostStaticData(TMeshBufferObject& cache, const void* vertices, int64_t vertexBytes, const void* indices,
                          int64_t indexBytes)
{
  TMeshBufferObject* statics = cache.StaticBuffer();
  if (statics == nullptr)
    return;
  // Vertices and indices are checked separately, since one can be lost without the other. With
  // null or empty data the component stays lost, and the draw has to manage without it.
  if (vertices != nullptr && vertexBytes > 0 && statics->ComponentLost(TMeshBufferComponent::All))
    statics->PushData(TMeshBufferComponent::All, vertices, vertexBytes);
  if (indices != nullptr && indexBytes > 0 && statics->ComponentLost(TMeshBufferComponent::Indices))
    statics->PushData(TMeshBufferComponent::Indices, indices, indexBytes);
}
} // namespace

// Draws one mesh with the material already in force and then once more for each layer of a layered
// material. The cache and the layered material are not parameters: they are taken from
// FCurrentCache and FCurrentLayeredMaterial, which must be set before the call. The attributes are
// pointed at their data once, and the passes then repeat only the material and the draw. A cache
// decides where the data comes from; without one, the vertices and indices handed in are used
// directly.
void TKarvonaContextOpenGLES::DoDrawPrimitivesBatch(TPrimitivesKind kind, const void* vertices, const void* indices,
                                                    const TVertexDeclaration& declaration, int vertexSize,
                                                    int vertexCount, int indexSize, int indexCount)
{
  const TBlendSettings savedBlendings = GetBlendings();
  TMeshBufferObject* cache = FCurrentCache;
  // The mesh drawn (the cache's holder) may go with a handler the draw runs.
  const TGuarded<TMeshBufferObject> cacheLive = FCurrentCache;
  auto* layered = dynamic_cast<ILayeredMaterial*>(FCurrentLayeredMaterial);
  bool staticBound = false;
  TBufferObject* vertexBuffer = nullptr;
  bool blendingChanged = false;
  // Whatever happens, the call leaves no buffer marked bound, the blending
  // table as it was and the cache and layered material consumed.
  auto cleanUp = [&] {
    // This can run twice, at the normal end and again in the catch block when a later step throws.
    // So each flag is cleared before its action, and the second run does not unbind or restore
    // again.
    DisableAttributes();
    if (staticBound)
    {
      staticBound = false;
      // When the mesh is gone its cache cannot be asked to unbind, so the array buffer binding is
      // cleared directly.
      if (cacheLive)
        cache->UnbindStaticVertices();
      else
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    // Set only while the separate vertex buffer is being bound and read, so this matters when that
    // step throws. It is null again before any layer code can free the cache.
    if (vertexBuffer != nullptr)
    {
      vertexBuffer->Unbind();
      vertexBuffer = nullptr;
    }
    if (blendingChanged)
    {
      blendingChanged = false;
      SetBlendings(savedBlendings);
    }
    FCurrentCache.Reset();
    FCurrentLayeredMaterial = nullptr;
    UnsetInstances();
  };
  const TGuarded<TKarvonaContext> self(this);
  try
  {
    if (!ContextClass().Valid())
      return;
    int stride = vertexSize;
    const void* base = nullptr;
    // Negative means that the position's offset still has to be looked up in the declaration; a
    // frame of bare positions sets it to 0 instead.
    int64_t positionOffset = -1;
    int mode = static_cast<int>(kind);
    float lineWidth = 1;
    // Kept outside the branches because GL reads client memory when it draws, not when the
    // attribute is set. Freed earlier, the attributes would point at released memory in every
    // pass.
    std::unique_ptr<TMemoryStream> inflated;

    // Points location 0 at the first position element of the declaration. It reads base, stride
    // and positionOffset as they are at the moment of the call, so a branch must set them first. A
    // declaration without a position leaves location 0 disabled.
    auto positionAttribute = [&] {
      for (const TVertexElement& e : declaration)
        if (e.Format == TVertexFormat::Vertex)
        {
          if (positionOffset < 0)
            positionOffset = e.Offset;
          glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, Offset(base, static_cast<size_t>(positionOffset)));
          glEnableVertexAttribArray(0);
          return;
        }
    };
    // Chooses the source for the attributes set after it. With the static buffer bound, base is
    // null and offsets count from the buffer's start; otherwise base is the caller's vertex
    // memory.
    auto staticVertices = [&] {
      if (cache->IsStaticBufferAvailable())
      {
        cache->BindStaticVertices();
        staticBound = true;
        base = nullptr;
      }
      else
      {
        base = vertices;
        positionOffset = -1;
      }
    };
    // Uses vertexSize, not stride: positions may come from a packed frame of 12 bytes a vertex
    // while the other elements stay interleaved in full vertices.
    auto otherAttributes = [&] {
      for (const TVertexElement& e : declaration)
      {
        if (e.Format == TVertexFormat::Vertex)
          continue;
        const TAttribute a = AttributeOf(e.Format);
        glVertexAttribPointer(a.Location, a.Size, a.Type, a.Normalised, vertexSize, Offset(base, e.Offset));
        glEnableVertexAttribArray(a.Location);
      }
    };

    if (cache != nullptr)
    {
      RefillLostStaticData(*cache, vertices, static_cast<int64_t>(vertexSize) * vertexCount, indices,
                           static_cast<int64_t>(indexSize) * indexCount);
      // The cache's own primitive kind replaces the one passed in, just as its line width replaces
      // the default of 1.
      mode = static_cast<int>(cache->Kind());
      lineWidth = cache->LineWidth();
      if (cache->GetIsCompressed(TMeshBufferComponent::Vertex))
      {
        // A frame holds only positions, three floats or 12 bytes each, so 100 vertices must
        // inflate to exactly 1200 bytes. Drawing from a smaller block would make GL read past its
        // end.
        const int64_t expected = static_cast<int64_t>(vertexCount) * 12;
        inflated = cache->Decompress(TMeshBufferComponent::Vertex, expected);
        if (inflated->GetSize() != expected)
          throw Exception("compressed vertex frame is shorter than its mesh");
        base = inflated->Memory();
        // The positions come from the inflated frame with its own stride and offset. The stride is
        // then put back and the remaining attributes are taken from the static buffer or the
        // caller's vertices.
        stride = 12;
        positionOffset = 0;
        positionAttribute();
        stride = vertexSize;
        staticVertices();
        otherAttributes();
      }
      else if (cache->GetIsCompressed(TMeshBufferComponent::All))
      {
        // Here whole vertices were compressed, so positions and the other attributes share one
        // block: 100 vertices of 32 bytes must inflate to 3200 bytes.
        const int64_t expected = static_cast<int64_t>(vertexCount) * vertexSize;
        inflated = cache->Decompress(TMeshBufferComponent::All, expected);
        if (inflated->GetSize() != expected)
          throw Exception("compressed vertex frame is shorter than its mesh");
        base = inflated->Memory();
        positionAttribute();
        otherAttributes();
      }
      else if (cache->ComponentAvailable(TMeshBufferComponent::Vertex))
      {
        vertexBuffer = &cache->GetComponent(TMeshBufferComponent::Vertex);
        stride = 12;
        // A result below 1 is taken as an empty buffer. Throwing here leaves vertexBuffer set, so
        // cleanUp unbinds it.
        if (vertexBuffer->Bind() < 1)
          throw Exception("failed to draw buffer - buffer object empty");
        base = nullptr;
        positionAttribute();
        // The attribute keeps the buffer; unbound, the other attributes read
        // the mesh data when the static buffer went, not offsets into it.
        vertexBuffer->Unbind();
        vertexBuffer = nullptr;
        stride = vertexSize;
        staticVertices();
        otherAttributes();
      }
      // A borrowed vertex buffer that died with an earlier session, its
      // lender gone (so nothing refills it), draws the vertices handed in,
      // as a cache whose static buffer went does.
      else if (cache->ComponentAvailable(TMeshBufferComponent::All) ||
               cache->ComponentLost(TMeshBufferComponent::All) || cache->IsStaticBufferAvailable())
      {
        staticVertices();
        positionAttribute();
        otherAttributes();
      }
      else
        throw Exception("cache used, but no meshbuffer object found ...");
    }
    else
    {
      if (vertices == nullptr)
        return;
      base = vertices;
      positionAttribute();
      otherAttributes();
    }

    const GLenum glMode = ModeOf(mode);
    if (glMode == GL_LINES || glMode == GL_LINE_LOOP || glMode == GL_LINE_STRIP)
      glLineWidth(lineWidth);

    int passes = 1;
    bool blendWasOff = false;
    // Applying a layer may run a game's code (its shader's compile error
    // handler, a behaviour) that frees a layer's source, the layered
    // material's, or the viewport with this context.
    auto* const layeredMaterial = dynamic_cast<TMaterial*>(layered);
    const TGuarded<TMaterial> layeredLive(layeredMaterial);
    if (layered != nullptr)
    {
      // Pass 0 draws with the material already in force and pass n applies layer n - 1. Two layers
      // therefore give three passes, the last two using items 0 and 1.
      passes = layered->GetMaterialsCount() + 1;
      // The base pass keeps blending off if it was off before. The layers switch it on, and this
      // flag tells the code after the loop to switch it off again.
      blendWasOff = !GetCurrentState(TContextState::csAlphaBlendOn);
      if (blendWasOff)
        SetContextState(TContextState::csAlphaBlendOff);
      // Set before the table changes, so that a throw from SetBlendings still has the saved table
      // restored.
      blendingChanged = true;
      SetBlendings(TBlendSettings{});
    }
    for (int pass = 0; pass < passes; ++pass)
    {
      TGuarded<TMaterial> layerMaterial;
      if (pass > 0 && layered != nullptr)
      {
        if (layeredMaterial != nullptr && !layeredLive)
          break;
        if (blendWasOff)
          SetContextState(TContextState::csAlphaBlendOn);
        // Needed once, for all layers. They redraw the same geometry at the same depth, which a
        // strict depth comparison would reject, and they must blend over the base pass. It comes
        // before the source is looked up, so an empty first layer still leaves the state ready for
        // the next one.
        if (pass == 1)
        {
          SetContextState(TContextState::csZTestOff);
          TBlendSettings layerBlending;
          layerBlending.fill(TBlendSetting::Create(true));
          SetBlendings(layerBlending);
        }
        TMaterialSource* source = layered->GetMaterialItem(this, pass - 1);
        if (source == nullptr)
          continue;
        layerMaterial = TMaterialSource::ValidMaterial(source);
        ApplyMaterial(layerMaterial);
        // The context itself is gone, so neither its members nor cleanUp may be touched;
        // DisableAttributes uses only GL.
        if (!self)
        {
          DisableAttributes();
          return;
        }
      }
      // Created only after the check that the context is alive, because its action calls a method
      // of the context. It ends the material of this pass on the break below as well as after a
      // draw.
      TFinally reset{[&] { ResetMaterial(layerMaterial); }};
      // The mesh drawn went with its buffers (a handler the layer's apply
      // ran freed it): nothing of it is left to draw.
      if (cache != nullptr && !cacheLive)
        break;
      // A frame whose static buffer went draws the indices handed in.
      if (cache != nullptr && cache->IsStaticBufferAvailable())
      {
        // The size is in bytes and replaces indexCount: 600 bytes of 16-bit indices make 300
        // indices. The null pointer passed on means the start of the bound index buffer.
        const int64_t size = cache->BindStaticIndices();
        TFinally unbind{[&] { cache->UnbindStaticIndices(); }};
        // An empty index buffer draws nothing. An index size other than 2 or 4 is still passed to
        // DrawCall, which refuses it with an exception.
        if (size > 0 && (indexSize == 2 || indexSize == 4))
          DrawCall(glMode, indexSize, static_cast<int>(size / indexSize), nullptr, vertexCount);
        else if (size > 0)
          DrawCall(glMode, indexSize, 0, nullptr, vertexCount);
      }
      else
        DrawCall(glMode, indexSize, indexCount, indices, vertexCount);
    }
    if (layered != nullptr && blendWasOff)
      SetContextState(TContextState::csAlphaBlendOff);
    if (glMode == GL_LINES)
      glLineWidth(1);
    // Comes before the error check, so that errors from the unbinding are collected too and
    // raising one finds the state already put back.
    cleanUp();
    // Only draws with a cache are checked here. Errors of other draws stay pending in GL until
    // some later check collects them.
    const uint32_t error = cache != nullptr ? CollectGLErrors() : 0;
    if (error != 0)
      RaiseContextException(this, "Error in context method \"%s\".",
                            {Format("DoDrawPrimitivesBatch: Error = %d", {error})});
  }
  catch (const Exception& e)
  {
    // The error's handler may have freed this context (its viewport).
    if (self)
      cleanUp();
    else
      DisableAttributes();
    // The new exception carries the old message behind the method's name; the type of the caught
    // one is not kept.
    throw Exception("Exception in TKarvonaContextOpenGLES.DoDrawPrimitivesBatch(): " + e.Message());
  }
}

// Reads the default frame buffer into the caller's memory, four bytes a pixel in BGRA order. It
// copies whole images only: the frame buffer, the context and the rectangle must agree in size. A
// mismatch or another failure is logged and not raised, so the caller cannot tell from the call
// that bits was not filled.
void TKarvonaContextOpenGLES::DoCopyToBits(void* bits, int pitch, const TRect& rect)
{
  try
  {
    if (!ContextClass().Valid() || !FDefaultFrameBuf)
      return;
    const TSize size = FDefaultFrameBuf->Size();
    if (size.Width() != FWidth || size.Height() != FHeight)
      throw EAbort(Format("context default framebuffer size is not equal to context size: width=%d<>%d, "
                          "height=%d<>%d",
                          {size.Width(), FWidth, size.Height(), FHeight}));
    const int width = rect.Right - rect.Left;
    const int height = rect.Bottom - rect.Top;
    if (size.Width() != width || size.Height() != height)
      throw EAbort(Format("context default framebuffer size is not equal to destination render size: "
                          "width=%d<>%d, height=%d<>%d",
                          {size.Width(), width, size.Height(), height}));
    // Rows are packed without gaps. At four bytes a pixel their length is a multiple of 4, so GL's
    // default pack alignment adds no padding.
    const size_t row = static_cast<size_t>(size.Width()) * 4;
    const size_t total = row * static_cast<size_t>(size.Height());
    // The buffer stays with the context and is made anew only when the image size changes, which
    // spares an allocation at each read.
    if (FReadBack.size() != total)
      FReadBack.assign(total, 0);
    FDefaultFrameBuf->Bind(this);
    TFinally unbind{[this] { FDefaultFrameBuf->Unbind(this); }};
    glReadPixels(0, 0, size.Width(), size.Height(), GL_BGRA, GL_UNSIGNED_BYTE, FReadBack.data());
    auto* out = static_cast<uint8_t*>(bits);
    for (int i = 0; i < height; ++i)
      std::memcpy(out + static_cast<ptrdiff_t>(pitch) * (height - 1 - i), FReadBack.data() + row * static_cast<size_t>(i),
                  static_cast<size_t>(width) * 4);
    // Disarmed first, so that the frame buffer is unbound once, even if the call below throws.
    unbind.Armed = false;
    FDefaultFrameBuf->Unbind(this);
    if (AnyGLErrors())
      RaiseContextException(this, "Error in context method \"%s\".", {"DoCopyToBits"});
  }
  catch (const Exception& e)
  {
    Log.d(Format("TKarvonaContextOpenGLES.DoCopyToBits: %s", {e.Message()}));
  }
}

void TKarvonaContextOpenGLES::DoCopyToBitmap(TBitmap& bitmap, const TRect& rect)
{
  if (!ContextClass().Valid())
    return;
  // A bitmap on a GPU surface of another engine context gets the image
  // texture to texture; every other bitmap reads pixels back.
  const TCanvas* canvas = bitmap.Canvas();
  auto* destination =
    canvas != nullptr && canvas->Style().Contains(TCanvasStyle::NeedGPUSurface)
      ? dynamic_cast<TKarvonaContext*>(canvas->Context())
      : nullptr;
  // The direct copy needs a texture and a frame buffer on both sides; if one is missing, the base
  // class does the copy.
  if (destination == nullptr || Texture() == nullptr || !FDefaultFrameBuf || destination->Texture() == nullptr ||
      destination->DefaultFrameBuf() == nullptr)
  {
    TContext3D::DoCopyToBitmap(bitmap, rect);
    return;
  }
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  TFrameBufferObject& target = *destination->DefaultFrameBuf();
  target.Bind(destination);
  bool targetBound = true;
  // The clear's error handler may free the destination (its canvas's
  // viewport) with its frame buffer.
  const TGuarded<TKarvonaContext> destinationAlive(destination);
  TFinally unbindTarget{[&] {
    if (targetBound && destinationAlive)
      target.Unbind(destination);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  }};
  // The destination's frame buffer is the one bound, so the clear acts on it. Parts that the copy
  // does not cover therefore end up empty instead of keeping an old image.
  DoClear({TClearTarget::Color}, 0, 1, 0);
  // glCopyTexSubImage2D reads from the bound frame buffer and writes to the bound texture. So the
  // destination's texture is bound here, and this context's frame buffer takes the place of the
  // target's.
  glBindTexture(GL_TEXTURE_2D, destination->Texture()->Handle());
  FDefaultFrameBuf->Bind(this);
  {
    TFinally unbindSource{[this] { FDefaultFrameBuf->Unbind(this); }};
    // Clips the source to this context: columns 100 to 300 of a context 256 wide leave 156 to
    // copy. If nothing is left, the copy is skipped and the destination stays cleared.
    const int left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
    const int right = std::min(rect.Right, FWidth), bottom = std::min(rect.Bottom, FHeight);
    if (right > left && bottom > top)
    {
      // In a flipped render target the rows count from the bottom. With a height of 480 and a
      // bottom edge at 200, reading starts at row 280.
      if (Texture()->Style().Contains(TTextureStyle::RenderTarget) &&
          ContextClass().Style().Contains(TContextStyle::RenderTargetFlipped))
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, rect.Left, destination->Height() - bottom, left, FHeight - bottom,
                            right - left, bottom - top);
      else
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, rect.Left, rect.Top, left, top, right - left, bottom - top);
    }
  }
  // Cleared first, so that the guard does not unbind the target a second time and only puts the
  // texture binding back.
  targetBound = false;
  target.Unbind(destination);
  if (AnyGLErrors())
    RaiseContextException(this, "Error in context method \"%s\".", {"DoCopyToBitmap"});
}

namespace
{
// How a texture is created: the engine texture's settings, or the fixed
// ones of a plain platform texture.
struct TTextureParameters
{
  // Null for a plain platform texture, which keeps most of the defaults below. Code that reads
  // engine settings must test it or know that the kind is not Texture2D.
  TKarvonaTexture* Engine = nullptr;
  int Unit = 0;
  TKarvonaTextureKind Kind = TKarvonaTextureKind::Texture2D;
  GLenum Target = GL_TEXTURE_2D;
  GLenum Binding = GL_TEXTURE_BINDING_2D;
  int Depth = 0;
  GLint Wrap[3] = {GL_REPEAT, GL_REPEAT, GL_REPEAT};
  GLint InternalFormat = GL_RGBA8;
  GLenum Format = GL_BGRA;
  GLenum Type = GL_UNSIGNED_BYTE;
  TTextureStyles Styles;
  int BytesPerPixel = 4;

  // Names the formats of an engine texture and gives the raw GL numbers for a plain one. The
  // leading :: is needed because the member Format hides the function of that name.
  std::string Describe(uint32_t error) const
  {
    if (Engine != nullptr)
      return ::Format("%s (Error = %d) internal-format=%s, format=%s, type=%s",
                    {"TContextOpenGLWindows", error, TPixelFormatExHelper::ToString(Engine->Components),
                     TPixelFormatExHelper::ToString(Engine->Format),
                     TKarvonaTextureDataTypeHelper::ToString(Engine->DataType)});
    return ::Format("%s (Error = %d) internal-format=%d, format=%d",
                    {"TContextOpenGLWindows", error, InternalFormat, this->Format});
  }
};

// Collects the settings that creating and updating share, so that both address the same target
// with the same formats. A plain texture takes only its styles and pixel size from the object,
// with its format number capped at 79 before the table is read.
TTextureParameters ParametersOf(TTexture& texture)
{
  TTextureParameters p;
  p.Styles = texture.Style();
  p.Engine = dynamic_cast<TKarvonaTexture*>(&texture);
  if (p.Engine != nullptr)
  {
    TKarvonaTexture& t = *p.Engine;
    // A negative unit, which glActiveTexture could not take, becomes unit 0.
    p.Unit = std::max(t.TextureUnit, 0);
    p.Kind = t.Kind;
    TextureTargetOf(t.Kind, p.Target, p.Binding);
    p.Depth = t.Depth;
    p.Wrap[0] = static_cast<GLint>(TKarvonaTextureWrapHelper::ToValue(t.WrapS));
    p.Wrap[1] = static_cast<GLint>(TKarvonaTextureWrapHelper::ToValue(t.WrapT));
    p.Wrap[2] = static_cast<GLint>(TKarvonaTextureWrapHelper::ToValue(t.WrapR));
    uint32_t comps = 0, format = 0, type = 0;
    t.GetFormatAndType(comps, format, type);
    p.InternalFormat = static_cast<GLint>(comps);
    p.Format = format;
    p.Type = type;
    // The extra styles are added to the texture's own and remove none. Only the style values 0 to
    // 15 are looked at.
    for (int i = 0; i < 16; ++i)
      if (t.StyleEx.Contains(static_cast<TTextureStyle>(i)))
        p.Styles.Include(static_cast<TTextureStyle>(i));
    p.BytesPerPixel = PixelFormatExSizes[static_cast<size_t>(t.Components)];
  }
  else
    p.BytesPerPixel = PixelFormatExSizes[std::min<size_t>(static_cast<size_t>(texture.PixelFormat()), 79)];
  // A render target loses its mipmap style unless it is a cube map. Creating and updating both
  // test this set, so neither generates mipmaps for it.
  if (p.Kind != TKarvonaTextureKind::CubeMap && p.Styles.Contains(TTextureStyle::RenderTarget))
    p.Styles.Exclude(TTextureStyle::MipMaps);
  return p;
}

// Allocates storage without pixels and gives the texture its GL name as the very last step. An
// invalid context class throws, while an unavailable context or a pixel format of None returns
// quietly and leaves the handle as it was.
void CreateTexture(const TKarvonaContextOpenGLESClass& self, TTexture& texture)
{
  if (!self.Valid())
    throw Exception("TKarvonaContextOpenGLES.CreateFromTexture failed - invalid context");
  if (!TKarvonaContextClass::IsContextAvailable() || texture.PixelFormat() == TPixelFormat::None)
    return;
  // A pending error belongs to an earlier operation: report it and go on.
  if (const uint32_t pending = CollectGLErrors())
    Log.d(Format("TKarvonaContextOpenGLES.DoInitializeTexture: pending GL error %d drained", {pending}));
  const TTextureParameters p = ParametersOf(texture);
  GLint previous = 0;
  glGetIntegerv(p.Binding, &previous);
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(p.Unit));
  GLuint name = texture.Handle();
  // A texture that already has a name keeps it and only gets new storage; the flag tells the guard
  // whose name it is.
  const bool made = name == 0;
  if (made)
    glGenTextures(1, &name);
  bool named = false;
  TFinally release{[&] {
    glBindTexture(p.Target, static_cast<GLuint>(previous));
    // Deletes only a name generated here and not yet handed over, so a failed creation leaks
    // nothing and an older name survives.
    if (made && !named)
      glDeleteTextures(1, &name);
  }};
  glBindTexture(p.Target, name);
  glTexParameteri(p.Target, GL_TEXTURE_WRAP_S, p.Wrap[0]);
  glTexParameteri(p.Target, GL_TEXTURE_WRAP_T, p.Wrap[1]);
  if (IsVolumeTexture(p.Kind))
    glTexParameteri(p.Target, GL_TEXTURE_WRAP_R, p.Wrap[2]);
  // GL reads four floats from this address, so the colour's components must lie one after another,
  // starting with R.
  if (p.Engine != nullptr)
    glTexParameterfv(p.Target, GL_TEXTURE_BORDER_COLOR, &p.Engine->BorderColor.R);
  TKarvonaContextClass::DoSetTextureFiltering(&texture, p.Styles, p.Target, static_cast<uint32_t>(p.InternalFormat));
  if (p.Kind == TKarvonaTextureKind::CubeMap)
  {
    // Limits sampling to levels 0 to 9, which is a full chain for faces of 512 pixels: 512 halved
    // nine times is 1.
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 9);
    if (const uint32_t error = CollectGLErrors())
      throw Exception(Format("failed to create texture storage for cubemap @%d (error = %d)", {name, error}));
  }
  TKarvonaContextClass::SetPixelState(texture.Width(), texture.Height(), p.Depth, p.BytesPerPixel, 0);
  {
    // Resets the pixel state even when the error check below raises, so that it does not affect
    // later transfers.
    TFinally unset{[] { TKarvonaContextClass::UnsetPixelState(); }};
    if (p.Kind == TKarvonaTextureKind::CubeMap)
    {
      // The six face targets have consecutive values, so adding the face number to the first one
      // reaches them all.
      for (GLenum face = 0; face < 6; ++face)
        glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, p.InternalFormat, texture.Width(), texture.Height(), 0,
                     p.Format, p.Type, nullptr);
    }
    else if (IsVolumeTexture(p.Kind))
    {
      // Only an ImageTexture3D can get more than one level here. Engine is set at this point,
      // because ParametersOf changes the kind only for engine textures.
      const int levels = p.Kind == TKarvonaTextureKind::ImageTexture3D && p.Engine->MipMapLevels > 1
                           ? p.Engine->MipMapLevels
                           : 1;
      if (levels > 1)
      {
        glTexParameteri(p.Target, GL_TEXTURE_BASE_LEVEL, 0);
        glTexParameteri(p.Target, GL_TEXTURE_MAX_LEVEL, levels);
      }
      for (int level = 0; level < levels; ++level)
        glTexImage3D(p.Target, level, p.InternalFormat, texture.Width(), texture.Height(), p.Depth, 0, p.Format,
                     p.Type, nullptr);
    }
    else
      glTexImage2D(p.Target, 0, p.InternalFormat, texture.Width(), texture.Height(), 0, p.Format, p.Type, nullptr);
    if (const uint32_t error = CollectGLErrors())
      RaiseContextException(nullptr, "Cannot create texture: %s", {p.Describe(error)});
  }
  // There are no pixels yet, so this only gives the smaller levels storage; DoUpdateTexture
  // generates them again from the uploaded image.
  if (p.Styles.Contains(TTextureStyle::MipMaps))
    glGenerateMipmap(p.Target);
  if (const uint32_t error = CollectGLErrors())
    RaiseContextException(nullptr, "Cannot create texture: %s",
                          {Format("%s (Error = %d)", {"TContextOpenGLWindows", error})});
  // From here on the name belongs to the texture, and the guard must no longer delete it.
  named = true;
  static_cast<ITextureAccess&>(texture).SetHandle(name);
}
} // namespace

void TKarvonaContextOpenGLESClass::DoInitializeTexture(TTexture& texture) const
{
  try
  {
    CreateTexture(*this, texture);
  }
  catch (const Exception& e)
  {
    // The report is written before the failure goes on. The bare throw passes on the original
    // exception with its type, so callers see what CreateTexture raised.
    WriteContextFailureReport(e.Message());
    throw;
  }
}

// Uploads pixels into a texture that DoInitializeTexture has given a name; without a name or a
// context it does nothing. An engine texture's own buffer is preferred to the bits passed in, and
// a render target receives no pixels at all.
void TKarvonaContextOpenGLESClass::DoUpdateTexture(TTexture& texture, const void* bits, int pitch) const
{
  if (!TKarvonaContextClass::IsContextAvailable() || texture.Handle() == 0)
    return;
  const TTextureParameters p = ParametersOf(texture);
  const void* data = bits;
  if (p.Engine != nullptr)
  {
    // GL reads the whole image in the transfer layout: a buffer shorter than
    // that is refused. Platform pixels are one 4-byte image, so a volume
    // without a buffer of its own gets storage only (slices come later).
    const bool volume = IsVolumeTexture(p.Kind);
    // A volume of 64 x 64 x 16 texels at 4 bytes each needs 262144 bytes. A depth of 0 counts as
    // 1, and a cube map is measured by a single face.
    const int64_t needed = p.Engine->TransferBytesPerTexel() * texture.Width() * texture.Height() *
                           (volume ? std::max(p.Depth, 1) : 1);
    // The size test comes before any GL call, so a refused buffer leaves the bindings and the
    // texture untouched.
    if (p.Engine->Buffer)
    {
      if (static_cast<int64_t>(p.Engine->Buffer->size()) < needed)
        RaiseContextException(nullptr, "Cannot upload texture for %s", {p.Describe(0)});
      data = p.Engine->Buffer->data();
    }
    else if (volume)
      data = nullptr;
    else if (bits != nullptr && p.Engine->TransferBytesPerTexel() > 4)
      RaiseContextException(nullptr, "Cannot upload texture for %s", {p.Describe(0)});
  }
  GLint previous = 0;
  glGetIntegerv(p.Binding, &previous);
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(p.Unit));
  glBindTexture(p.Target, texture.Handle());
  TFinally rebind{[&] { glBindTexture(p.Target, static_cast<GLuint>(previous)); }};
  // Wrapping and filtering are sent again with each update, so changes made to them since creation
  // take effect here.
  glTexParameteri(p.Target, GL_TEXTURE_WRAP_S, p.Wrap[0]);
  glTexParameteri(p.Target, GL_TEXTURE_WRAP_T, p.Wrap[1]);
  if (IsVolumeTexture(p.Kind))
    glTexParameteri(p.Target, GL_TEXTURE_WRAP_R, p.Wrap[2]);
  TKarvonaContextClass::DoSetTextureFiltering(&texture, p.Styles, p.Target, static_cast<uint32_t>(p.InternalFormat));
  if (p.Kind == TKarvonaTextureKind::CubeMap)
  {
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BASE_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 9);
    if (const uint32_t error = CollectGLErrors())
      throw Exception(Format("failed to create texture storage for cubemap @%d (error = %d)",
                             {texture.Handle(), error}));
  }
  // A render target gets its image by being drawn to, so uploading would overwrite it.
  if (!p.Styles.Contains(TTextureStyle::RenderTarget))
  {
    TKarvonaContextClass::SetPixelState(texture.Width(), texture.Height(), p.Depth, p.BytesPerPixel, pitch);
    TFinally unset{[] { TKarvonaContextClass::UnsetPixelState(); }};
    // Volumes are specified anew with glTexImage3D, and null data then leaves their contents
    // undefined. Flat textures and cube maps are written into the storage made at creation, so
    // their size must not have changed since.
    switch (p.Kind)
    {
    case TKarvonaTextureKind::Texture3D:
    case TKarvonaTextureKind::Array2D:
      glTexImage3D(p.Target, 0, p.InternalFormat, texture.Width(), texture.Height(), p.Depth, 0, p.Format, p.Type,
                   data);
      break;
    case TKarvonaTextureKind::CubeMap:
      // The same pixels go to all six faces.
      for (GLenum face = 0; face < 6; ++face)
        glTexSubImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, 0, 0, texture.Width(), texture.Height(), p.Format,
                        p.Type, data);
      break;
    // Gets no pixels here; the storage made at creation stays as it is.
    case TKarvonaTextureKind::ImageTexture3D:
      break;
    default:
      glTexSubImage2D(p.Target, 0, 0, 0, texture.Width(), texture.Height(), p.Format, p.Type, data);
      break;
    }
    if (const uint32_t error = CollectGLErrors())
      RaiseContextException(nullptr, "Cannot upload texture for %s", {p.Describe(error)});
  }
  // Must follow the upload, since the smaller levels are computed from level 0. A cube map used as
  // a render target still comes here, because it keeps its mipmap style.
  if (p.Styles.Contains(TTextureStyle::MipMaps))
    glGenerateMipmap(p.Target);
  if (const uint32_t error = CollectGLErrors())
    RaiseContextException(nullptr, "Cannot upload texture for %s",
                          {Format("%s (Error = %d)", {"TContextOpenGLWindows", error})});
}

// Takes the name away from the texture before anything can fail, so that a second call finds 0 and
// does nothing. Without an available context the handle is still cleared, but no GL call is made.
void TKarvonaContextOpenGLESClass::DoFinalizeTexture(TTexture& texture) const
{
  const GLuint name = texture.Handle();
  static_cast<ITextureAccess&>(texture).SetHandle(0);
  if (name == 0 || !TKarvonaContextClass::IsContextAvailable())
    return;
  glDeleteTextures(1, &name);
  if (AnyGLErrors())
    RaiseContextException(nullptr, "Error in context method \"%s\".", {"DoFinalizeTexture"});
}
