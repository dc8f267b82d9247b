/*
 * Keeps the drawing state of a 3D context and passes public operations on to virtual Do hooks once
 * the shared checks and bookkeeping are done. An initialiser stores size and target and makes the
 * buffers; drawing then runs between BeginScene and EndScene, which report to TContextManager.
 * Setters record states and matrices, while the projection and screen matrices are rebuilt on
 * demand when their flags are raised. The line and box helpers fill temporary buffers and end in
 * DrawPrimitives. Applying a material or compiling a shader can free the context, so those paths
 * test a guard before touching members again.
 */
#include "platform/fmx/Context3D.h"

#include "platform/fmx/Bitmap.h"
#include "platform/fmx/Material.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/fmx/Texture.h"
#include "platform/math/Scalars.h"

#include <atomic>
#include <cmath>
#include <numbers>

namespace
{
std::atomic<int> GlobalSceneCount{0};

// The planes of the base projection and screen matrices; engine contexts
// override the getters with their own planes.
constexpr float BaseNearPlane = 1.0f;
constexpr float BaseFarPlane = 1000.0f;

bool IsPlain(const TMatrix3D& renderTo)
{
  // Only the X translation and X scale are compared: the identity passes, and a matrix that shifts
  // or scales X does not.
  return renderTo.m41 == 0 && renderTo.m11 == 1;
}

TMatrix3D Translation(float x, float y, float z)
{
  return TMatrix3D::CreateTranslation(TPoint3D(x, y, z));
}

// World to clip space for a projection kind; Pick and WorldToScreen must use
// the same matrix to stay each other's inverse.
TMatrix3D WorldToClip(TContext3D& context, TProjection projection)
{
  // With row vectors the leftmost matrix acts first, so the camera has to stand before the
  // projection. The screen matrix already reaches clip space and takes no camera.
  return projection == TProjection::Camera ? context.CurrentCameraMatrix() * context.CurrentProjectionMatrix()
                                           : context.CurrentScreenMatrix();
}

// Drops w after dividing by it; a w of 0 leaves the components as they are.
TPoint3D Project(const TVector3D& v)
{
  // For example (4, 2, 6, 2) becomes (2, 1, 3).
  return v.W == 0 ? v.ToPoint3D() : TPoint3D(v.X / v.W, v.Y / v.W, v.Z / v.W);
}
} // namespace

// The record holds exactly one state of each group, which SetContextState and PopContextStates
// rely on. Nothing is sent to the back end here, since the hooks of a derived class cannot be
// reached from this constructor.
TContext3D::TContext3D()
  : FCurrentStates{TContextState::cs3DScene,      TContextState::csZTestOff,   TContextState::csZWriteOn,
                   TContextState::csAlphaBlendOff, TContextState::csStencilOff, TContextState::csColorWriteOn,
                   TContextState::csScissorOff,    TContextState::csAllFace}
{
  TContextManager::ContextCreated(this);
}

TContext3D::~TContext3D()
{
  FLifetime.End();
  // A context destroyed inside a scene counts once however deep its scenes were nested, because
  // only the outermost BeginScene raised the global count.
  if (FBeginSceneCount > 0)
    --GlobalSceneCount;
  TContextManager::ContextDestroyed(this);
}

void TContext3D::BeforeDestruction()
{
  // Guarded references read nil from the farewell on, also where the
  // memory waits for a safe point.
  FLifetime.End();
  // DoFreeBuffer is virtual, so this must run before the destructors strip the derived parts.
  FreeBuffer();
  TObject::BeforeDestruction();
}

const TContext3DClass& TContext3D::ContextClass() const
{
  // The pointer is set between construction and the initialiser, so InitContext and the buffer
  // hooks can already use it, but a constructor cannot.
  if (!FContextClass)
    throw EContext3DException(ClassName() + " was not made by a context class");
  return *FContextClass;
}

void TContext3D::CreateFromWindow(TWindowHandle* parent, int width, int height, TMultisample multisample,
                                  bool depthStencil)
{
  FParent = parent;
  FTexture = nullptr;
  FWidth = width;
  FHeight = height;
  FMultisample = multisample;
  FDepthStencil = depthStencil;
  // Size, target and options are stored before this call so that InitContext and DoCreateBuffer
  // can read them.
  InitContext();
  CreateBuffer();
}

void TContext3D::CreateFromTexture(TTexture* texture, TMultisample multisample, bool depthStencil)
{
  FParent = nullptr;
  FTexture = texture;
  // Without a texture the context gets size 0 by 0 and scale 1, and the initialiser still goes on
  // to make its buffers.
  FWidth = texture ? texture->Width() : 0;
  FHeight = texture ? texture->Height() : 0;
  FScale = texture ? texture->TextureScale() : 1;
  FMultisample = multisample;
  FDepthStencil = depthStencil;
  InitContext();
  CreateBuffer();
}

void TContext3D::SetSize(int width, int height)
{
  if (width == FWidth && height == FHeight)
    return;
  FWidth = width;
  FHeight = height;
  // Raised before DoResize, so a hook that asks for a matrix already gets one built for the new
  // size.
  FRecalcProjectionMatrix = true;
  FRecalcScreenMatrix = true;
  DoResize();
}

void TContext3D::CreateBuffer()
{
  FreeBuffer();
  DoCreateBuffer();
  // Set only once the hook has returned: if DoCreateBuffer throws, FreeBuffer will not call
  // DoFreeBuffer, so an override must release what it had made by then.
  FBufferCreated = true;
}

void TContext3D::FreeBuffer()
{
  if (!FBufferCreated)
    return;
  // Cleared before the hook, so a second or nested call returns at once and DoFreeBuffer runs once
  // per creation.
  FBufferCreated = false;
  DoFreeBuffer();
}

bool TContext3D::BeginScene()
{
  if (FBeginSceneCount == 0)
  {
    FCurrentMatrix = TMatrix3D::Identity();
    FRecalcProjectionMatrix = true;
    FRecalcScreenMatrix = true;
    // The hook runs before anything is counted or reported, so a refusal leaves the scene counts
    // and the manager's list as they were. The matrix reset above stays in effect even then.
    if (!DoBeginScene())
      return false;
    TContextManager::SceneBegun(this);
    ++GlobalSceneCount;
  }
  ++FBeginSceneCount;
  return true;
}

void TContext3D::EndScene()
{
  // An EndScene without an open scene is ignored, which keeps the counts from going negative.
  if (FBeginSceneCount == 0)
    return;
  if (FBeginSceneCount > 1)
  {
    --FBeginSceneCount;
    return;
  }
  // The scene is over whether or not the back end's end succeeds.
  FBeginSceneCount = 0;
  --GlobalSceneCount;
  TContextManager::SceneEnded(this);
  // By now the context counts as outside a scene, so the hook sees a BeginSceneCount of 0 and
  // TContextManager no longer lists this scene.
  DoEndScene();
}

int TContext3D::GlobalBeginSceneCount()
{
  return GlobalSceneCount.load();
}

void TContext3D::SetContextState(TContextState state)
{
  // The group is worked out from the enum's order: below csFrontFace the states form on/off pairs
  // that start at even ordinals, and the face modes follow. Ordinal 5, for instance, clears 4 and
  // 5 before 5 is included again. A state added to the enum must keep this layout.
  const unsigned ordinal = static_cast<unsigned>(state);
  if (ordinal >= static_cast<unsigned>(TContextState::csFrontFace))
  {
    FCurrentStates.Exclude(TContextState::csFrontFace);
    FCurrentStates.Exclude(TContextState::csBackFace);
    FCurrentStates.Exclude(TContextState::csAllFace);
  }
  else
  {
    FCurrentStates.Exclude(static_cast<TContextState>(ordinal & ~1u));
    FCurrentStates.Exclude(static_cast<TContextState>(ordinal | 1u));
  }
  FCurrentStates.Include(state);
  // Sent even when the state was already recorded; repeated states are not filtered out here.
  DoSetContextState(state);
}

void TContext3D::PushContextStates()
{
  // Only the render states are saved. Matrices, stencil function and operations, and the scissor
  // rectangle are not part of the record.
  FStateStack.push_back(FCurrentStates);
}

void TContext3D::PopContextStates()
{
  if (FStateStack.empty())
    return;
  // The record is replaced whole, then sent to the hook in ascending ordinal order.
  // SetContextState is not needed for that, as a saved record already has one state per group.
  FCurrentStates = FStateStack.back();
  FStateStack.pop_back();
  for (int i = 0; i < ContextStateCount; ++i)
    if (FCurrentStates.Contains(static_cast<TContextState>(i)))
      DoSetContextState(static_cast<TContextState>(i));
}

void TContext3D::SetStencilOp(TStencilOp fail, TStencilOp zFail, TStencilOp zPass)
{
  DoSetStencilOp(fail, zFail, zPass);
}

void TContext3D::SetStencilFunc(TStencilFunc func, uint32_t ref, uint32_t mask)
{
  DoSetStencilFunc(func, ref, mask);
}

void TContext3D::SetScissorRect(const TRect& rect)
{
  DoSetScissorRect(rect);
}

void TContext3D::Clear(TClearTargets targets, TAlphaColor color, float depth, uint32_t stencil)
{
  DoClear(targets, color, depth, stencil);
}

void TContext3D::Clear(TAlphaColor color)
{
  TClearTargets targets{TClearTarget::Color};
  if (FDepthStencil)
  {
    targets.Include(TClearTarget::Depth);
    targets.Include(TClearTarget::Stencil);
  }
  DoClear(targets, color, 1.0f, 0);
}

void TContext3D::SetCameraMatrix(const TMatrix3D& matrix)
{
  FCurrentCameraMatrix = matrix;
  // The inverse is computed here so that both matrices always change together. No flag is raised,
  // because the camera is not part of the cached projection or screen matrix.
  FCurrentCameraInvMatrix = matrix.Inverse();
}

void TContext3D::SetCameraAngleOfView(float angle)
{
  FCurrentAngleOfView = angle;
  FRecalcProjectionMatrix = true;
}

TMatrix3D TContext3D::CurrentModelViewProjectionMatrix()
{
  // A 2D scene draws in pixels of the target, through the screen matrix.
  if (FCurrentStates.Contains(TContextState::cs2DScene))
    return FCurrentMatrix * GetCurrentScreenMatrix();
  return FCurrentMatrix * FCurrentCameraMatrix * GetCurrentProjectionMatrix();
}

TMatrix3D TContext3D::GetCurrentProjectionMatrix()
{
  // Changing FRenderToMatrix or FCenterOffset does not raise this flag by itself, so code that
  // writes them must raise it or the old matrix stays in use.
  if (FRecalcProjectionMatrix)
  {
    // The casts avoid integer division: 800 by 600 gives 1.333, not 1.
    const float aspect = FHeight == 0 ? 1.0f : static_cast<float>(FWidth) / static_cast<float>(FHeight);
    TMatrix3D m =
      TMatrix3D::CreatePerspectiveFovRH(DegToRad(FCurrentAngleOfView), aspect, BaseNearPlane, BaseFarPlane);
    if (!IsPlain(FRenderToMatrix))
      m = m * FRenderToMatrix;
    // Applied after the projection, the offset is multiplied by w and survives the later divide
    // unchanged. It is therefore in clip units, where the target is 2 wide: an X of 0.5 shifts the
    // picture by a quarter of the width.
    m = m * Translation(FCenterOffset.X, FCenterOffset.Y, 0);
    FProjectionMatrix = m;
    FInvProjectionMatrix = m.Inverse();
    FRecalcProjectionMatrix = false;
  }
  return FProjectionMatrix;
}

TMatrix3D TContext3D::GetCurrentScreenMatrix()
{
  if (FRecalcScreenMatrix)
  {
    TMatrix3D screen = FRenderToMatrix;
    if (IsPlain(FRenderToMatrix))
    {
      // Builds a perspective view in which the plane z = 0 matches pixels exactly, while other
      // depths still shrink or grow with distance. The point is moved so that the target's centre
      // is the origin, scaled with Y flipped, pushed 2 units away and projected.
      const float w = static_cast<float>(FWidth);
      const float h = static_cast<float>(FHeight);
      const TMatrix3D ortho = TMatrix3D::CreateOrthoOffCenterRH(0, h, w, 0, BaseNearPlane, BaseFarPlane);
      TMatrix3D p = TMatrix3D::CreatePerspectiveFovRH(std::numbers::pi_v<float> / 6, FHeight == 0 ? 1.0f : w / h,
                                                      BaseNearPlane, BaseFarPlane);
      p = Translation(0, 0, -2) * p;
      // ortho.m11 is 2 / w, and the extra factor 2 cancels the divide by the distance of 2. At
      // width 800, x = 200 lies -200 from the centre, gives a clip X of 4 / 800 * -200 = -1, and
      // ends at -0.5 after the divide, a quarter of the way across. Changing the distance in the
      // translation above means changing this factor too.
      const float s = ortho.m11 / p.m11 * 2;
      TMatrix3D scaling = TMatrix3D::Identity();
      scaling.m11 = s;
      scaling.m22 = -s;
      // The negative sign makes a growing Z recede from the viewer.
      scaling.m33 = -s;
      screen = Translation(-w / 2, -h / 2, 0) * (scaling * p);
    }
    FScreenMatrix = screen;
    FInvScreenMatrix = screen.Inverse();
    FRecalcScreenMatrix = false;
  }
  return FScreenMatrix;
}

void TContext3D::DrawPrimitives(TPrimitivesKind kind, const TVertexBuffer& vertices, const TIndexBuffer& indices,
                                TMaterial* material, float opacity)
{
  // Returns before the opacity is stored or the material applied, so an empty draw leaves no
  // trace.
  if ((vertices.Length() == 0 || indices.Length() == 0) && !HasOwnVertexSource())
    return;
  FCurrentOpacity = opacity;
  // The apply and the draw may run a game's code (a behaviour, a pass's
  // handler) that frees the material's source, so the material, or the
  // viewport with this context: what went is not touched again.
  const TGuarded<TMaterial> live(material);
  const TGuarded<TContext3D> self(this);
  // Shared by the normal and the failing path. A null material leaves live false, so nothing is
  // reset for it.
  const auto reset = [&] {
    if (live && self)
      live->Reset(*this);
  };
  try
  {
    // A material freed by its own apply draws nothing more.
    if (material != nullptr)
    {
      material->Apply(*this);
      if (!self || !live)
        return;
    }
    DoDrawPrimitives(kind, vertices.Buffer(), indices.Buffer(), vertices.GetVertexDeclarations(),
                     static_cast<int>(vertices.VertexSize()), vertices.Length(), static_cast<int>(indices.IndexSize()),
                     indices.Length());
  }
  catch (...)
  {
    // A failure inside Apply also arrives here, so a half-applied material is reset before the
    // exception goes on to the caller.
    reset();
    throw;
  }
  reset();
}

void TContext3D::DoDrawPrimitives(TPrimitivesKind kind, const void* vertices, const void* indices,
                                  const TVertexDeclaration& declaration, int vertexSize, int vertexCount,
                                  int indexSize, int indexCount)
{
  DoDrawPrimitivesBatch(kind, vertices, indices, declaration, vertexSize, vertexCount, indexSize, indexCount);
}

namespace
{
void DrawInColor(TContext3D& context, TPrimitivesKind kind, const TVertexBuffer& vertices,
                 const TIndexBuffer& indices, float opacity, TAlphaColor color)
{
  // The material lives for this one call and is released on return, after DrawPrimitives has reset
  // it.
  TObjectPtr<TColorMaterial> material(TMaterial::Create<TColorMaterial>());
  // The colour's change is a call out: what runs there may free the
  // viewport with this context, and then nothing is drawn.
  const TGuarded<TContext3D> live(&context);
  material->SetColor(color);
  if (!live)
    return;
  context.DrawPrimitives(kind, vertices, indices, material.get(), opacity);
}

// The eight corners of a box, bit 0 of the index selecting +X, bit 1 +Y, bit 2 +Z.
TPoint3D Corner(const TPoint3D& center, const TPoint3D& size, int i)
{
  // With size (2, 4, 6) around the origin, index 5 is binary 101 and gives (1, -2, 3).
  return {center.X + ((i & 1) ? 0.5f : -0.5f) * size.X, center.Y + ((i & 2) ? 0.5f : -0.5f) * size.Y,
          center.Z + ((i & 4) ? 0.5f : -0.5f) * size.Z};
}
} // namespace

void TContext3D::DrawLine(const TPoint3D& start, const TPoint3D& end, float opacity, TAlphaColor color)
{
  TVertexBuffer vertices({TVertexFormat::Vertex}, 2);
  vertices.SetVertices(0, start);
  vertices.SetVertices(1, end);
  TIndexBuffer indices(2);
  indices.SetIndices(0, 0);
  indices.SetIndices(1, 1);
  DrawInColor(*this, TPrimitivesKind::Lines, vertices, indices, opacity, color);
}

void TContext3D::DrawLines(const TVertexBuffer& vertices, const TIndexBuffer& indices, TMaterial* material,
                           float opacity)
{
  DrawPrimitives(TPrimitivesKind::Lines, vertices, indices, material, opacity);
}

void TContext3D::DrawCube(const TPoint3D& center, const TPoint3D& size, float opacity, TAlphaColor color)
{
  TVertexBuffer vertices({TVertexFormat::Vertex}, 8);
  for (int i = 0; i < 8; ++i)
    vertices.SetVertices(i, Corner(center, size, i));
  // Each edge joins two corners that differ in one bit.
  TIndexBuffer indices(24);
  // Linking only from the corner whose bit is clear yields each edge once: 8 corners times 3 bits,
  // halved, is 12 edges or 24 indices. Corner 0 links to 1, 2 and 4; corner 7 starts none.
  int n = 0;
  for (int i = 0; i < 8; ++i)
    for (int bit = 1; bit < 8; bit <<= 1)
      if (!(i & bit))
      {
        indices.SetIndices(n++, static_cast<uint32_t>(i));
        indices.SetIndices(n++, static_cast<uint32_t>(i | bit));
      }
  DrawInColor(*this, TPrimitivesKind::Lines, vertices, indices, opacity, color);
}

void TContext3D::FillCube(const TPoint3D& center, const TPoint3D& size, float opacity, TAlphaColor color)
{
  // Per face: the outward axis, then two axes u, v with u × v pointing out,
  // so each face's corners run counter-clockwise seen from outside.
  struct TFace
  {
    TPoint3D Normal, U, V;
  };
  static const TFace faces[6] = {
    {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
    {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}, {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
  };
  const TPoint3D half = size * 0.5f;
  auto scaled = [&](const TPoint3D& p) { return TPoint3D(p.X * half.X, p.Y * half.Y, p.Z * half.Z); };
  // The faces do not share vertices, since each corner needs a different normal on each of its
  // three faces: 6 faces times 4 corners is 24.
  TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal}, 24);
  TIndexBuffer indices(36);
  for (int f = 0; f < 6; ++f)
  {
    // For size (2, 4, 6) around the origin, the first face has c = (1, 0, 0), u = (0, 2, 0) and v
    // = (0, 0, 3), so its corners start at (1, -2, -3) and (1, 2, -3).
    const TPoint3D c = center + scaled(faces[f].Normal);
    const TPoint3D u = scaled(faces[f].U), v = scaled(faces[f].V);
    const TPoint3D corners[4] = {c - u - v, c + u - v, c + u + v, c - u + v};
    for (int k = 0; k < 4; ++k)
    {
      vertices.SetVertices(4 * f + k, corners[k]);
      vertices.SetNormals(4 * f + k, faces[f].Normal);
    }
    const uint32_t base = static_cast<uint32_t>(4 * f);
    // Two triangles share the diagonal from corner 0 to corner 2 and keep the winding of the face.
    // Face 2 has base 8 and gives 8, 9, 10 and 8, 10, 11.
    const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
    for (int k = 0; k < 6; ++k)
      indices.SetIndices(6 * f + k, base + order[k]);
  }
  DrawInColor(*this, TPrimitivesKind::Triangles, vertices, indices, opacity, color);
}

void TContext3D::SetShaders(TContextShader* vertexShader, TContextShader* pixelShader)
{
  if (!vertexShader || !pixelShader)
    return;
  // A failed compile is reported to a game's error handler, which may free
  // this context with its viewport; the shaders are the manager's.
  const TGuarded<TContext3D> self(this);
  // A handle of 0 means not yet compiled. The handles are not tested again afterwards, so
  // DoSetShaders may receive a shader whose handle is still 0.
  if (vertexShader->Handle() == 0)
    TContextManager::InitializeShader(vertexShader);
  if (self && pixelShader->Handle() == 0)
    TContextManager::InitializeShader(pixelShader);
  if (self)
    DoSetShaders(vertexShader, pixelShader);
}

void TContext3D::SetShaderVariable(const std::string& name, std::span<const TVector3D> data)
{
  DoSetShaderVariable(name, data);
}

void TContext3D::SetShaderVariable(const std::string& name, TTexture* texture)
{
  DoSetShaderVariable(name, texture);
}

void TContext3D::SetShaderVariable(const std::string& name, const TMatrix3D& matrix)
{
  DoSetShaderVariable(name, matrix);
}

void TContext3D::SetShaderVariable(const std::string& name, TAlphaColor color)
{
  const TAlphaColorF c = TAlphaColorF::Create(color);
  const TVector3D value(c.R, c.G, c.B, c.A);
  // The span points at a local value, so an override must read or copy it before it returns.
  DoSetShaderVariable(name, std::span<const TVector3D>(&value, 1));
}

void TContext3D::DoSetShaderVariable(const std::string& name, const TMatrix3D& matrix)
{
  // With row vectors each result component is the dot product of the point and a column of the
  // matrix. After the transpose, the first vector sent is (m11, m21, m31, m41), which yields X.
  const TMatrix3D t = matrix.Transpose();
  const TVector3D rows[4] = {{t.m11, t.m12, t.m13, t.m14},
                             {t.m21, t.m22, t.m23, t.m24},
                             {t.m31, t.m32, t.m33, t.m34},
                             {t.m41, t.m42, t.m43, t.m44}};
  DoSetShaderVariable(name, std::span<const TVector3D>(rows, 4));
}

void TContext3D::CopyToBitmap(TBitmap& bitmap, const TRect& rect)
{
  DoCopyToBitmap(bitmap, rect);
}

void TContext3D::CopyToBits(void* bits, int pitch, const TRect& rect)
{
  DoCopyToBits(bits, pitch, rect);
}

void TContext3D::DoCopyToBitmap(TBitmap& bitmap, const TRect& rect)
{
  // The same rectangle selects the pixels in the context and their place in the bitmap. Only the
  // bitmap's bounds are checked, and an empty rectangle throws as well.
  if (rect.Left < 0 || rect.Top < 0 || rect.Right > bitmap.Width() || rect.Bottom > bitmap.Height() ||
      rect.Width() <= 0 || rect.Height() <= 0)
    throw EArgumentOutOfRangeException("CopyToBitmap: the rectangle lies outside the bitmap");
  TBitmapData data;
  // A bitmap that cannot be mapped is left unchanged, without an exception.
  if (!bitmap.Map(TMapAccess::Write, data))
    return;
  // Pixels take 4 bytes. With pitch 400, Left 10 and Top 2 the copy starts at byte 840; the 64-bit
  // product keeps large bitmaps from overflowing.
  uint8_t* origin = data.Data + int64_t(rect.Top) * data.Pitch + int64_t(rect.Left) * 4;
  try
  {
    DoCopyToBits(origin, data.Pitch, rect);
  }
  catch (...)
  {
    // The bitmap must not stay mapped when the read fails, so it is unmapped before the exception
    // travels on.
    bitmap.Unmap(data);
    throw;
  }
  bitmap.Unmap(data);
}

TObjectPtr<TTexture> TContext3D::BitmapToTexture(const TBitmap& bitmap) const
{
  return ContextClass().DoBitmapToTexture(bitmap);
}

void TContext3D::Pick(float x, float y, TProjection projection, TVector3D& rayPos, TVector3D& rayDir)
{
  const TMatrix3D inverse = WorldToClip(*this, projection).Inverse();
  // A size of 0 is replaced by 1 to avoid dividing by zero.
  const float w = FWidth > 0 ? static_cast<float>(FWidth) : 1.0f;
  const float h = FHeight > 0 ? static_cast<float>(FHeight) : 1.0f;
  // Pixels become clip coordinates with Y turned upwards: on an 800 by 600 target, (200, 150)
  // gives (-0.5, 0.5). The point is then taken back to world space at depth -1 and depth 1, and
  // the ray runs from the first to the second.
  const float nx = 2 * x / w - 1;
  const float ny = 1 - 2 * y / h;
  const TPoint3D nearPoint = Project(TVector3D(nx, ny, -1, 1) * inverse);
  const TPoint3D farPoint = Project(TVector3D(nx, ny, 1, 1) * inverse);
  rayPos = TVector3D(nearPoint, 1);
  rayDir = TVector3D((farPoint - nearPoint).Normalize(), 0);
}

TPoint3D TContext3D::WorldToScreen(TProjection projection, const TPoint3D& point)
{
  const TPoint3D ndc = Project(TVector3D(point, 1) * WorldToClip(*this, projection));
  // Reverses the mapping in Pick: (-0.5, 0.5) on an 800 by 600 target returns to (200, 150).
  return {(ndc.X + 1) / 2 * static_cast<float>(FWidth), (1 - ndc.Y) / 2 * static_cast<float>(FHeight), ndc.Z};
}

void TContext3D::SetStateFromContext(const TContext3D& source)
{
  // Going through the setters updates the inverse camera matrix and flags the projection. Size,
  // lights, opacity, centre offset, render-to matrix and the stack of pushed states are not taken
  // over.
  SetCameraMatrix(source.CurrentCameraMatrix());
  SetCameraAngleOfView(source.CurrentAngleOfView());
  SetMatrix(source.CurrentMatrix());
  for (int i = 0; i < ContextStateCount; ++i)
    if (source.CurrentStates().Contains(TContextState(i)))
      SetContextState(TContextState(i));
}
