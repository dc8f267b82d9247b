/*
 * Fills the joint entries of single vertices and guards access to the table that holds them. The
 * list's accessors check the index first, and a call that changes entries or hands out a writable
 * pointer draws a fresh number from one process-wide counter. Reading through a const list leaves
 * that number alone.
 */
#include "lib/definitions/Karvona.DefTypes.VertexJoints.h"

#include "lib/definitions/Karvona.DefTypes.Controller.h"

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <atomic>

bool TVertexJoints::JointExists(const TJointDef* joint) const
{
  return std::find(JointsArray.begin(), JointsArray.end(), joint) != JointsArray.end();
}

void TVertexJoints::Add(TJointDef* joint, float weight)
{
  if (JointExists(joint))
    return;
  // Checked after the duplicate test, so a full vertex still accepts a joint it already has; only
  // a new one raises.
  if (JointsCount >= MaxJoints)
    throw Exception(
      "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a single vertex");
  JointsArray[JointsCount] = joint;
  WeightsArray[JointsCount] = weight;
  ++JointsCount;
}

TVertexJointsList::TVertexJointsList(TControllerDef* controller, int32_t capacity) : FController(controller)
{
  if (capacity < 0)
    throw EArgumentOutOfRangeException(Format("TVertexJointsList: invalid capacity %d", {capacity}));
  FItems.resize(static_cast<size_t>(capacity));
}

// FRevision is not in the initializer list, so its default initializer draws a new number for the
// copy.
TVertexJointsList::TVertexJointsList(const TVertexJointsList& other)
  : FController(other.FController), FItems(other.FItems)
{
}

TVertexJointsList& TVertexJointsList::operator=(const TVertexJointsList& other)
{
  if (this != &other)
  {
    FController = other.FController;
    FItems = other.FItems;
  }
  FRevision = NextRevision();
  return *this;
}

uint64_t TVertexJointsList::NextRevision()
{
  static std::atomic<uint64_t> revisions{0};
  // Relaxed order is enough, as only the uniqueness of the numbers matters; the first one is 1.
  return revisions.fetch_add(1, std::memory_order_relaxed) + 1;
}

void TVertexJointsList::CheckIndex(int32_t index) const
{
  if (index < 0 || index >= Count())
    throw EArgumentOutOfRangeException(
      Format("TVertexJointsList: index %d out of range (0 / %d)", {index, Count()}));
}

TVertexJoints TVertexJointsList::GetItem(int32_t index) const
{
  CheckIndex(index);
  return FItems[static_cast<size_t>(index)];
}

PVertexJoints TVertexJointsList::GetItemPtr(int32_t index)
{
  CheckIndex(index);
  // Moved on when the pointer is handed out, since writes made through it later go unnoticed here.
  FRevision = NextRevision();
  return &FItems[static_cast<size_t>(index)];
}

const TVertexJoints* TVertexJointsList::GetItemPtr(int32_t index) const
{
  CheckIndex(index);
  return &FItems[static_cast<size_t>(index)];
}

void TVertexJointsList::SetItem(int32_t index, const TVertexJoints& value)
{
  CheckIndex(index);
  FItems[static_cast<size_t>(index)] = value;
  FRevision = NextRevision();
}
