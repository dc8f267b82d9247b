/*
 * Builds a group with nested transforms, joints, a skin, a light and an armature, writes it as
 * JSON, reads that into a fresh group and writes it again. The two texts must be identical, so
 * node order, properties and number formatting all count.
 */
#include "DefTestSupport.h"
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Groups.h"
#include "lib/definitions/Karvona.DefTypes.Lights.h"

#include <gtest/gtest.h>

namespace
{
template <class T, class... TArgs>
T* AddNode(TTransformDef& parent, const char* id, TArgs&&... args)
{
  // The parent takes ownership through AddChild, so the returned pointer is valid only while the
  // parent holds the node.
  auto* node = new T(&parent, std::forward<TArgs>(args)...);
  node->SetId(id);
  parent.AddChild(std::unique_ptr<TTransformDef>(node));
  return node;
}
} // namespace

// A tree read with no model and written again gives the same text.
TEST(KarvonaDefTypesTree, GroupWithTransformsJointsSkinsAndLightsRoundTrips)
{
  TGroupDef group(nullptr);
  group.SetId("Group");
  group.Author = "Ann";
  group.Timestamp = 45000.5;
  group.Descr = "a \"quoted\" line\r\nand more";
  // 0.1 has no exact binary form, so the text must carry enough digits to read back as the same
  // float.
  group.Properties().Add("Weight", TValue(0.1f));
  group.Properties().Add("Pivot", TValue::From(TPoint3D(0.25f, -1, 3)));

  auto* body = AddNode<TTransformDef>(group, "Body");
  body->SetTransform(TMatrix3D::CreateRotationY(0.3f) * TMatrix3D::CreateTranslation({1, 2, -3}));
  auto* hip = AddNode<TJointDef>(*body, "Hip");
  auto* knee = AddNode<TJointDef>(*hip, "Knee");
  knee->SetTransform(TMatrix3D::CreateTranslation({0, -0.5f, 0}));
  AddNode<TSkinDef>(*body, "Skin");
  auto* lamp = AddNode<TLightDef>(*body, "Lamp");
  lamp->LightType = TLightType::Spot;
  lamp->Intensity = 0.3f;
  AddNode<TArmatureDef>(group, "Rig");
  AddNode<TTransformDef>(group, "Empty")->Properties().Add("Label", TValue("x"));

  const std::string written = group.ToJSON()->ToJSON();
  TGroupDef read(nullptr);
  read.FromJSON(nullptr, *ParseObject(written));
  EXPECT_EQ(read.ToJSON()->ToJSON(), written);
}
