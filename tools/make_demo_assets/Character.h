// The demo character: a skeleton of 13 joints in its bind pose, a closed
// body of rounded boxes skinned to it with smooth weights, and its run cycle.
// Y is up, the feet stand at y = 0, the top of the head at y = FigureHeight,
// the figure faces -Z (its left is -X).
#pragma once

#include "platform/math/Matrix3D.h"
#include "platform/math/Vectors.h"

#include <array>
#include <string>
#include <vector>

// The demo places its copies head down at y = -5, so a figure this tall
// reaches the floor with its head.
constexpr float FigureHeight = 5;

struct TCharacterJoint
{
  std::string Name;     // node id, name and sid alike
  int Parent = -1;      // index into the joint list, -1 for the root
  TPoint3D BindOrigin;  // world position at the bind pose (no rotation)
};

// One vertex's influences, at most four, summing to 1.
struct TVertexInfluences
{
  std::vector<int> Joints;
  std::vector<float> Weights;
};

struct TTexCoord
{
  float S = 0, T = 0;
};

// One triangle: three position indices and three texture-coordinate indices.
struct TCharacterTriangle
{
  std::array<int, 3> Positions;
  std::array<int, 3> TexCoords;
};

struct TCharacterMesh
{
  std::vector<TPoint3D> Positions;
  std::vector<TPoint3D> Normals;  // one per position
  std::vector<TTexCoord> TexCoords;
  std::vector<TCharacterTriangle> Triangles;  // counter-clockwise from outside
  std::vector<TVertexInfluences> Influences;  // one per position
};

// Parents come before their children; the root is joint 0 ("Hips").
const std::vector<TCharacterJoint>& CharacterJoints();

// The local rest transformation of a joint (relative to its parent).
TMatrix3D JointRestTransform(int joint);

TCharacterMesh BuildCharacterMesh();

// Run cycle: one second, keys at k / (RunKeyCount - 1) s.
constexpr int RunKeyCount = 25;

// The joints the run cycle moves, in joint order.
std::vector<int> RunAnimatedJoints();

// The local transformation of a joint at key k of the run cycle; the last
// key equals the first.
TMatrix3D JointRunTransform(int joint, int key);
