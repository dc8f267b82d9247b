/*
 * Checks the tables that let code reach classes and members by name: the class registry, field
 * tables for copying, member tables for dotted paths, and record descriptors for flat layouts.
 * TFixtureControl is described twice, once by its fields and once by its members, and the two
 * descriptions are independent. A property animation then uses the member path for real, resolving
 * it as the timer steps. Classes, records and the timer are shared by the whole process, so the
 * tests undo the class registrations and the clock they set.
 */
#include "platform/fmx/Animation.h"
#include "platform/fmx/FieldTable.h"
#include "platform/fmx/MemberTable.h"
#include "platform/fmx/Position3D.h"
#include "platform/fmx/RecordDescriptor.h"
#include "platform/fmx/ValueTypes.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <array>

namespace
{
class TMeshDef : public TPersistent
{
  KARVONA_CLASS(TMeshDef, TPersistent, "Karvona.DefTypes")
};

class TFixtureImpostor : public TPersistent
{
  KARVONA_CLASS(TFixtureImpostor, TPersistent, "Karvona.Fixtures")
};

// A control-like fixture: owned positions, plain values, an event and a
// shared definition.
class TFixtureControl : public TFmxObject, public IControl
{
  KARVONA_CLASS(TFixtureControl, TFmxObject, "Karvona.Fixtures")

public:
  using TFmxObject::TFmxObject;
  bool Visible() const override { return true; }
  TPosition3D& Position() { return FPosition; }
  TPosition3D& Scale() { return *FScale; }

  // Held by value, while FScale below is held through a pointer; both are owned, and the field
  // table has to treat them alike.
  TPosition3D FPosition;
  std::unique_ptr<TPosition3D> FScale = std::make_unique<TPosition3D>(TPoint3D(1, 1, 1));
  float FOpacity = 1;
  TMatrix3D FLocalMatrix = TMatrix3D::Identity();
  TNotifyEvent FOnRender;
  // Not owned: a copied control points at the same definition.
  TMeshDef* FDef = nullptr;
  std::vector<TPoint3D> FVertices;
};
} // namespace

KARVONA_FIELDS(TFixtureControl)
{
  // The order of these calls is the order of the table, which the tests below rely on when they
  // pick entries by position.
  fields.Object("FPosition", &TFixtureControl::FPosition)
    .Object("FScale", &TFixtureControl::FScale)
    .Value("FOpacity", &TFixtureControl::FOpacity)
    .Value("FLocalMatrix", &TFixtureControl::FLocalMatrix)
    .Value("FOnRender", &TFixtureControl::FOnRender)
    .Object("FDef", &TFixtureControl::FDef, ffReference)
    .DynArray("FVertices");
}

KARVONA_MEMBERS(TFixtureControl)
{
  // Names for use in paths. A field such as FOpacity is not reachable under its field name here,
  // only as Opacity.
  members.Object("Position", [](TFixtureControl& c) { return &c.Position(); })
    .Object("Scale", [](TFixtureControl& c) { return &c.Scale(); })
    .Value<float>("Opacity", [](TFixtureControl& c) { return c.FOpacity; },
                  [](TFixtureControl& c, float v) { c.FOpacity = v; })
    .Method("Blend", {"Single", "string"}, [](TFixtureControl& c, std::span<const TValue> args) {
      // The arguments are read without a check because Call compares their count with the declared
      // parameter types before it gets here.
      c.FOpacity = args[0].AsType<float>();
      c.SetName(args[1].AsString());
      return TValue();
    });
}

TEST(ClassRegistry, Lookup)
{
  RegisterClass(TMeshDef::StaticClassInfo());
  RegisterClass(TMeshDef::StaticClassInfo()); // again: nothing
  // Lookup takes the unit and class name together; the bare class name finds nothing, as tested
  // below.
  const TClassInfo* found = FindClass("Karvona.DefTypes.TMeshDef");
  ASSERT_EQ(found, &TMeshDef::StaticClassInfo());
  TObjectPtr<TObject> made(found->Create());
  EXPECT_EQ(made->ClassName(), "TMeshDef");
  EXPECT_TRUE(made->InheritsFrom(TPersistent::StaticClassInfo()));
  EXPECT_FALSE(made->InheritsFrom(TComponent::StaticClassInfo()));

  EXPECT_EQ(FindClass("Karvona.DefTypes.TUnknownDef"), nullptr);
  EXPECT_EQ(FindClass("TMeshDef"), nullptr);

  // Another class under a taken name.
  struct TClash : TPersistent
  {
    static const TClassInfo& Info()
    {
      // Has the name and unit of TMeshDef but is a different object. The null last argument leaves
      // it without a way to create instances, which Create() reports by raising.
      static const TClassInfo info("TMeshDef", "Karvona.DefTypes", &TPersistent::StaticClassInfo(), nullptr);
      return info;
    }
  };
  EXPECT_THROW(RegisterClass(TClash::Info()), EFilerError);
  // Compares the class itself and not its name, or this call would remove TMeshDef.
  UnregisterClass(TClash::Info()); // not the registered one: nothing
  EXPECT_NE(FindClass("Karvona.DefTypes.TMeshDef"), nullptr);
  EXPECT_THROW(TClash::Info().Create(), EInvalidOperation);

  // Components are created with their owner.
  RegisterClass(TFixtureControl::StaticClassInfo());
  TObjectPtr<TComponent> owner(new TComponent(nullptr));
  // Not wrapped in a holder, because the owner passed to Create frees it.
  auto* control = FindClass("Karvona.Fixtures.TFixtureControl")->Create(owner.get());
  EXPECT_EQ(static_cast<TComponent*>(control)->Owner(), owner.get());
  UnregisterClass(TFixtureControl::StaticClassInfo());
  UnregisterClass(TMeshDef::StaticClassInfo());
  EXPECT_EQ(FindClass("Karvona.Fixtures.TFixtureControl"), nullptr);
}

TEST(FieldTable, CopiesRegisteredFields)
{
  // The class's own fields come first, in the order they were declared to the table, and the
  // inherited ones follow.
  const auto table = FieldTable(TFixtureControl::StaticClassInfo());
  std::vector<std::string> names;
  for (const TFieldEntry* e : table)
    names.push_back(e->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"FPosition", "FScale", "FOpacity", "FLocalMatrix", "FOnRender", "FDef",
                                             "FVertices", "FParent", "FTagObject", "FName", "FTag"}));

  TObjectPtr<TComponent> owner(new TComponent(nullptr));
  TMeshDef def;
  auto* source = new TFixtureControl(owner.get());
  source->SetName("Source");
  source->SetTag(7);
  source->FPosition.SetPoint({1, 2, 3});
  source->FScale->SetPoint({2, 2, 2});
  source->FOpacity = 0.5f;
  source->FLocalMatrix = TMatrix3D::CreateTranslation({4, 5, 6});
  int renders = 0;
  source->FOnRender = [&](TObject*) { ++renders; };
  source->FDef = &def;

  auto* copy = new TFixtureControl(nullptr);
  // The copy has no owner, unlike the source, so this holder frees it.
  TObjectPtr<TFixtureControl> holder(copy);
  // Kept to show that the copy still has its own scale object afterwards and only took over its
  // values.
  TPosition3D* copyScale = copy->FScale.get();
  int positionChanges = 0;
  copy->FPosition.OnChange = [&] { ++positionChanges; };

  // The copy rules of a deep duplication, reduced to one object.
  for (const TFieldEntry* e : table)
  {
    switch (e->Kind)
    {
    case TFieldKind::Value:
      e->Copy(*copy, *source);
      break;
    case TFieldKind::Object:
      // A reference is shared by copying the pointer. An owned object must keep its identity and
      // its handlers, so its contents are assigned instead; setting the pointer would leave two
      // owners of one object.
      if (e->Has(ffReference))
        e->Set(*copy, e->Get(*source));
      else if (e->Has(ffAssignable))
        static_cast<TPersistent*>(e->Get(*copy))->Assign(static_cast<TPersistent*>(e->Get(*source)));
      break;
    // Not copied in this reduced version, so the copy's vertices stay empty.
    case TFieldKind::DynArray:
      break;
    }
  }
  EXPECT_EQ(copy->Name(), "Source");
  EXPECT_EQ(copy->Tag(), 7);
  EXPECT_EQ(copy->FPosition.Point(), TPoint3D(1, 2, 3));
  EXPECT_EQ(positionChanges, 1); // through Assign, into the copy's own object
  EXPECT_EQ(copy->FScale.get(), copyScale);
  EXPECT_EQ(copy->FScale->Point(), TPoint3D(2, 2, 2));
  EXPECT_EQ(copy->FOpacity, 0.5f);
  // The x part of the translation sits in the fourth row, first column.
  EXPECT_EQ(copy->FLocalMatrix.m41, 4.0f);
  (void)FireEvent({}, copy->FOnRender, copy);
  // The copied event still refers to the same local counter, so firing it on the copy counts here.
  EXPECT_EQ(renders, 1);
  EXPECT_EQ(copy->FDef, &def);

  const TFieldEntry* position = table[0];
  EXPECT_EQ(position->DeclaredClass, &TPosition3D::StaticClassInfo());
  EXPECT_TRUE(position->Has(ffAssignable));
  EXPECT_FALSE(position->Set); // owned objects are never replaced
  EXPECT_TRUE(table[5]->Has(ffReference));
}

TEST(MemberTable, PathResolution)
{
  TObjectPtr<TRootObject> root(new TRootObject(nullptr));
  auto* control = new TFixtureControl(root.get());
  control->SetParent(root.get());
  TObject* instance = nullptr;
  const TMemberEntry* member = nullptr;
  std::string last;

  {
    SCOPED_TRACE("Position.Point resolves and writing through it moves the control");
    ASSERT_TRUE(ResolveMemberPath(control, "position.POINT", instance, member, &last));
    // The instance returned is the object that holds the last member, the position and not the
    // control; Read and Write must be given that one.
    EXPECT_EQ(instance, &control->Position());
    EXPECT_EQ(member->TypeName, "TPoint3D");
    // Names match without regard to case, but the last segment is reported as the path spelled it.
    EXPECT_EQ(last, "POINT");
    member->Write(*instance, TValue::From(TPoint3D(1, 2, 3)));
    EXPECT_EQ(control->Position().Point(), TPoint3D(1, 2, 3));
    // A value of another type is refused, not converted.
    EXPECT_THROW(member->Write(*instance, TValue(1.5f)), EInvalidCast);
  }
  {
    SCOPED_TRACE("Child1.Position.Point resolves through a child named child1");
    auto* child = new TFixtureControl(root.get());
    // A segment that names no member is looked for among the children, also without regard to
    // case.
    child->SetName("child1");
    child->SetParent(control);
    ASSERT_TRUE(ResolveMemberPath(control, "Child1.Position.Point", instance, member));
    EXPECT_EQ(instance, &child->Position());
    EXPECT_EQ(member->Read(*instance).AsType<TPoint3D>(), TPoint3D(0, 0, 0));
  }
  {
    SCOPED_TRACE("unregistered members are unreachable");
    // The failing cases differ: an empty path, an unknown member, an unknown child, a field name,
    // a step into a plain value, and a property that exists in C++ but is not in the table.
    for (const char* path : {"", "Position.W", "Nobody.Position.Point", "FOpacity", "Position.Point.X", "Name"})
      EXPECT_FALSE(ResolveMemberPath(control, path, instance, member)) << path;
    EXPECT_EQ(FindMember(TFixtureControl::StaticClassInfo(), "Name"), nullptr);
  }
  {
    SCOPED_TRACE("methods check their argument count");
    const TMemberEntry* blend = FindMember(TFixtureControl::StaticClassInfo(), "blend");
    ASSERT_NE(blend, nullptr);
    const TValue args[] = {TValue(0.25f), TValue("Blended")};
    blend->Call(*control, args);
    EXPECT_EQ(control->FOpacity, 0.25f);
    EXPECT_EQ(control->Name(), "Blended");
    // A span over the first argument only: one value for two parameters raises before the method
    // body runs.
    EXPECT_THROW(blend->Call(*control, std::span(args, 1)), EArgumentException);
  }
}

namespace
{
// Writes the animated point straight through the resolved member.
class TPointAnimation : public TCustomPropertyAnimation
{
public:
  using TCustomPropertyAnimation::TCustomPropertyAnimation;
  int resolvedTicks = 0;
  void ProcessAnimation() override
  {
    // Asked on every tick, since the path may start or stop resolving while the animation runs; a
    // tick that fails writes nothing.
    if (FindProperty())
    {
      ++resolvedTicks;
      Property()->Write(*Instance(), TValue::From(TPoint3D(NormalizedTime(), 0, 0)));
    }
  }
};
} // namespace

TEST(CustomPropertyAnimation, ResolvesOnItsParent)
{
  auto clock = std::make_shared<TManualClock>();
  // A manual clock keeps real time out, so the fractions below are exact.
  TTimerService::Instance().SetClock(clock);
  TAnimationTimer::Instance().SetEnabled(true);
  // Step takes a point in time and not an interval: the later values 0.25, 0.5 and 0.75 are
  // counted from this zero.
  TAnimationTimer::Instance().Step(0);

  TObjectPtr<TRootObject> root(new TRootObject(nullptr));
  auto* control = new TFixtureControl(root.get());
  control->SetParent(root.get());
  auto* animation = new TPointAnimation(root.get());
  animation->SetParent(control);
  animation->SetDuration(1);

  {
    SCOPED_TRACE("an unresolvable PropertyName does not start");
    animation->SetPropertyName("Child1.Position.Point");
    animation->Start();
    EXPECT_FALSE(animation->Running());
    EXPECT_EQ(animation->resolvedTicks, 0);
  }
  {
    SCOPED_TRACE("a failed segment is tried again on the next tick");
    animation->SetPropertyName("Position.Point");
    animation->Start();
    ASSERT_TRUE(animation->Running());
    // Changed while running, to a child that does not exist yet. The animation stays active and
    // keeps looking.
    animation->SetPropertyName("Child1.Position.Point");
    TAnimationTimer::Instance().Step(0.25);
    // The one write came from Start, while the old name still resolved; the tick at 0.25 found
    // nothing.
    EXPECT_EQ(animation->resolvedTicks, 1);
    auto* child = new TFixtureControl(root.get());
    child->SetName("Child1");
    child->SetParent(control);
    TAnimationTimer::Instance().Step(0.5);
    EXPECT_EQ(animation->resolvedTicks, 2);
    EXPECT_EQ(animation->Path(), "Point");
    // The missed tick did not hold time back: at 0.5 of a duration of 1 the value is 0.5.
    EXPECT_EQ(child->Position().X(), 0.5f);
    animation->Stop();
    EXPECT_EQ(animation->Instance(), nullptr);
  }
  {
    SCOPED_TRACE("a new parent is resolved anew; a freed one is forgotten");
    animation->SetPropertyName("Position.Point");
    animation->Start();
    ASSERT_EQ(animation->Instance(), &control->Position());
    auto* other = new TFixtureControl(root.get());
    other->SetParent(root.get());
    animation->SetParent(other);
    TAnimationTimer::Instance().Step(0.75);
    EXPECT_EQ(animation->Instance(), &other->Position());
    // Started again at 0.5 and stepped to 0.75, so 0.25 of the duration has passed.
    EXPECT_EQ(other->Position().X(), 0.25f);
    // The animation is owned by the root and only parented to this control, so it outlives it and
    // must drop both pointers.
    other->Free();
    EXPECT_EQ(animation->Parent(), nullptr);
    EXPECT_EQ(animation->Instance(), nullptr);
    animation->Stop();
  }
  // The timer service outlives this test and would otherwise keep the manual clock.
  TTimerService::Instance().SetClock(nullptr);
}

namespace
{
// Two 4-byte fields without padding, so the size is 8 and F starts at 4.
struct TInner
{
  int32_t A = 0;
  float F = 0;
};
struct TOuter
{
  TMatrix3D M;
  TInner L[2];
  TVector3D V;
};
} // namespace

TEST(RecordDescriptor, NestedArrayLeaves)
{
  // The inner record goes first, because the outer one refers to it by name, and an unknown
  // element name raises, as tested at the end.
  TRecordBuilder<TInner>("TInner").Field("A", &TInner::A).Field("F", &TInner::F).Register();
  TRecordBuilder<TOuter>("TOuter")
    .Field("M", &TOuter::M)
    .Array("L", &TOuter::L, "TInner")
    .Field("V", &TOuter::V)
    .Register();
  const TRecordDescriptor* inner = FindRecord("TInner");
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->Size, 8u);
  EXPECT_EQ(inner->Fields[1].Offset, 4u);
  EXPECT_EQ(inner->Fields[1].Kind, TRecordFieldKind::Single);

  struct Leaf
  {
    std::string name;
    TRecordFieldKind kind;
    size_t offset;
  };
  const Leaf expected[] = {
    {"L[0].A", TRecordFieldKind::Integer, 0},
    {"L[0].F", TRecordFieldKind::Single, 4},
    {"L[1].A", TRecordFieldKind::Integer, 8},
    {"L[1].F", TRecordFieldKind::Single, 12},
  };
  // The second argument is only the prefix for the leaf names; element i starts at i * 8, so
  // L[1].F lies at 8 + 4 = 12.
  const auto leaves = RecordArrayLeaves("TInner", "L", 2);
  ASSERT_EQ(leaves.size(), std::size(expected));
  for (size_t i = 0; i < leaves.size(); ++i)
  {
    EXPECT_EQ(leaves[i].Name, expected[i].name);
    EXPECT_EQ(leaves[i].Kind, expected[i].kind);
    EXPECT_EQ(leaves[i].Offset, expected[i].offset);
  }

  const auto outer = RecordArrayLeaves("TOuter", "S", 2);
  // One element has 6 leaves: M, then A and F for each of the two inner records, then V. Two
  // elements make 12, and index 6 starts the second.
  ASSERT_EQ(outer.size(), 12u);
  EXPECT_EQ(outer[3].Name, "S[0].L[1].A");
  // S[0].L[1].A lies one inner record, 8 bytes, past the start of L.
  EXPECT_EQ(outer[3].Offset, offsetof(TOuter, L) + 8);
  EXPECT_EQ(outer[6].Name, "S[1].M");
  EXPECT_EQ(outer[6].Offset, sizeof(TOuter));
  EXPECT_EQ(RecordArrayLeaves("TInner", "L", 0).size(), 0u);

  EXPECT_THROW(RecordArrayLeaves("TMissing", "L", 1), EArgumentException);
  EXPECT_THROW(TRecordBuilder<TInner>("TInner").Register(), EInvalidOperation);
  EXPECT_THROW(TRecordBuilder<TOuter>("TBadOuter").Array("L", &TOuter::L, "TMissing").Register(), EArgumentException);
}
