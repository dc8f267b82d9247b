// The language-neutral node graph: guards, the valued define test, operator
// texts and the small node kinds.
#include "NodeTestSupport.h"

#include "platform/fmx/Material.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using Op = TKarvonaShaderNodeOperator;

// ---------------------------------------------------------------------------
// Guards

struct TGuardCase
{
  // Also becomes part of the test's name, so it may hold only letters and digits.
  const char* Name;
  // All of these must be defined in the builder for the node to be written.
  std::vector<std::string> DefinedList;
  // One of these being defined is enough to keep the node out.
  std::vector<std::string> NotDefinedList;
  std::vector<std::string> BuilderDefines;
  bool Written;
};

// GoogleTest finds this by its name and argument type. Without it, a failing case would be shown
// as raw bytes.
void PrintTo(const TGuardCase& c, std::ostream* os)
{
  *os << c.Name;
}

class NodeGuards : public ::testing::TestWithParam<TGuardCase>
{
};

TEST_P(NodeGuards, DecideWhetherTheContainerWritesTheNode)
{
  const TGuardCase& c = GetParam();
  auto builder = TTestNodeBuilder::New();
  for (const std::string& name : c.BuilderDefines)
    builder->AddDefine(name);
  auto node = std::make_unique<TTextNode>(*builder, "X");
  for (const std::string& name : c.DefinedList)
    node->AddDefine(name);
  for (const std::string& name : c.NotDefinedList)
    node->AddNotDefine(name);
  // The unguarded neighbours tell a skipped node from lost output: "<>" means that only the middle
  // one was left out.
  builder->SourceCode()->Add(Text(*builder, "<"));
  builder->SourceCode()->Add(std::move(node));
  builder->SourceCode()->Add(Text(*builder, ">"));

  EXPECT_EQ(builder->ToString(), c.Written ? "<X>" : "<>");
}

// With a name in both lists the node can't be written at all: if the name is defined, the second
// list blocks it, and if it is absent, the first list does. In the case-sensitive row the builder
// has "a" and "C", so the wanted "A" is missing and the node stays out.
INSTANTIATE_TEST_SUITE_P(
  Cases, NodeGuards,
  ::testing::Values(TGuardCase{"EmptyListsAlwaysWritten", {}, {}, {}, true},
                    TGuardCase{"EmptyListsWrittenWithDefines", {}, {}, {"A", "B"}, true},
                    TGuardCase{"AllDefinedNamesPresent", {"A", "B"}, {}, {"A", "B"}, true},
                    TGuardCase{"OneDefinedNameMissing", {"A", "B"}, {}, {"A"}, false},
                    TGuardCase{"NotDefinedNameAbsent", {}, {"C"}, {"A"}, true},
                    TGuardCase{"NotDefinedNamePresent", {}, {"C"}, {"C"}, false},
                    TGuardCase{"NamesAreCaseSensitive", {"A"}, {"c"}, {"a", "C"}, false},
                    TGuardCase{"SameNameBothListsDefined", {"A"}, {"A"}, {"A"}, false},
                    TGuardCase{"SameNameBothListsAbsent", {"A"}, {"A"}, {}, false}),
  [](const auto& info) { return std::string(info.param.Name); });

TEST(NodeGuardsLifetime, RemovingADefineBringsTheNodeBackWithoutTouchingTheTree)
{
  auto builder = TTestNodeBuilder::New();
  auto node = std::make_unique<TTextNode>(*builder, "shadow;");
  node->AddNotDefine("DEFERRED");
  // Ownership moves into the tree on the next line. The bare pointer remains to show later that
  // the tree still holds this very node.
  TKarvonaNodeEntity* kept = node.get();
  builder->SourceCode()->Add(std::move(node));

  // Guards are tested at each writing and not when the node is added, so the same tree gives
  // different text as the defines change.
  builder->AddDefine("DEFERRED");
  EXPECT_EQ(builder->ToString(), "");
  builder->RemoveDefine("DEFERRED");
  EXPECT_EQ(builder->ToString(), "shadow;");
  ASSERT_EQ(builder->SourceCode()->Count(), 1);
  EXPECT_EQ(builder->SourceCode()->Nodes(0), kept);
  builder->RemoveDefine("DEFERRED"); // absent: nothing happens
  EXPECT_EQ(builder->ToString(), "shadow;");
}

TEST(NodeGuardsLifetime, NestedCompositesTestTheirOwnChildren)
{
  auto builder = TTestNodeBuilder::New();
  auto inner = std::make_unique<TKarvonaCompositeNode>(*builder);
  auto guarded = std::make_unique<TTextNode>(*builder, "b");
  guarded->AddDefine("B");
  inner->Add(Text(*builder, "a"));
  inner->Add(std::move(guarded));
  // The composite is guarded by A and its child "b" by B. The outer container tests only the first
  // guard, and the composite tests the second when it writes its own children.
  inner->AddDefine("A");
  builder->SourceCode()->Add(std::move(inner));

  EXPECT_EQ(builder->ToString(), "");
  builder->AddDefine("A");
  // A opens the composite, but "b" still lacks its define, so only "a" comes out.
  EXPECT_EQ(builder->ToString(), "a");
  builder->AddDefine("B");
  EXPECT_EQ(builder->ToString(), "ab");
}

// ---------------------------------------------------------------------------
// Valued define test

TEST(NodeBuilderDefines, ValuedTestComparesSuppliedWithStored)
{
  auto builder = TTestNodeBuilder::New();
  builder->AddDefine("X", TValue(2));
  // The supplied value stands on the left: this asks whether 3 > 2, with 2 being the stored value.
  EXPECT_TRUE(builder->Defined("X", TValue(3), TKarvonaDefOp::doGreater));
  EXPECT_FALSE(builder->Defined("X", TValue(3), TKarvonaDefOp::doLess));
  // Adding a name again replaces its value, so the next test is 3 > 3, which is false.
  builder->AddDefine("X", TValue(3));
  EXPECT_FALSE(builder->Defined("X", TValue(3), TKarvonaDefOp::doGreater));
  EXPECT_TRUE(builder->Defined("X", TValue(3), TKarvonaDefOp::doGreaterEqual));
  EXPECT_TRUE(builder->Defined("X", TValue(3), TKarvonaDefOp::doEqual));
  // A name that was never defined gives false, whatever the operator, and does not raise.
  EXPECT_FALSE(builder->Defined("Y", TValue(3), TKarvonaDefOp::doEqual));

  // 2^40 does not fit into 32 bits, so this would go wrong if the values were cut down to Integer
  // before comparing.
  builder->AddDefine("W", TValue(int64_t{1} << 40));
  EXPECT_TRUE(builder->Defined("W", TValue(int64_t{1} << 41), TKarvonaDefOp::doGreater));
  builder->AddDefine("B"); // true
  // A define added without a value holds true. False orders before true, so supplied false is less
  // than stored true.
  EXPECT_TRUE(builder->Defined("B", TValue(false), TKarvonaDefOp::doLess));
  EXPECT_TRUE(builder->Defined("B", TValue(true), TKarvonaDefOp::doEqual));
  builder->AddDefine("F", TValue(0.5));
  EXPECT_TRUE(builder->Defined("F", TValue(0.25), TKarvonaDefOp::doLessEqual));
  // A single and a double count as the same kind here, and 0.5 is exact in both, so they compare
  // equal.
  EXPECT_TRUE(builder->Defined("F", TValue(0.5f), TKarvonaDefOp::doEqual));
}

TEST(NodeBuilderDefines, NaNIsUnequalToEverything)
{
  auto builder = TTestNodeBuilder::New();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  builder->AddDefine("N", TValue(nan));
  // A NaN is not equal even to itself, so testing a define against its own stored value fails.
  // Only the unequal test holds for it.
  EXPECT_FALSE(builder->Defined("N", TValue(nan), TKarvonaDefOp::doEqual));
  EXPECT_TRUE(builder->Defined("N", TValue(nan), TKarvonaDefOp::doUnequal));
  EXPECT_FALSE(builder->Defined("N", TValue(1.0), TKarvonaDefOp::doEqual));
  EXPECT_TRUE(builder->Defined("N", TValue(1.0), TKarvonaDefOp::doUnequal));
}

TEST(NodeBuilderDefines, ValuedTestRefusesKindsItCannotCompare)
{
  auto builder = TTestNodeBuilder::New();
  // Stored as a float and tested with an integer. The values are not converted to a common kind,
  // so the call raises although 3 > 2.0 would be true.
  builder->AddDefine("X", TValue(2.0));
  EXPECT_EQ(MessageOf([&] { builder->Defined("X", TValue(3), TKarvonaDefOp::doGreater); }),
            "failed to check define X: unsupported definition value: definition value type and supplied "
            "value type not equal");
  // Here both sides are strings, so the kinds agree, and it is the kind itself that is refused.
  builder->AddDefine("X", TValue("two"));
  EXPECT_EQ(MessageOf([&] { builder->Defined("X", TValue("three"), TKarvonaDefOp::doEqual); }),
            "failed to check define X: unsupported definition value: only Integer, Int64, Boolean and Float "
            "supported");
  // Stored and supplied values are both integers again, which leaves the operator number 9 as the
  // only thing to object to.
  builder->AddDefine("X", TValue(2));
  EXPECT_EQ(MessageOf([&] { builder->Defined("X", TValue(3), static_cast<TKarvonaDefOp>(9)); }),
            "failed to check define X: invalid integer operator");
  // Nothing changed.
  EXPECT_TRUE(builder->Defined("X", TValue(2), TKarvonaDefOp::doEqual));
}

// ---------------------------------------------------------------------------
// Operators

struct TOperatorCase
{
  Op Operator;
  std::vector<std::string> Children;
  std::string Text;
};

// Builds the operation without operands and then adds the children one by one, so a test can give
// it too few or too many.
std::string OperatorText(TKarvonaNodeBuilder& builder, Op op, const std::vector<std::string>& children)
{
  auto node = TKarvonaOperationNode::Build(builder, op, nullptr, nullptr);
  for (const std::string& child : children)
    node->Add(Text(builder, child));
  return node->ToString();
}

TEST(OperationNode, WritesEveryOperator)
{
  // Undefined just joins its children. Grouping, subscript and call take any further children as a
  // comma list, and for a call the first child is the function's name, so a single child gives
  // "f()".
  const std::vector<TOperatorCase> cases = {
    {Op::snopUndefined, {"a", "b", "c"}, "abc"},
    {Op::snopGrouping, {"a", "b"}, "(a, b)"},
    {Op::snopGrouping, {"a"}, "(a)"},
    {Op::snopArraySubscript, {"a", "i"}, "a[i]"},
    {Op::snopArraySubscript, {"a", "i", "j"}, "a[i, j]"},
    {Op::snopFuncCall, {"f", "x", "y"}, "f(x, y)"},
    {Op::snopFuncCall, {"f"}, "f()"},
    {Op::snopFieldSel, {"s", "x"}, "s.x"},
    {Op::snopPostInc, {"x"}, "x++"},
    {Op::snopPostDec, {"x"}, "x--"},
    {Op::snopPreInc, {"x"}, "++x"},
    {Op::snopPreDec, {"x"}, "--x"},
    {Op::snopADD, {"a", "b"}, "a + b"},
    {Op::snopSUB, {"a", "b"}, "a - b"},
    {Op::snopMUL, {"a", "b"}, "a * b"},
    {Op::snopDIV, {"a", "b"}, "a / b"},
    {Op::snopSignPos, {"x"}, "+x"},
    {Op::snopSignNeg, {"x"}, "-x"},
    {Op::snopNOT, {"x"}, "!x"},
    {Op::snopEQ, {"a", "b"}, "a == b"},
    {Op::snopUNEQ, {"a", "b"}, "a != b"},
    {Op::snopGT, {"a", "b"}, "a > b"},
    {Op::snopGEQ, {"a", "b"}, "a >= b"},
    {Op::snopLT, {"a", "b"}, "a < b"},
    {Op::snopLEQ, {"a", "b"}, "a <= b"},
    {Op::snopLogAND, {"a", "b"}, "a && b"},
    {Op::snopLogOR, {"a", "b"}, "a || b"},
    {Op::snopLogXOR, {"a", "b"}, "a ^^ b"},
    {Op::snopSelection, {"c", "x", "y"}, "c ? x : y"},
    {Op::snopAssign, {"a", "b"}, "a = b"},
    {Op::snopAddAssign, {"a", "b"}, "a += b"},
    {Op::snopSubAssign, {"a", "b"}, "a -= b"},
    {Op::snopMulAssign, {"a", "b"}, "a *= b"},
    {Op::snopDivAssign, {"a", "b"}, "a /= b"},
    // Further children of a two-operand operator are ignored.
    {Op::snopADD, {"a", "b", "c"}, "a + b"},
  };
  auto builder = TTestNodeBuilder::New();
  // The operator's number is printed with a failure, since one loop covers all the rows.
  for (const TOperatorCase& c : cases)
    EXPECT_EQ(OperatorText(*builder, c.Operator, c.Children), c.Text) << static_cast<int>(c.Operator);
}

TEST(OperationNode, RefusesTooFewChildrenAndUnknownOperators)
{
  auto builder = TTestNodeBuilder::New();
  const std::string tooFew = "failed to build source code for operator - invalid nodes list size";
  // Each of these three calls is one child short: a selection needs three, a sum two and an
  // increment one.
  EXPECT_EQ(MessageOf([&] { OperatorText(*builder, Op::snopSelection, {"c", "x"}); }), tooFew);
  EXPECT_EQ(MessageOf([&] { OperatorText(*builder, Op::snopADD, {"a"}); }), tooFew);
  EXPECT_EQ(MessageOf([&] { OperatorText(*builder, Op::snopPostInc, {}); }), tooFew);
  // Two children are given so that the list size can't be the reason for the refusal.
  EXPECT_EQ(MessageOf([&] { OperatorText(*builder, static_cast<Op>(31), {"a", "b"}); }),
            "failed to build source code for operator - invalid operator found");
}

TEST(OperationNode, BuildAppendsTheGivenOperandsAndIgnoresGuards)
{
  auto builder = TTestNodeBuilder::New();
  auto guarded = std::make_unique<TTextNode>(*builder, "i");
  // NEVER is not defined, yet "i" is written below. An operation does not test its operands'
  // guards, because a dropped operand would leave a broken expression.
  guarded->AddDefine("NEVER");
  auto node = TKarvonaOperationNode::Build(*builder, Op::snopLT, std::move(guarded), Text(*builder, "n"));
  EXPECT_EQ(node->ToString(), "i < n");
  // A null operand is skipped and leaves no gap, so "x" becomes the first child and the unary
  // operator finds it there.
  EXPECT_EQ(TKarvonaOperationNode::Build(*builder, Op::snopNOT, nullptr, Text(*builder, "x"))->ToString(), "!x");
  EXPECT_EQ(TKarvonaOperationNode(*builder)._Operator(), Op::snopADD);
}

// ---------------------------------------------------------------------------
// Node kinds

TEST(StatementNode, IsItsChildrenUnguardedThenSemicolonAndCrLf)
{
  auto builder = TTestNodeBuilder::New();
  TKarvonaStatementNode statement(*builder);
  auto guarded = std::make_unique<TTextNode>(*builder, " = 1");
  // The guard is not met, but a statement writes all its children all the same, so the assignment
  // stays whole.
  guarded->AddDefine("NEVER");
  statement.Add(Text(*builder, "x"));
  statement.Add(std::move(guarded));
  EXPECT_EQ(statement.ToString(), "x = 1;\r\n");
  EXPECT_EQ(TKarvonaStatementNode(*builder).ToString(), ";\r\n");
}

TEST(ReferenceNode, WritesItsOwnersIdOrUndefined)
{
  auto builder = TTestNodeBuilder::New();
  // The text is empty and the id is "i", so the checks show that a reference writes the id and not
  // the text.
  TTextNode owner(*builder, "", "i");
  auto reference = TKarvonaReferenceNode::Build(*builder, &owner);
  EXPECT_EQ(reference->ToString(), "i");
  // The id is looked up at each writing, so a renamed owner needs no new reference.
  owner.SetId("j");
  EXPECT_EQ(reference->ToString(), "j");
  EXPECT_EQ(TKarvonaReferenceNode(*builder).ToString(), "<undefined>");

  const std::string message = "failed to create reference to different node - owner node not assigned";
  // The refusal comes before anything is changed, so the old owner is still set on the next line.
  EXPECT_EQ(MessageOf([&] { reference->SetOwner(nullptr); }), message);
  EXPECT_EQ(reference->Owner(), &owner);
  EXPECT_EQ(MessageOf([&] { TKarvonaReferenceNode::Build(*builder, nullptr); }), message);
}

TEST(CompositeNode, FindNodeSearchesInPreOrder)
{
  auto builder = TTestNodeBuilder::New();
  TKarvonaCompositeNode& root = *builder->SourceCode();
  root.Add(std::make_unique<TTextNode>(*builder, "", "first"));
  auto outer = std::make_unique<TKarvonaDeclarationNode>(*builder);
  outer->SetId("outer");
  // These bare pointers are taken before the nodes move into the tree, which owns them from then
  // on.
  TKarvonaDeclarationNode* outerNode = outer.get();
  TKarvonaVariableNode* member = outer->AddDeclaration("m", TKarvonaShaderNodeVariableType::stInt);
  auto nested = std::make_unique<TKarvonaCompositeNode>(*builder);
  auto deep = std::make_unique<TTextNode>(*builder, "", "deep");
  TKarvonaNodeEntity* deepNode = deep.get();
  nested->Add(std::move(deep));
  root.Add(std::move(outer));
  root.Add(std::move(nested));

  // A matching composite comes before its own children.
  EXPECT_EQ(root.FindNode<TKarvonaDeclarationNode>(), outerNode);
  EXPECT_EQ(root.FindNode<TKarvonaVariableNode>(), member);
  // A variable node is also a declaration node, so asking for the base type finds it by its id.
  // Without an id, the search above stops at outer, which comes first.
  EXPECT_EQ(root.FindNode<TKarvonaDeclarationNode>("m"), member);
  EXPECT_EQ(root.FindNode<TKarvonaNodeEntity>("deep"), deepNode);
  // With false the search stays among the direct children, and "deep" lies one level further down.
  EXPECT_EQ(root.FindNode<TKarvonaNodeEntity>("deep", false), nullptr);
  EXPECT_EQ(root.FindNode<TKarvonaStatementNode>(), nullptr);

  EXPECT_EQ(root.IndexOf<TKarvonaDeclarationNode>(), 1);
  EXPECT_EQ(root.IndexOf<TKarvonaNodeEntity>("outer"), 1);
  EXPECT_EQ(root.IndexOf<TKarvonaVariableNode>(), -1); // direct children only
  // The address of an object serves as the node's reference id, so the lookup below passes the
  // same address as a number.
  outerNode->SetReferenceIDByObject(&root);
  EXPECT_EQ(root.IndexOfReference<TKarvonaCompositeNode>(reinterpret_cast<uintptr_t>(&root)), 1);
  // Zero acts as no filter: outer is returned although its reference id is the root's address. An
  // id of 1 belongs to no node and gives -1.
  EXPECT_EQ(root.IndexOfReference<TKarvonaCompositeNode>(0), 1);
  EXPECT_EQ(root.IndexOfReference<TKarvonaCompositeNode>(1), -1);
}

TEST(CompositeNode, EditsItsChildList)
{
  auto builder = TTestNodeBuilder::New();
  TKarvonaCompositeNode node(*builder);
  EXPECT_EQ(node.Add(Text(*builder, "b")), 0);
  EXPECT_EQ(node.Add(Text(*builder, "d")), 1);
  // From "bd", inserting at 0 gives "abd", and inserting at 2 then gives "abcd".
  node.Insert(0, Text(*builder, "a"));
  node.Insert(2, Text(*builder, "c"));
  EXPECT_EQ(node.ToString(), "abcd");
  // Deleting index 1 takes out "b", and removing the new first node takes out "a", which leaves
  // "cd".
  node.Delete(1);
  node.Remove(node.Nodes(0));
  EXPECT_EQ(node.ToString(), "cd");
  // Two nodes are left, so the last index is 1. For an insertion, 3 lies beyond the end as well.
  EXPECT_THROW(node.Delete(2), EListError);
  EXPECT_THROW(node.Insert(3, Text(*builder, "x")), EListError);
  node.Clear();
  EXPECT_EQ(node.Count(), 0);
}

TEST(DeclarationNode, AddsDeclarationsOncePerName)
{
  auto builder = TTestNodeBuilder::New();
  TKarvonaDeclarationNode node(*builder);
  TKarvonaVariableNode* x = node.AddDeclaration("x", TKarvonaShaderNodeVariableType::stVec2);
  node.AddDeclaration("L", TKarvonaShaderNodeVariableType::stCustom, "Light", true, 32, TValue(1));
  // Raises although the type differs, since the name alone decides. The count of 2 and the
  // unchanged type below show that the first declaration was kept.
  EXPECT_EQ(MessageOf([&] { node.AddDeclaration("x", TKarvonaShaderNodeVariableType::stFloat); }),
            "attribute x already exists");
  ASSERT_EQ(node.Count(), 2);
  EXPECT_EQ(node.Nodes(0), x);
  EXPECT_EQ(x->Id(), "x");
  EXPECT_EQ(x->Definition()._Type, TKarvonaShaderNodeVariableType::stVec2);

  const TKarvonaShaderNodeVariable& light = node.FindNode<TKarvonaVariableNode>("L")->Definition();
  EXPECT_EQ(light.TypeName, "Light");
  EXPECT_TRUE(light.IsArray);
  EXPECT_EQ(light.ArrayCount, 32);
  EXPECT_EQ(light.Value.AsInteger(), 1);

  EXPECT_EQ(node.IndexOfDeclaration("L"), 1);
  // Names are compared with their case, so "l" does not find "L".
  EXPECT_EQ(node.IndexOfDeclaration("l"), -1);
  node.RemoveDeclaration("x");
  // Removing a name that is not there does nothing. With "x" gone, "L" moves from index 1 to 0.
  node.RemoveDeclaration("absent");
  EXPECT_EQ(node.IndexOfDeclaration("L"), 0);

  // A declaration list expects only variables. A search that does not find its name earlier
  // reaches this text node and raises.
  node.Add(Text(*builder, "not a variable"));
  EXPECT_THROW(node.IndexOfDeclaration("z"), EInvalidCast);
}

TEST(DeclarationNode, ConditionalValueIsTheFirstDefinedEntryInInsertionOrder)
{
  auto builder = TTestNodeBuilder::New();
  TKarvonaDeclarationNode node(*builder);
  // Neither an empty list nor entries whose names are all undefined raise; both give an empty
  // value.
  EXPECT_TRUE(node.GetConditionalValue().IsEmpty());
  node.SetConditionalValue("B", TValue(2));
  node.SetConditionalValue("A", TValue(1));
  EXPECT_TRUE(node.GetConditionalValue().IsEmpty());
  builder->AddDefine("A");
  EXPECT_EQ(node.GetConditionalValue().AsInteger(), 1);
  // Both names are defined now. B was entered first, so its 2 wins over A's 1.
  builder->AddDefine("B");
  EXPECT_EQ(node.GetConditionalValue().AsInteger(), 2);
  // Keeps B's place at the front. If it moved behind A, the result below would be 1.
  node.SetConditionalValue("B", TValue(3)); // replaced in place
  EXPECT_EQ(node.GetConditionalValue().AsInteger(), 3);
}

TEST(NodeBuilder, CountsUniformBlocksFromZero)
{
  auto builder = TTestNodeBuilder::New();
  EXPECT_EQ(builder->NumberOfUBOs(), 0);
  // Returns the count as it was before the increase, so the first block gets 0 and the second gets
  // 1.
  EXPECT_EQ(builder->IncNumberOfUBOs(), 0);
  EXPECT_EQ(builder->IncNumberOfUBOs(), 1);
  EXPECT_EQ(builder->NumberOfUBOs(), 2);
}

TEST(NodeBuilder, BaseClassBuildFunctionsMustBeOverridden)
{
  auto builder = TTestNodeBuilder::New();
  // The shared classes only raise here. The node classes of a shading language have to bring their
  // own Build.
  EXPECT_EQ(MessageOf([&] { TKarvonaVariableNode::Build(*builder, "x", TKarvonaShaderNodeVariableType::stInt); }),
            "TKarvonaVariableNode.Build needs to be overwritten");
  EXPECT_EQ(MessageOf([&] { TKarvonaConstantNode::Build(*builder, "x", TValue(1)); }),
            "TKarvonaConstantNode.Build needs to be overwritten");
}

// A builder with an entry point, for the surface-shader section.
class TEntryBuilder : public TTestNodeBuilder
{
protected:
  void BuildNodeTree() override
  {
    auto entry = std::make_unique<TKarvonaEntryPointNode>(*this);
    // Must run before the node is moved into the tree, because the unique pointer is null
    // afterwards. The builder only keeps the address.
    SetEntryPoint(entry.get());
    auto surface = std::make_unique<TKarvonaSurfaceShaderNode>(*this);
    surface->Add(Text(*this, "old;"));
    SetSurfaceShaderNode(surface.get());
    entry->Add(Text(*this, "begin;"));
    // Added last, because the surface section is expected at the end of the entry point, where its
    // replacement goes too.
    entry->Add(std::move(surface));
    SourceCode()->Add(std::move(entry));
  }
};

TEST(NodeBuilder, SetSurfaceShaderReplacesTheLastSection)
{
  auto builder = TKarvonaNodeBuilder::Create<TEntryBuilder>();
  EXPECT_EQ(builder->EntryPoint()->Id(), "main");
  EXPECT_EQ(builder->ToString(), "begin;old;");

  // Null is ignored, so the section in place stays.
  builder->SetSurfaceShader(nullptr);
  EXPECT_EQ(builder->ToString(), "begin;old;");
  // The installed section again: kept, not freed.
  builder->SetSurfaceShader(std::unique_ptr<TKarvonaSurfaceShaderNode>(builder->SurfaceShader()));
  EXPECT_EQ(builder->ToString(), "begin;old;");

  auto replacement = std::make_unique<TKarvonaSurfaceShaderNode>(*builder);
  replacement->Add(Text(*builder, "new;"));
  TKarvonaSurfaceShaderNode* installed = replacement.get();
  builder->SetSurfaceShader(std::move(replacement));
  EXPECT_EQ(builder->SurfaceShader(), installed);
  EXPECT_EQ(builder->ToString(), "begin;new;");
  // The opening text and the new section make two. Three would mean that the old section had been
  // left in.
  EXPECT_EQ(builder->EntryPoint()->Count(), 2);
}

// A builder with every tracked section: globals, an entry point with its
// surface section, and a reference in main to a variable of the globals.
class TSectionsBuilder : public TTestNodeBuilder
{
public:
  // Belongs to the entry point. None of the table rows below removes it from there, so it can
  // still be read after each edit.
  TKarvonaReferenceNode* Reference = nullptr;

protected:
  void BuildNodeTree() override
  {
    auto globals = std::make_unique<TKarvonaGlobalsNode>(*this);
    SetGlobals(globals.get());
    globals->Variables()->Add(std::make_unique<TTextNode>(*this, "int count;", "count"));
    auto entry = std::make_unique<TKarvonaEntryPointNode>(*this);
    SetEntryPoint(entry.get());
    auto reference = TKarvonaReferenceNode::Build(*this, globals->Variables()->Nodes(0));
    Reference = reference.get();
    entry->Add(std::move(reference));
    auto surface = std::make_unique<TKarvonaSurfaceShaderNode>(*this);
    SetSurfaceShaderNode(surface.get());
    entry->Add(std::move(surface));
    // The globals come first, and the row that deletes index 0 of the tree depends on that.
    SourceCode()->Add(std::move(globals));
    SourceCode()->Add(std::move(entry));
  }
};

// Whatever a tree operation (Remove, Delete, Clear) frees reads nil to the
// builder, the section holders and a reference naming it; the builder then
// writes, clears and installs without touching freed nodes. A node made for
// another builder joins no tree, so it never outlives its own builder there.
TEST(NodeBuilder, ASectionATreeOperationFreedReadsNil)
{
  using TRead = std::function<const void*(TSectionsBuilder&)>;
  // Turns a getter of the globals into a reader on the builder. If the globals themselves are gone
  // it gives null and does not call the getter.
  auto section = [](TKarvonaCompositeNode* (TKarvonaGlobalsNode::*get)() const) {
    return TRead([get](TSectionsBuilder& b) -> const void* { return b.Globals() ? (b.Globals()->*get)() : nullptr; });
  };
  // The names tie the readers to the Gone lists below, so the two must be spelled alike.
  const std::vector<std::pair<std::string, TRead>> readers = {
    {"globals", [](TSectionsBuilder& b) -> const void* { return b.Globals(); }},
    {"entry point", [](TSectionsBuilder& b) -> const void* { return b.EntryPoint(); }},
    {"surface shader", [](TSectionsBuilder& b) -> const void* { return b.SurfaceShader(); }},
    {"constants", section(&TKarvonaGlobalsNode::Constants)},
    {"types", section(&TKarvonaGlobalsNode::Types)},
    {"attributes", section(&TKarvonaGlobalsNode::Attributes)},
    {"uniforms", [](TSectionsBuilder& b) -> const void* { return b.Globals() ? b.Globals()->Uniforms() : nullptr; }},
    {"varying", section(&TKarvonaGlobalsNode::Varying)},
    {"functions", section(&TKarvonaGlobalsNode::Functions)},
    {"variables", section(&TKarvonaGlobalsNode::Variables)},
    {"texture uniforms",
     [](TSectionsBuilder& b) -> const void* {
       return b.Globals() && b.Globals()->Uniforms() ? b.Globals()->Uniforms()->Textures() : nullptr;
     }},
    {"reference owner", [](TSectionsBuilder& b) -> const void* { return b.Reference->Owner(); }},
  };
  // The reference in main is listed too, because the variable that it names lies inside the
  // globals.
  const std::vector<std::string> globalsParts = {"globals",  "constants", "types",     "attributes",
                                                 "uniforms", "varying",   "functions", "variables",
                                                 "texture uniforms", "reference owner"};
  const struct
  {
    const char* Name;
    std::function<void(TSectionsBuilder&)> Go;
    // What the edit must have turned to null. A reader not named here must still give a node
    // afterwards.
    std::vector<std::string> Gone;
  } rows[] = {
    {"the texture section deleted from the uniforms",
     [](TSectionsBuilder& b) { b.Globals()->Uniforms()->Delete(0); }, {"texture uniforms"}},
    {"the variables section removed from the globals",
     [](TSectionsBuilder& b) { b.Globals()->Remove(b.Globals()->Variables()); }, {"variables", "reference owner"}},
    {"the globals cleared",
     [](TSectionsBuilder& b) { b.Globals()->Clear(); },
     {"constants", "types", "attributes", "uniforms", "varying", "functions", "variables", "texture uniforms",
      "reference owner"}},
    {"the globals deleted from the tree", [](TSectionsBuilder& b) { b.SourceCode()->Delete(0); }, globalsParts},
    {"the surface section removed from the entry point",
     [](TSectionsBuilder& b) { b.EntryPoint()->Remove(b.SurfaceShader()); }, {"surface shader"}},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    auto builder = TKarvonaNodeBuilder::Create<TSectionsBuilder>();
    // Everything has to be there before the edit, or a null afterwards would say nothing.
    for (const auto& [name, read] : readers)
      ASSERT_NE(read(*builder), nullptr) << name;
    EXPECT_EQ(builder->Reference->ToString(), "count");
    row.Go(*builder);
    for (const auto& [name, read] : readers)
    {
      // Checked both ways: a listed section must be null, and one that is not listed must have
      // survived.
      const bool gone = std::find(row.Gone.begin(), row.Gone.end(), name) != row.Gone.end();
      EXPECT_EQ(read(*builder) == nullptr, gone) << name;
    }
    // Written, cleared and given a new surface section as ever.
    (void)builder->ToString();
    // Null in the row that deletes the globals from the tree, and the uniforms are null in the row
    // that clears them.
    if (TKarvonaGlobalsNode* globals = builder->Globals())
    {
      globals->ClearConstants();
      globals->ClearTypes();
      globals->ClearAttributes();
      globals->ClearVarying();
      globals->ClearFunctions();
      globals->ClearVariables();
      // Comes before ClearUniforms, which puts a new texture section in place. In this order
      // ClearTextures really meets the missing section in the row that deleted it.
      if (TKarvonaUniformsNode* uniforms = globals->Uniforms())
        uniforms->ClearTextures();
      globals->ClearUniforms();
    }
    // The entry point survives in every row, so a new surface section always finds a place, even
    // where the old one was removed.
    auto surface = std::make_unique<TKarvonaSurfaceShaderNode>(*builder);
    surface->Add(Text(*builder, "new;"));
    builder->SetSurfaceShader(std::move(surface));
    EXPECT_NE(builder->ToString().find("new;"), std::string::npos);
  }

  auto other = TTestNodeBuilder::New();
  auto builder = TKarvonaNodeBuilder::Create<TSectionsBuilder>();
  EXPECT_EQ(MessageOf([&] { builder->SourceCode()->Add(Text(*other, "stranger;")); }),
            "failed to add node - it was made for another node builder");
  // Insert keeps to the same rule as Add, so a foreign node can't get in by index either.
  EXPECT_THROW(builder->EntryPoint()->Insert(0, Text(*other, "stranger;")), Exception);
  // Frees the foreign builder before the tree is written, which would fail if one of its nodes had
  // been taken in.
  other.reset();
  EXPECT_EQ(builder->ToString().find("stranger;"), std::string::npos);
}

TEST(UserFunctionNodes, HoldAnEmptyFunctionAndAreCalledFromMain)
{
  auto builder = TTestNodeBuilder::New();
  TKarvonaVertexShaderFuncNode vertex(*builder);
  TKarvonaSurfaceShaderFuncNode surface(*builder);
  // The empty function is kept as three lines, its head, a blank one and the closing brace, each
  // written with CR LF.
  EXPECT_EQ(vertex.ToString(), "void VertexShader(inout TLocals DATA){\r\n\r\n}\r\n");
  EXPECT_EQ(surface.ToString(), "void SurfaceShader(inout TLocals DATA){\r\n\r\n}\r\n");
  EXPECT_EQ(vertex.SourceCode().Count(), 3);
  EXPECT_EQ(TKarvonaGLSLVertexShaderExec(*builder).ToString(), "  VertexShader(LOCALS);\r\n");
  EXPECT_EQ(TKarvonaGLSLSurfaceShaderExec(*builder).ToString(), "  SurfaceShader(LOCALS);\r\n");

  // The text comes in with bare line feeds and no break at its end. It is kept as lines, so it
  // goes out with CR LF after each one, the last included.
  vertex.SourceCode().SetText("void VertexShader(inout TLocals DATA){\n  DATA.Position.x += 1.0;\n}");
  EXPECT_EQ(vertex.ToString(), "void VertexShader(inout TLocals DATA){\r\n  DATA.Position.x += 1.0;\r\n}\r\n");
}

TEST(GlobalsNode, HoldsSevenSectionsAndKeepsATextureSection)
{
  auto builder = TTestNodeBuilder::New();
  TKarvonaGlobalsNode globals(*builder);
  // The sections are children at fixed places: constants at 0, uniforms at 3 and variables at 6.
  // Their order decides the order of the text.
  ASSERT_EQ(globals.Count(), 7);
  EXPECT_EQ(globals.Nodes(0), globals.Constants());
  EXPECT_EQ(globals.Nodes(3), globals.Uniforms());
  EXPECT_EQ(globals.Nodes(6), globals.Variables());

  globals.Types()->Add(Text(*builder, "T"));
  globals.Uniforms()->Add(Text(*builder, "B"));
  globals.Uniforms()->Textures()->Add(Text(*builder, "S"));
  globals.Functions()->Add(Text(*builder, "F"));
  globals.Add(Text(*builder, "O"));
  // The nodes were added as T, B, S, F, O. S comes before B because the texture section is the
  // first child of the uniforms, and O comes last as it was appended behind the seven sections.
  EXPECT_EQ(globals.ToString(), "TSBFO");

  // Drops B and the old texture section with S, then puts an empty texture section back at index
  // 0. Pointers to the old one must not be kept across this call.
  globals.ClearUniforms();
  ASSERT_NE(globals.Uniforms()->Textures(), nullptr);
  EXPECT_EQ(globals.Uniforms()->Nodes(0), globals.Uniforms()->Textures());
  globals.Uniforms()->Add(Text(*builder, "B2"));
  globals.Uniforms()->Textures()->Add(Text(*builder, "S2"));
  EXPECT_EQ(globals.ToString(), "TS2B2FO");
  globals.Uniforms()->ClearTextures();
  globals.ClearTypes();
  EXPECT_EQ(globals.ToString(), "B2FO");
}
// ---------------------------------------------------------------------------
// Pointers into the tree that a public edit can free

// The sections a material's builder has: globals, and an entry point that
// ends with the surface-shader section; a reference in main names a global.
class TTreeBuilder : public TTestNodeBuilder
{
public:
  using TTestNodeBuilder::TTestNodeBuilder;

protected:
  void BuildNodeTree() override
  {
    auto globals = std::make_unique<TKarvonaGlobalsNode>(*this);
    SetGlobals(globals.get());
    auto variable = std::make_unique<TTextNode>(*this, "float g;", "g");
    // Remembered because the unique pointer is empty after the move, and the reference below still
    // needs the node.
    TKarvonaNodeEntity* named = variable.get();
    globals->Variables()->Add(std::move(variable));
    SourceCode()->Add(std::move(globals));
    auto entry = std::make_unique<TKarvonaEntryPointNode>(*this);
    SetEntryPoint(entry.get());
    // The reference becomes child 0 of main and the surface section child 1. TTree and the table
    // rows rely on these places.
    entry->Add(TKarvonaReferenceNode::Build(*this, named));
    auto surface = std::make_unique<TKarvonaSurfaceShaderNode>(*this);
    surface->Add(Text(*this, "s;"));
    SetSurfaceShaderNode(surface.get());
    entry->Add(std::move(surface));
    SourceCode()->Add(std::move(entry));
  }
};

struct TTree
{
  // The order of these members matters: the builder is made with the material, and the node apart
  // is made with the builder. They are destroyed in reverse.
  TObjectPtr<TCustomMaterial> Material{TMaterial::Create<TCustomMaterial>()};
  std::unique_ptr<TTreeBuilder> Builder = TKarvonaNodeBuilder::Create<TTreeBuilder>(Material.get());
  // A node made for the tree and kept apart from it.
  std::unique_ptr<TKarvonaNodeEntity> Apart = std::make_unique<TTextNode>(*Builder, "apart");

  // Does not test for null, so it may be called only while the globals are in the tree.
  TKarvonaGlobalsNode& Globals() const { return *Builder->Globals(); }
  TKarvonaReferenceNode& Reference() const
  {
    // The cast is unchecked and relies on the reference being the first child of main.
    return static_cast<TKarvonaReferenceNode&>(*Builder->EntryPoint()->Nodes(0));
  }
};

struct TTreeFreeCase
{
  const char* Name;
  // Frees part of the tree, the builder or the material by a public path...
  std::function<void(TTree&)> Free;
  // ...then uses what pointed at it the ordinary way.
  std::function<void(TTree&)> Use;
};

std::ostream& operator<<(std::ostream& out, const TTreeFreeCase& c)
{
  return out << c.Name;
}

// Reads four of the sections as null and then calls all seven clear methods, which must do nothing
// when their section is missing.
void ExpectSectionsGone(TKarvonaGlobalsNode& globals)
{
  EXPECT_EQ(globals.Constants(), nullptr);
  EXPECT_EQ(globals.Types(), nullptr);
  EXPECT_EQ(globals.Uniforms(), nullptr);
  EXPECT_EQ(globals.Variables(), nullptr);
  globals.ClearConstants();
  globals.ClearTypes();
  globals.ClearAttributes();
  globals.ClearUniforms();
  globals.ClearVarying();
  globals.ClearFunctions();
  globals.ClearVariables();
}

const TTreeFreeCase TreeFreeCases[] = {
  {"GlobalsCleared", [](TTree& t) { t.Globals().Clear(); },
   [](TTree& t) {
     ExpectSectionsGone(t.Globals());
     EXPECT_EQ(t.Reference().Owner(), nullptr);
     // The variable's text is gone, the reference has lost its owner and writes its placeholder,
     // and the surface section is untouched.
     EXPECT_EQ(t.Builder->ToString(), "<undefined>s;");
   }},
  {"FirstGlobalsSectionDeleted", [](TTree& t) { t.Globals().Delete(0); },
   [](TTree& t) {
     EXPECT_EQ(t.Globals().Constants(), nullptr);
     t.Globals().ClearConstants();
     // The types have moved up to index 0, so ClearConstants did not put a constants section back.
     EXPECT_EQ(t.Globals().Nodes(0), t.Globals().Types());
   }},
  {"TextureSectionRemoved",
   [](TTree& t) {
     TKarvonaUniformsNode& uniforms = *t.Globals().Uniforms();
     uniforms.Remove(uniforms.Textures());
   },
   [](TTree& t) {
     TKarvonaUniformsNode& uniforms = *t.Globals().Uniforms();
     EXPECT_EQ(uniforms.Textures(), nullptr);
     uniforms.ClearTextures();
     // ClearTextures leaves a missing section missing. Clear on the uniforms makes a new one and
     // places it first.
     uniforms.Clear();
     EXPECT_EQ(uniforms.Nodes(0), uniforms.Textures());
   }},
  {"SourceCodeCleared", [](TTree& t) { t.Builder->SourceCode()->Clear(); },
   [](TTree& t) {
     EXPECT_EQ(t.Builder->Globals(), nullptr);
     EXPECT_EQ(t.Builder->EntryPoint(), nullptr);
     EXPECT_EQ(t.Builder->SurfaceShader(), nullptr);
     // There is no entry point left to hold the section, so the call must neither fail nor add
     // anything, and the text stays empty.
     t.Builder->SetSurfaceShader(std::make_unique<TKarvonaSurfaceShaderNode>(*t.Builder));
     EXPECT_EQ(t.Builder->ToString(), "");
   }},
  {"SurfaceSectionRemovedFromMain", [](TTree& t) { t.Builder->EntryPoint()->Delete(1); },
   [](TTree& t) {
     EXPECT_EQ(t.Builder->SurfaceShader(), nullptr);
     auto replacement = std::make_unique<TKarvonaSurfaceShaderNode>(*t.Builder);
     replacement->Add(Text(*t.Builder, "n;"));
     t.Builder->SetSurfaceShader(std::move(replacement));
     // Only the reference was left in main, so the new section is appended as its second child.
     // The text is then "float g;", "g" and "n;".
     EXPECT_EQ(t.Builder->EntryPoint()->Count(), 2);
     EXPECT_EQ(t.Builder->ToString(), "float g;gn;");
   }},
  {"ReferencedGlobalRemoved", [](TTree& t) { t.Globals().Variables()->Delete(0); },
   [](TTree& t) {
     EXPECT_EQ(t.Reference().Owner(), nullptr);
     EXPECT_EQ(t.Builder->ToString(), "<undefined>s;");
   }},
  {"BuilderFreedWithANodeKeptApart", [](TTree& t) { t.Builder.reset(); },
   [](TTree& t) {
     // Asking for the freed builder raises instead of giving a dangling pointer.
     EXPECT_THROW(t.Apart->Builder(), EInvalidOperation);
     // With no guard names there is nothing to look up, so the builder is not needed. Once a name
     // is added, the test needs the builder's defines and raises.
     EXPECT_TRUE(t.Apart->Defined());
     t.Apart->AddDefine("X");
     EXPECT_THROW(t.Apart->Defined(), EInvalidOperation);
     EXPECT_EQ(t.Apart->ToString(), "apart");
   }},
  {"MaterialFreed", [](TTree& t) { t.Material.reset(); },
   [](TTree& t) {
     // The builder outlives its material here and loses only the pointer to it. The tree and its
     // text stay the same.
     EXPECT_EQ(t.Builder->Material(), nullptr);
     EXPECT_EQ(t.Builder->ToString(), "float g;gs;");
   }},
};

class NodeTreeFrees : public ::testing::TestWithParam<TTreeFreeCase>
{
};

TEST_P(NodeTreeFrees, LeaveNothingPointingAtTheFreedNode)
{
  TTree tree;
  ASSERT_EQ(tree.Builder->Material(), tree.Material.get());
  // The global's text, the reference's id and the surface text, in that order. The rows' expected
  // texts are this one less what was freed.
  ASSERT_EQ(tree.Builder->ToString(), "float g;gs;");
  GetParam().Free(tree);
  GetParam().Use(tree);
}

INSTANTIATE_TEST_SUITE_P(Moves, NodeTreeFrees, ::testing::ValuesIn(TreeFreeCases),
                         [](const auto& info) { return std::string(info.param.Name); });
} // namespace
