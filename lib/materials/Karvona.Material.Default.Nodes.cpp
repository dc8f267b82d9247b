/*
 * Holds the language-neutral node tree from which shader text is built. Composites own their
 * children and write them in order, skipping those whose guards fail against the builder's
 * defines; operation, statement and reference nodes write expressions. Nodes keep a guarded
 * pointer to their builder, and a composite takes only nodes made for its own builder, so one set
 * of defines governs the whole tree. Raw pointers to sections are shortcuts into the tree and own
 * nothing. The builder has to outlive any use of guards or of Builder().
 */
#include "lib/materials/Karvona.Material.Default.Nodes.h"

#include "platform/fmx/Material.h"
#include "platform/rtl/Exceptions.h"

#include <cstddef>
#include <iterator>

// Digit grouping would break the generated code: "1,000.00" inside a constructor reads as two
// arguments.
const TFormatSettings NodeFormatSettings = TFormatSettings::Ungrouped();

// ---------------------------------------------------------------------------
// Guards

TKarvonaNodeEntity::TKarvonaNodeEntity(TKarvonaNodeBuilder& builder) : FBuilder(&builder) {}

// The guarded pointer turns null when the builder ends its lifetime, so a node kept longer raises
// here instead of reaching freed memory.
TKarvonaNodeBuilder& TKarvonaNodeEntity::Builder() const
{
  TKarvonaNodeBuilder* builder = FBuilder.Get();
  if (!builder)
    throw EInvalidOperation("the node's builder is gone");
  return *builder;
}

// All names must be defined; an empty list holds, so a node without guards takes part.
bool TKarvonaNodeEntity::Defined() const
{
  for (const std::string& name : FDefines)
    if (!Builder().Defined(name))
      return false;
  return true;
}

// One defined name is enough to leave the node out; an empty list holds.
bool TKarvonaNodeEntity::NotDefined() const
{
  for (const std::string& name : FNotDefines)
    if (Builder().Defined(name))
      return false;
  return true;
}

// ---------------------------------------------------------------------------
// Composite

TKarvonaNodeEntity* TKarvonaCompositeNode::Nodes(int index) const
{
  CheckIndex(index, Count() - 1);
  return FNodes[static_cast<size_t>(index)].get();
}

// The limit is inclusive. Callers that need an existing child pass Count() - 1, which is -1 for an
// empty node and so refuses every index; Insert passes Count(), which allows appending.
void TKarvonaCompositeNode::CheckIndex(int index, int limit) const
{
  if (index < 0 || index > limit)
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
}

// A node from another builder would test its guards against the wrong defines. Null is let through
// and stored as an empty slot, which the searches skip.
void TKarvonaCompositeNode::CheckBuilder(const TKarvonaNodeEntity* node) const
{
  if (node && &node->Builder() != &Builder())
    throw Exception("failed to add node - it was made for another node builder");
}

int TKarvonaCompositeNode::Add(std::unique_ptr<TKarvonaNodeEntity> node)
{
  // Checked before the move, so a refused node leaves the list as it was and is freed with the
  // parameter.
  CheckBuilder(node.get());
  FNodes.push_back(std::move(node));
  return Count() - 1;
}

void TKarvonaCompositeNode::Insert(int index, std::unique_ptr<TKarvonaNodeEntity> node)
{
  CheckIndex(index, Count());
  CheckBuilder(node.get());
  FNodes.insert(FNodes.begin() + index, std::move(node));
}

// Frees the node along with its subtree, so pointers into it are dead afterwards. Only direct
// children are searched, and an unknown node is ignored.
void TKarvonaCompositeNode::Remove(const TKarvonaNodeEntity* node)
{
  for (auto it = FNodes.begin(); it != FNodes.end(); ++it)
    if (it->get() == node)
    {
      FNodes.erase(it);
      // Erasing has invalidated the iterator, so the loop must not go on.
      return;
    }
}

void TKarvonaCompositeNode::Delete(int index)
{
  CheckIndex(index, Count() - 1);
  FNodes.erase(FNodes.begin() + index);
}

void TKarvonaCompositeNode::Clear()
{
  FNodes.clear();
}

// Searches depth first: each child is tested before its own children, and its whole subtree before
// the next sibling. A match deep inside the first child therefore wins over a direct match in the
// second. An empty id accepts any node of the class. The result stays owned by the tree.
TKarvonaNodeEntity* TKarvonaCompositeNode::FindNodeIf(TClassTest isA, std::string_view id, bool recursive) const
{
  for (const auto& child : FNodes)
  {
    if (!child)
      continue;
    if (isA(child.get()) && (id.empty() || child->Id() == id))
      return child.get();
    if (!recursive)
      continue;
    if (const auto* composite = dynamic_cast<const TKarvonaCompositeNode*>(child.get()))
      if (TKarvonaNodeEntity* found = composite->FindNodeIf(isA, id, recursive))
        return found;
  }
  return nullptr;
}

int TKarvonaCompositeNode::IndexOfIf(TClassTest isA, std::string_view id) const
{
  for (int i = 0; i < Count(); ++i)
  {
    const TKarvonaNodeEntity* child = FNodes[static_cast<size_t>(i)].get();
    if (child && isA(child) && (id.empty() || child->Id() == id))
      return i;
  }
  return -1;
}

// A reference id of 0 matches any node of the class, so 0 can't serve to find one particular
// object.
int TKarvonaCompositeNode::IndexOfReferenceIf(TClassTest isA, uintptr_t referenceId) const
{
  for (int i = 0; i < Count(); ++i)
  {
    const TKarvonaNodeEntity* child = FNodes[static_cast<size_t>(i)].get();
    if (child && isA(child) && (referenceId == 0 || child->ReferenceID() == referenceId))
      return i;
  }
  return -1;
}

std::string TKarvonaCompositeNode::ToString() const
{
  std::string text;
  for (const auto& child : FNodes)
    if (TakesPart(child.get()))
      text += child->ToString();
  return text;
}

// ---------------------------------------------------------------------------
// Sections

TKarvonaEntryPointNode::TKarvonaEntryPointNode(TKarvonaNodeBuilder& builder) : TKarvonaCompositeNode(builder)
{
  SetId("main");
}

TKarvonaUniformsNode::TKarvonaUniformsNode(TKarvonaNodeBuilder& builder) : TKarvonaCompositeNode(builder)
{
  AddTextureSection();
}

void TKarvonaUniformsNode::AddTextureSection()
{
  auto textures = std::make_unique<TKarvonaCompositeNode>(Builder());
  // The pointer is taken before the move, which leaves `textures` null.
  FTextures = textures.get();
  // At index 0 the textures are written ahead of the other uniforms, whatever was added before.
  Insert(0, std::move(textures));
}

// Empties the section but keeps it in the tree; the other uniforms stay.
void TKarvonaUniformsNode::ClearTextures()
{
  if (TKarvonaCompositeNode* textures = FTextures.Get())
    textures->Clear();
}

void TKarvonaUniformsNode::Clear()
{
  // The shortcut is dropped before its target is freed, and a fresh section is added afterwards,
  // so the node has a texture section again when Clear returns.
  FTextures.Reset();
  TKarvonaCompositeNode::Clear();
  AddTextureSection();
}

namespace
{
template <class T>
T* AddSection(TKarvonaCompositeNode& parent)
{
  auto section = std::make_unique<T>(parent.Builder());
  T* result = section.get();
  parent.Add(std::move(section));
  return result;
}
} // namespace

// Each initializer appends a section to the tree, and C++ runs them in the order the fields are
// declared in the class, not the order written here. That order is the order of the text, and GLSL
// needs a name declared before its use, such as a struct type before the uniform block that holds
// it. The base class is built first, so *this can already take children.
TKarvonaGlobalsNode::TKarvonaGlobalsNode(TKarvonaNodeBuilder& builder)
  : TKarvonaCompositeNode(builder),
    FConstants(AddSection<TKarvonaCompositeNode>(*this)),
    FTypes(AddSection<TKarvonaCompositeNode>(*this)),
    FAttributes(AddSection<TKarvonaCompositeNode>(*this)),
    FUniforms(AddSection<TKarvonaUniformsNode>(*this)),
    FVarying(AddSection<TKarvonaCompositeNode>(*this)),
    FFunctions(AddSection<TKarvonaCompositeNode>(*this)),
    FVariables(AddSection<TKarvonaCompositeNode>(*this))
{
}

// ---------------------------------------------------------------------------
// Declarations

TKarvonaVariableNode* TKarvonaDeclarationNode::AddDeclaration(const std::string& name,
                                                              TKarvonaShaderNodeVariableType type,
                                                              const std::string& customTypeName, bool isArray,
                                                              int32_t arrayCount, const TValue& value)
{
  // Two members of one name would not compile in GLSL, so the second is refused here, even when
  // the guards of the two would exclude each other.
  if (IndexOfDeclaration(name) >= 0)
    throw Exception("attribute " + name + " already exists");
  auto variable = std::make_unique<TKarvonaVariableNode>(Builder());
  variable->SetId(name);
  variable->SetDefinition({name, type, customTypeName, value, isArray, arrayCount});
  // Handed back so that the caller can add guards; the node stays owned by the tree.
  TKarvonaVariableNode* result = variable.get();
  Add(std::move(variable));
  return result;
}

// Compares the name in the definition, not the Id. A child that is not a variable node, or an
// empty slot, raises if it stands before the match.
int TKarvonaDeclarationNode::IndexOfDeclaration(std::string_view name) const
{
  for (int i = 0; i < Count(); ++i)
  {
    const auto* variable = dynamic_cast<const TKarvonaVariableNode*>(Nodes()[static_cast<size_t>(i)].get());
    if (!variable)
      throw EInvalidCast("Invalid class typecast");
    if (variable->Definition().Name == name)
      return i;
  }
  return -1;
}

void TKarvonaDeclarationNode::RemoveDeclaration(std::string_view name)
{
  // A name that is not there is ignored.
  const int index = IndexOfDeclaration(name);
  if (index >= 0)
    Delete(index);
}

void TKarvonaDeclarationNode::SetConditionalValue(const std::string& define, const TValue& value)
{
  // A second value for the same define replaces the first.
  FConditionalValues.AddOrSetValue(define, value);
}

TValue TKarvonaDeclarationNode::GetConditionalValue() const
{
  // The first define that is set wins, so if several hold at once the iteration order of the
  // container decides. An empty result tells the writer to use the default.
  for (const auto& pair : FConditionalValues)
    if (Builder().Defined(pair.Key))
      return pair.Value;
  return {};
}

std::unique_ptr<TKarvonaVariableNode> TKarvonaVariableNode::Build(TKarvonaNodeBuilder&, const std::string&,
                                                                  TKarvonaShaderNodeVariableType)
{
  // The class for a shading language has its own static Build that hides this one, so calls must
  // name that class, e.g. TKarvonaGLSLVariable::Build.
  throw Exception("TKarvonaVariableNode.Build needs to be overwritten");
}

std::unique_ptr<TKarvonaConstantNode> TKarvonaConstantNode::Build(TKarvonaNodeBuilder&, const std::string&,
                                                                  const TValue&)
{
  throw Exception("TKarvonaConstantNode.Build needs to be overwritten");
}

// ---------------------------------------------------------------------------
// Expressions and statements

std::unique_ptr<TKarvonaOperationNode> TKarvonaOperationNode::Build(TKarvonaNodeBuilder& builder,
                                                                    TKarvonaShaderNodeOperator op,
                                                                    std::unique_ptr<TKarvonaNodeEntity> left,
                                                                    std::unique_ptr<TKarvonaNodeEntity> right)
{
  auto node = std::make_unique<TKarvonaOperationNode>(builder);
  node->Set_Operator(op);
  // Null operands are not stored, so a unary operator passes its operand as `left`. With only
  // `right` given, that node becomes child 0.
  if (left)
    node->Add(std::move(left));
  if (right)
    node->Add(std::move(right));
  return node;
}

namespace
{
// The text around the operands of one operator. A null Infix marks the forms that use Prefix and
// Suffix instead.
struct TOperatorText
{
  // A lower bound only: a binary operator with three children writes the first two.
  int MinChildren;
  const char* Prefix; // before c0 (unary prefix operators)
  const char* Infix;  // between c0 and c1 (binary operators)
  const char* Suffix; // after c0 (postfix operators)
};

// Indexed by TKarvonaShaderNodeOperator; the list forms (undefined,
// grouping, subscript, call, selection) are written in code.
constexpr TOperatorText OperatorTexts[] = {
  {1, "", nullptr, ""},     // snopUndefined
  {1, "", nullptr, ""},     // snopGrouping
  {2, "", nullptr, ""},     // snopArraySubscript
  {1, "", nullptr, ""},     // snopFuncCall
  {2, "", ".", ""},         // snopFieldSel
  {1, "", nullptr, "++"},   // snopPostInc
  {1, "", nullptr, "--"},   // snopPostDec
  {1, "++", nullptr, ""},   // snopPreInc
  {1, "--", nullptr, ""},   // snopPreDec
  {2, "", " + ", ""},       // snopADD
  {2, "", " - ", ""},       // snopSUB
  {2, "", " * ", ""},       // snopMUL
  {2, "", " / ", ""},       // snopDIV
  {1, "+", nullptr, ""},    // snopSignPos
  {1, "-", nullptr, ""},    // snopSignNeg
  {1, "!", nullptr, ""},    // snopNOT
  {2, "", " == ", ""},      // snopEQ
  {2, "", " != ", ""},      // snopUNEQ
  {2, "", " > ", ""},       // snopGT
  {2, "", " >= ", ""},      // snopGEQ
  {2, "", " < ", ""},       // snopLT
  {2, "", " <= ", ""},      // snopLEQ
  {2, "", " && ", ""},      // snopLogAND
  {2, "", " || ", ""},      // snopLogOR
  {2, "", " ^^ ", ""},      // snopLogXOR
  {3, "", nullptr, ""},     // snopSelection
  {2, "", " = ", ""},       // snopAssign
  {2, "", " += ", ""},      // snopAddAssign
  {2, "", " -= ", ""},      // snopSubAssign
  {2, "", " *= ", ""},      // snopMulAssign
  {2, "", " /= ", ""},      // snopDivAssign
};
// Fails to compile when an operator is added without a row. The order of the rows isn't checked,
// so a new row must go where its enumerator stands.
static_assert(std::size(OperatorTexts) == static_cast<size_t>(TKarvonaShaderNodeOperator::snopDivAssign) + 1);

// The texts of children first..last-1 joined by ", ".
std::string JoinChildren(const std::vector<std::string>& texts, size_t first)
{
  // Starting past the last text gives an empty string, so a call without arguments still gets its
  // "()".
  std::string text;
  for (size_t i = first; i < texts.size(); ++i)
  {
    if (i > first)
      text += ", ";
    text += texts[i];
  }
  return text;
}
} // namespace

std::string TKarvonaOperationNode::ToString() const
{
  using enum TKarvonaShaderNodeOperator;
  const auto index = static_cast<size_t>(FOperator);
  if (index >= std::size(OperatorTexts))
    throw Exception("failed to build source code for operator - invalid operator found");
  const TOperatorText& op = OperatorTexts[index];
  // The cases below index texts[0] to texts[2] without checks and rely on this one.
  if (Count() < op.MinChildren)
    throw Exception("failed to build source code for operator - invalid nodes list size");

  std::vector<std::string> texts;
  texts.reserve(Nodes().size());
  // A null child keeps its place as an empty text, and guards are not consulted: dropping an
  // operand would shift those after it into the wrong position.
  for (const auto& child : Nodes())
    texts.push_back(child ? child->ToString() : std::string());

  // No parentheses are added for precedence. A product of the sum a + b and c is written "a + b *
  // c", which GLSL reads as a + (b * c); wrapping the sum in snopGrouping gives "(a + b) * c".
  switch (FOperator)
  {
  case snopUndefined:
  {
    std::string all;
    for (const std::string& text : texts)
      all += text;
    return all;
  }
  case snopGrouping:
    return "(" + JoinChildren(texts, 0) + ")";
  case snopArraySubscript:
    return texts[0] + "[" + JoinChildren(texts, 1) + "]";
  case snopFuncCall:
    // Child 0 is the function name: "max", "a" and "b" give "max(a, b)".
    return texts[0] + "(" + JoinChildren(texts, 1) + ")";
  case snopSelection:
    return texts[0] + " ? " + texts[1] + " : " + texts[2];
  default:
    // With an Infix the result is e.g. "a += b"; otherwise the single operand is wrapped, as in
    // "-x" or "i++".
    if (op.Infix)
      return texts[0] + op.Infix + texts[1];
    return op.Prefix + texts[0] + op.Suffix;
  }
}

// Joins the children without separators and without testing their guards. A statement with no
// children still writes a lone ";", which is valid GLSL.
std::string TKarvonaStatementNode::ToString() const
{
  std::string text;
  for (const auto& child : Nodes())
    if (child)
      text += child->ToString();
  return text + ";\r\n";
}

// A null owner is refused here, so "<undefined>" appears only for a reference that has no owner
// when it is written.
void TKarvonaReferenceNode::SetOwner(TKarvonaNodeEntity* value)
{
  if (!value)
    throw Exception("failed to create reference to different node - owner node not assigned");
  FOwner = value;
}

std::unique_ptr<TKarvonaReferenceNode> TKarvonaReferenceNode::Build(TKarvonaNodeBuilder& builder,
                                                                    TKarvonaNodeEntity* owner)
{
  auto node = std::make_unique<TKarvonaReferenceNode>(builder);
  node->SetOwner(owner);
  return node;
}

std::string TKarvonaReferenceNode::ToString() const
{
  // The Id is read at writing time, so renaming the owner also changes the references to it.
  return FOwner ? FOwner->Id() : "<undefined>";
}

// ---------------------------------------------------------------------------
// User functions

TKarvonaUserFunctionNode::TKarvonaUserFunctionNode(TKarvonaNodeBuilder& builder, std::string_view text)
  : TKarvonaNodeEntity(builder)
{
  FSourceCode.SetText(text);
}

// The empty default body lets a shader that calls VertexShader compile before any user code is
// set. `inout` carries changes to DATA back to the caller, and TLocals must be declared before
// this text.
TKarvonaVertexShaderFuncNode::TKarvonaVertexShaderFuncNode(TKarvonaNodeBuilder& builder)
  : TKarvonaUserFunctionNode(builder, "void VertexShader(inout TLocals DATA){\r\n\r\n}\r\n")
{
}

TKarvonaSurfaceShaderFuncNode::TKarvonaSurfaceShaderFuncNode(TKarvonaNodeBuilder& builder)
  : TKarvonaUserFunctionNode(builder, "void SurfaceShader(inout TLocals DATA){\r\n\r\n}\r\n")
{
}

// ---------------------------------------------------------------------------
// Builder

TKarvonaNodeBuilder::TKarvonaNodeBuilder(TCustomMaterial* material)
  : FMaterial(material), FSourceCode(std::make_unique<TKarvonaCompositeNode>(*this))
{
}

TKarvonaNodeBuilder::~TKarvonaNodeBuilder()
{
  // The destructor body runs before the members are destroyed, so guarded pointers to the builder
  // are already null while the node tree is being freed.
  FLifetime.End();
}

// Installs the section under the entry point and frees the one it replaces. A null value changes
// nothing.
void TKarvonaNodeBuilder::SetSurfaceShader(std::unique_ptr<TKarvonaSurfaceShaderNode> value)
{
  if (!value)
    return;
  if (value.get() == FSurfaceShader.Get())
  {
    // The installed section belongs to the tree already.
    (void)value.release();
    return;
  }
  TKarvonaEntryPointNode* entry = FEntryPoint.Get();
  // With no entry point to hold it, the new section is freed when `value` goes out of scope.
  if (!entry)
    return;
  if (TKarvonaSurfaceShaderNode* installed = FSurfaceShader.Get())
    entry->Remove(installed);
  FSurfaceShader = value.get();
  entry->Add(std::move(value));
}

std::string TKarvonaNodeBuilder::ToString() const
{
  return FSourceCode ? FSourceCode->ToString() : std::string();
}

namespace
{
template <class T>
bool Compare(const T& supplied, const T& stored, TKarvonaDefOp op, const char* invalidOperator)
{
  // The supplied value is the left operand: with 3 stored, asking for 5 with doGreater tests 5 > 3
  // and holds.
  switch (op)
  {
  case TKarvonaDefOp::doEqual: return supplied == stored;
  case TKarvonaDefOp::doUnequal: return supplied != stored;
  case TKarvonaDefOp::doGreater: return supplied > stored;
  case TKarvonaDefOp::doGreaterEqual: return supplied >= stored;
  case TKarvonaDefOp::doLess: return supplied < stored;
  case TKarvonaDefOp::doLessEqual: return supplied <= stored;
  }
  // Reached only when `op` holds a number outside the enumeration.
  throw Exception(invalidOperator);
}

bool CompareDefineValue(const TValue& supplied, const TValue& stored, TKarvonaDefOp op)
{
  // The kinds must be identical; even an Integer against an Int64 raises, with no conversion.
  if (supplied.Kind() != stored.Kind())
    throw Exception("unsupported definition value: definition value type and supplied value type not equal");
  switch (supplied.Kind())
  {
  case TValueKind::Integer:
    return Compare(supplied.AsInteger(), stored.AsInteger(), op, "invalid integer operator");
  case TValueKind::Boolean:
    return Compare(supplied.AsBoolean(), stored.AsBoolean(), op, "invalid boolean operator");
  case TValueKind::Float:
    // The built-in comparisons already make NaN unequal to everything.
    return Compare(supplied.AsExtended(), stored.AsExtended(), op, "invalid float operator");
  case TValueKind::Int64:
    return Compare(supplied.AsInt64(), stored.AsInt64(), op, "invalid int64 operator");
  default:
    throw Exception("unsupported definition value: only Integer, Int64, Boolean and Float supported");
  }
}
} // namespace

bool TKarvonaNodeBuilder::Defined(const std::string& name, const TValue& value, TKarvonaDefOp op) const
{
  TValue stored;
  // An absent name gives false for every operator, doUnequal included, and the supplied value is
  // not looked at.
  if (!FDefines.TryGetValue(name, stored))
    return false;
  try
  {
    return CompareDefineValue(value, stored, op);
  }
  catch (const Exception& e)
  {
    // Adds the name of the define, since the inner messages tell only what went wrong with the
    // values.
    throw Exception("failed to check define " + name + ": " + e.Message());
  }
}
