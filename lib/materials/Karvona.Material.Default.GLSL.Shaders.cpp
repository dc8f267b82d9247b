#include "lib/materials/Karvona.Material.Default.GLSL.Shaders.h"

#include "lib/materials/Karvona.Material.Default.GLSL.Snippets.h"

#include <iterator>
#include <memory>
#include <utility>

namespace
{
// Creates a node for the parent's own builder and hands it to the parent, which then owns it. The
// returned pointer is only borrowed: it is for configuring the node or adding children and must
// not be deleted.
template <class T, class... Args>
T* Append(TKarvonaCompositeNode& parent, Args&&... args)
{
  auto node = std::make_unique<T>(parent.Builder(), std::forward<Args>(args)...);
  // The pointer has to be taken before the move, since the unique_ptr is null afterwards.
  T* result = node.get();
  parent.Add(std::move(node));
  return result;
}

// Pragma, then the globals with the four block structs, the stage's locals
// struct, the "ShaderData" block (binding 0) and the varyings.
template <class TLocalsStruct>
TLocalsStruct* AddCommonGlobals(TKarvonaGlobalsNode& globals,
                                TKarvonaGLSLInOutMode varyings)
{
  // The block structs go in ahead of the locals struct and the uniform block. GLSL needs a struct
  // declared before anything uses it, so a new shared type belongs here, above its first user.
  TKarvonaCompositeNode& types = *globals.Types();
  Append<TKarvonaGLSLLightType>(types);
  Append<TKarvonaGLSLTextureType>(types);
  Append<TKarvonaGLSLMaterialType>(types);
  Append<TKarvonaGLSLPassDataType>(types);
  auto* locals = Append<TLocalsStruct>(types);
  Append<TKarvonaGLSLUBOShaderData>(*globals.Uniforms());
  Append<TKarvonaGLSLInOutNode>(*globals.Varying(), varyings);
  // Returned so that the caller can bind this same struct to the locals node in its main function.
  return locals;
}
} // namespace

void TKarvonaGLSLVertexShader::PrepareDefines()
{
  TKarvonaGLSLNodeBuilder::PrepareDefines();
  // The stage name is tested by node guards and snippets. Without it the vertex locals, each of
  // which carries this define, would lose the condition they are declared under.
  AddDefine("VERTEXSHADER");
  AddDefine("VARYING_STRUCTS");
  AddDefine("INOUTVARS");
}

void TKarvonaGLSLVertexShader::BuildNodeTree()
{
  TKarvonaCompositeNode& root = *SourceCode();
  Append<TKarvonaGLSLPragma>(root);
  auto* globals = Append<TKarvonaGlobalsNode>(root);
  // Registered before main is filled, so that nodes built later can look up declarations through
  // the builder.
  SetGlobals(globals);
  auto* locals = AddCommonGlobals<TKarvonaGLSLVertexShaderLocalsStructNode>(*globals,
                                                                            TKarvonaGLSLInOutMode::VaryingOut);
  Append<TKarvonaGLSLAttributesNode>(*globals->Attributes());
  TKarvonaCompositeNode& functions = *globals->Functions();
  // These functions sit in the globals, outside main, and the surface function comes last so that
  // it can call the ones above it.
  Append<TKarvonaGLSLTransformFuncsNode>(functions);
  Append<TKarvonaGLSLGetTextureFuncsNode>(functions);
  Append<TKarvonaVertexShaderFuncNode>(functions);

  auto* main = Append<TKarvonaGLSLMainNode>(root);
  SetEntryPoint(main);
  Append<TKarvonaGLSLVertexShaderLocalsNode>(*main)->SetStruct(locals);
  Append<TKarvonaGLSLMatricesOutNode>(*main);
  // Position is loaded first, the displacement is computed and then added, and only after that
  // does the output node transform the position. Moving the apply step below the output node would
  // leave the projected position undisplaced.
  Append<TKarvonaGLSLGetVertexPositionNode>(*main);
  Append<TKarvonaGLSLDisplacementMappingGetNode>(*main);
  Append<TKarvonaGLSLDisplacementMappingApplyNode>(*main);
  Append<TKarvonaGLSLClippingPlaneGetNode>(*main);
  Append<TKarvonaGLSLVertexShaderOutputNode>(*main);
  // Reads the projected w that the output node stores in the locals, so it cannot come earlier.
  Append<TKarvonaGLSLAdjustPointSizeNode>(*main);
  auto* surface = Append<TKarvonaSurfaceShaderNode>(*main);
  SetSurfaceShaderNode(surface);
  Append<TKarvonaGLSLVertexShaderExec>(*surface);
  // Stays last in the surface node: it copies the locals to the varyings and gl_Position, so a
  // change made to the locals after it would not reach the rasterizer.
  Append<TKarvonaGLSLVertexPositionOutputNode>(*surface);
}

void TKarvonaGLSLFragmentShader::PrepareDefines()
{
  TKarvonaGLSLNodeBuilder::PrepareDefines();
  AddDefine("FRAGMENTSHADER");
  AddDefine("VARYING_STRUCTS");
  AddDefine("INOUTVARS");
  // Set for every fragment build, unlike the feature defines that a material switches on and off.
  AddDefine("USE_EMISSIVE");
}

namespace
{
// One row of the fragment output table. The flag marks outputs that are declared under the
// DEFERRED define.
struct TOutput
{
  const char* Name;
  TKarvonaShaderNodeVariableType Type;
  bool DeferredOnly;
};

// The row index becomes the layout location, so o_Albedo is 0, o_Emissive is 4 and o_Specular is
// 7. Inserting or reordering rows shifts the locations after that point, and the framebuffer's
// draw buffers must follow. Keeping the deferred rows at the end leaves locations 0 to 4 the same
// in both modes.
constexpr TOutput FragmentOutputs[] = {
  {"o_Albedo", TKarvonaShaderNodeVariableType::stVec4, false},
  {"o_Alpha", TKarvonaShaderNodeVariableType::stFloat, false},
  {"o_Position", TKarvonaShaderNodeVariableType::stVec4, false},
  {"o_Normals", TKarvonaShaderNodeVariableType::stVec3, false},
  {"o_Emissive", TKarvonaShaderNodeVariableType::stVec3, false},
  {"o_Components", TKarvonaShaderNodeVariableType::stVec4, true},
  {"o_Ambient", TKarvonaShaderNodeVariableType::stVec3, true},
  {"o_Specular", TKarvonaShaderNodeVariableType::stVec3, true},
};
} // namespace

void TKarvonaGLSLFragmentShader::BuildNodeTree()
{
  TKarvonaCompositeNode& root = *SourceCode();
  Append<TKarvonaGLSLPragma>(root);
  auto* globals = Append<TKarvonaGlobalsNode>(root);
  SetGlobals(globals);
  auto* locals = AddCommonGlobals<TKarvonaGLSLFragmentShaderLocalsStructNode>(*globals,
                                                                              TKarvonaGLSLInOutMode::VaryingIn);
  // GLSL requires a function to be declared before it is called, so helpers must stay above their
  // callers. The surface function closes the list and can reach everything before it.
  TKarvonaCompositeNode& functions = *globals->Functions();
  Append<TKarvonaGLSLPackingFuncsNode>(functions);
  Append<TKarvonaGLSLGetDirLightDirectionFuncNode>(functions);
  Append<TKarvonaGLSLGetPointLightDirectionFuncNode>(functions);
  Append<TKarvonaGLSLGetSpotLightDirectionFuncNode>(functions);
  Append<TKarvonaGLSLGetLightDirectionFuncNode>(functions);
  Append<TKarvonaGLSLGetSpotFalloffFuncNode>(functions);
  Append<TKarvonaGLSLGetLightAttenuationFuncNode>(functions);
  Append<TKarvonaGLSLGetShadingFuncsNode>(functions);
  Append<TKarvonaGLSLGetTextureFuncsNode>(functions);
  Append<TKarvonaGLSLGetTextureAtlasFuncNode>(functions);
  Append<TKarvonaGLSLBasicShadowFuncsNode>(functions);
  Append<TKarvonaGLSLBumpFuncsNode>(functions);
  Append<TKarvonaGLSLPOMFuncsNode>(functions);
  Append<TKarvonaGLSLPBRFuncsNode>(functions);
  Append<TKarvonaGLSLToneMappingFuncsNode>(functions);
  Append<TKarvonaGLSLFogFuncNode>(functions);
  Append<TKarvonaSurfaceShaderFuncNode>(functions);

  // Adds every output to the tree whatever the mode; the defines attached below decide which are
  // declared. Row 5, o_Components, thus gets location 5 and the DEFERRED condition.
  for (int location = 0; location < static_cast<int>(std::size(FragmentOutputs)); ++location)
  {
    const TOutput& output = FragmentOutputs[location];
    auto* node = Append<TKarvonaGLSLLayoutLocation>(*globals);
    node->SetKind(TKarvonaGLSLLayoutKind::LayoutOutput);
    node->SetIsLayout(true);
    node->SetIndex(location);
    node->SetVariable(TKarvonaGLSLVariable::Build(*this, output.Name, output.Type));
    if (output.DeferredOnly)
      node->AddDefine("DEFERRED");
    // Applies to all rows: explicit output declarations are left out when DEPRECATED is defined.
    node->AddNotDefine("DEPRECATED");
  }

  auto* main = Append<TKarvonaGLSLMainNode>(root);
  SetEntryPoint(main);
  Append<TKarvonaGLSLClippingPlaneNode>(*main);
  Append<TKarvonaGLSLMatricesOutNode>(*main);
  // Binds the locals to the struct created with the globals, so both describe the same members.
  Append<TKarvonaGLSLLightingLocalsNode>(*main)->SetStruct(locals);
  Append<TKarvonaGLSLSpecularColorNode>(*main);
  Append<TKarvonaGLSLEmissiveColorNode>(*main);
  Append<TKarvonaGLSLGetTransfVertPosNode>(*main);
  Append<TKarvonaGLSLGetNormalNode>(*main);
  Append<TKarvonaGLSLGetFragViewDirNode>(*main);
  Append<TKarvonaGLSLTextureCoordsNode>(*main);
  Append<TKarvonaGLSLPOMApplyNode>(*main);
  Append<TKarvonaGLSLGetBumpNormalNode>(*main);
  Append<TKarvonaGLSLPBRPrepareNode>(*main);
  // The lights loop needs _LightsCount to be declared in the builder's globals already, which is
  // why the uniform block was added and the globals registered first.
  auto* loop = Append<TKarvonaGLSLLightsLoopNode>(*main);
  // These three hang on the loop, not on main, so their text lands between its braces and runs
  // once per light. Anything appended to main instead would run once per fragment.
  Append<TKarvonaGLSLGetLightShadingNode>(*loop);
  Append<TKarvonaGLSLLightingSumNode>(*loop);
  Append<TKarvonaGLSLAddShadowNode>(*loop);

  auto* surface = Append<TKarvonaSurfaceShaderNode>(*main);
  SetSurfaceShaderNode(surface);
  Append<TKarvonaGLSLGetBaseColorNode>(*surface);
  Append<TKarvonaGLSLAlphaCutoffNode>(*surface);
  Append<TKarvonaGLSLSpecularMapNode>(*surface);
  Append<TKarvonaGLSLAddEnvironmentNode>(*surface);
  Append<TKarvonaGLSLAddReflectionNode>(*surface);
  Append<TKarvonaGLSLAddRefractionNode>(*surface);
  // The nodes above this one prepare the surface values and the ones below write and then adjust
  // the colour outputs, so a new step must be placed by which side of this point it belongs to.
  Append<TKarvonaGLSLSurfaceShaderExec>(*surface);
  Append<TKarvonaGLSLMergedColorOutputNode>(*surface);
  Append<TKarvonaGLSLTonemappingNode>(*surface);
  Append<TKarvonaGLSLBrightnessColorNode>(*surface);
  Append<TKarvonaGLSLFragColorOutputNode>(*surface);
  Append<TKarvonaGLSLColorClipNode>(*surface);
  Append<TKarvonaGLSLFogApplyNode>(*surface);
  Append<TKarvonaGLSLWeightedBlendedOITNode>(*surface);
}
