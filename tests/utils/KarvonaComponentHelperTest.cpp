/*
 * Tests the text form of small records and the helpers that search, log and name components. Two
 * relations between components matter throughout: the owner, given at construction, and the
 * parent, set with SetParent. Upward searches follow parents and turn to the owner when there is
 * no parent, while downward searches and the log follow ownership. The fixture holds one root that
 * owns what a test makes without naming an owner. The longest test lets a search filter free parts
 * of the tree while the search is still walking it.
 */
#include "lib/utils/Karvona.Control.Helpers.RecordText.h"
#include "lib/utils/Karvona.Control.Helpers.h"
#include "platform/fmx/Objects3D.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace
{
// Registered under the viewport's qualified name while a test needs it.
class TKarvonaViewport : public TControl3D
{
  KARVONA_CLASS(TKarvonaViewport, TControl3D, "Karvona.Viewport")

public:
  using TControl3D::TControl3D;
};

// A type local to this test, so the plane functions have to accept a record they do not know.
struct TPlaneRecord
{
  float NX = 0, NY = 0, NZ = 0, D = 0;
};

// Compares exactly and tells -0 from 0, which == would not. Padding bytes would count too, so use
// it only for types without any.
template <class T>
bool SameBits(const T& a, const T& b)
{
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

class KarvonaComponentHelper : public ::testing::Test
{
protected:
  template <class T>
  T* Make(const std::string& name, TComponent* owner = nullptr)
  {
    // The owner frees the component, so tests keep plain pointers and delete nothing themselves.
    auto* c = new T(owner ? owner : FRoot.get());
    c->SetName(name);
    return c;
  }

  TObjectPtr<TComponent> FRoot{new TComponent(nullptr)};
};

TEST_F(KarvonaComponentHelper, RecordTexts)
{
  struct TCase
  {
    const char* Text;
    // The value before reading. The nines that survive show which components the text did not
    // reach.
    TPoint3D Start;
    TPoint3D Read;
  };
  const TCase cases[] = {
    {"(1,2.5,-3)", {9, 9, 9}, {1, 2.5f, -3}},
    {"(1,x,3)", {9, 9, 9}, {1, 9, 9}},     // stops at the first bad token
    {"(1,2)", {9, 9, 9}, {1, 2, 9}},       // too few components
    {"(1,2,3,4)", {9, 9, 9}, {1, 2, 3}},   // too many: the rest is ignored
    {"", {9, 9, 9}, {9, 9, 9}},
    {"(1e3, 0.25 ,-0)", {9, 9, 9}, {1000, 0.25f, -0.0f}},
    {"(1,5;2,3)", {9, 9, 9}, {1, 9, 9}},   // no other decimal separator
  };
  for (const TCase& c : cases)
  {
    TPoint3D value = c.Start;
    ReadPoint3DField(value, c.Text);
    EXPECT_TRUE(SameBits(value, c.Read)) << c.Text;
  }
  EXPECT_EQ(WritePoint3DField({1, 2.5f, -3}), "(1,2.5,-3)");
  TPoint3D back;
  // The written text needs enough digits for each float to come back bit for bit, large and tiny
  // ones alike.
  ReadPoint3DField(back, WritePoint3DField({0.1f, 1e-7f, 123456.7f}));
  EXPECT_TRUE(SameBits(back, TPoint3D(0.1f, 1e-7f, 123456.7f)));

  TSize3D size;
  ReadSize3DField(size, "(1.6,2.4,3)");
  // Sizes are whole numbers, so 1.6 and 2.4 both round to 2.
  EXPECT_EQ(size.Width, 2);
  EXPECT_EQ(size.Height, 2);
  EXPECT_EQ(size.Depth, 3);
  EXPECT_EQ(WriteSize3DField(TSize3D(4, -5, 6)), "(4,-5,6)");
  // 1e12 does not fit a 32-bit integer, so Width keeps the 2 it got from the earlier read.
  ReadSize3DField(size, "(1e12,7,7)");
  EXPECT_EQ(size.Width, 2) << "out of range: kept";

  TPoint point{5, 5};
  ReadPointField(point, "(3,4.5)");
  EXPECT_EQ(point, (TPoint{3, 5}));
  EXPECT_EQ(WritePointField({-1, 2}), "(-1,2)");

  TQuaternion3D q;
  // The three imaginary components come first and the real part last.
  ReadQuaternionField(q, "(0.5,0,0,0.25)");
  EXPECT_EQ(q.ImagPart.X, 0.5f);
  EXPECT_EQ(q.RealPart, 0.25f);
  EXPECT_EQ(WriteQuaternionField(q), "(0.5,0,0,0.25)");
  EXPECT_EQ(WriteVector3DField({1, 2, 3, 4}), "(1,2,3,4)");
  EXPECT_EQ(WriteAlphaColorFField({0.5f, 0.25f, 1, 0}), "(0.5,0.25,1,0)");
  EXPECT_EQ(WritePointFField({1.5f, -2}), "(1.5,-2)");

  TPlaneRecord plane;
  ReadPlaneFField(plane, "(0,1,0,-2.5)");
  EXPECT_EQ(plane.NY, 1);
  EXPECT_EQ(plane.D, -2.5f);
  EXPECT_EQ(WritePlaneFField(plane), "(0,1,0,-2.5)");
}

TEST_F(KarvonaComponentHelper, LogsTheOwnershipTree)
{
  auto* top = Make<TDummy>("Top");
  auto* middle = Make<TDummy>("Middle", top);
  Make<TCamera>("Leaf", middle);
  Make<TComponent>("Second", top);
  // The indent doubles at each level instead of growing by a fixed step: 2, 4, then 8 spaces. Each
  // component is followed by all it owns before the next one at its level.
  EXPECT_EQ(LogComponentHierarchy(top, "  "), "  Top (TDummy)\r\n"
                                              "    Middle (TDummy)\r\n"
                                              "        Leaf (TCamera)\r\n"
                                              "    Second (TComponent)\r\n");
  // Doubling an empty indent leaves it empty, so both levels start at the margin.
  EXPECT_EQ(LogComponentHierarchy(middle, ""), "Middle (TDummy)\r\nLeaf (TCamera)\r\n");
}

TEST_F(KarvonaComponentHelper, SearchesUpTheParentChain)
{
  auto* scene = Make<TDummy>("Scene");
  auto* camera = Make<TCamera>("Camera");
  // FRoot owns all three components, so only the parent links lead from Node to Camera to Scene.
  camera->SetParent(scene);
  auto* node = Make<TDummy>("Node");
  node->SetParent(camera);

  EXPECT_EQ(FindComponentUpwards(node, TCamera::StaticClassInfo()), camera);
  // Node is a TDummy as well, but the search begins above the caller and passes Camera on its way.
  EXPECT_EQ(FindComponentUpwards(node, TDummy::StaticClassInfo()), scene);
  EXPECT_EQ(FindComponentUpwards(scene, TDummy::StaticClassInfo()), nullptr) << "never the caller";
  // Searching by name goes through the class registry, so even a camera directly above is not
  // found until its class is registered.
  EXPECT_EQ(FindComponentUpwards(node, "Platform.Controls3D.TCamera"), nullptr) << "not registered";
  EXPECT_EQ(FindTopOwner(node), scene);
  EXPECT_EQ(FindTopOwner(scene), nullptr);

  // Without a parent the search starts at the owner, when it is a TFmxObject.
  auto* owned = Make<TDummy>("Owned", camera);
  EXPECT_EQ(FindComponentUpwards(owned, TCamera::StaticClassInfo()), camera);
  // From the owner the search goes on through parents: Owned, Camera, then Scene.
  EXPECT_EQ(FindComponentUpwards(owned, TDummy::StaticClassInfo()), scene);
  // FRoot would match TComponent, but it is not a TFmxObject, so the search never starts there.
  EXPECT_EQ(FindComponentUpwards(Make<TDummy>("Loose"), TComponent::StaticClassInfo()), nullptr);
  // An owner that is one of the caller's own children never leads back to it.
  auto* child = Make<TDummy>("Child");
  auto* self = Make<TDummy>("Self", child);
  // This closes a loop: Self has no parent and is owned by Child, whose parent is Self. The search
  // for a camera finds no match on the way and still has to end.
  child->SetParent(self);
  EXPECT_EQ(FindComponentUpwards(self, TDummy::StaticClassInfo()), child);
  EXPECT_EQ(FindComponentUpwards(self, TCamera::StaticClassInfo()), nullptr);
}

TEST_F(KarvonaComponentHelper, FindsTheViewportByItsRegisteredName)
{
  auto* viewport = Make<TKarvonaViewport>("Viewport");
  auto* node = Make<TDummy>("Node", viewport);
  auto* deeper = Make<TDummy>("Deeper");
  deeper->SetParent(node);
  // Leaves node with its owner as the only way up to the viewport.
  node->SetParent(nullptr);

  EXPECT_EQ(FindViewport(node), nullptr) << "class not registered";
  RegisterClass(TKarvonaViewport::StaticClassInfo());
  EXPECT_EQ(FindViewport(node), viewport) << "through the owner";
  node->SetParent(viewport);
  EXPECT_EQ(FindViewport(deeper), viewport);
  EXPECT_EQ(FindViewport(viewport), nullptr);
  // The registration does not belong to the fixture, so without this line it would still be there
  // for later tests.
  UnregisterClass(TKarvonaViewport::StaticClassInfo());
}

TEST_F(KarvonaComponentHelper, SearchesDownTheOwnershipTree)
{
  auto* top = Make<TDummy>("Top");
  auto* first = Make<TDummy>("First", top);
  auto* camera = Make<TCamera>("Cam", first);
  auto* second = Make<TCamera>("Second", top);

  EXPECT_EQ(FindComponentDeepSearch(top, "Top"), top);
  EXPECT_EQ(FindComponentDeepSearch(top, "Cam"), camera);
  EXPECT_EQ(FindComponentDeepSearch(top, "cam"), nullptr) << "letter case counts";
  EXPECT_EQ(FindComponentDeepSearchByClass(top, TCamera::StaticClassInfo()), camera);
  // The filter can pick the second camera, where the search by class stops at the first.
  EXPECT_EQ(FindComponentDeepSearchByFilter(top, [&](TComponent* c) { return c == second; }), second);
  EXPECT_EQ(FindComponentDeepSearchByFilter(top, nullptr), nullptr);

  std::vector<TComponent*> all;
  FindAllComponentsByClass(top, TControl3D::StaticClassInfo(), all);
  // An owner comes before what it owns, and cameras count because the class asked for is one of
  // their bases.
  EXPECT_EQ(all, (std::vector<TComponent*>{top, first, camera, second}));

  EnableDesigning(top);
  // The camera is two levels below top, so the switch has to reach the whole tree.
  EXPECT_TRUE(camera->IsDesigning());
  DisableDesigning(top);
  EXPECT_FALSE(camera->IsDesigning());
}

// A filter is a game's code: shown a component, it frees that component,
// the component's owner, the next one or one further down, or raises. The
// walk passes by what went (never answering it) and still shows every live
// component it has not shown yet; a raise reaches the caller. The tree:
// Top owns A (owning A1, A2) and B (owning B1); the filter accepts B1.
TEST_F(KarvonaComponentHelper, AFilterTimesEveryMove)
{
  struct TTree
  {
    // These pointers turn null when their component is freed, so a row can free anything and the
    // checks can still ask what is left.
    TGuarded<TComponent> Top, A, A1, A2, B, B1;
  };
  const struct
  {
    const char* Name;
    const char* At; // the component whose showing does the move
    std::function<void(TTree&)> Move;
    // Lists what the filter saw, with a freed component missing unless it was shown before it
    // went. Freeing A while A1 is shown drops A2 but still leads on to B and B1.
    const char* Shown; // the names shown, in order
    const char* Answer;
  } rows[] = {
    {"free the component shown", "A1", [](TTree& t) { t.A1->Free(); }, "Top A A1 A2 B B1", "B1"},
    {"free the component shown, the first", "A", [](TTree& t) { t.A->Free(); }, "Top A B B1", "B1"},
    {"free its owner", "A1", [](TTree& t) { t.A->Free(); }, "Top A A1 B B1", "B1"},
    {"free the next one", "A1", [](TTree& t) { t.A2->Free(); }, "Top A A1 B B1", "B1"},
    {"free the owner's next one", "A", [](TTree& t) { t.B->Free(); }, "Top A A1 A2", ""},
    {"free the top", "A2", [](TTree& t) { t.Top->Free(); }, "Top A A1 A2", ""},
    {"free the accepted one when shown", "B1", [](TTree& t) { t.B1->Free(); }, "Top A A1 A2 B B1", ""},
    {"free the accepted one's owner when it is shown", "B1", [](TTree& t) { t.B->Free(); }, "Top A A1 A2 B B1", ""},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    TTree t;
    t.Top = Make<TDummy>("Top");
    t.A = Make<TDummy>("A", t.Top);
    t.A1 = Make<TDummy>("A1", t.A);
    t.A2 = Make<TDummy>("A2", t.A);
    t.B = Make<TDummy>("B", t.Top);
    t.B1 = Make<TDummy>("B1", t.B);
    std::string shown;
    bool moved = false;
    TComponent* found = FindComponentDeepSearchByFilter(t.Top, [&, at = std::string(row.At)](TComponent* c) {
      // The name is copied before the move, because the move may free c and the last line of the
      // filter still needs it.
      const std::string name = c->Name();
      shown += (shown.empty() ? "" : " ") + name;
      if (name == at && !moved)
      {
        moved = true;
        row.Move(t);
      }
      // Stays true for B1 even when the move has just freed it. The walk must then notice that the
      // accepted component is gone and answer null.
      return name == "B1";
    });
    EXPECT_EQ(shown, row.Shown);
    EXPECT_EQ(found ? found->Name() : std::string(), row.Answer);
    if (found)
    {
      EXPECT_EQ(found, t.B1.Get());
    }
    // One row frees the top itself. The others do it here, so the next row builds its tree without
    // an earlier Top beside it.
    if (t.Top)
      t.Top->Free();
  }
  // A raise goes on to the caller; the tree stays whole.
  auto* top = Make<TDummy>("Top");
  Make<TDummy>("A", top);
  EXPECT_THROW(FindComponentDeepSearchByFilter(top,
                                               [](TComponent* c) -> bool {
                                                 if (c->Name() == "A")
                                                   throw std::runtime_error("raised by the filter");
                                                 return false;
                                               }),
               std::runtime_error);
  // Top still owns A, so the exception left the walk without changing the tree.
  EXPECT_EQ(top->ComponentCount(), 1);
  // The filter given may go with what it frees: the walk calls its own copy.
  auto holder = std::make_unique<TComponentSearchFunc>();
  // Long enough to need heap memory in common string implementations, so a filter running on
  // destroyed captures would be likely to show.
  const std::string tag(64, 'x');
  *holder = [&, tag](TComponent* c) {
    // Top is shown first, so the caller's filter object is already gone when the walk goes on to
    // ask about A.
    if (c == top)
      holder.reset();
    return tag.size() == 64 && c->Name() == "A";
  };
  TComponent* a = FindComponentDeepSearchByFilter(top, *holder);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Name(), "A");
}

TEST_F(KarvonaComponentHelper, GeneratedNames)
{
  const std::string name = GenerateComponentName(TDummy::StaticClassInfo());
  // The class name loses its leading T and gains an underscore and 32 lowercase hex digits. The
  // prefix is six characters long, so the digit check starts at index 6.
  ASSERT_EQ(name.size(), std::string("Dummy_").size() + 32);
  EXPECT_EQ(name.rfind("Dummy_", 0), 0u);
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 6), std::string::npos);
  EXPECT_NE(GenerateComponentName(TDummy::StaticClassInfo()), name);

  auto* taken = Make<TDummy>("Taken");
  // Letter case is ignored here, unlike in FindComponentDeepSearch, so TAKEN clashes with Taken.
  EXPECT_FALSE(IsUsableComponentName(FRoot.get(), "TAKEN"));
  EXPECT_TRUE(IsUsableComponentName(FRoot.get(), "Free"));
  // Without an owner there are no siblings to clash with, so a name used elsewhere is accepted.
  EXPECT_TRUE(IsUsableComponentName(nullptr, "Taken"));
  (void)taken;
}
} // namespace
