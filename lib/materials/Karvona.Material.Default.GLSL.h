// GLSL 4.30 on the node graph: the builder base that seeds its defines from
// the OpenGL implementation in use, the writers of GLSL type names and
// literals, and the declaration nodes every generated shader holds (version
// line, variables, layout locations, the four structs and the uniform block
// "ShaderData", locals, attributes, main and the varyings).
//
// The structs and the block must match TKarvonaShaderData byte for byte:
// a change on one side is a change on both.
#pragma once

#include "lib/materials/Karvona.Material.Default.Nodes.h"

#include <cstdint>
#include <memory>
#include <string>

// GLSL declaration of a variable: "[type ]name[[count]|{}][ = value]". With
// value, a non-empty `value` overrides the variable's own default. An unknown
// type raises "failed to serialize variable type - invalid variable type".
std::string SerializeVariable(const TKarvonaShaderNodeVariable& variable, const TValue& value, bool withType,
                              bool withValue);
// The GLSL literal of a value: integers, Booleans, floats (always with a
// "." or an exponent, so they stay floats), and the vector, colour and matrix
// records as constructors with two-decimal numbers. Anything else raises
// "failed to serialize constant value: ...".
std::string SerializeConstant(const TValue& value);
// The GLSL name of a variable type ("vec4", or the TypeName of stCustom).
std::string GLSLTypeName(const TKarvonaShaderNodeVariable& variable);

// Seeds "MSWINDOWS" and the upper-cased vendor, renderer, version number and
// extension names of the registered default context class; the tree is left
// to the shader builders.
class TKarvonaGLSLNodeBuilder : public TKarvonaNodeBuilder
{
public:
  const std::string& Vendor() const { return FVendor; }
  const std::string& Renderer() const { return FRenderer; }
  const std::string& Version() const { return FVersion; }
  const TStringList& Extensions() const { return FExtensions; }

protected:
  explicit TKarvonaGLSLNodeBuilder(TCustomMaterial* material) : TKarvonaNodeBuilder(material) {}

  void PrepareDefines() override;

private:
  void ReadContextInfo();

  std::string FVendor;
  std::string FRenderer;
  std::string FVersion;
  TStringList FExtensions;
};

// "#version 430" and two empty lines.
class TKarvonaGLSLPragma : public TKarvonaNodeEntity
{
public:
  using TKarvonaNodeEntity::TKarvonaNodeEntity;
  std::string ToString() const override;
};

// One declaration with type and value, e.g. "vec4 o_Albedo".
class TKarvonaGLSLVariable : public TKarvonaVariableNode
{
public:
  explicit TKarvonaGLSLVariable(TKarvonaNodeBuilder& builder);

  static std::unique_ptr<TKarvonaGLSLVariable> Build(TKarvonaNodeBuilder& builder, const std::string& name,
                                                     TKarvonaShaderNodeVariableType type);

  std::string ToString() const override;
};

// A literal; its Id names it for the snippets that use it.
class TKarvonaGLSLConstantValue : public TKarvonaConstantNode
{
public:
  using TKarvonaConstantNode::TKarvonaConstantNode;

  static std::unique_ptr<TKarvonaGLSLConstantValue> Build(TKarvonaNodeBuilder& builder, const std::string& name,
                                                          const TValue& value);

  std::string ToString() const override { return SerializeConstant(Value()); }
};

enum class TKarvonaGLSLLayoutKind
{
  LayoutInput,
  LayoutOutput,
};

// One stage input or output, "layout (location = N) in|out <variable>;".
class TKarvonaGLSLLayoutLocation : public TKarvonaNodeEntity
{
public:
  using TKarvonaNodeEntity::TKarvonaNodeEntity;

  TKarvonaGLSLLayoutKind Kind() const { return FKind; }
  void SetKind(TKarvonaGLSLLayoutKind value) { FKind = value; }
  bool IsLayout() const { return FIsLayout; }
  void SetIsLayout(bool value) { FIsLayout = value; }
  int32_t Index() const { return FIndex; }
  void SetIndex(int32_t value) { FIndex = value; }
  TKarvonaGLSLVariable* Variable() const { return FVariable.get(); }
  void SetVariable(std::unique_ptr<TKarvonaGLSLVariable> value) { FVariable = std::move(value); }

  // Raises "layout location, missing variable declaration" without a
  // variable.
  std::string ToString() const override;

private:
  TKarvonaGLSLLayoutKind FKind = TKarvonaGLSLLayoutKind::LayoutInput;
  bool FIsLayout = true;
  int32_t FIndex = 0;
  std::unique_ptr<TKarvonaGLSLVariable> FVariable;
};

// "struct Id{ members };": members are written without values.
class TKarvonaGLSLStructType : public TKarvonaStructTypeNode
{
public:
  using TKarvonaStructTypeNode::TKarvonaStructTypeNode;
  std::string ToString() const override;
};

// The four structs of the uniform block, std140-equal to the host records.
class TKarvonaGLSLLightType : public TKarvonaGLSLStructType
{
public:
  explicit TKarvonaGLSLLightType(TKarvonaNodeBuilder& builder);
};

class TKarvonaGLSLTextureType : public TKarvonaGLSLStructType
{
public:
  explicit TKarvonaGLSLTextureType(TKarvonaNodeBuilder& builder);
};

class TKarvonaGLSLMaterialType : public TKarvonaGLSLStructType
{
public:
  explicit TKarvonaGLSLMaterialType(TKarvonaNodeBuilder& builder);
};

class TKarvonaGLSLPassDataType : public TKarvonaGLSLStructType
{
public:
  explicit TKarvonaGLSLPassDataType(TKarvonaNodeBuilder& builder);
};

// Base of the per-stage locals struct "TLocals" that main declares as LOCALS.
class TKarvonaGLSLLocalsStructNode : public TKarvonaGLSLStructType
{
public:
  explicit TKarvonaGLSLLocalsStructNode(TKarvonaNodeBuilder& builder);
};

// A std140 uniform block without an instance name: its members are global
// names in the shader. Each block takes the builder's next binding point.
class TKarvonaGLSLUBO : public TKarvonaDeclarationNode
{
public:
  explicit TKarvonaGLSLUBO(TKarvonaNodeBuilder& builder);
  // For a block that stands for an outside object, found again by
  // IndexOfReference.
  TKarvonaGLSLUBO(TKarvonaNodeBuilder& builder, uintptr_t referenceId);

  int32_t Binding() const { return FBinding; }

  std::string ToString() const override;

private:
  int32_t FBinding;
};

// The block "ShaderData", uploaded from TKarvonaShaderData.
class TKarvonaGLSLUBOShaderData : public TKarvonaGLSLUBO
{
public:
  explicit TKarvonaGLSLUBOShaderData(TKarvonaNodeBuilder& builder);
};

// The start of main. With a struct, assigns every member of it that has a
// default or conditional value ("  LOCALS.name = value;"); without one,
// declares its own members as local variables.
class TKarvonaGLSLLocalsNode : public TKarvonaDeclarationNode
{
public:
  using TKarvonaDeclarationNode::TKarvonaDeclarationNode;

  // The struct node lives elsewhere in the tree: null once it is freed.
  TKarvonaGLSLLocalsStructNode* Struct() const { return FStruct.Get(); }
  void SetStruct(TKarvonaGLSLLocalsStructNode* value) { FStruct = value; }

  std::string ToString() const override;

private:
  TGuarded<TKarvonaGLSLLocalsStructNode> FStruct;
};

// The thirteen vertex attributes, without locations: the context binds the
// names to locations 0 to 12 in this order before linking.
class TKarvonaGLSLAttributesNode : public TKarvonaDeclarationNode
{
public:
  explicit TKarvonaGLSLAttributesNode(TKarvonaNodeBuilder& builder);
  std::string ToString() const override;
};

// "void main(){" with the locals record, then the children.
class TKarvonaGLSLMainNode : public TKarvonaEntryPointNode
{
public:
  using TKarvonaEntryPointNode::TKarvonaEntryPointNode;
  std::string ToString() const override;
};

enum class TKarvonaGLSLInOutMode
{
  VaryingIn,
  VaryingOut,
};

// The varyings between the stages: one struct instance "vars" with
// VARYING_STRUCTS, else one global per member.
class TKarvonaGLSLInOutNode : public TKarvonaGLSLStructType
{
public:
  explicit TKarvonaGLSLInOutNode(TKarvonaNodeBuilder& builder,
                                 TKarvonaGLSLInOutMode mode = TKarvonaGLSLInOutMode::VaryingOut);

  TKarvonaGLSLInOutMode Mode() const { return FMode; }
  void SetMode(TKarvonaGLSLInOutMode value) { FMode = value; }

  std::string ToString() const override;

private:
  TKarvonaGLSLInOutMode FMode;
};
