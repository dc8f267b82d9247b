// The table of guarded references: each reference is set, its target freed
// by every path (each way of tests/support/FreeWays.h: Free, delete, an
// owning pointer; its owner freed; moved to another owner, then freed;
// another reference to it dropped first), and the holder used the ordinary
// way. The reference must read nil, and the use must not touch freed memory
// (the sanitizer build says so).
#pragma once

#include "platform/fmx/ComponentRef.h"
#include "tests/support/FreeWays.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace GuardedReferences
{
// One reference, set: its target, how the holder reads it, the holder's
// ordinary use, and another reference to the target that is set and
// dropped again.
struct TReferenceWorld
{
  TComponent* Target = nullptr;
  std::function<TComponent*()> Read;
  std::function<void()> Use;
  std::function<void()> OtherReferenceDropped;
};

// Make builds the holder under holderOwner and the target under targetOwner.
struct TReference
{
  std::string Name;
  std::function<TReferenceWorld(TComponent* holderOwner, TComponent* targetOwner)> Make;
};

// Another component's reference to target, set and dropped again.
inline void DropAnotherReference(TComponent* target)
{
  struct THolder : TComponent
  {
    using TComponent::TComponent;
    TComponentRef<TComponent> Ref{this};
  };
  TObjectPtr<THolder> other(new THolder(nullptr));
  other->Ref = target;
  other->Ref.Reset();
}

enum class TPath { Free, OwnerFreed, MovedThenFreed, OtherReferenceDroppedFirst };

inline void RunReferences(const std::vector<TReference>& references)
{
  struct TPathCase
  {
    const char* Name;
    TPath Path;
    std::function<void(TComponent*)> FreeTarget;
  };
  std::vector<TPathCase> paths;
  for (const TFreeWay& way : FreeWays())
    paths.push_back({way.Name, TPath::Free, way.Free});
  paths.push_back({"its owner freed", TPath::OwnerFreed, {}});
  paths.push_back({"moved to another owner, then freed", TPath::MovedThenFreed, {}});
  paths.push_back({"another reference to it dropped first", TPath::OtherReferenceDroppedFirst, {}});
  for (const TReference& reference : references)
    for (const auto& path : paths)
    {
      SCOPED_TRACE(reference.Name + ", " + path.Name);
      TObjectPtr<TComponent> root(new TComponent(nullptr));
      auto* holderOwner = new TComponent(root.get());
      auto* targetOwner = new TComponent(root.get());
      auto* otherOwner = new TComponent(root.get());
      // The moved target starts beside its holder: the case a shared owner
      // once left unwatched.
      TReferenceWorld world =
        reference.Make(holderOwner, path.Path == TPath::MovedThenFreed ? holderOwner : targetOwner);
      ASSERT_EQ(world.Read(), world.Target);
      world.Use();
      ASSERT_EQ(world.Read(), world.Target);
      switch (path.Path)
      {
      case TPath::Free:
        path.FreeTarget(world.Target);
        break;
      case TPath::OwnerFreed:
        targetOwner->Free();
        break;
      case TPath::MovedThenFreed:
        otherOwner->InsertComponent(world.Target);
        ASSERT_EQ(world.Read(), world.Target) << "a move is no free";
        world.Target->Free();
        break;
      case TPath::OtherReferenceDroppedFirst:
        world.OtherReferenceDropped();
        ASSERT_EQ(world.Read(), world.Target);
        world.Target->Free();
        break;
      }
      EXPECT_EQ(world.Read(), nullptr);
      world.Use();
      EXPECT_EQ(world.Read(), nullptr);
    }
}

// A reference to an object that is no component (a definition, a package,
// a collection), set: its target, how the holder reads it, the holder's
// ordinary use (render, build, store, duplicate), and one public path that
// frees or rebuilds the target. A row per reference and path.
struct TObjectReferenceWorld
{
  const void* Target = nullptr;
  std::function<const void*()> Read;
  std::function<void()> Use;
  std::function<void()> Go;
};

struct TObjectReference
{
  std::string Name;
  // Builds holder and target under root (or beside it).
  std::function<TObjectReferenceWorld(TComponent* root)> Make;
};

// Each row: set, used, target gone, read nil, used again.
inline void RunObjectReferences(const std::vector<TObjectReference>& references)
{
  for (const TObjectReference& reference : references)
  {
    SCOPED_TRACE(reference.Name);
    TObjectPtr<TComponent> root(new TComponent(nullptr));
    TObjectReferenceWorld world = reference.Make(root.get());
    ASSERT_NE(world.Target, nullptr);
    ASSERT_EQ(world.Read(), world.Target);
    world.Use();
    ASSERT_EQ(world.Read(), world.Target);
    world.Go();
    EXPECT_EQ(world.Read(), nullptr);
    world.Use();
    EXPECT_EQ(world.Read(), nullptr);
  }
}
} // namespace GuardedReferences
