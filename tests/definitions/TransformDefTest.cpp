/*
 * Checks the tree of transform nodes: who owns a node, how the tree is walked and searched, how
 * matrices combine along the owners, and how a tree goes to JSON and back. A node is tied to its
 * parent in two separate ways, by the owner it points to and by the children list that holds and
 * frees it, and adding to the list does not set the owner. Walking and searching follow the lists,
 * while absolute matrices follow the owners, so a usable tree needs both. Reading JSON sets up
 * both, choosing each child's class by its type name. A small four-node tree serves most of the
 * cases.
 */
#include "lib/definitions/Karvona.DefTypes.Transform.h"

#include "DefTestSupport.h"
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Groups.h"
#include "lib/definitions/Karvona.DefTypes.Lights.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "platform/rtl/Exceptions.h"
#include "tests/platform/math/MathTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// root
//   a (Id "A")
//     arm (Id "Arm")
//   b (Id "B")
struct TSmallTree
{
  // The root comes first because the other members take its address, and it is destroyed last,
  // freeing the nodes in its lists. The plain pointers only look into the tree, so a test must not
  // use one after its node has been removed.
  TTransformDef root{nullptr};
  TTransformDef* a = new TTransformDef(&root);
  TTransformDef* arm = new TTransformDef(a);
  TTransformDef* b = new TTransformDef(&root);

  TSmallTree()
  {
    root.SetId("Root");
    a->SetId("A");
    arm->SetId("Arm");
    b->SetId("B");
    // From here on the nodes belong to the children lists. Their owners were already given in the
    // constructors.
    root.AddChild(std::unique_ptr<TTransformDef>(a));
    a->AddChild(std::unique_ptr<TTransformDef>(arm));
    root.AddChild(std::unique_ptr<TTransformDef>(b));
  }
};
} // namespace

TEST(TTransformDef, ChildrenListOwnsEachNodeOnce)
{
  TTransformDef root(nullptr);
  // The list does not exist until the first child is added, so callers must check for null.
  EXPECT_EQ(root.Children(), nullptr);
  auto* child = new TTransformDef(nullptr);
  EXPECT_EQ(root.AddChild(std::unique_ptr<TTransformDef>(child)), 0);
  // A second unique_ptr to a node already in the list has to be released, not destroyed, or the
  // listed child would dangle. The result -1 reports the duplicate; otherwise the result is the
  // new child's index.
  EXPECT_EQ(root.AddChild(std::unique_ptr<TTransformDef>(child)), -1);
  ASSERT_EQ(root.Children()->size(), 1u);
  // AddChild does not set the owner.
  EXPECT_EQ(child->GetOwnerRef(), nullptr);

  TTransformDef stranger(nullptr);
  EXPECT_EQ(root.ExtractChild(&stranger), nullptr);
  // The stranger lives on the stack, so removing must not free a node that is not in the list.
  root.RemoveChild(&stranger);
  EXPECT_EQ(root.Children()->size(), 1u);

  // Extracting hands ownership to the caller without freeing the node; the list stays, now empty.
  std::unique_ptr<TTransformDef> extracted = root.ExtractChild(child);
  EXPECT_EQ(extracted.get(), child);
  EXPECT_TRUE(root.Children()->empty());
  root.AddChild(std::move(extracted));
  root.ClearChildren();
  ASSERT_NE(root.Children(), nullptr);
  EXPECT_TRUE(root.Children()->empty());
}

TEST(TTransformDef, TraverseFalseStopsOnlyItsOwnLevel)
{
  TSmallTree tree;
  std::vector<std::string> visited;
  // Returning false for A skips A's own children as well as its later siblings, so neither Arm nor
  // B is seen.
  tree.root.Traverse(true, [&](TTransformDef*, int32_t, TTransformDef* child) {
    visited.push_back(child->Id());
    return child != tree.a;
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"A"}));

  // Refusing Arm stops A's level only; the root goes on with B.
  visited.clear();
  // A parent is reported before its children, and the index is the child's place within its own
  // parent, which is why B has index 1 although it is visited third.
  tree.root.Traverse(true, [&](TTransformDef* parent, int32_t index, TTransformDef* child) {
    visited.push_back(parent->Id() + "/" + std::to_string(index) + ":" + child->Id());
    return child != tree.arm;
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"Root/0:A", "A/0:Arm", "Root/1:B"}));

  visited.clear();
  // With false as the first argument only direct children are visited, so Arm is missing.
  tree.root.Traverse(false, [&](TTransformDef*, int32_t, TTransformDef* child) {
    visited.push_back(child->Id());
    return true;
  });
  EXPECT_EQ(visited, (std::vector<std::string>{"A", "B"}));
}

TEST(TTransformDef, FindChildById)
{
  TSmallTree tree;
  // One leading "#" is optional and case is ignored.
  EXPECT_EQ(tree.root.FindChildById("#arm", false), tree.arm);
  EXPECT_EQ(tree.root.FindChildById("ARM", false), tree.arm);
  // The search covers descendants only; a node does not find itself.
  EXPECT_EQ(tree.root.FindChildById("Root", false), nullptr);
  EXPECT_EQ(tree.arm->FindChildById("Arm", false), nullptr);
  // Just one "#" is stripped: "##arm" looks for "#arm", and a trailing "#" remains part of the
  // name.
  EXPECT_EQ(tree.root.FindChildById("##arm", false), nullptr);
  EXPECT_EQ(tree.root.FindChildById("#", false), nullptr);
  EXPECT_EQ(tree.root.FindChildById("arm#", false), nullptr);
  // The second argument chooses between null and an exception for a missing Id. The message
  // repeats the Id as it was asked for, "#" included.
  EXPECT_EQ(MessageOf([&] { tree.root.FindChildById("#leg", true); }), "transform with id \"#leg\" not found");

  // With one Id twice, the match visited last wins.
  tree.b->SetId("arm");
  EXPECT_EQ(tree.root.FindChildById("#Arm", false), tree.b);
}

TEST(TTransformDef, AbsoluteTransformationPutsTheOwnerOnTheLeft)
{
  TSmallTree tree;
  // A rotation and an uneven scaling are used because they do not commute; with matrices that did,
  // the wrong order would pass too.
  const TMatrix3D t = TMatrix3D::CreateRotationZ(0.5f) * TMatrix3D::CreateTranslation({1, 2, 3});
  const TMatrix3D l = TMatrix3D::CreateScaling({2, 1, 1}) * TMatrix3D::CreateTranslation({0, 5, 0});
  const TMatrix3D k = TMatrix3D::CreateRotationX(0.25f);
  tree.root.SetTransform(t);
  tree.a->SetTransform(l);
  tree.arm->SetTransform(k);
  EXPECT_TRUE(MatricesNear(tree.root.GetAbsoluteTransformation(), t));
  EXPECT_TRUE(MatricesNear(tree.a->GetAbsoluteTransformation(), t * l));
  EXPECT_TRUE(MatricesNear(tree.arm->GetAbsoluteTransformation(), t * l * k));
  // Guards the test itself: if both orders gave the same matrix, the checks above would prove
  // nothing.
  EXPECT_FALSE(MatricesNear(tree.a->GetAbsoluteTransformation(), l * t));
  // On a plain transform this gives the local matrix alone, without the owner's.
  EXPECT_TRUE(MatricesNear(tree.a->EvaluateGlobalTransformation(), l));
}

TEST(TTransformDef, OwnersThatLeadBackAreRefused)
{
  TSmallTree tree;
  // Checks that a refused owner leaves the node as it was and that the message quotes both Ids.
  // The old owner's Id is read before the attempt, to compare with afterwards.
  const auto refused = [](TTransformDef* node, TTransformDef* owner) {
    const std::string ownerId = owner->Id();
    const std::string before = node->OwnerId();
    const std::string message = MessageOf([&] { node->SetOwner(owner); });
    EXPECT_NE(message.find('"' + ownerId + '"'), std::string::npos) << message;
    EXPECT_NE(message.find('"' + node->Id() + '"'), std::string::npos) << message;
    EXPECT_EQ(node->OwnerId(), before);
  };
  // The three ways to close a ring: a descendant two levels down, the node itself, and a direct
  // child.
  refused(&tree.root, tree.arm);
  refused(&tree.root, &tree.root);
  refused(tree.a, tree.arm);
  // The untyped setter must refuse too, or a ring could be made past SetOwner and the walk up the
  // owners would not end.
  EXPECT_THROW(tree.a->SetOwnerRef(tree.arm), Exception);
  EXPECT_EQ(tree.a->GetOwnerRef(), &tree.root);

  // Moving a node under a sibling is fine.
  tree.b->SetOwner(tree.arm);
  EXPECT_EQ(tree.b->OwnerId(), "Arm");
  tree.b->SetOwner(nullptr);
  EXPECT_EQ(tree.b->OwnerId(), "");
}

TEST(TTransformDef, OwnerOfAnotherClassIsAnInvalidCast)
{
  TCustomDef plain;
  // The constructor takes a definition of any class as owner. The mismatch shows only where a
  // transform is needed: GetOwnerRef returns the owner as it is, GetOwner and the absolute matrix
  // raise, and GetModel answers null.
  TTransformDef node(&plain);
  EXPECT_EQ(node.GetOwnerRef(), &plain);
  EXPECT_THROW(node.GetOwner(), EInvalidCast);
  EXPECT_THROW(node.GetAbsoluteTransformation(), EInvalidCast);
  EXPECT_EQ(node.GetModel(), nullptr);
}

TEST(TTransformDef, JsonForm)
{
  TSmallTree tree;
  tree.root.Properties().Add("Mass", TValue(2.5));
  tree.a->SetTransform(TMatrix3D::CreateTranslation({1, -2, 0.5f}));
  // Written before b is given its emptied list further down, so the final comparison is with b as
  // a leaf.
  const auto json = tree.root.ToJSON();
  EXPECT_EQ(json->Pairs(0).JsonString(), "Type");
  EXPECT_EQ(json->Pairs(1).JsonString(), "Id");
  EXPECT_TRUE(json->GetValue("Owner")->Is<TJSONNull>());
  const TJSONArray& children = json->GetValue("Children")->As<TJSONArray>();
  ASSERT_EQ(children.Count(), 2);
  const TJSONObject& a = children.Items(0).As<TJSONObject>();
  // The owner is written as its Id, not as a nested object, which would repeat the tree.
  EXPECT_EQ(a.GetValue("Owner")->Value(), "Root");
  // The translation stands in the last row. Its values are exact in binary and in seven decimals,
  // so the text and the matrix read back agree.
  EXPECT_EQ(a.GetValue("Transform")->Value(), "1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 "
                                              "0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 "
                                              "1.0000000 -2.0000000 0.5000000 1.0000000");
  // A leaf has no children list and writes no "Children"; an emptied list
  // writes an empty array.
  EXPECT_EQ(children.Items(1).As<TJSONObject>().GetValue("Children"), nullptr);
  tree.b->AddChild(std::make_unique<TTransformDef>(tree.b));
  tree.b->ClearChildren();
  EXPECT_EQ(tree.b->ToJSON()->GetValue("Children")->ToJSON(), "[]");

  TTransformDef read(nullptr);
  read.FromJSON(nullptr, *json);
  EXPECT_EQ(read.Id(), "Root");
  EXPECT_EQ(read.OwnerId(), "");
  EXPECT_EQ(read.Properties().Items("Mass").AsExtended(), 2.5);
  ASSERT_EQ(read.Children()->size(), 2u);
  const TTransformDef& readA = *(*read.Children())[0];
  // The owner of a child read from JSON is the node that is reading it.
  EXPECT_EQ(readA.GetOwnerRef(), &read);
  EXPECT_EQ(readA.OwnerId(), "Root");
  EXPECT_TRUE(MatricesNear(readA.Transform(), tree.a->Transform()));
  EXPECT_EQ((*readA.Children())[0]->Id(), "Arm");
  EXPECT_EQ(read.ToJSON()->ToJSON(), json->ToJSON());
}

TEST(TTransformDef, ChildrenAreCreatedByType)
{
  const auto json = ParseObject(R"({"Type": "Karvona.DefTypes.TTransformDef", "Id": "r", "Children": [
    {"Type": "Karvona.DefTypes.TSegmentDef", "Id": "s"},
    {"Type": "Karvona.DefTypes.TArmatureDef", "Id": "a"},
    {"Type": "Karvona.DefTypes.TJointDef", "Id": "j"},
    {"Type": "Karvona.DefTypes.TSkinDef", "Id": "k"},
    {"Type": "Karvona.DefTypes.TLightDef", "Id": "l"},
    {"Type": "Karvona.DefTypes.TCameraDef", "Id": "c"},
    {"Type": "Karvona.DefTypes.TTransformDef", "Id": "t"}]})");
  TTransformDef root(nullptr);
  root.FromJSON(nullptr, *json);
  std::vector<std::string> classes;
  for (const auto& child : *root.Children())
    classes.push_back(child->ClassName());
  // Children keep the order of the array, and each type name yields its own class.
  EXPECT_EQ(classes, (std::vector<std::string>{"TSegmentDef", "TArmatureDef", "TJointDef", "TSkinDef", "TLightDef",
                                               "TCameraDef", "TTransformDef"}));
  // Created through the owner constructor: a light gets no light defaults.
  const auto& light = dynamic_cast<const TLightDef&>(*(*root.Children())[4]);
  EXPECT_EQ(light.Intensity, 0);
  EXPECT_EQ(light.GetOwnerRef(), &root);
}

TEST(TTransformDef, OtherChildTypesAreMeshes)
{
  // Three ways to end up as a mesh: a type that exists but is not created as a child here, no type
  // at all, and an unknown name. None of them raises.
  const auto json = ParseObject(R"({"Id": "r", "Children": [
    {"Type": "Karvona.DefTypes.TGroupDef", "Id": "g"}, {"Id": "none"}, {"Type": "Nope", "Id": "n"}]})");
  TTransformDef root(nullptr);
  root.FromJSON(nullptr, *json);
  ASSERT_EQ(root.Children()->size(), 3u);
  for (const auto& child : *root.Children())
  {
    EXPECT_EQ(child->QualifiedClassName(), "Karvona.DefTypes.TMeshDef") << child->Id();
    EXPECT_NE(dynamic_cast<const TMeshDef*>(child.get()), nullptr) << child->Id();
  }
}

TEST(TTransformDef, ChildElementThatIsNoObjectRaisesKeepingEarlierChildren)
{
  const auto json = ParseObject(R"({"Id": "r", "Children": [{"Type": "Karvona.DefTypes.TJointDef"}, 5]})");
  TTransformDef root(nullptr);
  // Elements are read in order, so the joint is already in the list when the number 5 fails the
  // cast. Whoever catches this is left with a partly filled node.
  EXPECT_THROW(root.FromJSON(nullptr, *json), EInvalidCast);
  ASSERT_NE(root.Children(), nullptr);
  EXPECT_EQ(root.Children()->size(), 1u);
}

TEST(TTransformDef, DeepChildrenAreRefusedWithoutStackOverflow)
{
  std::string text;
  const int depth = 100000;
  // Each level opens an object and an array, so the text nests about 200000 deep. The parser has
  // to give up with null instead of recursing that far.
  for (int i = 0; i < depth; ++i)
    text += R"({"Type":"Karvona.DefTypes.TTransformDef","Children":[)";
  text += "{}";
  for (int i = 0; i < depth; ++i)
    text += "]}";
  EXPECT_EQ(TJSONObject::ParseJSONValue(text), nullptr);

  // A tree built in code is not bounded by the parser: reading stops at the
  // same depth.
  auto root = std::make_unique<TJSONObject>();
  TJSONObject* level = root.get();
  for (int i = 0; i < kJSONMaxDepth + 10; ++i)
  {
    auto child = std::make_unique<TJSONObject>();
    child->AddPair("Type", "Karvona.DefTypes.TTransformDef");
    // The address is taken before the child is moved into the array; moving the unique_ptr leaves
    // the object where it is, so the next round can fill it.
    TJSONObject* next = child.get();
    auto children = std::make_unique<TJSONArray>();
    children->Add(std::move(child));
    level->AddPair("Children", std::move(children));
    level = next;
  }
  TTransformDef node(nullptr);
  // Ten levels beyond the limit are enough to trigger the check, which raises instead of returning
  // quietly with a shortened tree.
  EXPECT_NE(MessageOf([&] { node.FromJSON(nullptr, *root); }).find("nested deeper than"), std::string::npos);
}

TEST(TTransformDef, QualifiedComponentNames)
{
  TTransformDef node(nullptr);
  node.SetId("1 leg");
  // The blank becomes an underscore, and a leading digit gets one put before it, as an identifier
  // may not start with a digit.
  EXPECT_EQ(node.GetQualifiedComponentName(), "_1_leg");
  node.SetId("Body");
  node.IncCopyCount();
  node.IncCopyCount();
  EXPECT_EQ(node.CopyCount(), 2);
  // The suffix carries the number of copies counted so far; at zero, as in the first name, there
  // is none.
  EXPECT_EQ(node.GetQualifiedComponentName(), "Body_Copy2");
}

TEST(TJointDef, GlobalTransformationIncludesParentJoints)
{
  TArmatureDef armature(nullptr);
  TJointDef parent(&armature);
  TJointDef child(&armature);
  child.SetParent(&parent);
  // This large scaling is there to be absent: if the armature were included, both results below
  // would be nine times too big.
  armature.SetTransform(TMatrix3D::CreateScaling({9, 9, 9}));
  parent.SetTransform(TMatrix3D::CreateRotationZ(0.5f));
  child.SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
  EXPECT_TRUE(MatricesNear(parent.EvaluateGlobalTransformation(), parent.Transform()));
  // The parent joint stands on the right, unlike the owner in GetAbsoluteTransformation. The
  // child's offset of (1, 0, 0) is thus turned by the parent's rotation.
  EXPECT_TRUE(MatricesNear(child.EvaluateGlobalTransformation(), child.Transform() * parent.Transform()));
  // The armature comes from the joint's owner, not its parent joint, so a joint made without an
  // owner has none.
  EXPECT_EQ(child.Armature(), &armature);
  EXPECT_EQ(TJointDef().Armature(), nullptr);
}
