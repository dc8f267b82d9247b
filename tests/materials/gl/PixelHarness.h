// Draws one quad with a generated shader pair into a 32 x 32 frame buffer
// (RGBA8 at location 0, R32F at location 1 for o_Alpha) and reads pixel
// (16, 16) back. The record is uploaded as the "ShaderData" block at
// binding 0; every sampler the program declares gets a 1 x 1 texture of its
// own unit, black unless the test names a texel for it.
#pragma once

#include "GLTestSupport.h"
#include "ShaderHarness.h"

#include "lib/materials/Karvona.Material.Types.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using TTexel = std::array<uint8_t, 4>;

// Turns a define set, a data record and optional texels into the colour and alpha of one rendered
// pixel. FixtureRecord supplies a record that a test can adjust before passing it to
// TPixelHarness::Render. The harness creates its frame buffer, vertex array and uniform buffer
// once, while each Render compiles its own program and creates its own textures, then deletes
// them. Render relies on the frame buffer, viewport and vertex array the constructor left bound,
// so code between the two must not rebind them.
struct TPixel
{
  TTexel Color{};
  float Alpha = 0;
};

// The fixture record: identity matrices, the eye at distance 5 on the quad's
// normal, white diffuse, specular (0.25, 0.25, 0.25), no fog and one white
// directional light along the normal.
inline TKarvonaShaderData FixtureRecord()
{
  TKarvonaShaderData data = TKarvonaShaderData::Create();
  data.ModelViewProjectionMatrix = TMatrix3D::Identity();
  data.ViewMatrix = TMatrix3D::Identity();
  data.ProjectionMatrix = TMatrix3D::Identity();
  data.EyePos = {0, 0, 5, 1};
  data.Material.Diffuse = {1, 1, 1, 1};
  data.Material.Specular = {0.25f, 0.25f, 0.25f, 1};
  data.Material.Emissive = {0, 0, 0, 1};
  data.FogMode = 0;
  data.PassData.NormalIntensity = 1;
  data.PassData.ParallaxLevels = 16;
  // Only Lights[0] is filled in here; the other entries stay as Create left them.
  data.LightsCount = 1;
  TKarvonaShaderLight& light = data.Lights[0];
  light.LightType = 0;
  light.Direction = {0, 0, -1, 1};
  light.Diffuse = {1, 1, 1, 1};
  light.Ambient = {0, 0, 0, 1};
  light.Specular = {1, 1, 1, 1};
  light.ConstantAttenuation = 1;
  light.Intensity = 1;
  light.Enabled = 1;
  return data;
}

// The constructor, Render and the destructor all issue GL calls, so a GL context must be current
// from before construction until after destruction.
class TPixelHarness
{
public:
  static constexpr int Size = 32;

  TPixelHarness()
  {
    glGenFramebuffers(1, &FFrameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, FFrameBuffer);
    glGenRenderbuffers(2, FTargets);
    glBindRenderbuffer(GL_RENDERBUFFER, FTargets[0]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, Size, Size);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FTargets[0]);
    glBindRenderbuffer(GL_RENDERBUFFER, FTargets[1]);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_R32F, Size, Size);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_RENDERBUFFER, FTargets[1]);
    // Maps fragment output 0 to the colour target and output 1 to the float target. Without it a
    // frame buffer object writes attachment 0 alone, and the alpha output would be lost.
    const GLenum buffers[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
    glDrawBuffers(2, buffers);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, Size, Size);

    const float quad[] = {-1, -1, 0, 1, -1, 0, 1, 1, 0, -1, -1, 0, 1, 1, 0, -1, 1, 0};
    glGenVertexArrays(1, &FArray);
    glBindVertexArray(FArray);
    glGenBuffers(1, &FVertices);
    glBindBuffer(GL_ARRAY_BUFFER, FVertices);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    // The pointer refers to the buffer bound at this moment, so the bind comes first. Stride 0
    // means tightly packed: 12 bytes a vertex. Only location 0 is enabled, which lets Render
    // supply the other attributes as constants.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
    glEnableVertexAttribArray(0);
    glGenBuffers(1, &FUniforms);
  }

  ~TPixelHarness()
  {
    glDeleteBuffers(1, &FUniforms);
    glDeleteBuffers(1, &FVertices);
    glDeleteVertexArrays(1, &FArray);
    glDeleteRenderbuffers(2, FTargets);
    glDeleteFramebuffers(1, &FFrameBuffer);
  }

  // A program that does not build records a test failure with its log and returns a zero pixel, so
  // the caller's own expectations still run. The keys of texels are sampler names without the
  // leading underscore.
  TPixel Render(const TDefineSet& set, const TKarvonaShaderData& data, const std::map<std::string, TTexel>& texels = {})
  {
    std::string log;
    const GLuint program = CompileAndLink(BuildTexts(set), log);
    EXPECT_NE(program, 0u) << set.Name << ": " << log;
    if (!program)
      return {};
    glUseProgram(program);
    std::vector<GLuint> textures = BindSamplers(program, texels);

    glBindBuffer(GL_UNIFORM_BUFFER, FUniforms);
    // The record is copied byte for byte, so its memory layout must match the block the shaders
    // declare.
    glBufferData(GL_UNIFORM_BUFFER, sizeof data, &data, GL_DYNAMIC_DRAW);
    glBindBufferBase(GL_UNIFORM_BUFFER, 0, FUniforms);

    // The per-vertex values of the quad, as constant attributes: normal
    // (0, 0, 1), white colour, tangent frame along x and y, identity model
    // matrix in locations 12 to 15.
    glVertexAttrib3f(1, 0, 0, 1);
    glVertexAttrib4f(2, 1, 1, 1, 1);
    glVertexAttrib2f(6, 0.5f, 0.5f);
    glVertexAttrib3f(10, 0, 1, 0);
    glVertexAttrib3f(11, 1, 0, 0);
    // A matrix attribute takes one location per column; column 2, at location 14, gets (0, 0, 1,
    // 0).
    for (GLuint column = 0; column < 4; ++column)
      glVertexAttrib4f(12 + column, column == 0, column == 1, column == 2, column == 3);

    // A fragment that is discarded leaves these zeros, so the pixel then reads as colour (0, 0, 0,
    // 0) and alpha 0.
    const float clearColor[] = {0, 0, 0, 0};
    glClearBufferfv(GL_COLOR, 0, clearColor);
    glClearBufferfv(GL_COLOR, 1, clearColor);
    glDrawArrays(GL_TRIANGLES, 0, 6);

    TPixel pixel;
    // glReadPixels reads one attachment at a time, so the read buffer is switched between the two
    // reads.
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(16, 16, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.Color.data());
    glReadBuffer(GL_COLOR_ATTACHMENT1);
    glReadPixels(16, 16, 1, 1, GL_RED, GL_FLOAT, &pixel.Alpha);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
    // A program still in use would only be marked for deletion, so it is released first.
    glUseProgram(0);
    glDeleteProgram(program);
    return pixel;
  }

private:
  // The program must already be current, because glUniform1i writes to the current one. The caller
  // owns the returned textures and deletes them after the draw.
  static std::vector<GLuint> BindSamplers(GLuint program, const std::map<std::string, TTexel>& texels)
  {
    std::vector<GLuint> textures;
    GLint count = 0;
    glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &count);
    GLint unit = 0;
    for (GLint index = 0; index < count; ++index)
    {
      char name[128] = {};
      GLint size = 0;
      GLenum type = 0;
      glGetActiveUniform(program, static_cast<GLuint>(index), sizeof name, nullptr, &size, &type, name);
      // Skipped uniforms use up no unit: with a matrix at index 0 and samplers at 1 and 2, the
      // samplers get units 0 and 1.
      if (type != GL_SAMPLER_2D && type != GL_SAMPLER_CUBE)
        continue;
      const std::string sampler = std::string(name).substr(1); // without the "_"
      const auto given = texels.find(sampler);
      const TTexel texel = given != texels.end() ? given->second : TTexel{0, 0, 0, 255};
      GLuint texture = 0;
      glGenTextures(1, &texture);
      glActiveTexture(GL_TEXTURE0 + unit);
      const GLenum target = type == GL_SAMPLER_CUBE ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
      glBindTexture(target, texture);
      // A cube map is complete only when all six faces have the same size and format, so each face
      // gets the same texel.
      if (type == GL_SAMPLER_CUBE)
        for (GLenum face = 0; face < 6; ++face)
          glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                       texel.data());
      else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel.data());
      // With a single texel and nearest filtering, a lookup returns the given colour whatever its
      // coordinates.
      glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glUniform1i(glGetUniformLocation(program, name), unit);
      textures.push_back(texture);
      ++unit;
    }
    glActiveTexture(GL_TEXTURE0);
    return textures;
  }

  GLuint FFrameBuffer = 0;
  GLuint FTargets[2] = {};
  GLuint FArray = 0;
  GLuint FVertices = 0;
  GLuint FUniforms = 0;
};
