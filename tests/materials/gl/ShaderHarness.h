// Builds a default material's shader pair for a define set, declares the
// samplers its material source would declare, and compiles and links the
// pair on the shared context the way the engine's program does (the 13
// attribute names bound to locations 0 to 12 before linking).
#pragma once

#include "lib/materials/Karvona.Material.Default.GLSL.Shaders.h"
#include "lib/materials/Karvona.Material.Default.GLSL.Snippets.h"
#include "tests/support/GLShaders.h"

#include <epoxy/gl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The defines of one material state, per stage.
struct TDefineSet
{
  // Serves for failure messages and for finding a preset; it has no effect on the generated text.
  std::string Name;
  std::vector<std::string> Vertex;
  std::vector<std::string> Fragment;

  bool Has(const std::vector<std::string>& list, const std::string& name) const
  {
    return std::find(list.begin(), list.end(), name) != list.end();
  }
  // Adding a name twice changes nothing, so a stage never receives the same define twice. A define
  // added for the fragment stage alone leaves the vertex list as it is.
  void Add(const std::string& name, bool fragmentOnly = false)
  {
    if (!fragmentOnly && !Has(Vertex, name))
      Vertex.push_back(name);
    if (!Has(Fragment, name))
      Fragment.push_back(name);
  }
  // A name that is not in the list is ignored, so callers can remove a define without checking for
  // it first.
  void Remove(const std::string& name, bool fragmentOnly = false)
  {
    if (!fragmentOnly)
      std::erase(Vertex, name);
    std::erase(Fragment, name);
  }
  // Works on a copy, so one preset can serve as the base for many sets and calls can be chained.
  TDefineSet With(std::string suffix, const std::string& name, bool fragmentOnly = false) const
  {
    TDefineSet copy = *this;
    copy.Name += suffix;
    copy.Add(name, fragmentOnly);
    return copy;
  }
};

// The nine material presets with the defines their materials set: the
// default material (Blinn-Phong, unlit), Lambert, Phong, Blinn-Phong, vertex
// colour, normal map, bump map, POM and PBR, each with CLIPPINGPLANE.
inline std::vector<TDefineSet> MaterialPresets()
{
  auto preset = [](std::string name, std::vector<std::string> both, std::vector<std::string> fragmentOnly = {}) {
    TDefineSet set{std::move(name), {}, {}};
    set.Add("CLIPPINGPLANE");
    for (const std::string& define : both)
      set.Add(define);
    for (const std::string& define : fragmentOnly)
      set.Add(define, true);
    return set;
  };
  // BLINNPHONG has to stay first, because the PBR list is made by overwriting element 0.
  const std::vector<std::string> normalMap = {"BLINNPHONG", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0",
                                              "DISPLACEMENT", "NORMALMAP", "BUMP"};
  std::vector<std::string> bumpMap = normalMap;
  bumpMap.push_back("SPECULARMAP");
  // Starts again from normalMap, not bumpMap, so neither POM nor PBR, which copies this list, has
  // SPECULARMAP.
  std::vector<std::string> pom = normalMap;
  pom.push_back("POM");
  pom.push_back("POM_DISCARD");
  std::vector<std::string> pbr = pom;
  pbr[0] = "PBR";
  // The order is part of the contract: the compile matrix picks Lambert and PBR by the indices 1
  // and 8.
  return {
    preset("Default", {"BLINNPHONG"}),
    preset("Lambert", {"LIGHTING", "USE_TEXTURE"}, {"USE_TEXTURE0"}),
    preset("Phong", {"PHONG", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE"}, {"USE_TEXTURE0"}),
    preset("BlinnPhong", {"BLINNPHONG", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE"}, {"USE_TEXTURE0"}),
    preset("VertexColor", {"BLINNPHONG", "LIGHTING", "USE_SPECULAR", "USE_VERTEXCOLOR"}),
    preset("NormalMap", normalMap),
    preset("BumpMap", bumpMap),
    preset("POM", pom),
    preset("PBR", pbr, {"PBR_TEX", "PBR_TEX_ALBEDO", "PBR_TEX_METALLIC", "PBR_TEX_ROUGHNESS", "PBR_TEX_AO"}),
  };
}

struct TShaderTexts
{
  std::string Vertex;
  std::string Fragment;
};

// The samplers the material sources declare for the set's features.
inline void DeclareSamplers(TKarvonaNodeBuilder& builder, bool fragment)
{
  struct TSampler
  {
    const char* Name;
    bool Declared;
    TKarvonaTextureKind Kind;
  };
  const auto d = [&](const char* name) { return builder.Defined(name); };
  const bool shadow = d("SHADOW") && (d("SHADOWMAPPING") || d("VARIANCESHADOWMAPPING"));
  // Only the displacement map belongs to the vertex stage. PBR alone brings in its four maps,
  // whatever PBR_TEX defines are set, and the specular map is declared for either of two defines,
  // of which the compile matrix tests each.
  const TSampler samplers[] = {
    {"Texture0", fragment && d("USE_TEXTURE0"), TKarvonaTextureKind::Texture2D},
    {"DisplacementMapTexture", !fragment && d("DISPLACEMENT"), TKarvonaTextureKind::Texture2D},
    {"NormalMapTexture", fragment && d("NORMALMAP"), TKarvonaTextureKind::Texture2D},
    {"SpecularMapTexture", fragment && (d("SPECULARMAP") || d("SpecularMapTexture")), TKarvonaTextureKind::Texture2D},
    {"POMTexture", fragment && d("POM"), TKarvonaTextureKind::Texture2D},
    {"MetalnessTexture", fragment && d("PBR"), TKarvonaTextureKind::Texture2D},
    {"RoughnessTexture", fragment && d("PBR"), TKarvonaTextureKind::Texture2D},
    {"AmbientOcclusionTexture", fragment && d("PBR"), TKarvonaTextureKind::Texture2D},
    {"EmissiveTexture", fragment && d("PBR"), TKarvonaTextureKind::Texture2D},
    {"DepthTexture", fragment && d("DEPTH"), TKarvonaTextureKind::Texture2D},
    {"ShadowMapTexture0", fragment && shadow, TKarvonaTextureKind::Texture2D},
    {"ReflectionTexture", fragment && d("REFLECTION"), TKarvonaTextureKind::Texture2D},
    {"RefractionTexture", fragment && d("REFRACTION"), TKarvonaTextureKind::Texture2D},
    {"EnvironmentTexture", fragment && d("ENVIRONMENT"), TKarvonaTextureKind::CubeMap},
  };
  TKarvonaCompositeNode& textures = *builder.Globals()->Uniforms()->Textures();
  // Replaces the list instead of extending it, so a repeated call cannot declare a sampler twice.
  textures.Clear();
  for (const TSampler& sampler : samplers)
  {
    if (!sampler.Declared)
      continue;
    auto node = std::make_unique<TKarvonaGLSLTextureUniformNode>(builder);
    node->SetId(sampler.Name);
    node->SetTextureKind(sampler.Kind);
    textures.Add(std::move(node));
  }
}

// Each stage has its own builder and define list. ToString comes last, since the text must reflect
// both the defines and the samplers.
inline TShaderTexts BuildTexts(const TDefineSet& set)
{
  auto vertex = TKarvonaNodeBuilder::Create<TKarvonaGLSLVertexShader>(nullptr);
  auto fragment = TKarvonaNodeBuilder::Create<TKarvonaGLSLFragmentShader>(nullptr);
  for (const std::string& name : set.Vertex)
    vertex->AddDefine(name);
  for (const std::string& name : set.Fragment)
    fragment->AddDefine(name);
  DeclareSamplers(*vertex, false);
  DeclareSamplers(*fragment, true);
  return {vertex->ToString(), fragment->ToString()};
}

// The linked program, or 0 with the compiler's or linker's message in log.
inline GLuint CompileAndLink(const TShaderTexts& texts, std::string& log)
{
  static const TGLAttribute attributes[] = {
    {0, "a_Position"},  {1, "a_Normal"},     {2, "a_Color"},      {3, "a_Color1"},  {4, "a_Color2"},
    {5, "a_Color3"},    {6, "a_TexCoord0"},  {7, "a_TexCoord1"},  {8, "a_TexCoord2"}, {9, "a_TexCoord3"},
    {10, "a_Binormal"}, {11, "a_Tangent"},   {12, "a_ModelMatrix"}};
  const GLuint vertex = CompileGLStage(GL_VERTEX_SHADER, texts.Vertex, log);
  const GLuint fragment = CompileGLStage(GL_FRAGMENT_SHADER, texts.Fragment, log);
  return LinkGLProgram(vertex, fragment, attributes, log);
}
