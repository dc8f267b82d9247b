// Frame time of a 256 x 256 viewport drawing 1,000 cubes
// (12 triangles each, every cube its own static vertex buffer) against a
// bare OpenGL loop drawing the same buffers into a 256 x 256 RGBA8 target
// with depth: one program, one matrix uniform per cube, glFinish per
// frame. The viewport frame includes its render list, culling, render-pass
// bookkeeping and the copy of the image into its bitmap; it runs with the
// legacy renderer and with the forward renderer's composite chain. Run with
// LIBGL_ALWAYS_SOFTWARE=1 for llvmpipe.
#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "platform/fmx/Canvas.h"
#include "platform/fmx/Forms.h"
#include "platform/fmx/Objects3D.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <array>
#include <memory>
#include <vector>

namespace
{
constexpr int CubeCount = 1000;
constexpr int Size = 256;

GLuint Compile(GLenum kind, const char* text)
{
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  return shader;
}

// One program for every cube: position times the uniform matrix.
GLuint MakeProgram()
{
  GLuint program = glCreateProgram();
  glAttachShader(program, Compile(GL_VERTEX_SHADER, "#version 430\nlayout(location = 0) in vec3 p;\n"
                                                    "uniform mat4 u_MVP;\nvoid main() { gl_Position = u_MVP * "
                                                    "vec4(p, 1.0); }\n"));
  glAttachShader(program, Compile(GL_FRAGMENT_SHADER, "#version 430\nout vec4 o;\n"
                                                      "void main() { o = vec4(1.0, 0.5, 0.0, 1.0); }\n"));
  glLinkProgram(program);
  return program;
}

// 36 vertices of a unit cube centred at the origin.
std::vector<float> CubeVertices()
{
  const float c[8][3] = {{-.5f, -.5f, -.5f}, {.5f, -.5f, -.5f}, {.5f, .5f, -.5f}, {-.5f, .5f, -.5f},
                         {-.5f, -.5f, .5f},  {.5f, -.5f, .5f},  {.5f, .5f, .5f},  {-.5f, .5f, .5f}};
  const int faces[6][4] = {{0, 1, 2, 3}, {5, 4, 7, 6}, {4, 0, 3, 7}, {1, 5, 6, 2}, {3, 2, 6, 7}, {4, 5, 1, 0}};
  std::vector<float> v;
  for (const auto& f : faces)
    for (int k : {0, 1, 2, 0, 2, 3})
      v.insert(v.end(), c[f[k]], c[f[k]] + 3);
  return v;
}

struct TCubeBuffers
{
  GLuint Program = 0;
  GLint MVP = -1;
  GLuint VAO = 0;
  std::vector<GLuint> Buffers;
  std::vector<TMatrix3D> Placements;

  TCubeBuffers()
  {
    Program = MakeProgram();
    MVP = glGetUniformLocation(Program, "u_MVP");
    glGenVertexArrays(1, &VAO);
    const std::vector<float> vertices = CubeVertices();
    Buffers.resize(CubeCount);
    glGenBuffers(CubeCount, Buffers.data());
    for (int i = 0; i < CubeCount; ++i)
    {
      glBindBuffer(GL_ARRAY_BUFFER, Buffers[i]);
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
      Placements.push_back(TMatrix3D::CreateTranslation({float(i % 10) * 2 - 9, float(i / 10 % 10) * 2 - 9,
                                                         float(i / 100) * 2}));
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
  }

  void Draw(int index, const TMatrix3D& mvp) const
  {
    glUseProgram(Program);
    // Row vectors on the host: the matrix goes as it is (GLSL reads M * v).
    glUniformMatrix4fv(MVP, 1, GL_FALSE, reinterpret_cast<const float*>(&mvp));
    glBindVertexArray(VAO);
    glBindBuffer(GL_ARRAY_BUFFER, Buffers[index]);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glEnableVertexAttribArray(0);
    glDrawArrays(GL_TRIANGLES, 0, 36);
  }
};

TCubeBuffers* Cubes = nullptr;
int DrawnCubes = 0;

// A scene node drawing one cube with its own buffer.
class TBenchCube : public TControl3D
{
public:
  TBenchCube(TComponent* owner, int index) : TControl3D(owner), FIndex(index) {}

protected:
  void Render() override
  {
    ++DrawnCubes;
    Cubes->Draw(FIndex, Context()->CurrentModelViewProjectionMatrix());
  }

private:
  int FIndex;
};

TMatrix3D Projection()
{
  return TMatrix3D::CreatePerspectiveFovRH(0.785f, 1.0f, 0.1f, 1000.0f);
}

TMatrix3D View()
{
  return TMatrix3D::CreateLookAtRH({0, 0, -40}, {0, 0, 0}, {0, -1, 0});
}

// The shared context ends for good with the first context made, so every
// benchmark run reuses one set-up, kept until the process exits.
struct TBareScene
{
  TCubeBuffers Cubes;
  GLuint FBO = 0;

  TBareScene()
  {
    glGenFramebuffers(1, &FBO);
    GLuint color = 0, depth = 0;
    glGenTextures(1, &color);
    glBindTexture(GL_TEXTURE_2D, color);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Size, Size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, Size, Size);
    glBindFramebuffer(GL_FRAMEBUFFER, FBO);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
};

struct TViewportScene
{
  TObjectPtr<TForm> Form{new TForm(nullptr)};
  TKarvonaViewport* Viewport = nullptr;
  std::unique_ptr<TCubeBuffers> Cubes;

  TViewportScene()
  {
    Viewport = new TKarvonaViewport(Form.get());
    Viewport->SetUseFixedFrameRate(false);
    Viewport->SetRendererType(TRendererType::LegacyRenderer);
    Form->SetClientSize(Size, Size);
    // The viewport's renderer made the shared context current.
    Cubes = std::make_unique<TCubeBuffers>();
    auto* camera = new TCamera(Form.get());
    camera->SetParent(Viewport);
    camera->Position().SetPoint(TPoint3D(0, 0, -40));
    Viewport->SetCamera(camera);
    Viewport->SetUsingDesignCamera(false);
    for (int i = 0; i < CubeCount; ++i)
    {
      auto* cube = new TBenchCube(Form.get(), i);
      cube->SetParent(Viewport);
      cube->SetLocalMatrix(Cubes->Placements[i]);
    }
  }
};

TViewportScene& ViewportScene()
{
  StartKarvonaContextOpenGL();
  static auto* scene = new TViewportScene();
  return *scene;
}

TBareScene& BareScene()
{
  ViewportScene(); // makes the shared context current
  static auto* scene = new TBareScene();
  return *scene;
}

void BM_BareLoop(benchmark::State& state)
{
  TBareScene& scene = BareScene();
  glBindFramebuffer(GL_FRAMEBUFFER, scene.FBO);
  glViewport(0, 0, Size, Size);
  glEnable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  const TMatrix3D viewProjection = View() * Projection();
  for (auto _ : state)
  {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    for (int i = 0; i < CubeCount; ++i)
      scene.Cubes.Draw(i, scene.Cubes.Placements[i] * viewProjection);
    glFinish();
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
BENCHMARK(BM_BareLoop)->Unit(benchmark::kMillisecond);

// Frames of the shared scene through a renderer of that type; the forward
// renderer runs its default chain (deferred composite, one FXAA step), and
// with detail 1 also voxelization, global illumination and its blur.
void RunViewportFrames(benchmark::State& state, TRendererType type, int detail)
{
  TViewportScene& scene = ViewportScene();
  Cubes = scene.Cubes.get();
  scene.Viewport->SetRendererType(type);
  scene.Viewport->SetGlobalIllumDetail(detail);
  TCanvas& canvas = *scene.Form->CanvasBitmap().Canvas();
  // A renderer made new builds its targets and internal passes (and
  // compiles their programs) in its first frame, which is not measured.
  canvas.BeginScene();
  scene.Viewport->DoRender();
  canvas.EndScene();
  for (auto _ : state)
  {
    DrawnCubes = 0;
    canvas.BeginScene();
    scene.Viewport->DoRender();
    canvas.EndScene();
    glFinish();
  }
  scene.Viewport->SetGlobalIllumDetail(0);
  // Cubes drawn in the last frame (all of them are in view).
  state.counters["drawn"] = DrawnCubes;
}

void BM_ViewportFrame(benchmark::State& state)
{
  RunViewportFrames(state, TRendererType::LegacyRenderer, 0);
}
BENCHMARK(BM_ViewportFrame)->Unit(benchmark::kMillisecond);

void BM_ForwardViewportFrame(benchmark::State& state)
{
  RunViewportFrames(state, TRendererType::ForwardRenderer, 0);
}
BENCHMARK(BM_ForwardViewportFrame)->Unit(benchmark::kMillisecond);

void BM_ForwardViewportFrameDetail1(benchmark::State& state)
{
  RunViewportFrames(state, TRendererType::ForwardRenderer, 1);
}
BENCHMARK(BM_ForwardViewportFrameDetail1)->Unit(benchmark::kMillisecond);
} // namespace

