// One frame of the demo scene against a bare OpenGL loop drawing the same
// figures.
//
// Ours: Troupeview's form as the program builds it (floor, camera, light,
// the character and its 16 copies running "c-run.dae" from cached frames),
// one manual frame through the viewport's default passes, 640 x 480, read
// back into the form's bitmap. The process's allocator is set up as the
// program sets it, for both sides.
//
// Peer: a bare loop through libepoxy on the same shared context and
// target size: the wooden floor quad and the 17 figures, each figure's
// positions of the same cached frame uploaded into its own buffer every
// frame, one textured diffuse-lit program, glReadPixels of the whole target.
//
// Run with LIBGL_ALWAYS_SOFTWARE=1 for llvmpipe; the assets are copied
// beside the program.
#include "PageFaults.h"
#include "app/Troupeview.Headless.h"
#include "app/Troupeview.Startup.h"
#include "app/Unit1.h"
#include "lib/animation/Karvona.Animation.h"
#include "lib/animation/Karvona.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "lib/scene/Karvona.Light.h"
#include "lib/scene/Karvona.Model.h"
#include "lib/scene/Karvona.Plane.h"
#include "platform/fmx/Application.h"
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/Context3D.h"
#include "platform/fmx/MeshData.h"
#include "platform/fmx/Timer.h"
#include "platform/fmx/VertexData.h"

#include <benchmark/benchmark.h>
#include <epoxy/gl.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace
{
constexpr int Width = 640;
constexpr int Height = 480;
constexpr int CachedFrames = 60;

// The program's form on the manual clock, made once: the shared context
// ends for good with the first context made.
struct TDemo
{
  std::shared_ptr<TManualClock> Clock = std::make_shared<TManualClock>();
  TForm1* Form = nullptr;

  TDemo()
  {
    KeepFrameMemoryBetweenFrames();
    TTimerService::Instance().SetClock(Clock);
    StartTroupeviewModules();
    Application.Initialize();
    Application.CreateForm(Form);
    PrepareManualFrames(*Form);
    RenderFrames(*Form, *Clock, 1);
  }
};

TDemo& Demo()
{
  static auto* demo = new TDemo();
  return *demo;
}

GLuint Compile(GLenum kind, const char* text)
{
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  return shader;
}

// Texture times a diffuse term of one point light, in world space.
GLuint MakeProgram()
{
  GLuint program = glCreateProgram();
  glAttachShader(program, Compile(GL_VERTEX_SHADER, R"(#version 430
layout(location = 0) in vec3 a_Position;
layout(location = 1) in vec3 a_Normal;
layout(location = 2) in vec2 a_TexCoord;
uniform mat4 u_Model;
uniform mat4 u_ViewProjection;
out vec3 v_World;
out vec3 v_Normal;
out vec2 v_TexCoord;
void main()
{
  vec4 world = u_Model * vec4(a_Position, 1.0);
  v_World = world.xyz;
  v_Normal = mat3(u_Model) * a_Normal;
  v_TexCoord = a_TexCoord;
  gl_Position = u_ViewProjection * world;
}
)"));
  glAttachShader(program, Compile(GL_FRAGMENT_SHADER, R"(#version 430
in vec3 v_World;
in vec3 v_Normal;
in vec2 v_TexCoord;
uniform sampler2D u_Texture;
uniform vec3 u_Light;
out vec4 o_Color;
void main()
{
  float diffuse = abs(dot(normalize(v_Normal), normalize(u_Light - v_World)));
  o_Color = vec4(texture(u_Texture, v_TexCoord).rgb * (0.2 + 0.8 * diffuse), 1.0);
}
)"));
  glLinkProgram(program);
  return program;
}

GLuint UploadTexture(const std::string& fileName)
{
  TBitmap bitmap;
  bitmap.LoadFromFile(fileName);
  TBitmapData data;
  std::vector<uint8_t> pixels(size_t(bitmap.Width()) * size_t(bitmap.Height()) * 4);
  if (bitmap.Map(TMapAccess::Read, data))
  {
    for (int y = 0; y < data.Height; ++y)
      std::memcpy(pixels.data() + size_t(y) * size_t(data.Width) * 4, data.GetScanline(y), size_t(data.Width) * 4);
    bitmap.Unmap(data);
  }
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, bitmap.Width(), bitmap.Height(), 0, GL_BGRA, GL_UNSIGNED_BYTE,
               pixels.data());
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  return texture;
}

// A mesh for the bare loop: positions in a buffer of their own (static for
// the floor, refilled every frame for a figure), normals and texture
// coordinates interleaved in another, 32-bit indices.
struct TBareMesh
{
  GLuint VAO = 0, Positions = 0, Attributes = 0, Indices = 0;
  GLsizei IndexCount = 0;

  TBareMesh(const TVertexBuffer& vertices, const TIndexBuffer& indices, GLenum positionUsage)
  {
    std::vector<float> positions, attributes;
    for (int i = 0; i < vertices.Length(); ++i)
    {
      const TPoint3D p = vertices.Vertices(i), n = vertices.Normals(i);
      const TPointF t = vertices.TexCoord(0, i);
      positions.insert(positions.end(), {p.X, p.Y, p.Z});
      attributes.insert(attributes.end(), {n.X, n.Y, n.Z, t.X, t.Y});
    }
    std::vector<uint32_t> index(size_t(indices.Length()));
    for (int i = 0; i < indices.Length(); ++i)
      index[size_t(i)] = indices.Indices(i);
    IndexCount = GLsizei(index.size());
    glGenVertexArrays(1, &VAO);
    glBindVertexArray(VAO);
    glGenBuffers(1, &Positions);
    glBindBuffer(GL_ARRAY_BUFFER, Positions);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size() * 4), positions.data(), positionUsage);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glEnableVertexAttribArray(0);
    glGenBuffers(1, &Attributes);
    glBindBuffer(GL_ARRAY_BUFFER, Attributes);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(attributes.size() * 4), attributes.data(), GL_STATIC_DRAW);
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(12));
    glEnableVertexAttribArray(2);
    glGenBuffers(1, &Indices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, Indices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(index.size() * 4), index.data(), GL_STATIC_DRAW);
    glBindVertexArray(0);
  }
};

// The bare loop's scene, taken from the demo's own objects: meshes, model
// matrices, camera, light, textures, and the run cycle's 60 frames skinned
// by a second, uncached character.
struct TBareScene
{
  GLuint Program = 0, FBO = 0, Wood = 0, Candy = 0;
  GLint Model = -1, ViewProjection = -1, Light = -1;
  std::unique_ptr<TBareMesh> Floor;
  std::vector<std::unique_ptr<TBareMesh>> Figures;
  std::vector<TMatrix3D> FigureMatrices;
  TMatrix3D FloorMatrix, ViewProjectionMatrix;
  TPoint3D LightPosition;
  std::vector<std::vector<float>> Frames;
  std::vector<uint8_t> Pixels = std::vector<uint8_t>(size_t(Width) * Height * 4);

  explicit TBareScene(TDemo& demo)
  {
    TForm1& form = *demo.Form;
    TContext3D* context = form.Viewport()->Context();
    ViewProjectionMatrix = context->CurrentCameraMatrix() * context->CurrentProjectionMatrix();
    LightPosition = form.Light()->AbsolutePosition();
    Program = MakeProgram();
    Model = glGetUniformLocation(Program, "u_Model");
    ViewProjection = glGetUniformLocation(Program, "u_ViewProjection");
    Light = glGetUniformLocation(Program, "u_Light");
    Wood = UploadTexture(TForm1::AssetFolder() + "wood.jpg");
    Candy = UploadTexture(TForm1::AssetFolder() + "candycane.jpg");

    // The plane keeps its geometry in its static definition.
    auto* floorDef = dynamic_cast<TMeshDef*>(form.Floor()->Def());
    Floor = std::make_unique<TBareMesh>(*floorDef->GetVertexSource(), *floorDef->GetIndexSource(), GL_STATIC_DRAW);
    FloorMatrix = form.Floor()->AbsoluteMatrix();
    std::vector<TKarvonaModel*> figures{form.Character()};
    const std::vector<TKarvonaModel*> copies = form.Characters();
    figures.insert(figures.end(), copies.begin(), copies.end());
    for (TKarvonaModel* figure : figures)
    {
      TMeshData* data = figure->MeshAt(0)->GetMeshData();
      Figures.push_back(std::make_unique<TBareMesh>(data->VertexBuffer(), data->IndexBuffer(), GL_STREAM_DRAW));
      FigureMatrices.push_back(figure->MeshAt(0)->AbsoluteMatrix());
    }
    SkinFrames(form);

    glGenFramebuffers(1, &FBO);
    GLuint color = 0, depth = 0;
    glGenRenderbuffers(1, &color);
    glBindRenderbuffer(GL_RENDERBUFFER, color);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, Width, Height);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, Width, Height);
    glBindFramebuffer(GL_FRAMEBUFFER, FBO);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  // The positions the frame cache holds: frame k of the run cycle at
  // k × Duration / 59, skinned live on a character loaded without caching.
  void SkinFrames(TForm1& form)
  {
    TKarvonaModel* model = TKarvonaModel::LoadNewModelFromFile(form.Viewport(), nullptr,
                                                               TForm1::AssetFolder() + "c.dae", {});
    model->SetParent(form.Viewport());
    model->AddAnimationFromFile(TForm1::AssetFolder() + "c-run.dae", {});
    auto* manager = dynamic_cast<TKarvonaAnimationManager*>(model->AnimationManager());
    TKarvonaAnimation* run = manager->Current();
    run->Start();
    auto* armature = dynamic_cast<TKarvonaArmature*>(model->GetFirstArmature());
    const TVertexBuffer& vertices = model->MeshAt(0)->GetMeshData()->VertexBuffer();
    for (int k = 0; k < CachedFrames; ++k)
    {
      run->Skeleton()->SetCurrentTime(float(run->Duration() * k / (CachedFrames - 1)));
      run->Skeleton()->ProcessAnimation();
      armature->AnimateSkin(nullptr);
      std::vector<float>& frame = Frames.emplace_back();
      for (int i = 0; i < vertices.Length(); ++i)
      {
        const TPoint3D p = vertices.Vertices(i);
        frame.insert(frame.end(), {p.X, p.Y, p.Z});
      }
    }
    run->Stop();
    model->Free();
  }

  void Draw(const TBareMesh& mesh, const TMatrix3D& matrix)
  {
    glUniformMatrix4fv(Model, 1, GL_FALSE, reinterpret_cast<const float*>(&matrix));
    glBindVertexArray(mesh.VAO);
    glDrawElements(GL_TRIANGLES, mesh.IndexCount, GL_UNSIGNED_INT, nullptr);
  }

  void RenderFrame(int frame)
  {
    glBindFramebuffer(GL_FRAMEBUFFER, FBO);
    glViewport(0, 0, Width, Height);
    // Whatever the engine's last frame left, this loop draws opaque,
    // depth-tested and unclipped.
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glUseProgram(Program);
    glUniformMatrix4fv(ViewProjection, 1, GL_FALSE, reinterpret_cast<const float*>(&ViewProjectionMatrix));
    glUniform3f(Light, LightPosition.X, LightPosition.Y, LightPosition.Z);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, Wood);
    Draw(*Floor, FloorMatrix);
    glBindTexture(GL_TEXTURE_2D, Candy);
    const std::vector<float>& positions = Frames[size_t(frame % CachedFrames)];
    for (size_t i = 0; i < Figures.size(); ++i)
    {
      glBindBuffer(GL_ARRAY_BUFFER, Figures[i]->Positions);
      // Fresh storage each frame: the previous frame may still read the old.
      glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size() * 4), positions.data(), GL_STREAM_DRAW);
      Draw(*Figures[i], FigureMatrices[i]);
    }
    glReadPixels(0, 0, Width, Height, GL_BGRA, GL_UNSIGNED_BYTE, Pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
};

void BM_DemoFrame(benchmark::State& state)
{
  TDemo& demo = Demo();
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
    RenderFrames(*demo.Form, *demo.Clock, 1);
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DemoFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The GL state the bare loop changes, saved when it starts and given back
// when it ends: the engine's frames, run before or after it in any order,
// find the context as they left it.
class TSavedGLState
{
  GLint FDrawFrameBuffer = 0, FReadFrameBuffer = 0, FRenderBuffer = 0, FProgram = 0, FVertexArray = 0,
        FArrayBuffer = 0, FActiveTexture = 0, FTexture = 0;
  GLint FViewport[4] = {};
  GLfloat FClearColor[4] = {};
  GLint FDepthFunc = GL_LESS;
  GLboolean FDepthMask = GL_TRUE;
  GLboolean FColorMask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
  static constexpr GLenum Capabilities[] = {GL_DEPTH_TEST, GL_CULL_FACE, GL_BLEND, GL_SCISSOR_TEST, GL_STENCIL_TEST};
  GLboolean FEnabled[std::size(Capabilities)] = {};

public:
  TSavedGLState()
  {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &FDrawFrameBuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &FReadFrameBuffer);
    glGetIntegerv(GL_RENDERBUFFER_BINDING, &FRenderBuffer);
    glGetIntegerv(GL_CURRENT_PROGRAM, &FProgram);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &FVertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &FArrayBuffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &FActiveTexture);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &FTexture);
    glGetIntegerv(GL_VIEWPORT, FViewport);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, FClearColor);
    glGetIntegerv(GL_DEPTH_FUNC, &FDepthFunc);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &FDepthMask);
    glGetBooleanv(GL_COLOR_WRITEMASK, FColorMask);
    for (size_t i = 0; i < std::size(Capabilities); ++i)
      FEnabled[i] = glIsEnabled(Capabilities[i]);
  }
  TSavedGLState(const TSavedGLState&) = delete;
  TSavedGLState& operator=(const TSavedGLState&) = delete;

  ~TSavedGLState()
  {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(FDrawFrameBuffer));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(FReadFrameBuffer));
    glBindRenderbuffer(GL_RENDERBUFFER, GLuint(FRenderBuffer));
    glUseProgram(GLuint(FProgram));
    // The element buffer belongs to the vertex array, so binding the old
    // array back restores it too.
    glBindVertexArray(GLuint(FVertexArray));
    glBindBuffer(GL_ARRAY_BUFFER, GLuint(FArrayBuffer));
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, GLuint(FTexture));
    glActiveTexture(GLenum(FActiveTexture));
    glViewport(FViewport[0], FViewport[1], FViewport[2], FViewport[3]);
    glClearColor(FClearColor[0], FClearColor[1], FClearColor[2], FClearColor[3]);
    glDepthFunc(GLenum(FDepthFunc));
    glDepthMask(FDepthMask);
    glColorMask(FColorMask[0], FColorMask[1], FColorMask[2], FColorMask[3]);
    for (size_t i = 0; i < std::size(Capabilities); ++i)
    {
      if (FEnabled[i])
        glEnable(Capabilities[i]);
      else
        glDisable(Capabilities[i]);
    }
  }
};

void BM_BareLoop(benchmark::State& state)
{
  TDemo& demo = Demo();
  TSavedGLState saved;
  static auto* scene = new TBareScene(demo);
  int frame = 0;
  karvona::bench::TPageFaultCounter faults(state);
  for (auto _ : state)
    scene->RenderFrame(frame++);
  state.counters["floor_indices"] = scene->Floor->IndexCount;
  state.counters["figure_indices"] = scene->Figures.front()->IndexCount;
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareLoop)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
