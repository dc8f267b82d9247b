// Every define set a material can reach gives a shader pair that compiles
// and links: the nine material presets crossed with the shadow methods, the
// pass features and deferred output, each preset with every single change a
// property can make, and every tone-mapping operator.
#include "GLTestSupport.h"
#include "ShaderHarness.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{
// Every preset yields 43 sets, 30 from the crossed loops and 13 single changes, and the
// tone-mapping operators add 20, so nine presets give 407. Some are equal in content, such as
// POM_DISCARD added to the POM preset that already has it; the test drops these by comparing the
// generated texts.
std::vector<TDefineSet> AllSets()
{
  std::vector<TDefineSet> sets;
  const std::vector<TDefineSet> presets = MaterialPresets();
  for (const TDefineSet& base : presets)
  {
    for (int shadow = 0; shadow < 3; ++shadow)
      for (int pass = 0; pass < 5; ++pass)
        for (int deferred = 0; deferred < 2; ++deferred)
        {
          TDefineSet set = base;
          if (shadow > 0)
          {
            set.Name += "+SHADOW";
            set.Add("SHADOW");
            // DeclareSamplers declares the shadow map only when SHADOW and one of the two method
            // defines are both present, so they are added together.
            set.Add(shadow == 1 ? "SHADOWMAPPING" : "VARIANCESHADOWMAPPING");
          }
          // Pass 0 adds nothing, 1 reflection, 2 refraction, 3 both and 4 environment, so
          // environment is not crossed with the other two.
          if (pass == 1 || pass == 3)
            set = set.With("+REFLECTION", "REFLECTION");
          if (pass == 2 || pass == 3)
            set = set.With("+REFRACTION", "REFRACTION");
          if (pass == 4)
            set = set.With("+ENVIRONMENT", "ENVIRONMENT");
          if (deferred)
            set = set.With("+DEFERRED", "DEFERRED");
          sets.push_back(set);
        }

    auto toggle = [&](const char* name) {
      TDefineSet set = base;
      set.Name += std::string("~") + name;
      // The fragment list decides the direction, because Add and Remove without the fragment-only
      // flag then change both stages alike. Phong loses USE_SPECULAR here, while Lambert gains it.
      if (set.Has(set.Fragment, name))
        set.Remove(name);
      else
        set.Add(name);
      sets.push_back(set);
    };
    toggle("USE_SPECULAR");
    toggle("USE_VERTEXCOLOR");
    sets.push_back(base.With("+USE_ALPHACUTOFF", "USE_ALPHACUTOFF", true));
    sets.push_back(base.With("+USE_COLORCLIP", "USE_COLORCLIP", true));
    sets.push_back(base.With("+SPECULARMAP", "SPECULARMAP"));
    sets.push_back(base.With("+DEPTH", "DEPTH"));
    sets.push_back(base.With("+POM_DISCARD", "POM_DISCARD"));
    sets.push_back(base.With("+PBR_TEX_EMISSIVE", "PBR_TEX_EMISSIVE", true));
    sets.push_back(base.With("+SpecularMapTexture", "SpecularMapTexture", true));
    TDefineSet untextured = base; // UseTexturing := false
    untextured.Name += "-USE_TEXTURE";
    untextured.Remove("USE_TEXTURE");
    // Only the fragment list loses USE_TEXTURE0. Presets that define it for both stages, such as
    // NormalMap, keep it in the vertex list.
    untextured.Remove("USE_TEXTURE0", true);
    sets.push_back(untextured);
    TDefineSet noTexture0 = base; // UseTexture0 := false
    noTexture0.Name += "-USE_TEXTURE0";
    noTexture0.Remove("USE_TEXTURE0", true);
    sets.push_back(noTexture0);
    TDefineSet neither = base;
    neither.Name += "-USE_TEXTURE-USE_TEXTURE0";
    neither.Remove("USE_TEXTURE");
    // Without the flag the vertex list loses the define too. The result differs from untextured
    // for NormalMap, but is the same for Lambert, whose USE_TEXTURE0 is in the fragment list
    // alone.
    neither.Remove("USE_TEXTURE0");
    sets.push_back(neither);
    TDefineSet unlit = base;
    unlit.Name += "-LIGHTING";
    unlit.Remove("LIGHTING");
    sets.push_back(unlit);
  }

  const char* const toneMaps[] = {"TONEMAP_EXPOSURE",           "TONEMAP_ACES_NARKOWICZ",
                                  "TONEMAP_ACES_HILL",          "TONEMAP_ACES_HILL_EXPOSURE_BOOST",
                                  "TONEMAP_REINHARD",           "TONEMAP_LUMABASED_REINHARD",
                                  "TONEMAP_WP_LUMABASED_REINHARD", "TONEMAP_ROMBINDAHOUSE",
                                  "TONEMAP_FILMIC",             "TONEMAP_UNCHARTED2"};
  for (const char* toneMap : toneMaps)
  {
    // The indices rely on the order of MaterialPresets: 1 is Lambert and 8 is PBR. Inserting a
    // preset before them silently changes what is covered.
    sets.push_back(presets[1].With(std::string("+") + toneMap, toneMap, true));
    sets.push_back(presets[8].With(std::string("+") + toneMap, toneMap, true));
  }
  return sets;
}

TEST(ShaderCompileMatrix, EveryReachableDefineSetCompilesAndLinks)
{
  TGLTestContext context;
  std::set<std::pair<std::string, std::string>> compiled;
  std::vector<std::string> failures;
  for (const TDefineSet& set : AllSets())
  {
    TShaderTexts texts = BuildTexts(set);
    // The name is not part of the key, so a set whose texts were already built is skipped whatever
    // it is called.
    if (!compiled.insert({texts.Vertex, texts.Fragment}).second)
      continue;
    std::string log;
    const GLuint program = CompileAndLink(texts, log);
    if (program)
      glDeleteProgram(program);
    else
      failures.push_back(set.Name + ": " + log);
  }
  RecordProperty("DistinctPairs", static_cast<int>(compiled.size()));
  // Guards against a generator that ignores defines: the texts would then collapse into a few
  // pairs that all compile, and the test would prove little.
  EXPECT_GT(compiled.size(), 300u);
  // At most ten logs are printed; the count checked afterwards still covers all failures.
  for (size_t i = 0; i < failures.size() && i < 10; ++i)
    ADD_FAILURE() << failures[i];
  EXPECT_EQ(failures.size(), 0u) << "of " << compiled.size() << " distinct pairs";
}
} // namespace
