// Scenes for the depth and shadow passes: a viewport looked at by a user
// camera, flat quads that draw through the context (so a pass's material
// replaces theirs), and read-back of a pass's half-float output.
#pragma once

#include "tests/rendering/RenderingTestSupport.h"

#include "lib/context/Karvona.Context.h"
#include "lib/rendering/Karvona.Controller.h"
#include "platform/fmx/Context3D.h"
#include "platform/fmx/Material.h"
#include "platform/fmx/Objects3D.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/fmx/VertexData.h"

#include <array>
#include <vector>

// A quad given by its four corners in local space (drawn as two triangles),
// in one colour.
class TQuadControl : public TControl3D
{
public:
  TQuadControl(TComponent* owner, const std::array<TPoint3D, 4>& corners)
    : TControl3D(owner), FVertices(TVertexFormats{TVertexFormat::Vertex}, 4), FIndices(6)
  {
    for (int i = 0; i < 4; ++i)
      FVertices.SetVertices(i, corners[i]);
    const uint32_t indices[6] = {0, 1, 2, 2, 1, 3};
    for (int i = 0; i < 6; ++i)
      FIndices.SetIndices(i, indices[i]);
    FMaterial.reset(TMaterial::Create<TColorMaterial>());
  }
  // A square of half size h in the local XY plane.
  static std::array<TPoint3D, 4> Square(float h) { return {{{-h, -h, 0}, {h, -h, 0}, {-h, h, 0}, {h, h, 0}}}; }

protected:
  void Render() override { Context()->DrawPrimitives(TPrimitivesKind::Triangles, FVertices, FIndices, FMaterial.get(), 1); }

private:
  TVertexBuffer FVertices;
  TIndexBuffer FIndices;
  TObjectPtr<TColorMaterial> FMaterial;
};

class DepthPassTest : public RenderingTest
{
protected:
  void SetUp() override
  {
    RenderingTest::SetUp();
    View = MakeViewport(TRendererType::LegacyRenderer);
    Camera = new TCamera(Form.get());
    Camera->SetParent(View);
    Camera->Position().SetPoint(TPoint3D(0, 0, -10));
    View->SetCamera(Camera);
    View->SetUsingDesignCamera(false);
  }
  void TearDown() override
  {
    // Compiled programs go while the GL context still exists.
    Form.reset();
    TShaderManager::UnregisterShaders();
    TKarvonaContext::FreePrograms();
    RenderingTest::TearDown();
  }

  // A pass of class T on the viewport, with a 32 x 32 map.
  template <class T>
  T* MakePass(const std::string& id)
  {
    T* pass = TKarvonaRenderPassController::Create<T>(View, id);
    pass->SetViewport(View);
    pass->SetViewportSize({32, 32});
    View->UpdateRenderPasses();
    return pass;
  }

  TQuadControl* AddQuad(const std::array<TPoint3D, 4>& corners, const TPoint3D& position)
  {
    auto* quad = new TQuadControl(Form.get(), corners);
    quad->SetParent(View);
    quad->Position().SetPoint(position);
    return quad;
  }

  // The texels of a pass's output, channels channels each, as floats.
  static std::vector<float> ReadTexels(IRenderPassController& pass, int channels)
  {
    TTexture* texture = pass.GetOutputTexture();
    EXPECT_NE(texture, nullptr);
    if (texture == nullptr)
      return {};
    GLint width = 0, height = 0;
    glBindTexture(GL_TEXTURE_2D, texture->Handle());
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    std::vector<float> texels(size_t(width) * size_t(height) * size_t(channels));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, channels == 1 ? GL_RED : channels == 2 ? GL_RG : GL_RGBA, GL_FLOAT, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
  }

  static GLint TexParameter(TTexture* texture, GLenum name)
  {
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, texture->Handle());
    if (name == GL_TEXTURE_INTERNAL_FORMAT)
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, name, &value);
    else
      glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    return value;
  }

  static std::array<float, 4> BorderColor(TTexture* texture)
  {
    std::array<float, 4> color{};
    glBindTexture(GL_TEXTURE_2D, texture->Handle());
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, color.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return color;
  }

  // The red channel a shader reads from texture at (u, v), through a
  // one-texel float target; the GL state it changes is restored.
  static float SampleAt(TTexture* texture, float u, float v)
  {
    auto compile = [](GLenum kind, const char* text) {
      GLuint shader = glCreateShader(kind);
      glShaderSource(shader, 1, &text, nullptr);
      glCompileShader(shader);
      return shader;
    };
    const GLuint vs = compile(GL_VERTEX_SHADER, "#version 430\nvoid main() { gl_Position = vec4(0, 0, 0, 1); }\n");
    const GLuint fs = compile(GL_FRAGMENT_SHADER, "#version 430\nuniform sampler2D t; uniform vec2 uv;\n"
                                                  "layout(location = 0) out float o;\n"
                                                  "void main() { o = texture(t, uv).r; }\n");
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint oldFramebuffer = 0, oldProgram = 0, oldViewport[4];
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &oldFramebuffer);
    glGetIntegerv(GL_CURRENT_PROGRAM, &oldProgram);
    glGetIntegerv(GL_VIEWPORT, oldViewport);
    GLuint target = 0, framebuffer = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R32F, 1, 1, 0, GL_RED, GL_FLOAT, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    const GLenum buffers[] = {GL_COLOR_ATTACHMENT0};
    glDrawBuffers(1, buffers);
    glViewport(0, 0, 1, 1);
    glDisable(GL_DEPTH_TEST);
    glUseProgram(program);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture->Handle());
    glUniform1i(glGetUniformLocation(program, "t"), 0);
    glUniform2f(glGetUniformLocation(program, "uv"), u, v);
    glDrawArrays(GL_POINTS, 0, 1);
    float value = -1;
    glReadPixels(0, 0, 1, 1, GL_RED, GL_FLOAT, &value);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(GLuint(oldProgram));
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(oldFramebuffer));
    glViewport(oldViewport[0], oldViewport[1], oldViewport[2], oldViewport[3]);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    glDeleteProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    return value;
  }

  TKarvonaViewport* View = nullptr;
  TCamera* Camera = nullptr;
};
