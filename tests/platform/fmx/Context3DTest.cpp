/*
 * Checks the platform-independent part of a 3D context against a fake one that writes its calls,
 * draws and shader values to a shared log. The fixture registers the fake class with the context
 * manager and creates a context on a 64 by 32 texture, so the tests take the same route to a
 * context as ordinary callers. Most tests then call the public methods and compare the log: scene
 * nesting, the order of a draw, state records and clears. Others compare matrices and picked rays
 * by calculation. The log is static and has to be emptied before a sequence is compared.
 */
#include "FakeContext3D.h"

#include "platform/math/Scalars.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
class Context3D : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The log outlives each fixture, so entries from an earlier test are dropped first.
    TFakeLog::Reset();
    TContextManager::RegisterContext(TFakeContextClass::Instance(), true);
    FTexture.SetSize(64, 32);
    FContext.reset(TContextManager::CreateFromTexture(&FTexture, TMultisample::None, true));
    // Creating the context has logged its own events; dropping them lets a test compare the log
    // with just the calls it makes.
    TFakeLog::Reset();
  }
  void TearDown() override
  {
    // The context goes while its class is still registered and the texture it was made from still
    // exists.
    FContext.reset();
    TContextManager::UnregisterContext(TFakeContextClass::Instance());
  }

  // Dereferences FContext, so it must not be used after a test has reset the pointer.
  TFakeContext& Context() { return static_cast<TFakeContext&>(*FContext); }

  // Declared before FContext: members are destroyed in reverse order, so the texture outlasts a
  // context that was made from it.
  TTexture FTexture;
  TObjectPtr<TContext3D> FContext;
};

// Compares element by element and names the row and column that differ. A tolerance of 0 asks for
// exact equality.
void ExpectMatrixNear(const TMatrix3D& actual, const TMatrix3D& expected, float tolerance = 1e-4f)
{
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(actual(r, c), expected(r, c), tolerance) << "row " << r << " column " << c;
}

TEST_F(Context3D, CreateFromTextureInitialisesThenMakesBuffers)
{
  TFakeLog::Reset();
  TObjectPtr<TContext3D> context(TContextManager::CreateFromTexture(&FTexture, TMultisample::None, false));
  // The buffers come second because they are made on a context that has to be initialised already.
  EXPECT_EQ(TFakeLog::Get().Events, (std::vector<std::string>{"InitContext", "DoCreateBuffer"}));
  EXPECT_EQ(context->Width(), 64);
  EXPECT_EQ(context->Height(), 32);
  EXPECT_EQ(context->Texture(), &FTexture);
  EXPECT_EQ(&context->ContextClass(), &TFakeContextClass::Instance());

  // Making the buffers again releases the old ones first; freeing the
  // context releases them once.
  context->CreateBuffer();
  context.reset();
  EXPECT_EQ(TFakeLog::Get().Events, (std::vector<std::string>{"InitContext", "DoCreateBuffer", "DoFreeBuffer",
                                                               "DoCreateBuffer", "DoFreeBuffer"}));
}

TEST_F(Context3D, NestedScenesBeginAndEndOnce)
{
  EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 0);
  ASSERT_TRUE(Context().BeginScene());
  ASSERT_TRUE(Context().BeginScene());
  EXPECT_EQ(Context().BeginSceneCount(), 2);
  // The same context began twice, yet it counts once here: the global number follows outermost
  // scenes, while BeginSceneCount follows each call.
  EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 1);
  Context().EndScene();
  // This end takes the context's count from 2 to 1, which closes only the inner scene, so the
  // platform call has to wait for the next one.
  EXPECT_EQ(TFakeLog::Count("DoEndScene"), 0);
  Context().EndScene();
  Context().EndScene();  // unmatched: nothing
  EXPECT_EQ(TFakeLog::Count("DoBeginScene"), 1);
  EXPECT_EQ(TFakeLog::Count("DoEndScene"), 1);
  EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 0);
}

TEST_F(Context3D, CurrentContextIsInnermostSceneElseNewestLiving)
{
  TObjectPtr<TContext3D> newer(TContextManager::CreateFromTexture(&FTexture, TMultisample::None, false));
  // No scene is open yet, so the choice falls to the context created last.
  EXPECT_EQ(TContextManager::CurrentContext(), newer.get());
  ASSERT_TRUE(FContext->BeginScene());
  EXPECT_EQ(TContextManager::CurrentContext(), FContext.get());
  ASSERT_TRUE(newer->BeginScene());
  // Both contexts now have an open scene and the one begun last wins. Ending it uncovers the
  // fixture's context again, as in a stack.
  EXPECT_EQ(TContextManager::CurrentContext(), newer.get());
  newer->EndScene();
  EXPECT_EQ(TContextManager::CurrentContext(), FContext.get());
  FContext->EndScene();
  newer.reset();
  // With no scene left the rule is again the newest living context, and the freed one must no
  // longer be a candidate.
  EXPECT_EQ(TContextManager::CurrentContext(), FContext.get());
  FContext.reset();
  EXPECT_EQ(TContextManager::CurrentContext(), nullptr);
}

// A context freed with its scene still open leaves the manager's lists: it
// is neither the current context nor counted as a scene.
TEST_F(Context3D, AContextFreedInItsSceneLeavesTheManager)
{
  TObjectPtr<TContext3D> inner(TContextManager::CreateFromTexture(&FTexture, TMultisample::None, false));
  ASSERT_TRUE(FContext->BeginScene());
  ASSERT_TRUE(inner->BeginScene());
  EXPECT_EQ(TContextManager::CurrentContext(), inner.get());
  // Freed without an EndScene. A manager that waited for the call would keep a dangling pointer as
  // its current context.
  inner.reset();
  EXPECT_EQ(TContextManager::CurrentContext(), FContext.get());
  // Two scenes were open and the free took its own away, so the one of the fixture's context
  // remains.
  EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 1);
  FContext->EndScene();
  EXPECT_EQ(TContext3D::GlobalBeginSceneCount(), 0);
}

TEST_F(Context3D, DrawPrimitivesReachesTheBatchBetweenApplyAndReset)
{
  // The order matters: the elements are laid out one after another as listed, and the offsets
  // checked below follow from it.
  const TVertexFormats engineFormat{TVertexFormat::Vertex,    TVertexFormat::Normal,   TVertexFormat::ColorF0,
                                    TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent};
  TVertexBuffer vertices(engineFormat, 4);
  TIndexBuffer indices(6, TIndexFormat::UInt32);
  // The recording material logs its apply and its reset, which puts them into the same sequence as
  // the context's batch call.
  TObjectPtr<TMaterial> material(TMaterial::Create<TRecordingMaterial>());
  const TMatrix3D placed = TMatrix3D::CreateTranslation({1, 2, 3});
  Context().SetMatrix(placed);

  Context().DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, material.get(), 0.5f);

  // The opacity is current when the material is applied.
  EXPECT_EQ(TFakeLog::Get().Events,
            (std::vector<std::string>{"Apply " + std::to_string(0.5f), "DoDrawPrimitivesBatch", "Reset"}));
  ASSERT_EQ(TFakeLog::Get().Draws.size(), 1u);
  const TFakeLog::TDraw& draw = TFakeLog::Get().Draws[0];
  EXPECT_EQ(draw.Kind, TPrimitivesKind::Triangles);
  // The elements take 12, 12, 16, 8, 12 and 12 bytes, 72 together. The offsets expected below are
  // the running sums, so the last element starts at 60.
  EXPECT_EQ(draw.VertexSize, 72);
  EXPECT_EQ(draw.VertexCount, 4);
  EXPECT_EQ(draw.IndexSize, 4);
  EXPECT_EQ(draw.IndexCount, 6);
  EXPECT_EQ(draw.Opacity, 0.5f);
  // The opacity stays current after the draw; the reset of the material does not put an earlier
  // value back.
  EXPECT_EQ(Context().CurrentOpacity(), 0.5f);
  std::vector<uint32_t> offsets;
  for (const TVertexElement& e : draw.Declaration)
    offsets.push_back(e.Offset);
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 12, 24, 40, 48, 60}));
  // Tolerance 0, because the matrix should be passed through as it was set, without calculation.
  ExpectMatrixNear(draw.Matrix, placed, 0);
}

// A material's apply runs a game's code (a behaviour, a pass's handler),
// which may free the material, free the context, or raise: nothing that
// went is drawn with or reset, and a raise resets a material that lives.
TEST_F(Context3D, AMaterialsApplyMayFreeItOrTheContextOrRaise)
{
  // Lets each row run its own code in the middle of DrawPrimitives, at the point where the context
  // has applied the material but not yet drawn.
  struct THookedMaterial : TRecordingMaterial
  {
    std::function<void(TMaterial&)> Hook;
    void DoApply(TContext3D& context) override
    {
      // Logs the apply before the hook runs, so "Apply" stands first in each row. Nothing may
      // follow the hook, since it may have freed this material.
      TRecordingMaterial::DoApply(context);
      Hook(*this);
    }
  };
  struct TRow
  {
    const char* Name;
    std::function<void(TMaterial&)> Hook;
    std::vector<std::string> Events;
    bool Raises;
  };
  // Built with the same to_string as the logged text, so the two match digit for digit at opacity
  // 1.
  const std::string apply = "Apply " + std::to_string(1.0f);
  // "Reset" is expected in one row alone, the one where both the material and the context are
  // alive after the raise. "DoFreeBuffer" comes from the context's own end and not from the draw.
  const TRow rows[] = {
    {"the apply frees the material", [](TMaterial& m) { m.Free(); }, {apply}, false},
    {"the apply frees the context", [this](TMaterial&) { FContext.reset(); }, {apply, "DoFreeBuffer"}, false},
    {"the apply raises", [](TMaterial&) { throw EInvalidOperation("raised by an apply"); }, {apply, "Reset"}, true},
    // What went before the raise is not reset.
    {"the apply frees the material, then raises",
     [](TMaterial& m) {
       m.Free();
       throw EInvalidOperation("raised by an apply");
     },
     {apply}, true},
    {"the apply frees the context, then raises",
     [this](TMaterial&) {
       // Ends the very context whose DrawPrimitives is running, so while the exception passes
       // through, that method may touch neither its own members nor the material's reset.
       FContext.reset();
       throw EInvalidOperation("raised by an apply");
     },
     {apply, "DoFreeBuffer"}, true},
  };
  for (const TRow& row : rows)
  {
    SCOPED_TRACE(row.Name);
    // The rows that free the context leave the pointer null, so the next row needs a new one. The
    // log is emptied after this, which keeps the creation events out of the comparison.
    if (!FContext)
      FContext.reset(TContextManager::CreateFromTexture(&FTexture, TMultisample::None, true));
    TFakeLog::Reset();
    TVertexBuffer vertices({TVertexFormat::Vertex}, 3);
    TIndexBuffer indices(3);
    auto* material = TMaterial::Create<THookedMaterial>();
    // Tells after the draw whether the hook has freed the material, which the raw pointer cannot.
    const TGuarded<TMaterial> live(material);
    material->Hook = row.Hook;
    if (row.Raises)
      EXPECT_THROW(FContext->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, material, 1), EInvalidOperation);
    else
      FContext->DrawPrimitives(TPrimitivesKind::Triangles, vertices, indices, material, 1);
    EXPECT_EQ(TFakeLog::Get().Events, row.Events);
    // No row draws, not even the first, where the context is still alive but the material has
    // gone.
    EXPECT_TRUE(TFakeLog::Get().Draws.empty());
    // No TObjectPtr holds the material, because some hooks free it themselves; the test frees it
    // only where it survived.
    if (live)
      live->Free();
  }
}

TEST_F(Context3D, EmptyBuffersDrawNothing)
{
  TVertexBuffer vertices({TVertexFormat::Vertex}, 3);
  TVertexBuffer noVertices({TVertexFormat::Vertex});
  TIndexBuffer indices(3);
  TIndexBuffer noIndices;
  TObjectPtr<TMaterial> material(TMaterial::Create<TRecordingMaterial>());
  Context().DrawPrimitives(TPrimitivesKind::Triangles, vertices, noIndices, material.get(), 1);
  Context().DrawPrimitives(TPrimitivesKind::Triangles, noVertices, indices, material.get(), 1);
  // The log holds no "Apply" either, so the empty buffer is noticed before the material is
  // touched.
  EXPECT_TRUE(TFakeLog::Get().Events.empty());
}

TEST_F(Context3D, ResizeFlagsTheMatrices)
{
  // Reading a matrix works it out and clears its flag. Without these reads the flags could still
  // be set from creation, and the checks after SetSize would prove nothing.
  Context().CurrentProjectionMatrix();
  Context().CurrentScreenMatrix();
  ASSERT_FALSE(Context().ProjectionFlagged());
  Context().SetSize(64, 32);  // unchanged: nothing
  EXPECT_FALSE(Context().ProjectionFlagged());
  EXPECT_EQ(TFakeLog::Count("DoResize"), 0);

  // Kept for comparison: m11 varies with 1 / aspect ratio, so going from 64 by 32 to 32 by 32
  // doubles it.
  const TMatrix3D before = Context().CurrentProjectionMatrix();
  Context().SetSize(32, 32);
  // Has to be asked before the projection matrix is read again, since that read clears the flag.
  EXPECT_TRUE(Context().ProjectionFlagged());
  EXPECT_TRUE(Context().ScreenFlagged());
  EXPECT_EQ(TFakeLog::Count("DoResize"), 1);
  // The aspect ratio went from 2 to 1.
  EXPECT_NEAR(Context().CurrentProjectionMatrix().m11, before.m11 * 2, 1e-5f);
}

TEST_F(Context3D, PushAndPopRestoreTheStateRecord)
{
  const TContextStates initial = Context().CurrentStates();
  EXPECT_EQ(initial, (TContextStates{TContextState::cs3DScene, TContextState::csZTestOff, TContextState::csZWriteOn,
                                     TContextState::csAlphaBlendOff, TContextState::csStencilOff,
                                     TContextState::csColorWriteOn, TContextState::csScissorOff,
                                     TContextState::csAllFace}));
  // Each state sets the bit of its ordinal. ZTestOn, ZWriteOff and AllFace are 2, 5 and 16, so the
  // value is 0x4 + 0x20 + 0x10000 = 0x10024.
  EXPECT_EQ((TContextStates{TContextState::csZTestOn, TContextState::csZWriteOff, TContextState::csAllFace}).Value(),
            0x10024u);

  Context().PushContextStates();
  Context().SetContextState(TContextState::csZTestOn);
  Context().SetContextState(TContextState::csAlphaBlendOn);
  Context().SetContextState(TContextState::csFrontFace);
  // States of one group exclude each other: turning the depth test on must also take csZTestOff
  // out of the record, just as csFrontFace replaces csAllFace below.
  EXPECT_TRUE(Context().GetCurrentState(TContextState::csZTestOn));
  EXPECT_FALSE(Context().GetCurrentState(TContextState::csZTestOff));
  EXPECT_TRUE(Context().GetCurrentState(TContextState::csFrontFace));
  EXPECT_FALSE(Context().GetCurrentState(TContextState::csAllFace));

  // Drops the three state changes made above, so the log shows what the pop alone applies: eight
  // states, although only three had changed.
  TFakeLog::Reset();
  Context().PopContextStates();
  EXPECT_EQ(Context().CurrentStates(), initial);
  // Every state of the record is applied again, in ordinal order.
  EXPECT_EQ(TFakeLog::Get().Events, (std::vector<std::string>{"State 1", "State 3", "State 4", "State 7", "State 9",
                                                               "State 10", "State 13", "State 16"}));
  TFakeLog::Reset();
  Context().PopContextStates();  // nothing pushed: nothing happens
  EXPECT_TRUE(TFakeLog::Get().Events.empty());
}

TEST_F(Context3D, PickedRayProjectsBackToThePoint)
{
  // An oblique camera, off each axis, so that swapped axes or a wrong sign cannot cancel out as
  // they might with a view straight ahead.
  Context().SetCameraMatrix(TMatrix3D::CreateLookAtRH({3, -4, -20}, {0, 0, 0}, {0, -1, 0}));
  Context().SetCameraAngleOfView(60);
  // The centre of the 64 by 32 target and a point near each of two opposite corners.
  const TPointF points[] = {{32, 16}, {5, 3}, {60, 30}};
  for (const TProjection projection : {TProjection::Camera, TProjection::Screen})
    for (const TPointF& p : points)
    {
      SCOPED_TRACE(testing::Message() << "projection " << int(projection) << " at " << p.X << ", " << p.Y);
      TVector3D rayPos, rayDir;
      Context().Pick(p.X, p.Y, projection, rayPos, rayDir);
      EXPECT_NEAR(rayDir.ToPoint3D().Length(), 1, 1e-5f);
      // A direction has W = 0, so adding any multiple of it to the ray's origin leaves the W of
      // the origin as it was.
      EXPECT_EQ(rayDir.W, 0);
      // A picked ray covers a single pixel, so the origin itself (t = 0) and points 5 and 30 units
      // along it must all project back to the picked point.
      for (const float t : {0.0f, 5.0f, 30.0f})
      {
        const TPoint3D s = Context().WorldToScreen(projection, (rayPos + rayDir * t).ToPoint3D());
        EXPECT_NEAR(s.X, p.X, 2e-3f);
        EXPECT_NEAR(s.Y, p.Y, 2e-3f);
      }
    }
}

TEST_F(Context3D, ScreenProjectionMapsScreenUnitsTopDown)
{
  // The two opposite corners of the 64 by 32 target map to themselves, which also shows that Y
  // grows downwards and is not flipped.
  const TPoint3D corner = Context().WorldToScreen(TProjection::Screen, {0, 0, 0});
  const TPoint3D far = Context().WorldToScreen(TProjection::Screen, {64, 32, 0});
  EXPECT_NEAR(corner.X, 0, 1e-3f);
  EXPECT_NEAR(corner.Y, 0, 1e-3f);
  EXPECT_NEAR(far.X, 64, 1e-3f);
  EXPECT_NEAR(far.Y, 32, 1e-3f);
}

TEST_F(Context3D, ModelViewProjectionIsCurrentThenCameraThenProjection)
{
  // A rotation and a translation do not commute, so a product taken in the wrong order gives
  // another matrix and fails.
  const TMatrix3D model = TMatrix3D::CreateRotationZ(0.3f) * TMatrix3D::CreateTranslation({1, 0, 0});
  const TMatrix3D camera = TMatrix3D::CreateLookAtDirRH({0, 0, -10}, {0, 0, 1}, {0, -1, 0});
  Context().SetMatrix(model);
  Context().SetCameraMatrix(camera);
  ExpectMatrixNear(Context().CurrentModelViewProjectionMatrix(),
                   model * camera * Context().CurrentProjectionMatrix());
  ExpectMatrixNear(Context().CurrentCameraInvMatrix(), camera.Inverse());
}

TEST_F(Context3D, ShaderVariablesOfMatricesAndColours)
{
  // Filled with 0 to 15, so no two elements are equal and a transposed upload cannot pass by
  // chance.
  TMatrix3D m;
  for (int i = 0; i < 16; ++i)
    m.M[i / 4][i % 4] = float(i);
  Context().SetShaderVariable("M", m);
  // The colour is written as alpha, red, green, blue: 0x80 gives 128 / 255, about 0.502, in W, and
  // 0xFF red gives 1 in X.
  Context().SetShaderVariable("C", TAlphaColor(0x80FF0000));
  const auto& vectors = TFakeLog::Get().Vectors;
  ASSERT_EQ(vectors.size(), 2u);
  // Four vectors, the matrix's columns, for dot products with a row vector.
  ASSERT_EQ(vectors[0].second.size(), 4u);
  for (int c = 0; c < 4; ++c)
  {
    const TVector3D& v = vectors[0].second[size_t(c)];
    EXPECT_EQ(v.X, m(0, c));
    EXPECT_EQ(v.Y, m(1, c));
    EXPECT_EQ(v.Z, m(2, c));
    EXPECT_EQ(v.W, m(3, c));
  }
  ASSERT_EQ(vectors[1].second.size(), 1u);
  EXPECT_FLOAT_EQ(vectors[1].second[0].X, 1);
  EXPECT_FLOAT_EQ(vectors[1].second[0].Y, 0);
  EXPECT_NEAR(vectors[1].second[0].W, 128 / 255.0f, 1e-6f);
}

TEST_F(Context3D, ClearTakesDepthAndStencilOnlyWithThem)
{
  // The fixture's context was created with true as the last argument and clears three targets; the
  // one below is created with false and must reduce the same call to colour.
  Context().Clear(0xFF000000);
  TObjectPtr<TContext3D> flat(TContextManager::CreateFromTexture(&FTexture, TMultisample::None, false));
  flat->Clear(0xFF000000);
  const TClearTargets all{TClearTarget::Color, TClearTarget::Depth, TClearTarget::Stencil};
  const TClearTargets colour{TClearTarget::Color};
  // The log names a clear by the value of its target set, so a count of 1 for each set shows that
  // neither context used the other's.
  EXPECT_EQ(TFakeLog::Count("Clear " + std::to_string(all.Value())), 1);
  EXPECT_EQ(TFakeLog::Count("Clear " + std::to_string(colour.Value())), 1);
}

TEST_F(Context3D, LinesAndCubesDrawInOneColour)
{
  Context().DrawLine({0, 0, 0}, {1, 1, 1}, 1, 0xFFFF0000);
  Context().DrawCube({0, 0, 0}, {1, 2, 3}, 1, 0xFF00FF00);
  Context().FillCube({0, 0, 0}, {1, 2, 3}, 0.5f, 0xFF0000FF);
  const auto& draws = TFakeLog::Get().Draws;
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].Kind, TPrimitivesKind::Lines);
  EXPECT_EQ(draws[0].IndexCount, 2);
  EXPECT_EQ(draws[1].Kind, TPrimitivesKind::Lines);
  // A cube has 12 edges with two ends each, so 24 indices as lines.
  EXPECT_EQ(draws[1].IndexCount, 24);
  EXPECT_EQ(draws[2].Kind, TPrimitivesKind::Triangles);
  // Filled, it has 6 faces of 2 triangles with 3 corners each, so 36 indices.
  EXPECT_EQ(draws[2].IndexCount, 36);
  // One selection of the shaders for each of the three draws.
  EXPECT_EQ(TFakeLog::Count("SetShaders Platform.ColorMaterial.fvs Platform.ColorMaterial.fps"), 3);
  // The colour reaches its variable; the shaders compiled once.
  std::vector<TVector3D> colours;
  for (const auto& [name, data] : TFakeLog::Get().Vectors)
    if (name == "Color")
      colours.push_back(data.at(0));
  ASSERT_EQ(colours.size(), 3u);
  // The second draw is the cube in 0xFF00FF00, whose full green arrives as 1 in Y.
  EXPECT_FLOAT_EQ(colours[1].Y, 1);
  EXPECT_NE(TShaderManager::FindShader("Platform.ColorMaterial.fvs")->Handle(), 0u);
}
} // namespace
