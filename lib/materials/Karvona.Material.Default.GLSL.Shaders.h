// The two shader builders of every default material. Each builds, once, a
// fixed tree holding everything its stage can need; the material then adds
// and removes feature defines and takes the text, and the snippets and
// guards drop what the defines do not ask for.
#pragma once

#include "lib/materials/Karvona.Material.Default.GLSL.h"

class TKarvonaGLSLVertexShader : public TKarvonaGLSLNodeBuilder
{
public:
  explicit TKarvonaGLSLVertexShader(TCustomMaterial* material) : TKarvonaGLSLNodeBuilder(material) {}

protected:
  // The context's defines, then VERTEXSHADER, VARYING_STRUCTS, INOUTVARS.
  void PrepareDefines() override;
  void BuildNodeTree() override;
};

class TKarvonaGLSLFragmentShader : public TKarvonaGLSLNodeBuilder
{
public:
  explicit TKarvonaGLSLFragmentShader(TCustomMaterial* material) : TKarvonaGLSLNodeBuilder(material) {}

protected:
  // The context's defines, then FRAGMENTSHADER, VARYING_STRUCTS, INOUTVARS,
  // USE_EMISSIVE.
  void PrepareDefines() override;
  void BuildNodeTree() override;
};
