// Draws per second of quads, each with its own default material source
// (textured Lambert, one light), on a 32 x 32 engine texture context, against
// the same draws issued straight through OpenGL: one program per quad, a
// 6352-byte uniform buffer written with glBufferSubData, one texture, draw.
#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "platform/fmx/MeshData.h"
#include "platform/fmx/ShaderManager.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <vector>

namespace
{
// A small target keeps the fill cost down to 1024 pixels per quad, so the per-draw work dominates.
constexpr int Size = 32;

// Owns the target texture, the context drawing into it, one quad mesh and a material source per
// quad. Target is declared before Context and is therefore destroyed after it, which matters
// because the context is created on a pointer to Target.
struct TEngineScene
{
  TTexture Target;
  TObjectPtr<TKarvonaContextOpenGLES> Context;
  TMeshData Mesh;
  std::vector<TObjectPtr<TKarvonaDefaultMaterialSource>> Sources;

  explicit TEngineScene(int quads)
  {
    // The process keeps one GL start-up: a stopped context cannot be made again.
    static const bool started = (StartKarvonaContextOpenGL(), true);
    (void)started;
    // Size, pixel format and render target style are set before the context is created from the
    // texture.
    Target.SetSize(Size, Size);
    Target.SetPixelFormat(TPixelFormat::BGRA);
    Target.SetStyle({TTextureStyle::RenderTarget});
    Context.reset(dynamic_cast<TKarvonaContextOpenGLES*>(
      TContextManager::CreateFromTexture(&Target, TMultisample::None, false)));
    Context->SetProjectionMatrix(TMatrix3D::Identity());
    TKarvonaShaderLight light{};
    light.Direction = {0, 0, -1, 1};
    light.Diffuse = {1, 1, 1, 1};
    light.Intensity = 1;
    light.ConstantAttenuation = 1;
    light.Enabled = 1;
    Context->AddLight(light);
    TVertexBuffer vertices({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::ColorF0,
                            TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent},
                           4);
    const TPoint3D corners[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
    for (int i = 0; i < 4; ++i)
    {
      vertices.SetVertices(i, corners[i]);
      vertices.SetNormals(i, {0, 0, 1});
      // Maps positions from -1..1 to texture coordinates 0..1: -1 * 0.5 + 0.5 = 0 and 1 * 0.5 +
      // 0.5 = 1.
      vertices.SetTexCoord0(i, {corners[i].X * 0.5f + 0.5f, corners[i].Y * 0.5f + 0.5f});
    }
    Mesh.VertexBuffer().Assign(vertices);
    Mesh.IndexBuffer().SetLength(6);
    // Two triangles share the diagonal between corners 0 and 2.
    const uint32_t quad[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i)
      Mesh.IndexBuffer().SetIndices(i, quad[i]);
    TBitmap pixels(2, 2);
    pixels.Clear(0xFF804000);
    for (int i = 0; i < quads; ++i)
    {
      // Every quad gets a source, and so a material, of its own, though all are set up alike.
      // Drawing must therefore change material each time. With quads = 0 the scene has a context
      // but draws nothing.
      Sources.emplace_back(new TKarvonaDefaultMaterialSource(nullptr));
      TKarvonaDefaultMaterial& m = *Sources.back()->DefaultMaterial();
      m.SetShadingModel(TKarvonaShadingModel::smLambert);
      m.SetUseLighting(true);
      Sources.back()->SetUseTexture0(true);
      Sources.back()->SetTexture(&pixels);
    }
  }
  // The order is spelled out because the members would otherwise go only after this body: sources
  // are released while the context exists, then the context, and last the shaders registered with
  // the static manager.
  ~TEngineScene()
  {
    Sources.clear();
    Context.reset();
    TShaderManager::UnregisterShaders();
  }

  // Draws the one mesh once per source, then waits in glFinish until the GPU is done. Without that
  // wait the timing would cover little more than queuing the commands.
  void Frame()
  {
    Context->BeginSceneRendering();
    Context->Clear(0xFF000000);
    for (auto& source : Sources)
      Mesh.Render(*Context, source->Material(), 1);
    Context->EndSceneRendering();
    glFinish();
  }
};

void BM_DefaultMaterialDraws(benchmark::State& state)
{
  const int quads = static_cast<int>(state.range(0));
  TEngineScene scene(quads);
  scene.Frame(); // compiles and links every program
  for (auto _ : state)
    scene.Frame();
  // The rate is quads times iterations over elapsed time: 1000 quads at 10 ms a frame give 100000
  // draws per second.
  state.counters["draws/s"] = benchmark::Counter(static_cast<double>(quads), benchmark::Counter::kIsIterationInvariantRate);
}

// The null length array makes GL read the text up to its terminating zero. The caller owns the
// shader and deletes it.
GLuint Compile(GLenum kind, const char* text)
{
  const GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  return shader;
}

// The peer: the same quads drawn with hand-written GL.
void BM_RawGLDraws(benchmark::State& state)
{
  const int quads = static_cast<int>(state.range(0));
  TEngineScene scene(0); // the context and its frame buffer only
  // Locations 0 and 6 must match the attribute pointers set below. The uniform block takes 64
  // bytes for the matrix and 393 * 16 = 6288 for the rest, together the 6352 bytes uploaded per
  // draw.
  const char* vs = "#version 430\nlayout(location=0) in vec3 a_Position;\nlayout(location=6) in vec2 a_TexCoord0;\n"
                   "layout(std140, binding=0) uniform ShaderData { mat4 mvp; vec4 rest[393]; };\n"
                   "out vec2 uv;\nvoid main() { uv = a_TexCoord0; gl_Position = mvp * vec4(a_Position, 1.0); }\n";
  // The block is declared exactly as in the vertex shader, since linking fails if the two stages
  // disagree on it.
  const char* fs = "#version 430\nin vec2 uv;\nuniform sampler2D tex;\nout vec4 o;\n"
                   "layout(std140, binding=0) uniform ShaderData { mat4 mvp; vec4 rest[393]; };\n"
                   "void main() { o = texture(tex, uv) * rest[0].x; }\n";
  std::vector<GLuint> programs(static_cast<size_t>(quads));
  const GLuint v = Compile(GL_VERTEX_SHADER, vs);
  const GLuint f = Compile(GL_FRAGMENT_SHADER, fs);
  // The same two shaders are linked into a separate program for each quad, so every glUseProgram
  // in the loop is a real switch.
  for (GLuint& program : programs)
  {
    program = glCreateProgram();
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
  }
  GLuint ubo = 0, texture = 0, vao = 0, vbo = 0;
  glGenBuffers(1, &ubo);
  glBindBuffer(GL_UNIFORM_BUFFER, ubo);
  // Only reserves the storage; the contents arrive with glBufferSubData before each draw.
  glBufferData(GL_UNIFORM_BUFFER, sizeof(TKarvonaShaderData), nullptr, GL_DYNAMIC_DRAW);
  glBindBufferBase(GL_UNIFORM_BUFFER, 0, ubo);
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // In little-endian memory 0xFF004080 is the bytes 80 40 00 FF, read as red, green, blue, alpha.
  // That is the colour the engine scene writes as 0xFF804000.
  const uint32_t texels[4] = {0xFF004080, 0xFF004080, 0xFF004080, 0xFF004080};
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
  // The default minifying filter expects mipmaps. With just one level uploaded the texture would
  // count as incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  // Six vertices of five floats, x y z u v, hence the stride of 20 bytes and the texture
  // coordinates at offset 12.
  const float quad[] = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, 1, 1, 0, 1, 1, -1, -1, 0, 0, 0, 1, 1, 0, 1, 1, -1, 1, 0, 0, 1};
  glGenVertexArrays(1, &vao);
  glBindVertexArray(vao);
  glGenBuffers(1, &vbo);
  glBindBuffer(GL_ARRAY_BUFFER, vbo);
  glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
  glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(6, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(12));
  glEnableVertexAttribArray(6);
  TKarvonaShaderData data = TKarvonaShaderData::Create();
  data.ModelViewProjectionMatrix = TMatrix3D::Identity();
  // Opened once around the whole loop, so the raw draws land in the same target as the engine's.
  // The matching end follows the last iteration.
  scene.Context->BeginSceneRendering();
  for (auto _ : state)
  {
    glClear(GL_COLOR_BUFFER_BIT);
    for (GLuint program : programs)
    {
      glUseProgram(program);
      // The whole block is sent again and the texture bound again for each quad, even though
      // neither changes, to match a per-draw material update.
      glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(data), &data);
      glActiveTexture(GL_TEXTURE0);
      glBindTexture(GL_TEXTURE_2D, texture);
      glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    glFinish();
  }
  scene.Context->EndSceneRendering();
  for (GLuint program : programs)
    glDeleteProgram(program);
  glDeleteShader(v);
  glDeleteShader(f);
  glDeleteBuffers(1, &ubo);
  glDeleteBuffers(1, &vbo);
  glDeleteVertexArrays(1, &vao);
  glDeleteTextures(1, &texture);
  state.counters["draws/s"] = benchmark::Counter(static_cast<double>(quads), benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

// Wall time is used because waiting in glFinish for the GPU may take little CPU time.
BENCHMARK(BM_DefaultMaterialDraws)->Arg(1000)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawGLDraws)->Arg(1000)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();
