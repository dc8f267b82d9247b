// The default material's two shader builders over a registered test context
// class, which answers the driver texts the builders seed their defines from.
#pragma once

#include "NodeTestSupport.h"

#include "lib/materials/Karvona.Material.Default.GLSL.Shaders.h"
#include "lib/materials/Karvona.Material.Default.GLSL.Snippets.h"
#include "tests/context/FakeContextClass.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Registers a context class for the builders while it lives.
class TContextClassForTests
{
public:
  TContextClassForTests() : FScope(FClass) {}

private:
  TFakeKarvonaContextClass FClass;
  TDefaultContextClassScope FScope;
};

class ShaderBuilders : public ::testing::Test
{
protected:
  std::string Vertex() const { return FVertex->ToString(); }
  std::string Fragment() const { return FFragment->ToString(); }
  static std::unique_ptr<TKarvonaGLSLFragmentShader> NewFragment()
  {
    return TKarvonaNodeBuilder::Create<TKarvonaGLSLFragmentShader>(nullptr);
  }

  TContextClassForTests FContext;
  std::unique_ptr<TKarvonaGLSLVertexShader> FVertex = TKarvonaNodeBuilder::Create<TKarvonaGLSLVertexShader>(nullptr);
  std::unique_ptr<TKarvonaGLSLFragmentShader> FFragment = NewFragment();
};
