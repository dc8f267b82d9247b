#include "Character.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace
{

constexpr float Pi = std::numbers::pi_v<float>;
constexpr float Degrees = Pi / 180;

// The body and the skeleton are laid out for a figure 4 units tall; every
// written length is scaled to FigureHeight, so the proportions stay.
constexpr float DesignHeight = 4;
constexpr float Scale = FigureHeight / DesignHeight;

// Mesh density: points around each ring and the tallest step between rings.
constexpr int RingPoints = 16;
constexpr int CapRings = 3;
constexpr float RingStep = 0.1f;
// Half the height of the zone in which a body part blends into its
// neighbour's joint.
constexpr float BlendReach = 0.1f;

// One rounded box standing upright: lateral centre, height range,
// half widths along x and z and the rounding radius.
struct TBodyPart
{
  int Joint;
  float CX, CZ, Y0, Y1, HX, HZ, R;
  bool Blends = true;  // false: moves rigidly with its joint (the feet)
};

enum : int
{
  Hips,
  Spine,
  Chest,
  Neck,
  Head,
  LeftUpperArm,
  LeftLowerArm,
  RightUpperArm,
  RightLowerArm,
  LeftUpperLeg,
  LeftLowerLeg,
  RightUpperLeg,
  RightLowerLeg,
  JointCount
};

// The skeleton in design units.
const std::vector<TCharacterJoint>& DesignJoints()
{
  static const std::vector<TCharacterJoint> joints = {
      {"Hips", -1, {0, 1.95f, 0}},
      {"Spine", Hips, {0, 2.25f, 0}},
      {"Chest", Spine, {0, 2.7f, 0}},
      {"Neck", Chest, {0, 3.32f, 0}},
      {"Head", Neck, {0, 3.52f, 0}},
      {"LeftUpperArm", Chest, {-0.64f, 3.22f, 0}},
      {"LeftLowerArm", LeftUpperArm, {-0.64f, 2.58f, 0}},
      {"RightUpperArm", Chest, {0.64f, 3.22f, 0}},
      {"RightLowerArm", RightUpperArm, {0.64f, 2.58f, 0}},
      {"LeftUpperLeg", Hips, {-0.22f, 1.9f, 0}},
      {"LeftLowerLeg", LeftUpperLeg, {-0.22f, 1.0f, 0}},
      {"RightUpperLeg", Hips, {0.22f, 1.9f, 0}},
      {"RightLowerLeg", RightUpperLeg, {0.22f, 1.0f, 0}},
  };
  return joints;
}

const std::vector<TBodyPart>& BodyParts()
{
  static const std::vector<TBodyPart> parts = {
      {Hips, 0, 0, 1.72f, 2.32f, 0.40f, 0.24f, 0.12f},
      {Spine, 0, 0, 2.2f, 2.78f, 0.36f, 0.21f, 0.12f},
      {Chest, 0, 0, 2.65f, 3.38f, 0.5f, 0.27f, 0.16f},
      {Neck, 0, 0, 3.28f, 3.56f, 0.1f, 0.1f, 0.07f},
      {Head, 0, -0.02f, 3.48f, 4.0f, 0.22f, 0.25f, 0.15f},
      {LeftUpperArm, -0.64f, 0, 2.52f, 3.32f, 0.11f, 0.12f, 0.09f},
      {LeftLowerArm, -0.64f, 0, 1.86f, 2.64f, 0.09f, 0.1f, 0.08f},
      {RightUpperArm, 0.64f, 0, 2.52f, 3.32f, 0.11f, 0.12f, 0.09f},
      {RightLowerArm, 0.64f, 0, 1.86f, 2.64f, 0.09f, 0.1f, 0.08f},
      {LeftUpperLeg, -0.22f, 0, 0.96f, 1.98f, 0.16f, 0.17f, 0.11f},
      {LeftLowerLeg, -0.22f, 0.02f, 0.08f, 1.06f, 0.13f, 0.14f, 0.09f},
      {LeftLowerLeg, -0.22f, -0.12f, 0, 0.17f, 0.12f, 0.25f, 0.07f, false},
      {RightUpperLeg, 0.22f, 0, 0.96f, 1.98f, 0.16f, 0.17f, 0.11f},
      {RightLowerLeg, 0.22f, 0.02f, 0.08f, 1.06f, 0.13f, 0.14f, 0.09f},
      {RightLowerLeg, 0.22f, -0.12f, 0, 0.17f, 0.12f, 0.25f, 0.07f, false},
  };
  return parts;
}

// Written numbers are short: positions and normals on a fine grid, so the
// file holds exactly the values the generator computed with.
float Quantise(float value, float step)
{
  return static_cast<float>(std::round(static_cast<double>(value) / step) * step);
}

float SmoothStep(float x)
{
  x = std::clamp(x, 0.0f, 1.0f);
  return x * x * (3 - 2 * x);
}

float Sign(float x)
{
  return x < 0 ? -1.0f : 1.0f;
}

// The first blending body part of a joint.
const TBodyPart& PartOf(int joint)
{
  for (const TBodyPart& part : BodyParts())
    if (part.Joint == joint && part.Blends)
      return part;
  throw std::logic_error("joint without body part");
}

// +1 when the joint's body part lies above the joint, -1 when it hangs below.
float PartDirection(int joint)
{
  const TBodyPart& part = PartOf(joint);
  return Sign((part.Y0 + part.Y1) / 2 - DesignJoints()[static_cast<size_t>(joint)].BindOrigin.Y);
}

// How far a point reaches into the joint's part past the joint's plane.
float DepthPastJoint(int joint, const TPoint3D& p)
{
  return (p.Y - DesignJoints()[static_cast<size_t>(joint)].BindOrigin.Y) * PartDirection(joint);
}

// Weights near a joint's plane blend half and half with the neighbour and
// fade out over BlendReach on either side. Children beside the part (the
// arms beside the chest) are reached through their own parts only; children
// below one side of it (the legs under the hips) share by that side.
TVertexInfluences Influences(const TBodyPart& part, const TPoint3D& p)
{
  const auto& joints = DesignJoints();
  std::vector<float> weights(joints.size(), 0.0f);
  if (part.Blends)
  {
    const int parent = joints[static_cast<size_t>(part.Joint)].Parent;
    if (parent >= 0)
      weights[static_cast<size_t>(parent)] = 1 - SmoothStep((DepthPastJoint(part.Joint, p) + BlendReach) / (2 * BlendReach));
    for (int child = 0; child < JointCount; ++child)
    {
      if (joints[static_cast<size_t>(child)].Parent != part.Joint)
        continue;
      const TBodyPart& childPart = PartOf(child);
      if (std::fabs(childPart.CX - part.CX) >= part.HX)
        continue;
      float side = 1;
      if (std::fabs(childPart.CX - part.CX) > 0.01f)
        side = SmoothStep((Sign(childPart.CX - part.CX) * (p.X - part.CX) + 0.08f) / 0.16f);
      weights[static_cast<size_t>(child)] =
          side * SmoothStep((DepthPastJoint(child, p) + BlendReach) / (2 * BlendReach));
    }
  }
  float others = 0;
  for (const float w : weights)
    others += w;
  weights[static_cast<size_t>(part.Joint)] = 1 - others;

  // Tiny weights are dropped; the rest are written with four decimals and
  // the largest takes up the remainder, so every sum is 1.
  TVertexInfluences result;
  float total = 0;
  for (size_t j = 0; j < weights.size(); ++j)
    if (weights[j] >= 1e-3f)
      total += weights[j];
  size_t largest = 0;
  float sum = 0;
  for (size_t j = 0; j < weights.size(); ++j)
  {
    if (weights[j] < 1e-3f)
      continue;
    const float w = Quantise(weights[j] / total, 1e-4f);
    if (result.Joints.empty() || w > result.Weights[largest])
      largest = result.Joints.size();
    result.Joints.push_back(static_cast<int>(j));
    result.Weights.push_back(w);
    sum += w;
  }
  result.Weights[largest] = Quantise(result.Weights[largest] + (1 - sum), 1e-4f);
  if (result.Joints.size() > 4)
    throw std::logic_error("more than four influences");
  return result;
}

// Appends one part: rings of rounded rectangles from bottom to top, closed
// by a pole at each end.
void AddPart(TCharacterMesh& mesh, const TBodyPart& part)
{
  struct TRing
  {
    float Y, Corner;
  };
  std::vector<TRing> rings;
  for (int k = 1; k <= CapRings; ++k)
  {
    const float a = -Pi / 2 + Pi / 2 * static_cast<float>(k) / CapRings;
    rings.push_back({part.Y0 + part.R + part.R * std::sin(a), part.R * std::cos(a)});
  }
  const float straight = part.Y1 - part.Y0 - 2 * part.R;
  const int segments = std::max(1, static_cast<int>(std::ceil(straight / RingStep)));
  for (int m = 1; m < segments; ++m)
    rings.push_back({part.Y0 + part.R + straight * static_cast<float>(m) / static_cast<float>(segments), part.R});
  for (int k = CapRings; k >= 1; --k)
  {
    const float a = Pi / 2 - Pi / 2 * static_cast<float>(k) / CapRings;
    rings.push_back({part.Y1 - part.R + part.R * std::sin(a), part.R * std::cos(a)});
  }

  // Weights are found in design units, positions written at full size.
  const auto addPosition = [&](TPoint3D p) {
    p = {Quantise(p.X, 1e-5f), Quantise(p.Y, 1e-5f), Quantise(p.Z, 1e-5f)};
    const TPoint3D scaled = p * Scale;
    mesh.Positions.push_back({Quantise(scaled.X, 1e-5f), Quantise(scaled.Y, 1e-5f), Quantise(scaled.Z, 1e-5f)});
    mesh.Influences.push_back(Influences(part, p));
    return static_cast<int>(mesh.Positions.size() - 1);
  };
  const auto addTexCoord = [&](float s, float t) {
    mesh.TexCoords.push_back({Quantise(s, 1e-5f), Quantise(t, 1e-5f)});
    return static_cast<int>(mesh.TexCoords.size() - 1);
  };
  const float height = part.Y1 - part.Y0;

  // Ring points sit half a step off the axes, so the flat sides of a ring
  // run between its corners' arcs and no two points meet.
  std::vector<int> firstPosition, firstTexCoord;
  for (const TRing& ring : rings)
  {
    firstPosition.push_back(static_cast<int>(mesh.Positions.size()));
    firstTexCoord.push_back(static_cast<int>(mesh.TexCoords.size()));
    for (int i = 0; i <= RingPoints; ++i)
    {
      if (i < RingPoints)
      {
        const float phi = 2 * Pi * (static_cast<float>(i) + 0.5f) / RingPoints;
        const float c = std::cos(phi), s = std::sin(phi);
        addPosition({part.CX + Sign(c) * (part.HX - part.R) + ring.Corner * c, ring.Y,
                     part.CZ + Sign(s) * (part.HZ - part.R) + ring.Corner * s});
      }
      // The seam's column repeats the first in S only.
      addTexCoord(static_cast<float>(i) / RingPoints, (ring.Y - part.Y0) / height);
    }
  }
  const int bottom = addPosition({part.CX, part.Y0, part.CZ});
  const int top = addPosition({part.CX, part.Y1, part.CZ});

  const auto at = [&](size_t ring, int i) { return firstPosition[ring] + i % RingPoints; };
  const auto uv = [&](size_t ring, int i) { return firstTexCoord[ring] + i; };
  for (size_t k = 0; k + 1 < rings.size(); ++k)
    for (int i = 0; i < RingPoints; ++i)
    {
      mesh.Triangles.push_back({{at(k, i), at(k + 1, i + 1), at(k, i + 1)}, {uv(k, i), uv(k + 1, i + 1), uv(k, i + 1)}});
      mesh.Triangles.push_back({{at(k, i), at(k + 1, i), at(k + 1, i + 1)}, {uv(k, i), uv(k + 1, i), uv(k + 1, i + 1)}});
    }
  const size_t last = rings.size() - 1;
  for (int i = 0; i < RingPoints; ++i)
  {
    const float s = (static_cast<float>(i) + 0.5f) / RingPoints;
    mesh.Triangles.push_back({{bottom, at(0, i), at(0, i + 1)}, {addTexCoord(s, 0), uv(0, i), uv(0, i + 1)}});
    mesh.Triangles.push_back({{top, at(last, i + 1), at(last, i)}, {addTexCoord(s, 1), uv(last, i + 1), uv(last, i)}});
  }
}

// Smooth normals: each position takes the area-weighted mean of its faces.
void ComputeNormals(TCharacterMesh& mesh)
{
  std::vector<TPoint3D> sums(mesh.Positions.size());
  for (const TCharacterTriangle& t : mesh.Triangles)
  {
    const TPoint3D& a = mesh.Positions[static_cast<size_t>(t.Positions[0])];
    const TPoint3D face = (mesh.Positions[static_cast<size_t>(t.Positions[1])] - a)
                              .CrossProduct(mesh.Positions[static_cast<size_t>(t.Positions[2])] - a);
    for (const int p : t.Positions)
      sums[static_cast<size_t>(p)] += face;
  }
  mesh.Normals.clear();
  for (const TPoint3D& sum : sums)
  {
    const TPoint3D n = sum.Normalize();
    mesh.Normals.push_back({Quantise(n.X, 1e-4f), Quantise(n.Y, 1e-4f), Quantise(n.Z, 1e-4f)});
  }
}

TPoint3D LocalOffset(int joint)
{
  const auto& joints = CharacterJoints();
  const TCharacterJoint& j = joints[static_cast<size_t>(joint)];
  const TPoint3D offset =
      j.Parent < 0 ? j.BindOrigin : j.BindOrigin - joints[static_cast<size_t>(j.Parent)].BindOrigin;
  return {Quantise(offset.X, 1e-5f), Quantise(offset.Y, 1e-5f), Quantise(offset.Z, 1e-5f)};
}

}  // namespace

const std::vector<TCharacterJoint>& CharacterJoints()
{
  static const std::vector<TCharacterJoint> joints = [] {
    std::vector<TCharacterJoint> scaled = DesignJoints();
    for (TCharacterJoint& joint : scaled)
      joint.BindOrigin = joint.BindOrigin * Scale;
    return scaled;
  }();
  return joints;
}

TMatrix3D JointRestTransform(int joint)
{
  return TMatrix3D::CreateTranslation(LocalOffset(joint));
}

TCharacterMesh BuildCharacterMesh()
{
  TCharacterMesh mesh;
  for (const TBodyPart& part : BodyParts())
    AddPart(mesh, part);
  ComputeNormals(mesh);
  return mesh;
}

std::vector<int> RunAnimatedJoints()
{
  return {Hips, LeftUpperArm, LeftLowerArm, RightUpperArm, RightLowerArm,
          LeftUpperLeg, LeftLowerLeg, RightUpperLeg, RightLowerLeg};
}

// Angles about X: positive swings a hanging limb forward (towards -Z).
// phase 0: legs together, the left leg about to swing forward.
TMatrix3D JointRunTransform(int joint, int key)
{
  const float phase = 2 * Pi * static_cast<float>(key % (RunKeyCount - 1)) / (RunKeyCount - 1);
  const float swing = std::sin(phase);
  TPoint3D offset = LocalOffset(joint);
  float angle = 0;
  switch (joint)
  {
  case Hips:
    // Lowest at full stride, twice a cycle.
    offset.Y -= 0.1f * Scale * swing * swing;
    break;
  case LeftUpperLeg:
    angle = 30 * swing;
    break;
  case RightUpperLeg:
    angle = -30 * swing;
    break;
  // The knee bends while its leg swings behind the body.
  case LeftLowerLeg:
    angle = -70 * std::max(0.0f, -swing);
    break;
  case RightLowerLeg:
    angle = -70 * std::max(0.0f, swing);
    break;
  case LeftUpperArm:
    angle = -25 * swing;
    break;
  case RightUpperArm:
    angle = 25 * swing;
    break;
  case LeftLowerArm:
  case RightLowerArm:
    angle = 40;
    break;
  default:
    break;
  }
  return TMatrix3D::CreateRotationX(angle * Degrees) * TMatrix3D::CreateTranslation(offset);
}
