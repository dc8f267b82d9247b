// The GLSL snippet nodes of the default material's two shader trees. Each
// node's only behaviour is its text, which it writes for the builder's
// current defines (or writes nothing); the builders place them once and the
// define set picks the shader. The bodies are split by concern:
//   .Vertex.cpp    vertex transforms and outputs, texture uniforms
//   .Fragment.cpp  fragment locals, texturing, base colour
//   .Lighting.cpp  light directions, the lights loop, colour outputs
//   .PBR.cpp       metallic-roughness shading and tone mapping
//   .Bump.cpp      normal mapping and parallax occlusion
//   .Effects.cpp   shadows, reflection, refraction, environment, fog and
//                  the transparency and deferred outputs
#pragma once

#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/materials/Karvona.Material.Default.GLSL.h"

#include <span>
#include <string>
#include <string_view>

// Declares a snippet node: a node of Base whose text depends on the defines.
#define KARVONA_GLSL_SNIPPET(Name, Base)       \
  class Name : public Base                     \
  {                                            \
  public:                                      \
    using Base::Base;                          \
    std::string ToString() const override;     \
  }

// ---------------------------------------------------------------------------
// Vertex stage

// "TLocals" of the vertex stage; every member carries VERTEXSHADER.
class TKarvonaGLSLVertexShaderLocalsStructNode : public TKarvonaGLSLLocalsStructNode
{
public:
  explicit TKarvonaGLSLVertexShaderLocalsStructNode(TKarvonaNodeBuilder& builder);
};

class TKarvonaGLSLVertexShaderLocalsNode : public TKarvonaGLSLLocalsNode
{
public:
  using TKarvonaGLSLLocalsNode::TKarvonaGLSLLocalsNode;
};

// One sampler declaration "_<Id>", by texture kind.
class TKarvonaGLSLTextureUniformNode : public TKarvonaNodeEntity
{
public:
  explicit TKarvonaGLSLTextureUniformNode(TKarvonaNodeBuilder& builder);

  TKarvonaTextureKind TextureKind() const { return FTextureKind; }
  void SetTextureKind(TKarvonaTextureKind value) { FTextureKind = value; }
  bool IsUnsigned() const { return FIsUnsigned; }
  void SetIsUnsigned(bool value) { FIsUnsigned = value; }

  std::string ToString() const override;

private:
  TKarvonaTextureKind FTextureKind = TKarvonaTextureKind::Texture2D;
  bool FIsUnsigned = false;
};

KARVONA_GLSL_SNIPPET(TKarvonaGLSLMatricesOutNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLGetVertexPositionNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLDisplacementMappingGetNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLDisplacementMappingApplyNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLClippingPlaneGetNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLAdjustPointSizeNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLVertexPositionOutputNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLTransformFuncsNode, TKarvonaDeclarationNode);

// Keeps its text buffer between rebuilds, so regenerating a shader after a
// define change does not allocate it again.
class TKarvonaGLSLVertexShaderOutputNode : public TKarvonaNodeEntity
{
public:
  using TKarvonaNodeEntity::TKarvonaNodeEntity;
  std::string ToString() const override;

private:
  mutable std::string FBuffer;
};

// ---------------------------------------------------------------------------
// Fragment inputs, texturing and base colour

// "TLocals" of the fragment stage; the light members carry LIGHTING, and
// the light sums start at white while DEFERRED holds.
class TKarvonaGLSLFragmentShaderLocalsStructNode : public TKarvonaGLSLLocalsStructNode
{
public:
  explicit TKarvonaGLSLFragmentShaderLocalsStructNode(TKarvonaNodeBuilder& builder);
};

class TKarvonaGLSLLightingLocalsNode : public TKarvonaGLSLLocalsNode
{
public:
  using TKarvonaGLSLLocalsNode::TKarvonaGLSLLocalsNode;
};

KARVONA_GLSL_SNIPPET(TKarvonaGLSLClippingPlaneNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLSpecularColorNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLEmissiveColorNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLGetTransfVertPosNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLGetNormalNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLGetFragViewDirNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLTextureCoordsNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLGetTextureFuncsNode, TKarvonaDeclarationNode);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLPackingFuncsNode, TKarvonaDeclarationNode);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLGetTextureAtlasFuncNode, TKarvonaDeclarationNode);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLGetBaseColorNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLAlphaCutoffNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLSpecularMapNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLColorClipNode, TKarvonaNodeEntity);

// ---------------------------------------------------------------------------
// Lighting and colour outputs

KARVONA_GLSL_SNIPPET(TKarvonaGLSLGetDirLightDirectionFuncNode, TKarvonaDeclarationNode);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLGetPointLightDirectionFuncNode, TKarvonaDeclarationNode);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLGetSpotLightDirectionFuncNode, TKarvonaDeclarationNode);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLGetLightDirectionFuncNode, TKarvonaDeclarationNode);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLGetSpotFalloffFuncNode, TKarvonaDeclarationNode);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLGetLightAttenuationFuncNode, TKarvonaDeclarationNode);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLGetShadingFuncsNode, TKarvonaDeclarationNode);

// "  for(init; condition; step){", the guarded children, "  }".
class TKarvonaGLSLForLoopNode : public TKarvonaForLoopNode
{
public:
  using TKarvonaForLoopNode::TKarvonaForLoopNode;
  std::string ToString() const override;
};

// The loop over the block's lights: "for(int i = 0; i < _LightsCount; i++)".
// The builder's globals must already declare "_LightsCount".
class TKarvonaGLSLLightsLoopNode : public TKarvonaGLSLForLoopNode
{
public:
  explicit TKarvonaGLSLLightsLoopNode(TKarvonaNodeBuilder& builder);
  std::string ToString() const override;
};

KARVONA_GLSL_SNIPPET(TKarvonaGLSLGetLightShadingNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLLightingSumNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLMergedColorOutputNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLBrightnessColorNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLFragColorOutputNode, TKarvonaNodeEntity);

// ---------------------------------------------------------------------------
// Physically based shading and tone mapping

KARVONA_GLSL_SNIPPET(TKarvonaGLSLPBRFuncsNode, TKarvonaDeclarationNode);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLToneMappingFuncsNode, TKarvonaDeclarationNode);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLPBRPrepareNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLTonemappingNode, TKarvonaNodeEntity);

// ---------------------------------------------------------------------------
// Normal mapping and parallax occlusion

KARVONA_GLSL_SNIPPET(TKarvonaGLSLBumpFuncsNode, TKarvonaDeclarationNode);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLPOMFuncsNode, TKarvonaDeclarationNode);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLPOMApplyNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLGetBumpNormalNode, TKarvonaNodeEntity);

// ---------------------------------------------------------------------------
// Shadows, reflection, refraction, environment, fog, transparency

KARVONA_GLSL_SNIPPET(TKarvonaGLSLBasicShadowFuncsNode, TKarvonaDeclarationNode);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLAddShadowNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLAddEnvironmentNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLAddReflectionNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLAddRefractionNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLFogFuncNode, TKarvonaDeclarationNode);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLFogApplyNode, TKarvonaNodeEntity);
KARVONA_GLSL_SNIPPET(TKarvonaGLSLWeightedBlendedOITNode, TKarvonaNodeEntity);

#undef KARVONA_GLSL_SNIPPET

// Helpers the snippet sources share.
namespace KarvonaGLSLText
{
// The text with every "\n" turned into CR LF, so bodies can be raw literals.
std::string CRLF(std::string_view text);
// Whether any sampling define holds, so the tex2D family must be declared.
bool NeedsSamplingWrappers(const TKarvonaNodeBuilder& builder);
// The first texture coordinates: the tiled locals with USE_TEXTURE, else
// the varying (the locals member exists only with USE_TEXTURE).
const char* TexCoord0(const TKarvonaNodeBuilder& builder);
// Whether the merged colour applies the mean shadow factor: a shadow method
// is set and the lights loop runs.
bool UsesShadowFactor(const TKarvonaNodeBuilder& builder);
// The fragment define of each tone mapping, indexed by TKarvonaTonemapping
// (null for none).
std::span<const char* const> ToneMapDefines();
// The first tone-mapping define in table order, or null.
const char* ToneMapDefine(const TKarvonaNodeBuilder& builder);
} // namespace KarvonaGLSLText
