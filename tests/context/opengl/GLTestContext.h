// GL tests: the shared context made current, the OpenGL modules started and
// a test context class registered as the default whose hooks answer from the
// shared context (names, errors) and glGetIntegerv (limits). Tests change
// the limits it reports through Class.
#pragma once

#include "lib/context/opengl/Karvona.Context.GLErrors.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "platform/gl/SharedContext.h"
#include "tests/context/FakeContextClass.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

class TGLTestContextClass : public TFakeKarvonaContextClass
{
public:
  TGLTestContextClass()
  {
    const TGLContextInfo& info = CreateSharedContext().Info();
    Vendor = info.Vendor;
    Renderer = info.Renderer;
    Version = info.Version;
    Extensions = info.ExtensionString();
    MaxTextureSizeValue = Integer(GL_MAX_TEXTURE_SIZE);
    MaxTexture3DSizeValue = Integer(GL_MAX_3D_TEXTURE_SIZE);
    TextureImageUnits = Integer(GL_MAX_TEXTURE_IMAGE_UNITS);
    VertexUniformBlocks = Integer(GL_MAX_VERTEX_UNIFORM_BLOCKS);
    FragmentUniformBlocks = Integer(GL_MAX_FRAGMENT_UNIFORM_BLOCKS);
    UniformBlockSize = Integer(GL_MAX_UNIFORM_BLOCK_SIZE);
    DrawBuffers = Integer(GL_MAX_DRAW_BUFFERS);
  }

  bool PlatformIsContextAvailable() const override { return SharedContext() != nullptr; }
  bool PlatformHasAnyErrors() const override { return AnyGLErrors(); }
  bool PlatformHasAnyErrors(int64_t& errorCode) const override
  {
    errorCode = CollectGLErrors();
    return errorCode != 0;
  }

private:
  static int Integer(GLenum name)
  {
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
  }
};

class GLContextTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    StartKarvonaContextOpenGL();
    FClass = std::make_unique<TGLTestContextClass>();
    FScope = std::make_unique<TDefaultContextClassScope>(*FClass);
    while (glGetError() != GL_NO_ERROR)
    {
    }
  }
  void TearDown() override
  {
    FScope.reset();
    FClass.reset();
    StopKarvonaContextOpenGL();
  }

  TGLTestContextClass& Class() { return *FClass; }

private:
  std::unique_ptr<TGLTestContextClass> FClass;
  std::unique_ptr<TDefaultContextClassScope> FScope;
};
