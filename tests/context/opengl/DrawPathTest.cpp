// A mesh goes in, pixels come out: a texture context renders a red quad
// into its 32 x 32 render target, from client memory, GPU buffers or a
// compressed frame, and reads it back top row first.
#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"
#include "lib/context/Karvona.Context.LayeredMaterial.h"
#include "lib/context/Karvona.Context.Shader.h"
#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "platform/fmx/Material.h"
#include "platform/fmx/MaterialSource.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/fmx/Texture.h"
#include "platform/fmx/VertexData.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/ZLib.h"
#include "tests/support/ExceptionMessage.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The checks below name columns and rows such as 15, 16 and 31 as plain numbers, so they hold only
// for this size: NDC 0 falls on the border between pixels 15 and 16. A full read back takes 32 *
// 32 * 4 = 4096 bytes with a pitch of 128.
constexpr int Size = 32;

// Draws vertex colours (stored BGRA, read as RGBA, hence the swizzle).
class TColourMaterial : public TMaterial
{
public:
  // Both shaders are registered under fixed names, so making another instance puts these texts
  // back in the registry. AFinalizedShaderTakesItsProgramsWithIt relies on that to start each
  // round from the same shaders.
  TColourMaterial()
  {
    // The colour 0xFFFF0000 lies in memory as the bytes 00 00 FF FF. Read as RGBA that is (0, 0,
    // 1, 1), and .bgra turns it into (1, 0, 0, 1), opaque red. The position goes out with no
    // matrix applied, so mesh coordinates are NDC coordinates and instance or context matrices
    // don't move the quad.
    FVertex = TShaderManager::RegisterShaderFromData(
      "test-colour.fvs", VertexShaderKind, "",
      {TContextShaderSource(TContextShaderArch::GLSL,
                            ShaderCodeFromText("#version 430\nin vec3 a_Position;\nin vec4 a_Color;\nout vec4 v;\n"
                                               "void main() { gl_Position = vec4(a_Position, 1.0); v = a_Color.bgra; }\n"))});
    FPixel = TShaderManager::RegisterShaderFromData(
      "test-colour.fps", PixelShaderKind, "",
      {TContextShaderSource(TContextShaderArch::GLSL,
                            ShaderCodeFromText("#version 430\nin vec4 v;\nout vec4 o;\nvoid main() { o = v; }\n"))});
  }

protected:
  void DoApply(TContext3D& context) override
  {
    ++Applied;
    context.SetShaders(FVertex, FPixel);
    // As the default material does: the program made current is held
    // across a call that may run a game's code, then its blocks pushed.
    TShaderProgram* program = TKarvonaContext::GetCurrentProgram();
    // The hook is emptied before it is called, so it serves a single apply and the next frame runs
    // without it. The program is fetched before the hook and used after it, which is the span in
    // which a hook may finalize the shaders.
    if (auto during = std::exchange(DuringApply, nullptr))
      during();
    if (program != nullptr)
      program->PushUniformBuffers();
  }
  void DoReset(TContext3D&) override { ++Reset; }

public:
  // These counts let the layers test see that a draw applied and reset each layer's material
  // exactly once.
  int Applied = 0;
  int Reset = 0;
  std::function<void()> DuringApply;

private:
  // Borrowed from the shader registry. The tests draw with the same material after
  // UnregisterShaders and after a registration of other text under the same name, so they count on
  // these pointers staying usable and standing for the new text.
  TContextShader* FVertex;
  TContextShader* FPixel;
};

class TColourSource : public TMaterialSource
{
public:
  TColourSource() : TMaterialSource(nullptr) {}

protected:
  // The layers test casts Material() of such a source to TColourMaterial without a check, which
  // holds only while this creates that type.
  TMaterial* CreateMaterial() override { return TMaterial::Create<TColourMaterial>(); }
};

// Two layers, each drawn with the colour material.
class TTwoLayers : public TObject, public ILayeredMaterial
{
public:
  int GetMaterialsCount() const override { return 2; }
  TMaterialSource* GetMaterialItem(TContext3D*, int index) const override
  {
    // The array keeps ownership and the caller gets a borrowed pointer; an index outside 0..1
    // gives null.
    return index >= 0 && index < 2 ? Sources[index].get() : nullptr;
  }
  std::array<TObjectPtr<TColourSource>, 2> Sources{TObjectPtr<TColourSource>(new TColourSource()),
                                                    TObjectPtr<TColourSource>(new TColourSource())};
};

// The fixture holds a context over a 32 x 32 texture and one quad in client memory. A test usually
// passes Render's bits to ExpectQuad, and spells the frame out by hand where it must raise, or
// must not touch the cache. SetUp and TearDown are also called in the middle of a test to start a
// new GL session, so each must leave the fixture ready for the other.
class DrawPath : public ::testing::Test
{
protected:
  void SetUp() override
  {
    StartKarvonaContextOpenGL();
    FTexture.SetSize(Size, Size);
    FTexture.SetPixelFormat(TPixelFormat::BGRA);
    FTexture.SetStyle({TTextureStyle::RenderTarget});
    // The tests call members of the GLES class, so the cast has to succeed. Otherwise FContext is
    // null and the assertion below ends the set up.
    FContext.reset(dynamic_cast<TKarvonaContextOpenGLES*>(
      TContextManager::CreateFromTexture(&FTexture, TMultisample::None, false)));
    ASSERT_NE(FContext, nullptr);
    FMaterial.reset(TMaterial::Create<TColourMaterial>());
    // A red quad over NDC x -1..0, y 0..1.
    const TPoint3D corners[4] = {{-1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {-1, 1, 0}};
    // Corners 0 to 3 run counter-clockwise from the lower left. In pixels the quad covers columns
    // 0..15 and, read top row first, rows 0..15: the upper left quarter of the target.
    for (int i = 0; i < 4; ++i)
    {
      FVertices.SetVertices(i, corners[i]);
      FVertices.SetColor0(i, 0xFFFF0000);
    }
    // Two triangles sharing the diagonal from corner 0 to corner 2. The same six indices go into a
    // 16 bit and a 32 bit buffer, so both index sizes must give the same picture.
    const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i)
    {
      FIndices16.SetIndices(i, quad[i]);
      FIndices32.SetIndices(i, quad[i]);
    }
  }
  void TearDown() override
  {
    // The material and the context go first, while the shader registry and the GL modules they
    // were made with still stand; stopping GL comes last.
    FMaterial.reset();
    FContext.reset();
    TShaderManager::UnregisterShaders();
    StopKarvonaContextOpenGL();
  }

  // One frame: clear to opaque black, draw, read back.
  std::vector<uint8_t> Render(const TIndexBuffer& indices, TMeshBufferObject* cache = nullptr)
  {
    // The statistics start from zero here, so what a test reads after Render covers that one
    // frame.
    ResetDrawCallDiagnostics();
    EXPECT_TRUE(FContext->BeginSceneRendering());
    FContext->Clear(0xFF000000);
    // A cache serves one draw and reads nil afterwards, so it is set anew for each frame. With the
    // default of null the draw takes the client memory handed to DrawPrimitives.
    FContext->SetCurrentCache(cache);
    FContext->DrawPrimitives(TPrimitivesKind::Triangles, FVertices, indices, FMaterial.get(), 1);
    FContext->EndSceneRendering();
    // The filler 0x55 occurs in neither expected colour, so a read back that wrote nothing fails
    // the pixel checks instead of passing as black.
    std::vector<uint8_t> bits(Size * Size * 4, 0x55);
    FContext->CopyToBits(bits.data(), Size * 4, TRect{0, 0, Size, Size});
    return bits;
  }

  // Gives the four bytes in memory order, B, G, R, A. For (15, 15) the offset is (15 * 32 + 15) *
  // 4 = 1980. Nothing checks the range, so x and y must lie in 0..31.
  static std::array<uint8_t, 4> Pixel(const std::vector<uint8_t>& bits, int x, int y)
  {
    const size_t at = (static_cast<size_t>(y) * Size + static_cast<size_t>(x)) * 4;
    return {bits[at], bits[at + 1], bits[at + 2], bits[at + 3]};
  }

  // Samples both sides of the quad's edges: (0, 0) and (15, 15) are its outer and inner corners,
  // (16, 0) is one column too far and (0, 16) one row too far. An edge off by one pixel or a
  // picture upside down therefore fails.
  void ExpectQuad(const std::vector<uint8_t>& bits)
  {
    const std::array<uint8_t, 4> red{0x00, 0x00, 0xFF, 0xFF};
    const std::array<uint8_t, 4> black{0x00, 0x00, 0x00, 0xFF};
    EXPECT_EQ(Pixel(bits, 0, 0), red);
    EXPECT_EQ(Pixel(bits, 15, 15), red);
    EXPECT_EQ(Pixel(bits, 16, 0), black);
    EXPECT_EQ(Pixel(bits, 0, 16), black);
    EXPECT_EQ(Pixel(bits, 31, 31), black);
  }

  // The mesh in its own static buffer object.
  std::unique_ptr<TMeshBufferObject> StaticMesh()
  {
    // Holds the vertices and only the 16 bit indices, so draws through this object pass FIndices16
    // as well. It is named as its own static buffer, and it must be freed before TearDown stops
    // GL; the tests keep it in a local, which goes in time.
    auto object = std::make_unique<TMeshBufferObject>();
    object->PushData(TMeshBufferComponent::All, &FVertices);
    object->PushData(TMeshBufferComponent::Indices, FIndices16.Buffer(), static_cast<int64_t>(FIndices16.Size()));
    object->SetStaticBuffer(object.get());
    return object;
  }

  // The context draws into this texture without owning it. As a plain member it outlives FContext,
  // so a later context can be made over it again, as SetUp does for a new session.
  TTexture FTexture;
  TObjectPtr<TKarvonaContextOpenGLES> FContext;
  TObjectPtr<TColourMaterial> FMaterial;
  TVertexBuffer FVertices{{TVertexFormat::Vertex, TVertexFormat::Color0}, 4};
  TIndexBuffer FIndices16{6, TIndexFormat::UInt16};
  TIndexBuffer FIndices32{6, TIndexFormat::UInt32};
};
} // namespace

// The counts are read between the two renders because Render resets them: one call, 4 vertices and
// 6 indices. The second frame repeats the picture with 32 bit indices.
TEST_F(DrawPath, ARedQuadFromClientMemory)
{
  ExpectQuad(Render(FIndices16));
  EXPECT_EQ(DrawStatistics.DrawCalls.load(), 1);
  EXPECT_EQ(DrawStatistics.Vertices.load(), 4);
  EXPECT_EQ(DrawStatistics.Indices.load(), 6);
  ExpectQuad(Render(FIndices32));
}

TEST_F(DrawPath, ARedQuadFromGPUBuffers)
{
  std::unique_ptr<TMeshBufferObject> mesh = StaticMesh();
  ExpectQuad(Render(FIndices16, mesh.get()));
  EXPECT_EQ(FContext->CurrentCache(), nullptr);
  EXPECT_EQ(DrawStatistics.Indices.load(), 6);
  // Drawn again: nothing was left marked bound.
  ExpectQuad(Render(FIndices16, mesh.get()));
}

TEST_F(DrawPath, ARedQuadWithPositionsFromACompressedFrame)
{
  std::unique_ptr<TMeshBufferObject> mesh = StaticMesh();
  // The frame moves nothing: the same positions, deflated.
  TVertexBuffer positions({TVertexFormat::Vertex}, 4);
  for (int i = 0; i < 4; ++i)
    positions.SetVertices(i, FVertices.Vertices(i));
  // The deflater has a scope of its own because it writes into the stream by reference and gets no
  // finishing call. It must be destroyed, and the compressed data complete, before the stream is
  // moved into the frame.
  auto stream = std::make_unique<TMemoryStream>();
  {
    TZCompressionStream deflater(*stream);
    deflater.Write(positions.Buffer(), static_cast<int64_t>(positions.Size()));
  }
  // The frame is given positions only. The colours that make the quad red have to come from the
  // mesh side, so a correct picture shows the two sources combined.
  TMeshBufferObject frame(mesh.get());
  frame.SetCompressed(TMeshBufferComponent::Vertex, std::move(stream));
  ExpectQuad(Render(FIndices16, &frame));

  // A frame shorter than the mesh is refused, not read past its end.
  auto shortStream = std::make_unique<TMemoryStream>();
  {
    // 24 bytes hold two positions of three 4 byte floats, while the mesh has four positions, 48
    // bytes.
    TZCompressionStream deflater(*shortStream);
    deflater.Write(positions.Buffer(), 24);
  }
  frame.SetCompressed(TMeshBufferComponent::Vertex, std::move(shortStream));
  // The scene is begun by hand because the draw raises: MessageOf catches the exception, so
  // EndSceneRendering still runs and closes the scene.
  ASSERT_TRUE(FContext->BeginSceneRendering());
  FContext->SetCurrentCache(&frame);
  EXPECT_EQ(MessageOf([&] { FContext->DrawPrimitives(TPrimitivesKind::Triangles, FVertices, FIndices16, FMaterial.get(), 1); }),
            "Exception in TKarvonaContextOpenGLES.DoDrawPrimitivesBatch(): compressed vertex frame is shorter than its "
            "mesh");
  FContext->EndSceneRendering();
}

// A cached frame borrows its mesh's static buffer object: released by each
// public path, the frame still draws (the other attributes from the mesh
// data) and binds nothing freed.
TEST_F(DrawPath, AFrameWhoseStaticBufferWentDrawsFromTheMeshData)
{
  using TRelease = std::function<void(std::unique_ptr<TMeshDef>&)>;
  const struct
  {
    const char* name;
    TRelease release;
  } rows[] = {
    {"the mesh made dynamic", [](std::unique_ptr<TMeshDef>& mesh) { mesh->SetIsStatic(false); }},
    {"the mesh freed", [](std::unique_ptr<TMeshDef>& mesh) { mesh.reset(); }},
  };
  TVertexBuffer positions({TVertexFormat::Vertex}, 4);
  for (int i = 0; i < 4; ++i)
    positions.SetVertices(i, FVertices.Vertices(i));
  // Two releases, with or without a borrower, and two ways to hold the positions make eight cases,
  // each with a mesh and frame of its own.
  for (const auto& row : rows)
    for (bool borrowed : {false, true})
      for (bool compressed : {true, false})
    {
      SCOPED_TRACE(std::string(row.name) + (borrowed ? ", a borrowing frame" : "") +
                   (compressed ? ", compressed positions" : ", positions in a GPU buffer"));
      auto mesh = std::make_unique<TMeshDef>();
      mesh->SetVertices(&FVertices);
      mesh->SetIndices(&FIndices16);
      // The mesh turns static after it has its vertices and indices, and the frame is then built
      // over the buffer object it holds.
      mesh->SetIsStatic(true);
      TMeshBufferObject frame(mesh->BufferObject());
      if (compressed)
      {
        auto stream = std::make_unique<TMemoryStream>();
        {
          TZCompressionStream deflater(*stream);
          deflater.Write(positions.Buffer(), static_cast<int64_t>(positions.Size()));
        }
        frame.SetCompressed(TMeshBufferComponent::Vertex, std::move(stream));
      }
      else
        frame.PushData(TMeshBufferComponent::Vertex, positions.Buffer(), static_cast<int64_t>(positions.Size()));
      TMeshBufferObject borrower;
      // The borrower takes its buffers from the frame, so it is one step further from the mesh,
      // yet it too must read a nil static buffer once the mesh lets go.
      borrower.AssignBufferObject(&frame);
      TMeshBufferObject& drawn = borrowed ? borrower : frame;
      // Drawn once before the release, so the static buffer has really been in use, and a binding
      // left over from it would show in the second frame.
      ExpectQuad(Render(FIndices16, &drawn));
      row.release(mesh);
      EXPECT_EQ(drawn.StaticBuffer(), nullptr);
      ExpectQuad(Render(FIndices16, &drawn));
    }
}

// A mesh linked to a lender's buffers shares the lender's GPU buffers. The
// lender goes by each public path, or the GL modules start a new session
// (a renderer change that tears the context down): the linked mesh draws,
// never with a name the lender let go of or that died with its session.
TEST_F(DrawPath, ALinkedMeshDrawsNoNameItsLenderLetGoOf)
{
  using TGo = std::function<void(std::unique_ptr<TMeshDef>&)>;
  const TGo freed = [](std::unique_ptr<TMeshDef>& lender) { lender.reset(); };
  // FContext and FMaterial are replaced while the texture, vertices and indices stay, so Render
  // works at once in the new session. The GL names made in the old one are void.
  const TGo newSession = [this](std::unique_ptr<TMeshDef>&) {
    TearDown();
    SetUp();
  };
  const struct
  {
    const char* name;
    TGo go;
    // Whether the linked mesh still finds the lender's buffer object afterwards. Only a new
    // session on its own leaves that object in place; the other rows free it or replace it.
    bool lenderKeepsItsObject;
  } rows[] = {
    {"the lender freed", freed, false},
    {"the lender made dynamic", [](std::unique_ptr<TMeshDef>& lender) { lender->SetIsStatic(false); },
     false},
    {"the lender's buffers made anew",
     [](std::unique_ptr<TMeshDef>& lender) { lender->UpdateMeshBuffer(); }, false},
    {"a new session", newSession, true},
    {"the lender freed, then a new session",
     [&](std::unique_ptr<TMeshDef>& lender) {
       freed(lender);
       newSession(lender);
     },
     false},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    auto lender = std::make_unique<TMeshDef>();
    lender->SetVertices(&FVertices);
    lender->SetIndices(&FIndices16);
    lender->SetIsStatic(true);
    TMeshBufferObject* lent = lender->BufferObject();
    ASSERT_NE(lent, nullptr);
    TMeshDef linked;
    linked.LinkMeshBuffer(lent, lender->GetVertexSource(), lender->GetIndexSource());
    ExpectQuad(Render(FIndices16, linked.BufferObject()));
    row.go(lender);
    // Asked for after the change, not kept from before it, so the test does not assume that the
    // linked mesh holds on to the same object.
    TMeshBufferObject& drawn = *linked.BufferObject();
    EXPECT_EQ(drawn.StaticBuffer() != nullptr, row.lenderKeepsItsObject);
    ExpectQuad(Render(FIndices16, &drawn));
    // The pixels can be right although a call failed, so the GL error flag is checked apart from
    // them.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Every name the linked mesh holds is one of this session's buffers.
    for (TMeshBufferComponent component : {TMeshBufferComponent::All, TMeshBufferComponent::Indices})
    {
      // A component may be missing, since the mesh can also draw from its vertex data. One that is
      // present must name a live buffer: glIsBuffer is false for a deleted name.
      if (drawn.ComponentAvailable(component))
      {
        EXPECT_TRUE(glIsBuffer(drawn.GetComponent(component).Handle())) << static_cast<int>(component);
      }
    }
  }
}

// The cache set for the next draw is not owned: freed before that draw, it
// reads nil and the draw takes the vertices handed in.
TEST_F(DrawPath, ACacheFreedBeforeItsDrawIsNotBound)
{
  std::unique_ptr<TMeshBufferObject> mesh = StaticMesh();
  FContext->SetCurrentCache(mesh.get());
  mesh.reset();
  EXPECT_EQ(FContext->CurrentCache(), nullptr);
  // Written out instead of calling Render, which would set the cache to null itself and hide
  // whether the freed one was dropped.
  ASSERT_TRUE(FContext->BeginSceneRendering());
  FContext->Clear(0xFF000000);
  FContext->DrawPrimitives(TPrimitivesKind::Triangles, FVertices, FIndices16, FMaterial.get(), 1);
  FContext->EndSceneRendering();
  std::vector<uint8_t> bits(Size * Size * 4, 0x55);
  FContext->CopyToBits(bits.data(), Size * 4, TRect{0, 0, Size, Size});
  ExpectQuad(bits);
}

TEST_F(DrawPath, InstancesDrawEveryQuadOnce)
{
  ResetDrawCallDiagnostics();
  // The colour shader ignores instance matrices, so both quads land on the same pixels. The test
  // therefore checks the counts: one call, 2 instances, 2 * 4 = 8 vertices. Like the cache, the
  // instances serve one draw, and the count is 0 afterwards.
  const TMatrix3D matrices[2] = {TMatrix3D::Identity(), TMatrix3D::CreateTranslation({1, 0, 0})};
  ASSERT_TRUE(FContext->BeginSceneRendering());
  FContext->Clear(0xFF000000);
  FContext->SetInstances(2, matrices);
  FContext->DrawPrimitives(TPrimitivesKind::Triangles, FVertices, FIndices16, FMaterial.get(), 1);
  FContext->EndSceneRendering();
  EXPECT_EQ(DrawStatistics.DrawCalls.load(), 1);
  EXPECT_EQ(DrawStatistics.Instances.load(), 2);
  EXPECT_EQ(DrawStatistics.Vertices.load(), 8);
  EXPECT_EQ(FContext->InstanceCount(), 0);
}

TEST_F(DrawPath, LayersDrawOnceMoreEachAndLeaveTheBlendingAsItWas)
{
  TTwoLayers layers;
  const TBlendSettings before = FContext->GetBlendings();
  ResetDrawCallDiagnostics();
  ASSERT_TRUE(FContext->BeginSceneRendering());
  FContext->SetCurrentLayeredMaterial(&layers);
  FContext->DrawPrimitives(TPrimitivesKind::Triangles, FVertices, FIndices16, FMaterial.get(), 1);
  FContext->EndSceneRendering();
  // One draw with the material passed in plus one for each of the two layers. The layered material
  // also serves a single draw and reads nil afterwards.
  EXPECT_EQ(DrawStatistics.DrawCalls.load(), 3);
  for (auto& source : layers.Sources)
  {
    auto* material = static_cast<TColourMaterial*>(source->Material());
    EXPECT_EQ(material->Applied, 1);
    EXPECT_EQ(material->Reset, 1);
  }
  EXPECT_EQ(FContext->GetBlendings(), before);
  EXPECT_EQ(FContext->CurrentLayeredMaterial(), nullptr);
  // Kept as designed: the layers leave the depth test off.
  EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
}

TEST_F(DrawPath, ABadIndexSizeRaisesAndTheCacheStillDraws)
{
  std::unique_ptr<TMeshBufferObject> mesh = StaticMesh();
  ASSERT_TRUE(FContext->BeginSceneRendering());
  FContext->SetCurrentCache(mesh.get());
  TVertexDeclaration declaration = FVertices.GetVertexDeclarations();
  // The index size passed is 3, where the index buffers here use 2 or 4 bytes. The cache is set
  // when the draw raises, so the render that follows shows that the failure left nothing behind
  // that spoils the next draw from the same buffers.
  EXPECT_EQ(MessageOf([&] {
              FContext->DirectDrawPrimitives(TKarvonaPrimitivesKind::Triangles, FVertices.Buffer(), FIndices16.Buffer(),
                                             declaration, static_cast<int>(FVertices.VertexSize()), 4, 3, 6);
            }),
            "Exception in TKarvonaContextOpenGLES.DoDrawPrimitivesBatch(): DrawElements(2): invalid index size");
  FContext->EndSceneRendering();
  ExpectQuad(Render(FIndices16, mesh.get()));
}

TEST_F(DrawPath, NoIndicesDrawTheVerticesAsAnArray)
{
  // Two triangles as six vertices, no indices.
  TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Color0}, 6);
  // The indexed quad written out: corners 0 and 2 appear twice, so 4 vertices become 6.
  const int order[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; ++i)
  {
    vertices.SetVertices(i, FVertices.Vertices(order[i]));
    vertices.SetColor0(i, 0xFFFF0000);
  }
  ResetDrawCallDiagnostics();
  ASSERT_TRUE(FContext->BeginSceneRendering());
  FContext->Clear(0xFF000000);
  // DirectDrawPrimitives takes no material, so the shaders must be made current by hand first.
  FMaterial->Apply(*FContext);
  FContext->DirectDrawPrimitives(TKarvonaPrimitivesKind::Triangles, vertices.Buffer(), nullptr,
                                 vertices.GetVertexDeclarations(), static_cast<int>(vertices.VertexSize()), 6, 2, 0);
  FContext->EndSceneRendering();
  std::vector<uint8_t> bits(Size * Size * 4, 0);
  FContext->CopyToBits(bits.data(), Size * 4, TRect{0, 0, Size, Size});
  ExpectQuad(bits);
}

TEST_F(DrawPath, ReadBackOfAnotherSizeLeavesTheBitsAlone)
{
  // The buffer holds 16 * 16 * 4 = 1024 bytes, a quarter of the target's 4096. Copying the whole
  // picture would run past its end, so a size mismatch is logged and nothing is written.
  std::vector<uint8_t> bits(16 * 16 * 4, 0x55);
  TLogCapture log;
  FContext->CopyToBits(bits.data(), 16 * 4, TRect{0, 0, 16, 16});
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                           "TKarvonaContextOpenGLES.DoCopyToBits: context default framebuffer size is not equal to "
                           "destination render size: width=32<>16, height=32<>16"}));
  EXPECT_EQ(bits, std::vector<uint8_t>(16 * 16 * 4, 0x55));
}

TEST_F(DrawPath, TwoContextsFreeNothingTwice)
{
  ExpectQuad(Render(FIndices16));
  TTexture other;
  other.SetSize(Size, Size);
  other.SetPixelFormat(TPixelFormat::BGRA);
  other.SetStyle({TTextureStyle::RenderTarget});
  TObjectPtr<TContext3D> second(TContextManager::CreateFromTexture(&other, TMultisample::None, false));
  std::vector<uint8_t> bits(Size * Size * 4, 0);
  second->CopyToBits(bits.data(), Size * 4, TRect{0, 0, Size, Size});
  // The first context goes while the second still lives, and both have been used by then. TearDown
  // later resets an FContext that is already null, which does nothing.
  FContext.reset();
  second.reset();
}

// A shader finalized (unregistered, or registered anew with other text)
// takes the cached programs linked from it, the current one too, before its
// name is deleted; the next draw links what the registry holds now.
TEST_F(DrawPath, AFinalizedShaderTakesItsProgramsWithIt)
{
  const auto registerText = [](const char* name, TContextShaderKind kind, const char* text) {
    TShaderManager::RegisterShaderFromData(name, kind, "",
                                           {TContextShaderSource(TContextShaderArch::GLSL, ShaderCodeFromText(text))});
  };
  struct TMove
  {
    const char* Name;
    std::function<void()> Do;
    std::array<uint8_t, 4> Then; // BGRA
  };
  // The expected bytes follow from the texts: vec4(0, 1, 0, 1) reads back as 00 FF 00 FF, and the
  // vertex shader's (0, 0, 1, 1), passed on by the pixel shader, as FF 00 00 FF. After
  // unregistering, the unchanged text draws red again.
  const std::vector<TMove> moves = {
    {"unregistered", [] { TShaderManager::UnregisterShaders(); }, {0x00, 0x00, 0xFF, 0xFF}},
    {"pixel shader given other text",
     [&] {
       registerText("test-colour.fps", PixelShaderKind,
                    "#version 430\nin vec4 v;\nout vec4 o;\nvoid main() { o = vec4(0.0, 1.0, 0.0, 1.0); }\n");
     },
     {0x00, 0xFF, 0x00, 0xFF}},
    {"vertex shader given other text",
     [&] {
       registerText("test-colour.fvs", VertexShaderKind,
                    "#version 430\nin vec3 a_Position;\nout vec4 v;\n"
                    "void main() { gl_Position = vec4(a_Position, 1.0); v = vec4(0.0, 0.0, 1.0, 1.0); }\n");
     },
     {0xFF, 0x00, 0x00, 0xFF}},
  };
  for (const TMove& move : moves)
  {
    SCOPED_TRACE(move.Name);
    FMaterial.reset(TMaterial::Create<TColourMaterial>()); // the first text again
    ExpectQuad(Render(FIndices16));
    const TShaderProgram* linked = TKarvonaContext::GetCurrentProgram();
    ASSERT_NE(linked, nullptr);
    // The old GL names are copied into two shaders of the test's own, because linked must not be
    // read once the move has freed the program. With them the cache can still be asked for the old
    // pair, and it must answer null.
    TContextShader oldVertex("old.fvs", VertexShaderKind), oldPixel("old.fps", PixelShaderKind);
    oldVertex.SetHandle(static_cast<TContextShaderHandle>(linked->VS()));
    oldPixel.SetHandle(static_cast<TContextShaderHandle>(linked->PS()));
    const int programs = TKarvonaContext::ProgramCount();

    move.Do();
    EXPECT_EQ(TKarvonaContext::GetCurrentProgram(), nullptr);
    EXPECT_EQ(FContext->GetProgram(&oldVertex, &oldPixel), nullptr);
    EXPECT_EQ(TKarvonaContext::ProgramCount(), programs - 1);

    // The draw links a new program from the current texts and caches it, so the count returns from
    // programs - 1 to programs.
    EXPECT_EQ(Pixel(Render(FIndices16), 0, 0), move.Then);
    EXPECT_NE(TKarvonaContext::GetCurrentProgram(), nullptr);
    EXPECT_EQ(TKarvonaContext::ProgramCount(), programs);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// A draw holds the program it made current while its material's apply runs
// a game's code, which may finalize the shaders: that program leaves the
// cache at once, and is freed once another is made current.
TEST_F(DrawPath, AProgramHeldByADrawOutlivesItsShadersFinalizedThere)
{
  // This first frame puts the program in the cache, so the count taken next includes it.
  ExpectQuad(Render(FIndices16));
  const int programs = TKarvonaContext::ProgramCount();
  FMaterial->DuringApply = [] { TShaderManager::UnregisterShaders(); };
  // The picture of this frame is not looked at, since its shaders are finalized halfway through;
  // what counts is that the draw survives and the cache is one program smaller.
  Render(FIndices16);
  EXPECT_EQ(TKarvonaContext::GetCurrentProgram(), nullptr);
  EXPECT_EQ(TKarvonaContext::ProgramCount(), programs - 1);
  ExpectQuad(Render(FIndices16));
  EXPECT_EQ(TKarvonaContext::ProgramCount(), programs);
}

namespace
{
// A canvas whose bitmaps live in the render target of a 3D context.
class TGPUCanvas : public TCanvas
{
public:
  explicit TGPUCanvas(TContext3D* context) : FContext(context) {}
  // This style together with Context() is what sends CopyToBitmap from texture to texture. The
  // same bitmap without the canvas gets its pixels read back into memory.
  TCanvasStyles Style() const override { return {TCanvasStyle::NeedGPUSurface}; }
  TContext3D* Context() const override { return FContext; }

private:
  TContext3D* FContext;
};
} // namespace

TEST_F(DrawPath, ABitmapOnAGPUSurfaceGetsTheImageTextureToTexture)
{
  TTexture surface;
  surface.SetSize(Size, Size);
  surface.SetPixelFormat(TPixelFormat::BGRA);
  surface.SetStyle({TTextureStyle::RenderTarget});
  TObjectPtr<TContext3D> destination(TContextManager::CreateFromTexture(&surface, TMultisample::None, false));
  ASSERT_NE(destination, nullptr);
  TGPUCanvas canvas(destination.get());
  TBitmap bitmap(Size, Size);
  // Cleared before the canvas is attached, so the marker 0x11223344 lies in the CPU store. Finding
  // it there after the copy shows that the copy went to the surface alone.
  bitmap.Clear(0x11223344);
  bitmap.SetCanvas(&canvas);
  ExpectQuad(Render(FIndices16));

  FContext->CopyToBitmap(bitmap, TRect{0, 0, Size, Size});
  // The surface texture holds the image (GL rows bottom first); the CPU
  // store was never written.
  std::vector<uint8_t> texels(Size * Size * 4, 0x55);
  glBindTexture(GL_TEXTURE_2D, surface.Handle());
  glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  const std::array<uint8_t, 4> red{0x00, 0x00, 0xFF, 0xFF};
  const std::array<uint8_t, 4> black{0x00, 0x00, 0x00, 0xFF};
  // Image row r lies in texel row 31 - r. The quad's rows 0 and 15 are therefore found at 31 and
  // 16, and image row 16, just below the quad, at 15.
  EXPECT_EQ(Pixel(texels, 0, Size - 1), red);
  EXPECT_EQ(Pixel(texels, 15, 16), red);
  EXPECT_EQ(Pixel(texels, 16, Size - 1), black);
  EXPECT_EQ(Pixel(texels, 0, 15), black);
  TBitmapData data;
  ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(data.Data)[0], 0x11223344u);
  bitmap.Unmap(data);
  GLint bound = -1;
  // The copy must leave the default framebuffer bound, or later GL calls would go to one of its
  // own.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(bound, 0);

  // Without the canvas the same copy reads the pixels back, top row first.
  bitmap.SetCanvas(nullptr);
  FContext->CopyToBitmap(bitmap, TRect{0, 0, Size, Size});
  ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
  EXPECT_EQ(reinterpret_cast<const uint32_t*>(data.Data)[0], 0xFFFF0000u);
  bitmap.Unmap(data);
}

// The clear of a texture-to-texture copy reports a GL error, and the error
// handler frees the destination's context or the copying one: the copy
// leaves by the error without touching either, and a context left copies
// again.
TEST_F(DrawPath, ACopyWhoseErrorHandlerFreesEitherContext)
{
  // The handler is global and refers to locals of the loop, so it is cleared on leaving the test
  // too, even by an exception.
  struct TResetHandler
  {
    ~TResetHandler() { ContextErrorHandler = nullptr; }
  } resetHandler;
  for (const bool freesDestination : {true, false})
  {
    SCOPED_TRACE(freesDestination ? "the destination" : "the copying context");
    // The round that frees the copying context leaves FContext null, so a round after it needs a
    // new one over the same texture.
    if (!FContext)
      FContext.reset(dynamic_cast<TKarvonaContextOpenGLES*>(
        TContextManager::CreateFromTexture(&FTexture, TMultisample::None, false)));
    TTexture surface;
    surface.SetSize(Size, Size);
    surface.SetPixelFormat(TPixelFormat::BGRA);
    surface.SetStyle({TTextureStyle::RenderTarget});
    TObjectPtr<TContext3D> destination(TContextManager::CreateFromTexture(&surface, TMultisample::None, false));
    TGPUCanvas canvas(destination.get());
    TBitmap bitmap(Size, Size);
    bitmap.SetCanvas(&canvas);
    ExpectQuad(Render(FIndices16));
    ContextErrorHandler = [&](TObject*, uint8_t, const std::string&) {
      if (freesDestination)
        destination.reset();
      else
        FContext.reset();
    };
    // An invalid capability raises GL_INVALID_ENUM, and GL keeps that flag until it is read. It is
    // set after the handler is in place and after the last render, so the copy's own check is the
    // one that finds it.
    glEnable(0xFFFF);
    // The handler may reset FContext while the call is running, so the call goes through a plain
    // pointer that is not used again afterwards.
    TKarvonaContextOpenGLES* copying = FContext.get();
    EXPECT_THROW(copying->CopyToBitmap(bitmap, TRect{0, 0, Size, Size}), Exception);
    ContextErrorHandler = nullptr;
    // Exactly the chosen context is gone, and the other one is untouched.
    EXPECT_EQ(destination == nullptr, freesDestination);
    EXPECT_EQ(FContext == nullptr, !freesDestination);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    // The canvas may now point at a freed destination, so the bitmap is detached from it before
    // anything else happens.
    bitmap.SetCanvas(nullptr);
    if (FContext)
      ExpectQuad(Render(FIndices16));
  }
}
