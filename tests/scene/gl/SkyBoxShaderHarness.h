// Compiles a sky stage pair on the shared context the way the engine's
// program does (attribute names bound before linking) and draws a quad into
// five RGBA32F targets of 32 x 32, read back as floats, so NaN and
// infinities are seen. The record is uploaded as the block at binding 0.
#pragma once

#include "lib/scene/Karvona.SkyBox.ShaderData.h"
#include "platform/gl/SharedContext.h"
#include "tests/support/GLShaders.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using TFloatPixel = std::array<float, 4>;

// The linked program, 0 with log filled on failure.
inline GLuint LinkSkyPair(const std::string& vertex, const std::string& fragment, std::string& log)
{
  static const TGLAttribute attributes[] = {{0, "a_Position"}, {1, "a_Normal"}, {6, "a_TexCoord0"}};
  const GLuint vs = CompileGLStage(GL_VERTEX_SHADER, vertex, log);
  const GLuint fs = CompileGLStage(GL_FRAGMENT_SHADER, fragment, log);
  return LinkGLProgram(vs, fs, attributes, log);
}

class TSkyHarness
{
public:
  static constexpr int Size = 32;
  static constexpr int Targets = 5;

  TSkyHarness()
  {
    CreateSharedContext();
    glGenFramebuffers(1, &FFrameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, FFrameBuffer);
    glGenRenderbuffers(Targets, FTargets);
    GLenum buffers[Targets];
    for (int i = 0; i < Targets; ++i)
    {
      glBindRenderbuffer(GL_RENDERBUFFER, FTargets[i]);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA32F, Size, Size);
      buffers[i] = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, buffers[i], GL_RENDERBUFFER, FTargets[i]);
    }
    glDrawBuffers(Targets, buffers);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, Size, Size);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);

    const float quad[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};
    glGenVertexArrays(1, &FArray);
    glBindVertexArray(FArray);
    glGenBuffers(1, &FVertices);
    glBindBuffer(GL_ARRAY_BUFFER, FVertices);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glGenBuffers(1, &FUniforms);
  }

  ~TSkyHarness()
  {
    glDeleteBuffers(1, &FUniforms);
    glDeleteBuffers(1, &FVertices);
    glDeleteVertexArrays(1, &FArray);
    glDeleteRenderbuffers(Targets, FTargets);
    glDeleteFramebuffers(1, &FFrameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }

  // A record that looks from the origin at a 500-unit wall straight ahead
  // (-Z), the quad covering the whole target, fog off.
  static TSkyBoxShaderData Record()
  {
    TSkyBoxShaderData data = TSkyBoxShaderData::Create(0);
    data.ModelViewProjMatrix = TMatrix3D::Identity();
    TMatrix3D model = TMatrix3D::Identity();
    model.m11 = 250;
    model.m22 = 250;
    model.m43 = -250;
    data.ModelMatrix = model;
    data.ViewMatrix = TMatrix3D::Identity();
    data.ProjMatrix = TMatrix3D::Identity();
    data.EyePos = {0, 0, 0, 1};
    data.Resolution = {Size, Size, 0, 0};
    data.TimeInfo = {1.5f, 0, 0, 0};
    data.Settings = {1, 1, 0, 0};
    return data;
  }

  // Draws and returns every pixel of target index (0 albedo, 4 emissive).
  std::vector<TFloatPixel> Draw(const std::string& vertex, const std::string& fragment, const TSkyBoxShaderData& data,
                                int target = 0)
  {
    std::string log;
    const GLuint program = LinkSkyPair(vertex, fragment, log);
    EXPECT_NE(program, 0u) << log;
    if (!program)
      return {};
    glUseProgram(program);
    glBindBuffer(GL_UNIFORM_BUFFER, FUniforms);
    glBufferData(GL_UNIFORM_BUFFER, sizeof data, &data, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, FUniforms);
    glVertexAttrib3f(1, 0, 0, 1);
    glVertexAttrib2f(6, 0.5f, 0.5f);
    const float clearColor[] = {0, 0, 0, 0};
    for (int i = 0; i < Targets; ++i)
      glClearBufferfv(GL_COLOR, i, clearColor);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    std::vector<TFloatPixel> pixels(Size * Size);
    glReadBuffer(GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(target));
    glReadPixels(0, 0, Size, Size, GL_RGBA, GL_FLOAT, pixels.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glUseProgram(0);
    glDeleteProgram(program);
    return pixels;
  }

private:
  GLuint FFrameBuffer = 0;
  GLuint FTargets[Targets] = {};
  GLuint FArray = 0;
  GLuint FVertices = 0;
  GLuint FUniforms = 0;
};
