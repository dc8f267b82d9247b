// The per-vertex joint table: adding joints, the 16-joint limit and access
// to the entries.
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.VertexJoints.h"
#include "tests/definitions/DefTestSupport.h"

#include <gtest/gtest.h>

#include <array>

TEST(TVertexJoints, AJointAddedTwiceKeepsItsFirstWeight)
{
  TJointDef a, b;
  TVertexJoints vertex;
  vertex.Add(&a, 0.5f);
  vertex.Add(&b, 0.3f);
  // The second Add of a is dropped whole: the count stays 2, and 0.9 neither replaces 0.5 nor adds
  // to it.
  vertex.Add(&a, 0.9f);
  ASSERT_EQ(vertex.JointsCount, 2);
  EXPECT_EQ(vertex.JointsArray[0], &a);
  EXPECT_EQ(vertex.WeightsArray[0], 0.5f);
  EXPECT_EQ(vertex.WeightsArray[1], 0.3f);
  // A free slot holds null, so a null joint counts as present.
  EXPECT_TRUE(vertex.JointExists(nullptr));
  // The free slots make null look like a joint already in the table, so this call changes nothing.
  vertex.Add(nullptr, 1);
  EXPECT_EQ(vertex.JointsCount, 2);
  vertex.Free();
  EXPECT_EQ(vertex.JointsCount, 0);
  EXPECT_FALSE(vertex.JointExists(&a));
}

TEST(TVertexJoints, HoldsSixteenJoints)
{
  std::array<TJointDef, 17> joints;
  TVertexJoints vertex;
  for (int i = 0; i < 16; ++i)
    vertex.Add(&joints[static_cast<size_t>(i)], 0.1f);
  EXPECT_EQ(vertex.JointsCount, 16);
  // With all sixteen slots taken none holds null any more, so the lookup that succeeds on a
  // part-filled table fails here.
  EXPECT_FALSE(vertex.JointExists(nullptr));
  EXPECT_EQ(MessageOf([&] { vertex.Add(&joints[16], 0.1f); }),
            "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - "
            "too many joints on a single vertex");
  // The refused seventeenth joint must leave the table as it was, with the last accepted joint
  // still in slot 15.
  EXPECT_EQ(vertex.JointsCount, 16);
  EXPECT_EQ(vertex.JointsArray[15], &joints[15]);
}

TEST(TVertexJointsList, EntriesChangeThroughTheirAddressOnly)
{
  TJointDef joint;
  TVertexJointsList list(nullptr, 4);
  ASSERT_EQ(list.Count(), 4);
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(list.GetItem(i).JointsCount, 0);

  list.GetItemPtr(1)->Add(&joint, 0.5f);
  EXPECT_EQ(list.GetItem(1).JointsCount, 1);
  // The copy is a record of its own, so adding to it leaves entry 2 empty; the joint reaches the
  // list when SetItem stores the copy in entry 3.
  TVertexJoints copy = list.GetItem(2);
  copy.Add(&joint, 0.5f);
  EXPECT_EQ(list.GetItem(2).JointsCount, 0);
  list.SetItem(3, copy);
  EXPECT_EQ(list.GetItem(3).JointsArray[0], &joint);

  // -1 and 4 lie directly outside the valid range 0 to 3.
  for (int32_t index : {-1, 4})
  {
    EXPECT_THROW(list.GetItem(index), EArgumentOutOfRangeException) << index;
    EXPECT_THROW(list.GetItemPtr(index), EArgumentOutOfRangeException) << index;
    EXPECT_THROW(list.SetItem(index, copy), EArgumentOutOfRangeException) << index;
  }
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}
