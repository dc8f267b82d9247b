// The language-neutral shader node graph: a builder owns one node tree and
// one define set, and a node takes part in the text only while the builder's
// defines satisfy its two guard lists. The tree is built once; only the
// define set changes, so one tree yields every variant of a shader.
#pragma once

#include "platform/rtl/Dictionary.h"
#include "platform/rtl/Lifetime.h"
#include "platform/rtl/StringList.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/Value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TCustomMaterial;
class TKarvonaNodeBuilder;
class TKarvonaCompositeNode;
class TKarvonaGlobalsNode;
class TKarvonaEntryPointNode;
class TKarvonaSurfaceShaderNode;

// Number text of generated shaders: "en-US" without digit grouping, since a
// grouped "1,234.50" would read as two GLSL expressions.
extern const TFormatSettings NodeFormatSettings;

// The comparison of a valued define test; the supplied value is on the left.
enum class TKarvonaDefOp
{
  doEqual,
  doUnequal,
  doGreater,
  doGreaterEqual,
  doLess,
  doLessEqual,
};

enum class TKarvonaShaderNodeVariableType
{
  stCustom, // the variable's TypeName names the type
  stInt,
  stFloat,
  stBool,
  stBVec2,
  stBVec3,
  stBVec4,
  stIVec2,
  stIVec3,
  stIVec4,
  stUVec2,
  stUVec3,
  stUVec4,
  stVec2,
  stVec3,
  stVec4,
  stMat33,
  stMat44,
  stSampler2D,
  stSamplerCube,
  stSampler3D,
  stStruct,
};

enum class TKarvonaShaderNodeOperator
{
  snopUndefined,
  snopGrouping,
  snopArraySubscript,
  snopFuncCall,
  snopFieldSel,
  snopPostInc,
  snopPostDec,
  snopPreInc,
  snopPreDec,
  snopADD,
  snopSUB,
  snopMUL,
  snopDIV,
  snopSignPos,
  snopSignNeg,
  snopNOT,
  snopEQ,
  snopUNEQ,
  snopGT,
  snopGEQ,
  snopLT,
  snopLEQ,
  snopLogAND,
  snopLogOR,
  snopLogXOR,
  snopSelection,
  snopAssign,
  snopAddAssign,
  snopSubAssign,
  snopMulAssign,
  snopDivAssign,
};

// One declared variable or struct member.
struct TKarvonaShaderNodeVariable
{
  std::string Name;
  TKarvonaShaderNodeVariableType _Type = TKarvonaShaderNodeVariableType::stCustom;
  std::string TypeName; // the type when _Type is stCustom
  TValue Value;         // default value; empty when none
  bool IsArray = false;
  int32_t ArrayCount = 0;
};

using TKarvonaDefines = TDictionary<std::string, TValue>;

// Base of every node. A node never tests its own guards: the container that
// writes it does, against the define set of that moment. Nodes point at
// sections, owners and structs that a public edit of the tree can free, and a
// node the caller keeps may outlive its builder: such pointers are guarded.
class TKarvonaNodeEntity
{
public:
  explicit TKarvonaNodeEntity(TKarvonaNodeBuilder& builder);
  TKarvonaNodeEntity(const TKarvonaNodeEntity&) = delete;
  TKarvonaNodeEntity& operator=(const TKarvonaNodeEntity&) = delete;
  virtual ~TKarvonaNodeEntity() { FLifetime.End(); }

  const TLifetime& Lifetime() const { return FLifetime; }
  // Raises EInvalidOperation once the builder is gone (a node kept apart
  // from its tree outlived it).
  TKarvonaNodeBuilder& Builder() const;
  const std::string& Id() const { return FId; }
  void SetId(std::string value) { FId = std::move(value); }
  const std::vector<std::string>& Defines() const { return FDefines; }
  const std::vector<std::string>& NotDefines() const { return FNotDefines; }
  uintptr_t ReferenceID() const { return FReferenceID; }
  void SetReferenceID(uintptr_t value) { FReferenceID = value; }
  void SetReferenceIDByObject(const void* object) { FReferenceID = reinterpret_cast<uintptr_t>(object); }

  // A name added twice is held twice.
  void AddDefine(std::string_view name) { FDefines.emplace_back(name); }
  void AddNotDefine(std::string_view name) { FNotDefines.emplace_back(name); }
  // Every name of the defined list is defined (true for an empty list).
  bool Defined() const;
  // No name of the not-defined list is defined (true for an empty list).
  bool NotDefined() const;
  // Whether a container writes this node: not null and both guards hold.
  static bool TakesPart(const TKarvonaNodeEntity* node) { return node && node->Defined() && node->NotDefined(); }

  // The node's text; the base writes nothing.
  virtual std::string ToString() const { return {}; }

private:
  TLifetime FLifetime;
  TGuarded<TKarvonaNodeBuilder> FBuilder;
  std::string FId;
  std::vector<std::string> FDefines;
  std::vector<std::string> FNotDefines;
  uintptr_t FReferenceID = 0;
};

// An ordered container that owns its children; its text is the texts of the
// children whose guards hold, with nothing between them.
class TKarvonaCompositeNode : public TKarvonaNodeEntity
{
public:
  using TKarvonaNodeEntity::TKarvonaNodeEntity;

  const std::vector<std::unique_ptr<TKarvonaNodeEntity>>& Nodes() const { return FNodes; }
  TKarvonaNodeEntity* Nodes(int index) const;
  int Count() const { return static_cast<int>(FNodes.size()); }

  // Returns the new index.
  int Add(std::unique_ptr<TKarvonaNodeEntity> node);
  // A bad index raises EListError.
  void Insert(int index, std::unique_ptr<TKarvonaNodeEntity> node);
  // Frees the node when it is a child; does nothing otherwise.
  void Remove(const TKarvonaNodeEntity* node);
  // Frees the child at the index; a bad index raises EListError.
  void Delete(int index);
  virtual void Clear();

  // The first node in pre-order that is a T and whose Id equals id (any Id
  // when id is empty); a composite that does not match is searched when
  // recursive. Null when none.
  template <class T>
  T* FindNode(std::string_view id = {}, bool recursive = true) const
  {
    return static_cast<T*>(FindNodeIf(&IsA<T>, id, recursive));
  }
  // The index of the first direct child that is a T with that Id (any when
  // empty), else -1.
  template <class T>
  int IndexOf(std::string_view id = {}) const
  {
    return IndexOfIf(&IsA<T>, id);
  }
  // The index of the first direct child that is a T with that reference
  // identity (any T when 0), else -1.
  template <class T>
  int IndexOfReference(uintptr_t referenceId) const
  {
    return IndexOfReferenceIf(&IsA<T>, referenceId);
  }

  std::string ToString() const override;

private:
  using TClassTest = bool (*)(const TKarvonaNodeEntity*);
  template <class T>
  static bool IsA(const TKarvonaNodeEntity* node)
  {
    return dynamic_cast<const T*>(node) != nullptr;
  }
  TKarvonaNodeEntity* FindNodeIf(TClassTest isA, std::string_view id, bool recursive) const;
  int IndexOfIf(TClassTest isA, std::string_view id) const;
  int IndexOfReferenceIf(TClassTest isA, uintptr_t referenceId) const;
  void CheckIndex(int index, int limit) const;
  // A node joins only the tree of the builder it was made for, which frees
  // it with itself.
  void CheckBuilder(const TKarvonaNodeEntity* node) const;

  std::vector<std::unique_ptr<TKarvonaNodeEntity>> FNodes;
};

// The entry-point function; its Id is "main".
class TKarvonaEntryPointNode : public TKarvonaCompositeNode
{
public:
  explicit TKarvonaEntryPointNode(TKarvonaNodeBuilder& builder);
};

// Uniform declarations; the first child is always the texture-uniform
// section, so texture uniforms come before every block.
class TKarvonaUniformsNode : public TKarvonaCompositeNode
{
public:
  explicit TKarvonaUniformsNode(TKarvonaNodeBuilder& builder);

  // Null once a removal freed the section.
  TKarvonaCompositeNode* Textures() const { return FTextures; }
  void ClearTextures();
  // Frees every child and starts a new, empty texture section, so that the
  // material always finds one to add its samplers to.
  void Clear() override;

private:
  void AddTextureSection();

  TGuarded<TKarvonaCompositeNode> FTextures;
};

// The global declarations of a shader in seven sections, written in this
// order; nodes appended to the globals node itself follow them.
class TKarvonaGlobalsNode : public TKarvonaCompositeNode
{
public:
  explicit TKarvonaGlobalsNode(TKarvonaNodeBuilder& builder);

  // Each null once a removal from the globals node freed it; clearing a
  // freed section does nothing.
  TKarvonaCompositeNode* Constants() const { return FConstants; }
  TKarvonaCompositeNode* Types() const { return FTypes; }
  TKarvonaCompositeNode* Attributes() const { return FAttributes; }
  TKarvonaUniformsNode* Uniforms() const { return FUniforms; }
  TKarvonaCompositeNode* Varying() const { return FVarying; }
  TKarvonaCompositeNode* Functions() const { return FFunctions; }
  TKarvonaCompositeNode* Variables() const { return FVariables; }

  void ClearConstants() { ClearSection(FConstants); }
  void ClearTypes() { ClearSection(FTypes); }
  void ClearAttributes() { ClearSection(FAttributes); }
  void ClearUniforms() { ClearSection(FUniforms); }
  void ClearVarying() { ClearSection(FVarying); }
  void ClearFunctions() { ClearSection(FFunctions); }
  void ClearVariables() { ClearSection(FVariables); }

private:
  static void ClearSection(TKarvonaCompositeNode* section)
  {
    if (section)
      section->Clear();
  }

  TGuarded<TKarvonaCompositeNode> FConstants;
  TGuarded<TKarvonaCompositeNode> FTypes;
  TGuarded<TKarvonaCompositeNode> FAttributes;
  TGuarded<TKarvonaUniformsNode> FUniforms;
  TGuarded<TKarvonaCompositeNode> FVarying;
  TGuarded<TKarvonaCompositeNode> FFunctions;
  TGuarded<TKarvonaCompositeNode> FVariables;
};

class TKarvonaVariableNode;

// A node whose children are variable declarations, with values that replace
// the default while a given define is defined.
class TKarvonaDeclarationNode : public TKarvonaCompositeNode
{
public:
  using TKarvonaCompositeNode::TKarvonaCompositeNode;

  // Appends a new member; callers add guards to the returned node. A name
  // declared already raises "attribute %s already exists".
  TKarvonaVariableNode* AddDeclaration(const std::string& name, TKarvonaShaderNodeVariableType type,
                                       const std::string& customTypeName = {}, bool isArray = false,
                                       int32_t arrayCount = 0, const TValue& value = {});
  void RemoveDeclaration(std::string_view name);
  // Case-sensitive; -1 when none. A child that is no variable node raises
  // EInvalidCast.
  int IndexOfDeclaration(std::string_view name) const;

  const TKarvonaDefines& ConditionalValues() const { return FConditionalValues; }
  void SetConditionalValue(const std::string& define, const TValue& value);
  // The value of the first entry, in insertion order, whose define is
  // defined; empty when none.
  TValue GetConditionalValue() const;

private:
  TKarvonaDefines FConditionalValues;
};

class TKarvonaTypeNode : public TKarvonaDeclarationNode
{
public:
  using TKarvonaDeclarationNode::TKarvonaDeclarationNode;
};

class TKarvonaStructTypeNode : public TKarvonaTypeNode
{
public:
  using TKarvonaTypeNode::TKarvonaTypeNode;
};

class TKarvonaSurfaceInputNode : public TKarvonaStructTypeNode
{
public:
  using TKarvonaStructTypeNode::TKarvonaStructTypeNode;
};

class TKarvonaSurfaceOutputNode : public TKarvonaStructTypeNode
{
public:
  using TKarvonaStructTypeNode::TKarvonaStructTypeNode;
};

// One declared variable or struct member.
class TKarvonaVariableNode : public TKarvonaDeclarationNode
{
public:
  using TKarvonaDeclarationNode::TKarvonaDeclarationNode;

  const TKarvonaShaderNodeVariable& Definition() const { return FDefinition; }
  void SetDefinition(TKarvonaShaderNodeVariable value) { FDefinition = std::move(value); }

  // Language classes give their own; the neutral graph has no variable text.
  static std::unique_ptr<TKarvonaVariableNode> Build(TKarvonaNodeBuilder& builder, const std::string& name,
                                                     TKarvonaShaderNodeVariableType type);

protected:
  TKarvonaShaderNodeVariable FDefinition;
};

// An expression: the operator applied to the children, without guard tests
// and without added parentheses (a grouping node supplies them).
class TKarvonaOperationNode : public TKarvonaCompositeNode
{
public:
  using TKarvonaCompositeNode::TKarvonaCompositeNode;

  TKarvonaShaderNodeOperator _Operator() const { return FOperator; }
  void Set_Operator(TKarvonaShaderNodeOperator value) { FOperator = value; }

  // A node with the operator and the given children (null ones skipped).
  static std::unique_ptr<TKarvonaOperationNode> Build(TKarvonaNodeBuilder& builder, TKarvonaShaderNodeOperator op,
                                                      std::unique_ptr<TKarvonaNodeEntity> left,
                                                      std::unique_ptr<TKarvonaNodeEntity> right);

  // Raises "failed to build source code for operator - invalid nodes list
  // size" with fewer children than the operator needs.
  std::string ToString() const override;

private:
  TKarvonaShaderNodeOperator FOperator = TKarvonaShaderNodeOperator::snopADD;
};

// A literal value.
class TKarvonaConstantNode : public TKarvonaNodeEntity
{
public:
  using TKarvonaNodeEntity::TKarvonaNodeEntity;

  const TValue& Value() const { return FValue; }
  void SetValue(TValue value) { FValue = std::move(value); }

  static std::unique_ptr<TKarvonaConstantNode> Build(TKarvonaNodeBuilder& builder, const std::string& name,
                                                     const TValue& value);

protected:
  TValue FValue;
};

// The children's texts, unguarded, then ";" and CR LF.
class TKarvonaStatementNode : public TKarvonaCompositeNode
{
public:
  using TKarvonaCompositeNode::TKarvonaCompositeNode;

  std::string ToString() const override;
};

// A counted loop; the language's loop nodes write its text.
class TKarvonaForLoopNode : public TKarvonaStatementNode
{
public:
  using TKarvonaStatementNode::TKarvonaStatementNode;

  TKarvonaOperationNode* LoopVariable() const { return FLoopVariable.get(); }
  void SetLoopVariable(std::unique_ptr<TKarvonaOperationNode> value) { FLoopVariable = std::move(value); }
  TKarvonaOperationNode* Condition() const { return FCondition.get(); }
  void SetCondition(std::unique_ptr<TKarvonaOperationNode> value) { FCondition = std::move(value); }
  TKarvonaOperationNode* LoopOp() const { return FLoopOp.get(); }
  void SetLoopOp(std::unique_ptr<TKarvonaOperationNode> value) { FLoopOp = std::move(value); }

private:
  std::unique_ptr<TKarvonaOperationNode> FLoopVariable;
  std::unique_ptr<TKarvonaOperationNode> FCondition;
  std::unique_ptr<TKarvonaOperationNode> FLoopOp;
};

// Stands for another node by its Id; the owner belongs elsewhere.
class TKarvonaReferenceNode : public TKarvonaNodeEntity
{
public:
  using TKarvonaNodeEntity::TKarvonaNodeEntity;

  // Null once the owner is freed.
  TKarvonaNodeEntity* Owner() const { return FOwner; }
  // Null raises "failed to create reference to different node - owner node
  // not assigned".
  void SetOwner(TKarvonaNodeEntity* value);

  static std::unique_ptr<TKarvonaReferenceNode> Build(TKarvonaNodeBuilder& builder, TKarvonaNodeEntity* owner);

  // The owner's Id, or "<undefined>" without an owner (also once it is freed).
  std::string ToString() const override;

private:
  TGuarded<TKarvonaNodeEntity> FOwner;
};

// The user's code: lines of one function that takes the locals record by
// reference. Material sources replace the lines to give shaders user code.
class TKarvonaUserFunctionNode : public TKarvonaNodeEntity
{
public:
  TStringList& SourceCode() { return FSourceCode; }
  const TStringList& SourceCode() const { return FSourceCode; }
  void SetSourceCode(const TStringList& value) { FSourceCode = value; }

  // Each line followed by CR LF.
  std::string ToString() const override { return FSourceCode.Text(); }

protected:
  TKarvonaUserFunctionNode(TKarvonaNodeBuilder& builder, std::string_view text);

private:
  TStringList FSourceCode;
};

class TKarvonaVertexShaderFuncNode : public TKarvonaUserFunctionNode
{
public:
  explicit TKarvonaVertexShaderFuncNode(TKarvonaNodeBuilder& builder);
};

class TKarvonaSurfaceShaderFuncNode : public TKarvonaUserFunctionNode
{
public:
  explicit TKarvonaSurfaceShaderFuncNode(TKarvonaNodeBuilder& builder);
};

// The calls of the user functions from main.
class TKarvonaGLSLVertexShaderExec : public TKarvonaNodeEntity
{
public:
  using TKarvonaNodeEntity::TKarvonaNodeEntity;
  std::string ToString() const override { return "  VertexShader(LOCALS);\r\n"; }
};

class TKarvonaGLSLSurfaceShaderExec : public TKarvonaNodeEntity
{
public:
  using TKarvonaNodeEntity::TKarvonaNodeEntity;
  std::string ToString() const override { return "  SurfaceShader(LOCALS);\r\n"; }
};

// The last section of the entry point, replaceable as a whole.
class TKarvonaSurfaceShaderNode : public TKarvonaCompositeNode
{
public:
  using TKarvonaCompositeNode::TKarvonaCompositeNode;
};

// Owns one node tree and one define set. Builders are made through Create,
// which runs PrepareDefines and then BuildNodeTree after construction (a C++
// constructor cannot dispatch to them), so a subclass's defines exist before
// its tree is built.
class TKarvonaNodeBuilder
{
public:
  TKarvonaNodeBuilder(const TKarvonaNodeBuilder&) = delete;
  TKarvonaNodeBuilder& operator=(const TKarvonaNodeBuilder&) = delete;
  virtual ~TKarvonaNodeBuilder();

  const TLifetime& Lifetime() const { return FLifetime; }

  template <class T, class... Args>
  static std::unique_ptr<T> Create(Args&&... args)
  {
    std::unique_ptr<T> builder(new T(std::forward<Args>(args)...));
    TKarvonaNodeBuilder& base = *builder;
    base.PrepareDefines();
    base.BuildNodeTree();
    return builder;
  }

  // Null once the material is freed.
  TCustomMaterial* Material() const { return FMaterial; }
  const TKarvonaDefines& Defines() const { return FDefines; }
  TKarvonaCompositeNode* SourceCode() const { return FSourceCode.get(); }
  // These three read null once an edit of the tree freed the node.
  TKarvonaGlobalsNode* Globals() const { return FGlobals; }
  TKarvonaEntryPointNode* EntryPoint() const { return FEntryPoint; }
  TKarvonaSurfaceShaderNode* SurfaceShader() const { return FSurfaceShader; }
  // Frees the installed section and appends the new one as the entry point's
  // last child. Null does nothing; so does the installed node itself.
  void SetSurfaceShader(std::unique_ptr<TKarvonaSurfaceShaderNode> value);
  int32_t NumberOfUBOs() const { return FNumberOfUBOs; }
  // The counter before incrementing it: the first block of a builder gets 0.
  int32_t IncNumberOfUBOs() { return FNumberOfUBOs++; }

  // A Boolean true.
  void AddDefine(const std::string& name) { AddDefine(name, TValue(true)); }
  // Adds the name or replaces its value.
  void AddDefine(const std::string& name, const TValue& value) { FDefines.AddOrSetValue(name, value); }
  void RemoveDefine(const std::string& name) { FDefines.Remove(name); }
  // Whether the name is in the set, whatever its value (case-sensitive).
  bool Defined(const std::string& name) const { return FDefines.ContainsKey(name); }
  // Compares the supplied value with the stored one ("supplied op stored");
  // false when the name is absent. Integer, Int64, Boolean and Float values
  // of the same kind compare; anything else raises "failed to check define
  // %s: %s".
  bool Defined(const std::string& name, const TValue& value, TKarvonaDefOp op) const;

  // The text of the whole tree.
  std::string ToString() const;

protected:
  explicit TKarvonaNodeBuilder(TCustomMaterial* material);

  virtual void PrepareDefines() = 0;
  virtual void BuildNodeTree() = 0;

  void SetGlobals(TKarvonaGlobalsNode* value) { FGlobals = value; }
  void SetEntryPoint(TKarvonaEntryPointNode* value) { FEntryPoint = value; }
  // Records the installed section without touching the tree.
  void SetSurfaceShaderNode(TKarvonaSurfaceShaderNode* value) { FSurfaceShader = value; }

private:
  // First: the nodes made in the constructor guard their builder.
  TLifetime FLifetime;
  TGuarded<TCustomMaterial> FMaterial;
  TKarvonaDefines FDefines;
  std::unique_ptr<TKarvonaCompositeNode> FSourceCode;
  TGuarded<TKarvonaGlobalsNode> FGlobals;
  TGuarded<TKarvonaEntryPointNode> FEntryPoint;
  TGuarded<TKarvonaSurfaceShaderNode> FSurfaceShader;
  int32_t FNumberOfUBOs = 0;
};
