// The per-vertex joint table of a skin: for every vertex of a skinned mesh
// the joints that move it and their weights, at most 16 per vertex.
#pragma once

#include "platform/math/Vectors.h"
#include "platform/rtl/Lifetime.h"

#include <array>
#include <cstdint>
#include <vector>

class TJointDef;
class TControllerDef;

// The joints of one vertex; a default-made entry is the empty one.
struct TVertexJoints
{
  static constexpr int MaxJoints = 16;

  TPoint3D Position;
  uint8_t JointsCount = 0;
  // Not owned, and compared only (skinning looks each up among the joints
  // its armature links, whose definitions are guarded); free slots null.
  std::array<TJointDef*, MaxJoints> JointsArray{};
  std::array<float, MaxJoints> WeightsArray{};

  // Makes the entry empty again.
  void Free() { *this = TVertexJoints(); }
  // Any of the 16 slots, used or free, holds joint: a null joint "exists"
  // while a slot is free.
  bool JointExists(const TJointDef* joint) const;
  // Appends joint with its weight unless the vertex has it already (the
  // first weight stays); a 17th joint raises Exception.
  void Add(TJointDef* joint, float weight);
};
using PVertexJoints = TVertexJoints*;

// The table of one skin controller, one entry per mesh vertex.
class TVertexJointsList
{
public:
  // capacity empty entries; a negative capacity raises
  // EArgumentOutOfRangeException.
  TVertexJointsList(TControllerDef* controller, int32_t capacity);
  ~TVertexJointsList() { FLifetime.End(); }
  // A copy, and a table assigned to, take a revision of their own.
  TVertexJointsList(const TVertexJointsList& other);
  TVertexJointsList& operator=(const TVertexJointsList& other);

  // Skinning caches what it resolved from a table: it holds the table
  // guarded and compares the revision, which every change (and every
  // pointer handed out for writing) moves on. Revisions are unique across
  // tables, so a table made again at a freed one's address, or assigned
  // another's entries in place, never shows a revision seen before.
  const TLifetime& Lifetime() const { return FLifetime; }
  uint64_t Revision() const { return FRevision; }

  // Nil once the controller definition went (its model freed, or the
  // definition removed), also in a copy of the list.
  TControllerDef* Controller() const { return FController.Get(); }
  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // An index outside 0 to Count - 1 raises EArgumentOutOfRangeException.
  TVertexJoints GetItem(int32_t index) const;
  PVertexJoints GetItemPtr(int32_t index);
  // For reading: the revision stays.
  const TVertexJoints* GetItemPtr(int32_t index) const;
  void SetItem(int32_t index, const TVertexJoints& value);
  // Count becomes 0.
  void Clear()
  {
    FItems.clear();
    FRevision = NextRevision();
  }

private:
  void CheckIndex(int32_t index) const;
  static uint64_t NextRevision();

  TLifetime FLifetime;
  TGuarded<TControllerDef> FController;
  std::vector<TVertexJoints> FItems;
  uint64_t FRevision = NextRevision();
};
