/*
 * Checks how transform, group and segment nodes exchange their state with definition objects.
 * Settings go from a node into a definition as a matrix plus a keyed property list, and a load
 * reads them back, with properties taking precedence over the matrix. Further tests pin what
 * remains after a load that throws, the texts a group timestamp accepts, and how a segment builds
 * child nodes through a replaceable factory. That factory outlives a single test, so the test that
 * swaps it puts the previous one back.
 */
#include "SceneTestSupport.h"

#include "lib/definitions/Karvona.DefTypes.Groups.h"
#include "lib/scene/Karvona.Group.h"
#include "lib/scene/Karvona.Scene.Registration.h"
#include "lib/scene/Karvona.Segment.h"
#include "lib/utils/Karvona.Utils.Math.h"

namespace
{
using KarvonaTransform = SceneTest;

TEST_F(KarvonaTransform, StoreThenLoadRestoresTheSettings)
{
  auto* source = Make<TKarvonaTransform>();
  EXPECT_FALSE(source->HitTest()); // transforms start without hit testing
  source->Position().SetPoint({1, 2, 3});
  source->Scale().SetPoint({2, 3, 4});
  source->RotationAngle().SetPoint({0, 45, 0});
  source->SetSize(5, 6, 7);
  source->SetVisible(false);
  source->SetOpacity(0.25f);
  source->SetHitTest(true);
  source->SetFrustumCullingCheck(false);
  source->SetProjection(TProjection::Screen);

  TTransformDef def;
  source->StoreToDefinition(&def);
  // The definition also gets the node's matrix, which must match the local matrix bit for bit, not
  // just within a tolerance.
  EXPECT_TRUE(SameBits(def.Transform(), source->LocalMatrix()));

  auto* target = Make<TKarvonaTransform>();
  target->LoadFromDefinition(&def);
  // The node keeps a pointer to the definition it was given, not to a copy.
  EXPECT_EQ(target->Def(), &def);
  EXPECT_EQ(target->Position().Point(), TPoint3D(1, 2, 3));
  EXPECT_EQ(target->Scale().Point(), TPoint3D(2, 3, 4));
  EXPECT_EQ(target->Angles(), source->Angles());
  EXPECT_EQ(target->Width(), 5);
  EXPECT_EQ(target->Height(), 6);
  EXPECT_EQ(target->Depth(), 7);
  EXPECT_FALSE(target->Visible());
  EXPECT_EQ(target->Opacity(), 0.25f);
  EXPECT_TRUE(target->HitTest());
  EXPECT_FALSE(target->FrustumCullingCheck());
  EXPECT_EQ(target->Projection(), TProjection::Screen);
}

TEST_F(KarvonaTransform, StoresTheClassNameThenTheKeysInOrder)
{
  TTransformDef def;
  Make<TKarvonaTransform>()->StoreToDefinition(&def);
  std::vector<std::string> keys(def.Properties().Keys().begin(), def.Properties().Keys().end());
  std::vector<std::string> expected{"ExtendedClassName"};
  expected.insert(expected.end(), std::begin(TransformPropertyKeys), std::end(TransformPropertyKeys));
  EXPECT_EQ(keys, expected);
  // The class name plus the table's entries make 19, so the table holds 18 keys; adding a key to
  // it means changing this number too.
  EXPECT_EQ(keys.size(), 19u);
  EXPECT_EQ(def.Properties().Items("ExtendedClassName").AsString(), "Karvona.Transform.TKarvonaTransform");
  EXPECT_EQ(def.Properties().Items("Opacity").TypeName(), "Single");
  EXPECT_EQ(def.Properties().Items("Position").TypeName(), "TPoint3D");

  // Any other definition is left alone.
  TCustomDef other;
  EXPECT_NO_THROW(Make<TKarvonaTransform>()->StoreToDefinition(&other));
}

TEST_F(KarvonaTransform, PropertiesWinOverTheMatrix)
{
  TTransformDef def;
  def.SetTransform(TMatrix3D::CreateTranslation({9, 9, 9}));
  auto* node = Make<TKarvonaTransform>();
  node->LoadFromDefinition(&def); // no properties: the matrix alone
  EXPECT_EQ(node->Position().Point(), TPoint3D(9, 9, 9));
  EXPECT_EQ(node->Opacity(), 1);

  // The definition's matrix still says (9, 9, 9) here, so the second load has two competing
  // positions and the property has to win.
  def.Properties().AddOrSetValue("Position", TValue::From(TPoint3D(1, 2, 3)));
  node->LoadFromDefinition(&def);
  EXPECT_EQ(node->Position().Point(), TPoint3D(1, 2, 3));
  // Mapping the origin leaves only the matrix's translation, so this shows that the local matrix
  // was rebuilt from the property and not just that Position reports it.
  const TPoint3D mapped = TPoint3D(0, 0, 0) * node->LocalMatrix();
  EXPECT_EQ(mapped, TPoint3D(1, 2, 3));
}

TEST_F(KarvonaTransform, AValueOfTheWrongKindStopsAfterTheKeysBeforeIt)
{
  TTransformDef def;
  // Opacity is read before Position and Width after it. The string under Position throws, so
  // Opacity keeps the 0.5 already applied while Width stays at its initial 1: a failed load is not
  // rolled back. The double is accepted for Opacity even though a store writes a Single.
  def.Properties().AddOrSetValue("Opacity", TValue(0.5));
  def.Properties().AddOrSetValue("Position", TValue("1,2,3"));
  def.Properties().AddOrSetValue("Width", TValue(8.0));
  auto* node = Make<TKarvonaTransform>();
  EXPECT_THROW(node->LoadFromDefinition(&def), EInvalidCast);
  EXPECT_EQ(node->Opacity(), 0.5f);
  EXPECT_EQ(node->Width(), 1);

  TTransformDef badProjection;
  badProjection.Properties().AddOrSetValue("Projection", TValue(7));
  EXPECT_THROW(node->LoadFromDefinition(&badProjection), EInvalidCast);
}

TEST_F(KarvonaTransform, RefusesAnythingButATransformDefinition)
{
  auto* node = Make<TKarvonaTransform>();
  node->Position().SetPoint({4, 5, 6});
  TCustomDef other;
  // The cast gives both list elements the same pointer type, which the loop needs to deduce the
  // list. Null and a definition of another class get the same message.
  for (TCustomDef* def : {static_cast<TCustomDef*>(nullptr), &other})
    EXPECT_EQ(MessageOf([&] { node->LoadFromDefinition(def); }), "unexpected definition - no transformdef submitted");
  // The refusal comes before any change, so the node has no definition and keeps its earlier
  // position.
  EXPECT_EQ(node->Def(), nullptr);
  EXPECT_EQ(node->Position().Point(), TPoint3D(4, 5, 6));
}

TEST_F(KarvonaTransform, RotationIsTheQuaternionOfTheAngles)
{
  auto* node = Make<TKarvonaTransform>();
  node->Position().SetPoint({1, 2, 3});
  node->Scale().SetPoint({2, 2, 2});
  node->SetAngles({30, 0, 0});
  const TVector3D rotation = node->Rotation();
  const TQuaternion3D expected = EulerToQuaternion({30, 0, 0}, 0);
  // The quaternion is packed into the vector with its imaginary part in X, Y and Z and its real
  // part in W.
  EXPECT_EQ(rotation.ToPoint3D(), expected.ImagPart);
  EXPECT_EQ(rotation.W, expected.RealPart);

  // With a zero imaginary part and a real part of 1 this is the identity rotation, so the earlier
  // 30 degrees must vanish from the angles.
  node->SetRotation(TVector3D(0, 0, 0, 1));
  EXPECT_EQ(node->Angles(), TPoint3D(0, 0, 0));
  // Position and scale survive the new rotation. Scaling comes first in the product, so the origin
  // lands at (1, 2, 3); the other order would scale the translation to (2, 4, 6).
  EXPECT_TRUE(SameBits(node->LocalMatrix(),
                       TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({1, 2, 3})));
}

TEST_F(KarvonaTransform, GroupsCarryTheirAuthoringInformation)
{
  TGroupDef def;
  def.Author = "Ann";
  def.Timestamp = EncodeDateTime(2024, 5, 6, 7, 8, 9, 0);
  def.Version = "1";
  def.License = "CC0";
  def.Link = "https://example.org";
  def.Descr = "a group";
  auto* group = Make<TKarvonaGroup>();
  group->LoadFromDefinition(&def);
  EXPECT_EQ(group->Author(), "Ann");
  EXPECT_EQ(group->Timestamp(), "2024-05-06 07:08:09");
  EXPECT_EQ(group->Descr(), "a group");

  TGroupDef stored;
  group->StoreToDefinition(&stored);
  EXPECT_EQ(stored.Link, "https://example.org");
  // The group exposes its timestamp as text, yet storing it gives back the same date-time value
  // the definition started with.
  EXPECT_EQ(stored.Timestamp, def.Timestamp);
  EXPECT_EQ(stored.Properties().Items("ExtendedClassName").AsString(), "Karvona.Group.TKarvonaGroup");
}

TEST_F(KarvonaTransform, GroupTimestampTexts)
{
  struct TCase
  {
    const char* Text;
    const char* Read;
  };
  // Slash dates are month first, 7 PM becomes 19, 12 AM becomes 00, and a missing time means
  // midnight. Text that is no date, an impossible day such as 2/30 or an hour such as 13 PM reads
  // as the zero date, 1899-12-30.
  const TCase cases[] = {
    {"2024-05-06 07:08:09", "2024-05-06 07:08:09"},
    {"5/6/2024 7:08:09 PM", "2024-05-06 19:08:09"},
    {"12/31/1999 12:00:00 AM", "1999-12-31 00:00:00"},
    {"5/6/2024", "2024-05-06 00:00:00"},
    {"yesterday", "1899-12-30 00:00:00"},
    {"2/30/2024", "1899-12-30 00:00:00"},
    {"5/6/2024 13:00:00 PM", "1899-12-30 00:00:00"},
    {"", "1899-12-30 00:00:00"},
  };
  auto* group = Make<TKarvonaGroup>();
  for (const TCase& c : cases)
  {
    // Starting each case from a valid date shows that unreadable text resets the timestamp instead
    // of leaving the old one.
    group->SetTimestamp("2000-01-01 00:00:00");
    group->SetTimestamp(c.Text);
    EXPECT_EQ(group->Timestamp(), c.Read) << c.Text;
    // What the getter writes reads back the same.
    group->SetTimestamp(group->Timestamp());
    EXPECT_EQ(group->Timestamp(), c.Read) << c.Text;
  }
}

TEST_F(KarvonaTransform, SegmentsBuildTheirChildren)
{
  RegisterSceneClasses();
  TSegmentDef def;
  def.SetId("hips");
  auto* inner = new TSegmentDef(&def);
  inner->SetId("spine");
  def.AddChild(inner);
  def.Properties().AddOrSetValue("Position", TValue::From(TPoint3D(0, 1, 0)));

  auto* parent = Make<TKarvonaTransform>();
  auto* segment = Make<TKarvonaSegment>();
  segment->SetParent(parent);
  segment->LoadFromDefinition(&def);
  EXPECT_EQ(segment->QualifiedName(), "hips");
  EXPECT_EQ(segment->Name(), "hips");
  EXPECT_EQ(parent->FindControlByDeepSearch("hips"), segment);
  EXPECT_EQ(segment->Position().Point(), TPoint3D(0, 1, 0));

  auto* spine = dynamic_cast<TKarvonaSegment*>(segment->FindControlByDeepSearch("spine"));
  ASSERT_NE(spine, nullptr);
  // The built child has the segment as both owner, which governs its lifetime, and parent, which
  // places it in the scene tree.
  EXPECT_EQ(spine->Owner(), segment);
  EXPECT_EQ(spine->Parent(), segment);
  EXPECT_FALSE(spine->Stored());
  EXPECT_EQ(spine->Def(), inner);

  // A class no factory makes: the nodes made before it stay.
  TSegmentDef withGroup;
  withGroup.SetId("root");
  auto* first = new TSegmentDef(&withGroup);
  first->SetId("first");
  withGroup.AddChild(first);
  withGroup.AddChild(new TGroupDef(&withGroup));
  auto* broken = Make<TKarvonaSegment>();
  EXPECT_EQ(MessageOf([&] { broken->LoadFromDefinition(&withGroup); }),
            "todo: TGroupDef type not supported yet in hierarchy");
  EXPECT_EQ(broken->ComponentCount(), 1);

  // Only segment definitions make segments.
  TTransformDef plain;
  EXPECT_THROW(Make<TKarvonaSegment>()->LoadFromDefinition(&plain), EInvalidCast);
}

TEST_F(KarvonaTransform, SegmentChildrenGoThroughTheFactory)
{
  // The lambda below captures nothing, so it can reach this variable only because it is static.
  static TTransformDef* made = nullptr;
  const TSegmentChildFactory previous =
    SetSegmentChildFactory([](TTransformDef* def, TComponent* owner) -> TKarvonaTransform* {
      made = def;
      return dynamic_cast<TGroupDef*>(def) ? new TKarvonaGroup(owner) : nullptr;
    });
  TSegmentDef def;
  def.SetId("root");
  auto* group = new TGroupDef(&def);
  group->Author = "Ann";
  def.AddChild(group);
  auto* segment = Make<TKarvonaSegment>();
  segment->LoadFromDefinition(&def);
  // Restored before the checks, because a failing ASSERT_EQ returns from the test at once and
  // would leave this factory in place for later tests.
  SetSegmentChildFactory(previous);
  EXPECT_EQ(made, group);
  ASSERT_EQ(segment->ComponentCount(), 1);
  // The factory only constructs the group, so the author can only have come from the segment's
  // load passing the child definition on to the new node.
  EXPECT_EQ(static_cast<TKarvonaGroup*>(segment->Components(0))->Author(), "Ann");
}

TEST_F(KarvonaTransform, ClassesRegisterUnderQualifiedNames)
{
  RegisterSceneClasses();
  for (const char* name : {"Karvona.Control.TKarvonaControl", "Karvona.Transform.TKarvonaTransform",
                           "Karvona.Segment.TKarvonaSegment", "Karvona.Group.TKarvonaGroup"})
    EXPECT_NE(FindClass(name), nullptr) << name;
  auto* made = FindClass("Karvona.Group.TKarvonaGroup")->Create(FRoot.get());
  EXPECT_NE(dynamic_cast<TKarvonaGroup*>(made), nullptr);
}
} // namespace
