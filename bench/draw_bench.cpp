// Draw calls per second of the engine's draw path against plain GL loops
// over the same buffers: 1,000 small meshes (24 vertices, 36 indices), each
// in its own static mesh buffer object, into a 32 x 32 target, glFinish per
// frame. Run with LIBGL_ALWAYS_SOFTWARE=1 for llvmpipe.
#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"
#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "platform/fmx/Material.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/fmx/Texture.h"
#include "platform/fmx/VertexData.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <memory>
#include <vector>

namespace
{
// Four benchmarks draw the same geometry in one shared scene, paired by where the data lives: two
// read each mesh's own buffers and two read client memory, once through the engine and once
// through plain GL. Each frame goes through one wrapper that opens the scene, applies the
// material, runs the benchmark's draws and waits for GL. Because the context is shared, the plain
// loops undo their attribute and buffer bindings before another benchmark draws.
constexpr int MeshCount = 1000;
constexpr int VertexCount = 24;
constexpr int IndexCount = 36;

class TFlatMaterial : public TMaterial
{
public:
  TFlatMaterial()
  {
    // The position is the only vertex input, and the plain loops feed it as attribute 0. The
    // factor 0.01 keeps a mesh within 0.03 by 0.05 in clip space, under one pixel of the 32 x 32
    // target, so filling pixels adds little to the time.
    FVertex = TShaderManager::RegisterShaderFromData(
      "bench.fvs", VertexShaderKind, "",
      {TContextShaderSource(TContextShaderArch::GLSL,
                            ShaderCodeFromText("#version 430\nin vec3 a_Position;\n"
                                               "void main() { gl_Position = vec4(a_Position * 0.01, 1.0); }\n"))});
    FPixel = TShaderManager::RegisterShaderFromData(
      "bench.fps", PixelShaderKind, "",
      {TContextShaderSource(TContextShaderArch::GLSL,
                            ShaderCodeFromText("#version 430\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n"))});
  }

protected:
  void DoApply(TContext3D& context) override { context.SetShaders(FVertex, FPixel); }

private:
  TContextShader* FVertex;
  TContextShader* FPixel;
};

struct TScene
{
  TScene()
  {
    StartKarvonaContextOpenGL();
    // Size, format and style are set before the context is created on this texture.
    Texture.SetSize(32, 32);
    Texture.SetPixelFormat(TPixelFormat::BGRA);
    Texture.SetStyle({TTextureStyle::RenderTarget});
    Context.reset(dynamic_cast<TKarvonaContextOpenGLES*>(
      TContextManager::CreateFromTexture(&Texture, TMultisample::None, false)));
    Material.reset(TMaterial::Create<TFlatMaterial>());
    // Gives x from 0 to 3, y from 0 to 5 and z from 0 to 2; vertex 23, for example, is (3, 5, 2).
    for (int i = 0; i < VertexCount; ++i)
      Vertices.SetVertices(i, {float(i % 4), float(i / 4), float(i % 3)});
    // Indices run 0 to 23 and then 0 to 11, which makes 12 triangles and never passes the last
    // vertex.
    for (int i = 0; i < IndexCount; ++i)
      Indices.SetIndices(i, static_cast<uint32_t>(i % VertexCount));
    for (int m = 0; m < MeshCount; ++m)
    {
      auto mesh = std::make_unique<TMeshBufferObject>();
      mesh->PushData(TMeshBufferComponent::All, &Vertices);
      mesh->PushData(TMeshBufferComponent::Indices, Indices.Buffer(), static_cast<int64_t>(Indices.Size()));
      mesh->SetStaticBuffer(mesh.get());
      Meshes.push_back(std::move(mesh));
    }
    Declaration = Vertices.GetVertexDeclarations();
  }

  // A scene with the material's program current, around one frame.
  template <class TDraw>
  void Frame(TDraw draw)
  {
    Context->BeginSceneRendering();
    Material->Apply(*Context);
    draw();
    // Waits inside the timed iteration; without it the loop could measure only the queueing of
    // commands.
    glFinish();
    Context->EndSceneRendering();
  }

  // Members are destroyed in reverse order, so the meshes go before the context, and the context
  // before the texture it was created on.
  TTexture Texture;
  TObjectPtr<TKarvonaContextOpenGLES> Context;
  TObjectPtr<TFlatMaterial> Material;
  TVertexBuffer Vertices{{TVertexFormat::Vertex}, VertexCount};
  TIndexBuffer Indices{IndexCount, TIndexFormat::UInt16};
  TVertexDeclaration Declaration;
  std::vector<std::unique_ptr<TMeshBufferObject>> Meshes;
};

TScene& Scene()
{
  // Built by whichever benchmark runs first, before its timed loop starts, then reused by the
  // others.
  static TScene scene;
  return scene;
}

void EngineCached(benchmark::State& state)
{
  TScene& s = Scene();
  for (auto _ : state)
    s.Frame([&] {
      for (auto& mesh : s.Meshes)
      {
        // The draw below passes null vertex and index pointers, so the mesh to draw has to be set
        // before each call.
        s.Context->SetCurrentCache(mesh.get());
        // 12 is the vertex stride, three floats, and 2 the size of a 16-bit index.
        s.Context->DirectDrawPrimitives(TKarvonaPrimitivesKind::Triangles, nullptr, nullptr, s.Declaration, 12,
                                        VertexCount, 2, IndexCount);
      }
    });
  // Counts one item per draw, so items per second reads as draw calls per second: 50 frames give
  // 50,000.
  state.SetItemsProcessed(state.iterations() * MeshCount);
}

void PlainBuffers(benchmark::State& state)
{
  TScene& s = Scene();
  for (auto _ : state)
    s.Frame([&] {
      for (auto& mesh : s.Meshes)
      {
        // The attribute pointer captures the buffer bound at that moment, so it is set again after
        // every bind.
        glBindBuffer(GL_ARRAY_BUFFER, mesh->GetComponent(TMeshBufferComponent::All).Handle());
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        glEnableVertexAttribArray(0);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh->GetComponent(TMeshBufferComponent::Indices).Handle());
        glDrawElements(GL_TRIANGLES, IndexCount, GL_UNSIGNED_SHORT, nullptr);
      }
      glDisableVertexAttribArray(0);
      // With a buffer still bound, GL would take the client addresses in PlainClient as offsets
      // into it.
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    });
  state.SetItemsProcessed(state.iterations() * MeshCount);
}

void EngineClient(benchmark::State& state)
{
  TScene& s = Scene();
  for (auto _ : state)
    s.Frame([&] {
      for (int m = 0; m < MeshCount; ++m)
        s.Context->DirectDrawPrimitives(TKarvonaPrimitivesKind::Triangles, s.Vertices.Buffer(), s.Indices.Buffer(),
                                        s.Declaration, 12, VertexCount, 2, IndexCount);
    });
  state.SetItemsProcessed(state.iterations() * MeshCount);
}

void PlainClient(benchmark::State& state)
{
  TScene& s = Scene();
  for (auto _ : state)
    s.Frame([&] {
      for (int m = 0; m < MeshCount; ++m)
      {
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, s.Vertices.Buffer());
        glEnableVertexAttribArray(0);
        glDrawElements(GL_TRIANGLES, IndexCount, GL_UNSIGNED_SHORT, s.Indices.Buffer());
      }
      glDisableVertexAttribArray(0);
    });
  state.SetItemsProcessed(state.iterations() * MeshCount);
}
} // namespace

BENCHMARK(EngineCached)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainBuffers)->Unit(benchmark::kMillisecond);
BENCHMARK(EngineClient)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainClient)->Unit(benchmark::kMillisecond);
