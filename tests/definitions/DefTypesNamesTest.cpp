/*
 * Checks how GetUniqueComponentName turns a wanted name into a free one. Taken names come from the
 * owner chain, the parents of an object without an owner, and registered global lookups, unless a
 * hook is set, which then decides alone. The lookup and the hook are process-wide, so the test
 * that sets them also removes them.
 */
#include "lib/definitions/Karvona.DefTypes.Utils.h"

#include "platform/fmx/Component.h"
#include "platform/fmx/FmxObject.h"
#include "platform/rtl/TextFormat.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TComponent* GlobalBox(const std::string& name)
{
  // Static, so that the pointer handed out stays valid between calls.
  static TScoped<TComponent> box(nullptr);
  if (box.Name().empty())
    box.SetName("Box");
  return SameText(name, "Box") ? &box : nullptr;
}

bool OnlyTaken(const std::string& name)
{
  return name != "Taken" && name != "Taken_1";
}

TComponent* Named(TComponent* owner, const char* name)
{
  auto* component = new TComponent(owner);
  component->SetName(name);
  return component;
}
} // namespace

TEST(KarvonaDefTypesNames, UniqueComponentNames)
{
  TObjectPtr<TComponent> owner(new TComponent(nullptr));
  Named(owner.get(), "Joint");
  Named(owner.get(), "Joint_1");
  // The suffix is added to the last name tried and no number is counted up: Joint, Joint_1,
  // Joint_1_1.
  EXPECT_EQ(GetUniqueComponentName(owner.get(), "Joint"), "Joint_1_1");
  EXPECT_EQ(GetUniqueComponentName(owner.get(), "joint"), "joint_1_1");
  EXPECT_EQ(GetUniqueComponentName(owner.get(), "Hip"), "Hip");
  // The name is also made valid: the space and the point become underscores.
  EXPECT_EQ(GetUniqueComponentName(nullptr, "my mesh.001"), "my_mesh_001");

  // Names owned further up count too.
  TComponent* inner = Named(owner.get(), "Inner");
  EXPECT_EQ(GetUniqueComponentName(inner, "Joint"), "Joint_1_1");

  // An owner-less object looks through its parents.
  TObjectPtr<TFmxObject> parent(new TFmxObject(nullptr));
  Named(parent.get(), "Arm");
  TObjectPtr<TFmxObject> child(new TFmxObject(nullptr));
  child->SetParent(parent.get());
  EXPECT_EQ(GetUniqueComponentName(child.get(), "Arm"), "Arm_1");
  child->SetParent(nullptr);
}

TEST(KarvonaDefTypesNames, GlobalComponentsAndTheHook)
{
  RegisterFindGlobalComponentProc(GlobalBox);
  EXPECT_EQ(GetUniqueComponentName(nullptr, "Box"), "Box_1");

  // The hook decides alone: the global Box and the owned Joint no longer count.
  TObjectPtr<TComponent> owner(new TComponent(nullptr));
  Named(owner.get(), "Joint");
  IsUniqueGlobalComponentNameProc = OnlyTaken;
  EXPECT_EQ(GetUniqueComponentName(owner.get(), "Box"), "Box");
  EXPECT_EQ(GetUniqueComponentName(owner.get(), "Joint"), "Joint");
  EXPECT_EQ(GetUniqueComponentName(nullptr, "Taken"), "Taken_1_1");
  // Left in place, the hook would keep deciding names in later tests.
  IsUniqueGlobalComponentNameProc = nullptr;
  UnregisterFindGlobalComponentProc(GlobalBox);
}
