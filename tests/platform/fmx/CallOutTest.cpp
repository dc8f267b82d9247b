// The call-out switch (CallOut.h) and the lock check of the call-out path:
// the switch makes its move at the chosen call of the chosen site and
// nowhere else, in place of the handler; a site is the caller's line; a
// call out made under one of the engine's locks stops the sanitizer build,
// naming the lock.
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/CallOut.h"
#include "platform/fmx/Collection.h"
#include "platform/fmx/Canvas.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/Filter.h"
#include "platform/fmx/Forms.h"
#include "platform/fmx/MemberTable.h"
#include "platform/fmx/Objects3D.h"
#include "platform/fmx/Position3D.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/NamedLock.h"
#include "platform/rtl/Threads.h"
#include "lib/utils/game/Karvona.Utils.ImageList.h"
#include "tests/support/CallOutSite.h"
#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <string>
#include <utility>

namespace
{
// The switch is off again after each case, whatever it did.
struct CallOutSwitch : ::testing::Test
{
  ~CallOutSwitch() override { callout::Off(); }
};

std::string Here(unsigned line)
{
  return callout::SiteName(__FILE__, line);
}

// A component that fires one event from one line; Line is that line.
struct TSender : TCamera
{
  using TCamera::TCamera;
  static constexpr unsigned Line = __LINE__ + 1;
  bool Fire() { return FireEvent({this}, OnFire, this).Survived(); }
  TEvent<void(TSender*)> OnFire;
};

// A component holding a stream of its own, as a package's asset does.
struct TStreamHolder : TCamera
{
  using TCamera::TCamera;
  std::unique_ptr<TMemoryStream> Stream = std::make_unique<TMemoryStream>();
};

// A form holding a camera holding the sender: the sender's chain is the
// sender, the camera, the form (not the component owning the form).
struct TTree
{
  TTree()
  {
    Root = new TComponent(nullptr);
    Form = new TForm(Root);
    Holder = new TCamera(Form);
    Holder->SetParent(Form);
    Sender = new TSender(Holder);
    Sender->SetParent(Holder);
    Sender->OnFire = [this](TSender*) { ++Heard; };
  }
  ~TTree()
  {
    if (TComponent* root = Root)
      root->Free();
  }
  TGuarded<TComponent> Root;
  TGuarded<TForm> Form;
  TGuarded<TCamera> Holder;
  TGuarded<TSender> Sender;
  int Heard = 0;
};
} // namespace

TEST_F(CallOutSwitch, EachMoveFreesItsLinkOfTheChainInPlaceOfTheHandler)
{
  struct Row
  {
    const char* Move;
    bool SenderGoes, HolderGoes, FormGoes;
  };
  for (const Row& row : {Row{"a", true, false, false}, Row{"up1", true, true, false}, Row{"up2", true, true, true}})
  {
    SCOPED_TRACE(row.Move);
    TTree tree;
    callout::SetMove(Here(TSender::Line), 1, row.Move);
    EXPECT_FALSE(tree.Sender->Fire());
    EXPECT_EQ(tree.Heard, 0) << "the move stands in for the handler";
    EXPECT_EQ(tree.Sender.Get() == nullptr, row.SenderGoes);
    EXPECT_EQ(tree.Holder.Get() == nullptr, row.HolderGoes);
    EXPECT_EQ(tree.Form.Get() == nullptr, row.FormGoes);
  }
}

TEST_F(CallOutSwitch, TheChainEndsAtTheForm)
{
  TTree tree;
  const std::vector<TObject*> chain = callout::ChainOf(tree.Sender.Get());
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0], tree.Sender.Get());
  EXPECT_EQ(chain[1], tree.Holder.Get());
  EXPECT_EQ(chain[2], tree.Form.Get());
  // A move beyond the chain leaves the call to the handler.
  callout::SetMove(Here(TSender::Line), 1, "up3");
  EXPECT_TRUE(tree.Sender->Fire());
  EXPECT_EQ(tree.Heard, 1);
  EXPECT_NE(tree.Root.Get(), nullptr);
}

#if KARVONA_CALLOUT_LOCK_CHECK
namespace
{
// An object with a free of its own, which a game may hold by value.
struct TPlain
{
  void Free() { delete this; }
  const TLifetime& Lifetime() const { return FLifetime; }
  TLifetime FLifetime;
};
} // namespace

// What a game may free, the switch frees: a TScoped component goes in place
// (its farewell runs, it stays inert to its scope's end); any other object
// not made by new is the case's alone, and its handler runs.
TEST_F(CallOutSwitch, AScopedComponentIsFreedInPlaceAndAByValueObjectIsNot)
{
  const TEvent<void()> none;
  callout::SetMove("lib/scene/Moved.cpp:1", 1, "a");
  TScoped<TCamera> scoped(nullptr);
  const TGuarded<TCamera> guarded(&scoped);
  EXPECT_FALSE(FireEvent(TCallOutSite({&scoped}, "lib/scene/Moved.cpp", 1), none).Survived());
  EXPECT_EQ(guarded.Get(), nullptr);

  callout::SetMove("lib/scene/Moved.cpp:2", 1, "a");
  TPlain byValue;
  EXPECT_TRUE(FireEvent(TCallOutSite({&byValue}, "lib/scene/Moved.cpp", 2), none).Survived());

  callout::SetMove("lib/scene/Moved.cpp:3", 1, "a");
  const TGuarded<TPlain> onHeap(new TPlain);
  EXPECT_FALSE(FireEvent(TCallOutSite({onHeap.Get()}, "lib/scene/Moved.cpp", 3), none).Survived());
  EXPECT_EQ(onHeap.Get(), nullptr);
}

// A bitmap with no owner that a game made with new is the game's, which
// its change handler may free: "a" frees it. One the engine keeps private
// (a pass's target, a filter's copy) is no game's to free. Only this build
// tells a bitmap made by new from one held by value or shared, so only it
// offers a bitmap to the switch.
TEST_F(CallOutSwitch, AGamesOwnBitmapIsFreedAtItsChangeAndAPrivateOneIsNot)
{
  const std::string change = CallOutSiteOf(KARVONA_SOURCE_DIR, "platform/fmx/Bitmap.cpp", "FireEvent({sender}, OnChange");
  const TGuarded<TBitmap> own(new TBitmap(1, 1));
  callout::SetMove(change, 1, "a");
  own->SetSize(2, 2);
  EXPECT_EQ(own.Get(), nullptr);

  const TGuarded<TBitmap> kept(new TBitmap(1, 1));
  kept->KeepPrivate();
  callout::SetMove(change, 1, "a");
  kept->SetSize(2, 2);
  ASSERT_NE(kept.Get(), nullptr);
  EXPECT_EQ(kept->Width(), 2);
  delete kept.Get();
}

namespace
{
// A filter that only holds its input.
class THoldingFilter : public TFilter
{
public:
  static TFilterRec FilterAttr() { return {"Holding", "Holds its input.", {}}; }
};
} // namespace

// The engine's own copies and pictures change as they are filled, where
// a game's handler can reach none of them (a filter's copy of its input)
// or free none (an image list's picture): "a" at each change frees none.
TEST_F(CallOutSwitch, TheEnginesOwnBitmapsAreNotFreedAtTheirChange)
{
  const std::string change = CallOutSiteOf(KARVONA_SOURCE_DIR, "platform/fmx/Bitmap.cpp", "FireEvent({sender}, OnChange");
  {
    SCOPED_TRACE("a filter's copy of its input");
    const std::unique_ptr<THoldingFilter> filter = TFilter::Create<THoldingFilter>();
    TBitmap input(3, 2);
    callout::SetMove(change, 1, "a");
    filter->SetValuesAsBitmap("Input", &input);
    EXPECT_EQ(filter->ValuesAsBitmap("Input")->Width(), 3);
  }
  {
    SCOPED_TRACE("an image list's picture");
    TKarvonaImageList list;
    TBitmap& picture = list.Add("one", 1, 1);
    callout::SetMove(change, 1, "a");
    picture.SetSize(2, 2);
    EXPECT_EQ(list.Bitmap(0).Width(), 2);
  }
}
#endif

// Any object an engine call out showed a game, still alive, is one a
// game's handler may free at a later call out: "o1", "o2", ... free them,
// the latest shown first, past those the sender's chain frees.
TEST_F(CallOutSwitch, TheOtherMovesFreeWhatAGameWasShown)
{
  const TEvent<void()> none;
  for (const char* move : {"o1", "o2", "o3"})
  {
    SCOPED_TRACE(move);
    TTree tree;
    TGuarded<TCamera> first = new TCamera(tree.Form);
    TGuarded<TCamera> second = new TCamera(tree.Form);
    callout::SetMove("lib/scene/Moved.cpp:2", 1, move);
    for (TCamera* shown : {first.Get(), tree.Holder.Get(), second.Get()})
      (void)FireEvent(TCallOutSite({shown}, "lib/scene/Shown.cpp", 1), none);
    const bool survived = FireEvent(TCallOutSite({tree.Sender.Get()}, "lib/scene/Moved.cpp", 2), none).Survived();
    EXPECT_TRUE(survived) << "the sender stays";
    EXPECT_NE(tree.Holder.Get(), nullptr) << "the sender's chain is the other moves'";
    EXPECT_EQ(second.Get() == nullptr, std::string(move) == "o1");
    EXPECT_EQ(first.Get() == nullptr, std::string(move) == "o2");
  }
}

#if KARVONA_CALLOUT_LOCK_CHECK
// What a game handed to the engine call under way (THandedIn) may be held
// by an object a game was shown: "h" frees that holder, the one whose
// memory points at it, not a later one; with nothing handed in, or its
// holder never shown, the handler runs.
TEST_F(CallOutSwitch, TheHolderMoveFreesTheShownObjectHoldingWhatWasHandedIn)
{
  const TEvent<void()> none;
  struct TRow
  {
    const char* Name;
    bool HandIn, ShowHolder, HolderGoes;
  };
  for (const TRow& row : {TRow{"its holder shown", true, true, true}, TRow{"nothing handed in", false, true, false},
                          TRow{"its holder never shown", true, false, false}})
  {
    SCOPED_TRACE(row.Name);
    TTree tree;
    TGuarded<TStreamHolder> holder = new TStreamHolder(tree.Form);
    TGuarded<TStreamHolder> later = new TStreamHolder(tree.Form);
    callout::SetMove("lib/scene/Moved.cpp:2", 1, "h");
    for (TStreamHolder* shown : {holder.Get(), later.Get()})
      if (shown != holder.Get() || row.ShowHolder)
        (void)FireEvent(TCallOutSite({shown}, "lib/scene/Shown.cpp", 1), none);
    {
      std::optional<callout::THandedIn> handed;
      if (row.HandIn)
        handed.emplace(holder->Stream.get());
      (void)FireEvent(TCallOutSite({tree.Sender.Get()}, "lib/scene/Moved.cpp", 2), none);
    }
    EXPECT_EQ(holder.Get() == nullptr, row.HolderGoes);
    EXPECT_NE(later.Get(), nullptr) << "it holds no stream handed in";
    EXPECT_NE(tree.Sender.Get(), nullptr);
  }
}
#endif

// What a game was shown is found by the latest alive, however many shown
// objects went since: a move and a listing, which looks at more calls
// before it, find the same.
TEST_F(CallOutSwitch, TheOtherMovesLookPastWhatWent)
{
  const TEvent<void()> none;
  TTree tree;
  TGuarded<TCamera> first = new TCamera(tree.Form);
  callout::SetMove("lib/scene/Moved.cpp:2", 1, "o1");
  (void)FireEvent(TCallOutSite({first.Get()}, "lib/scene/Shown.cpp", 1), none);
  std::vector<TCamera*> going;
  for (int i = 0; i < 100; ++i)
  {
    going.push_back(new TCamera(tree.Form));
    (void)FireEvent(TCallOutSite({going.back()}, "lib/scene/Shown.cpp", 2), none);
  }
  for (TCamera* gone : going)
    gone->Free();
  (void)FireEvent(TCallOutSite({tree.Sender.Get()}, "lib/scene/Moved.cpp", 2), none);
  EXPECT_EQ(first.Get(), nullptr);
}

// An item is freed itself, then its collection's owner and up: its moves
// reach the nodes that keep it.
TEST_F(CallOutSwitch, AnItemsChainGoesUpThroughItsCollectionsOwner)
{
  TTree tree;
  TOwnedCollection items(tree.Holder.Get(), TCollectionItemClass::Of<TCollectionItem>());
  TCollectionItem* item = items.Add();
  EXPECT_EQ(callout::ChainOf(item), (std::vector<TObject*>{item, tree.Holder.Get(), tree.Form.Get()}));
  const TEvent<void()> none;
  callout::SetMove(Here(__LINE__ + 1), 1, "up1");
  EXPECT_TRUE(FireEvent({item}, none).Survived()) << "the collection is the test's";
  EXPECT_EQ(tree.Holder.Get(), nullptr);
  EXPECT_NE(tree.Form.Get(), nullptr);
}

TEST_F(CallOutSwitch, TheMoveIsMadeAtTheChosenCallOnly)
{
  TTree tree;
  callout::SetMove(Here(TSender::Line), 3, "a");
  EXPECT_TRUE(tree.Sender->Fire());
  EXPECT_TRUE(tree.Sender->Fire());
  EXPECT_EQ(tree.Heard, 2);
  EXPECT_FALSE(tree.Sender->Fire());
  EXPECT_EQ(tree.Heard, 2);
  EXPECT_EQ(tree.Sender.Get(), nullptr);
}

TEST_F(CallOutSwitch, TheRaiseMoveRaisesWhetherOrNotAHandlerIsSet)
{
  TTree tree;
  tree.Sender->OnFire = nullptr;
  callout::SetMove(Here(TSender::Line), 1, "raise");
  EXPECT_THROW(tree.Sender->Fire(), Exception);
  EXPECT_NE(tree.Sender.Get(), nullptr);
  // Once only.
  EXPECT_TRUE(tree.Sender->Fire());
}

TEST_F(CallOutSwitch, AFreeMoveIsMadeWithNoHandlerSet)
{
  TTree tree;
  tree.Sender->OnFire = nullptr;
  callout::SetMove(Here(TSender::Line), 1, "a");
  EXPECT_FALSE(tree.Sender->Fire());
  EXPECT_EQ(tree.Sender.Get(), nullptr);
}

TEST_F(CallOutSwitch, ASiteIsTheLineOfTheCallOut)
{
  TTree tree;
  TEvent<void()> event = [] {};
  // Another line is another site: nothing happens at this one.
  callout::SetMove(Here(__LINE__ + 2), 1, "raise");
  (void)FireEvent({tree.Sender.Get()}, event);
  EXPECT_THROW((void)FireEvent({tree.Sender.Get()}, event), Exception);
}

TEST_F(CallOutSwitch, APositionsSiteIsTheLineOfItsSettersCaller)
{
  // The node owning the position is the sender of its events.
  TTree tree;
  callout::SetMove(Here(__LINE__ + 4), 1, "a");
  tree.Holder->Position().SetX(1);
  tree.Holder->Position().SetX(2);
  EXPECT_NE(tree.Holder.Get(), nullptr);
  tree.Holder->Position().SetX(3);
  EXPECT_EQ(tree.Holder.Get(), nullptr);
  EXPECT_EQ(tree.Sender.Get(), nullptr) << "what the camera owned goes with it";
}

TEST_F(CallOutSwitch, AReflectiveWriteNamesItsSettersCallOutsByTheWritersLine)
{
  TTree tree;
  TMemberEntry member;
  member.Kind = TMemberKind::Value;
  const unsigned setterLine = __LINE__ + 1;
  member.SetValue = [&tree](TObject&, const TValue&) { (void)FireEvent({tree.Sender.Get()}, tree.Sender->OnFire, nullptr); };
  // The line of the write, then the line of the setter's call out.
  callout::SetMove(Here(__LINE__ + 3) + ">" + Here(setterLine), 1, "a");
  member.Write(*tree.Sender, TValue::From(1.0f));
  EXPECT_EQ(tree.Heard, 1) << "the setter's line reached from another write is another site";
  member.Write(*tree.Sender, TValue::From(1.0f));
  EXPECT_EQ(tree.Heard, 1);
  EXPECT_EQ(tree.Sender.Get(), nullptr);
}

TEST_F(CallOutSwitch, APlainCallbackIsACallOutToo)
{
  TTree tree;
  int calls = 0;
  const auto callback = [&calls](int step) { calls += step; };
  callout::SetMove(Here(__LINE__ + 1), 1, "a");
  const TFired fired = FireEvent({tree.Sender.Get()}, callback, 1);
  EXPECT_FALSE(fired.Survived());
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(FireEvent({tree.Sender.Get()}, callback, 1).Survived());
  EXPECT_EQ(calls, 1);
  // A callback's result is the fallback where the move stood in for it.
  callout::SetMove(Here(__LINE__ + 1), 1, "raise");
  EXPECT_THROW((void)FireEventFor({}, 0, [] { return 5; }), Exception);
}

// --- No call out under a lock -------------------------------------------------

namespace
{
#if KARVONA_CALLOUT_LOCK_CHECK
constexpr bool LockCheck = true;
#else
constexpr bool LockCheck = false;
#endif

struct TLockedThing
{
};

void CallOut()
{
  const TEvent<void()> none;
  (void)FireEvent({}, none);
}
} // namespace

// A call out made holding any of these dies at once, naming the lock.
TEST(CallOutUnderALockDeathTest, EachKindOfLockIsNamed)
{
  if (!LockCheck)
    GTEST_SKIP() << "the sanitizer build checks";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Row
  {
    const char* Name;
    std::function<void()> HoldAndCallOut;
    const char* Says;
  };
  static TNamedMutex mutex("the test's mutex");
  static TNamedRecursiveMutex recursive("the test's re-entrant lock");
  static TCriticalSection section("the test's critical section");
  static TLockedThing thing;
  const Row rows[] = {
    {"named mutex", [] { const std::lock_guard hold(mutex); CallOut(); }, "holding the test's mutex"},
    {"named re-entrant lock",
     [] {
       const std::lock_guard outer(recursive);
       const std::lock_guard inner(recursive);
       CallOut();
     },
     "holding the test's re-entrant lock, the test's re-entrant lock"},
    {"critical section", [] { const std::lock_guard hold(section); CallOut(); }, "holding the test's critical section"},
    {"thread list", [] {
       TThreadList<int> list;
       list.LockList();
       CallOut();
     },
     "holding a thread list's lock"},
    {"an object's monitor",
     [] {
       const TMonitorLock hold(&thing);
       CallOut();
     },
     "holding the monitor of a .*TLockedThing"},
    {"a monitor without a name",
     [] {
       TMonitor::Enter(&thing);
       CallOut();
     },
     "holding a monitor"},
    {"a named monitor, re-entered",
     [] {
       TMonitor::Enter(&thing, "the test's monitor");
       TMonitor::Enter(&thing, "the test's monitor");
       CallOut();
     },
     "holding the test's monitor, the test's monitor"},
  };
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.Name);
    EXPECT_DEATH(row.HoldAndCallOut(), std::string("CallOutTest.cpp:[0-9]+: a call out while ") + row.Says);
  }
}

// A scene's handlers run under the canvas lock, which a scene holds from
// BeginScene to EndScene: no call out is refused for it.
TEST(CallOutUnderALockDeathTest, TheCanvasLockOfAScenePermitsCallOuts)
{
  TCanvas::Lock();
  EXPECT_EQ(held_locks::GCount, 0u);
  CallOut();
  TCanvas::Unlock();
}

// An archive reference's monitor is held across a whole read or write, whose
// compression handlers and package events call out: the check lets it through.
TEST(CallOutUnderALockDeathTest, AnArchivesWritePermitsCallOuts)
{
  static TLockedThing thing;
  for (const char* name : {"an archive reference's lock", "an open archive reference"})
  {
    const TMonitorLock hold(&thing, name);
    EXPECT_EQ(held_locks::GCount, 0u) << name;
    CallOut();
  }
}

TEST(CallOutUnderALockDeathTest, ALockLetGoIsNoLongerHeld)
{
  static TNamedMutex letGo("a lock let go");
  {
    const std::lock_guard hold(letGo);
  }
  TMonitor::Enter(&held_locks::GCount, "a monitor let go");
  TMonitor::Exit(&held_locks::GCount);
  EXPECT_EQ(held_locks::GCount, 0u);
  CallOut();
}

// The listing rows below run these in a process of their own that lists.
// One path reached first by a bitmap the engine keeps private, then twice
// by one a component owns.
TEST(CallOutListing, AnUnownedThenAnOwnedBitmapChanges)
{
  TBitmap alone;
  alone.KeepPrivate();
  TScoped<TComponent> owner(nullptr);
  TBitmap owned;
  owned.SetOwner(&owner);
  for (TBitmap* bitmap : {&alone, &owned, &owned})
    bitmap->SetSize(bitmap->Width() + 2, 2);
  EXPECT_EQ(owned.Width(), 4);
}

// A call out of each root of the source folder: the engine's are listed.
TEST(CallOutListing, CallOutsOfEachRoot)
{
  const TEvent<void()> none;
  for (const char* file : {"lib/scene/Listed.cpp", "platform/fmx/Listed.cpp", "app/Listed.cpp", "tests/NotListed.cpp",
                           "tools/NotListed.cpp"})
    (void)FireEvent(TCallOutSite({}, file, 7), none);
}

namespace
{
// The listing a case of this program writes, run alone in a process of its
// own, and its exit status.
std::vector<std::string> ListingOf(const char* testCase, int& status)
{
  char folder[] = "/tmp/callout-listing-XXXXXX";
  if (::mkdtemp(folder) == nullptr)
    return {};
  const std::string command = std::string("KARVONA_CALLOUT=list:") + folder + " '" +
                              std::filesystem::read_symlink("/proc/self/exe").string() +
                              "' --gtest_also_run_disabled_tests --gtest_filter=" + testCase + " > /dev/null 2>&1";
  status = std::system(command.c_str());
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
  {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
  }
  std::filesystem::remove_all(folder);
  return lines;
}

// A listed path's site, without its signature, and the rest of its line.
std::pair<std::string, std::string> SiteOf(const std::string& line)
{
  const auto tab = line.find('\t');
  const std::string path = line.substr(0, tab);
  return {path.substr(0, path.find('@')), tab == std::string::npos ? std::string() : line.substr(tab + 1)};
}

// The rest of each line of a listing that lists the bitmap's change.
std::vector<std::string> BitmapChangesListed(const std::vector<std::string>& lines)
{
  std::vector<std::string> listed;
  for (const std::string& line : lines)
    if (const auto [site, rest] = SiteOf(line); site.rfind("platform/fmx/Bitmap.cpp:", 0) == 0)
      listed.push_back(rest);
  return listed;
}
} // namespace

// A path is listed at its first call and again at a later call whose sender
// has a longer chain, with that call's number: the sweep moves up from
// there, where the first call has nothing to free.
TEST(CallOutListing, APathIsListedAgainWhenALaterSenderHasALongerChain)
{
  int status = -1;
  const std::vector<std::string> lines = ListingOf("CallOutListing.AnUnownedThenAnOwnedBitmapChanges", status);
  EXPECT_EQ(status, 0);
  // The change site: the unowned bitmap's first call, then the owned one's
  // first (call 2); its second change is not listed again. (A bitmap is a
  // part: no other object is shown.)
  EXPECT_EQ(BitmapChangesListed(lines), (std::vector<std::string>{"0\t1\t0\t0", "1\t2\t0\t0"}));
  // The listing ends with every engine call out the case made: the three
  // changes.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "calls\t3");
}

#if KARVONA_CALLOUT_LOCK_CHECK
// A bitmap an engine call fills on its stack frees itself, but is no
// game's to free: its change is listed with nothing to free, so the sweep
// makes no "a" move there that no case could make.
TEST(CallOutListing, ABitmapHeldByValueChanges)
{
  TBitmap byValue;
  byValue.SetSize(2, 2);
}

TEST(CallOutListing, ABitmapHeldByValueIsListedWithNothingToFree)
{
  int status = -1;
  EXPECT_EQ(BitmapChangesListed(ListingOf("CallOutListing.ABitmapHeldByValueChanges", status)),
            (std::vector<std::string>{"0\t1\t0\t0"}));
  EXPECT_EQ(status, 0);
}
#endif

// A component holding a stream is shown; then one path three times, the
// stream handed in at the second and the third.
TEST(CallOutListing, AStreamHandedInWhoseHolderWasShown)
{
  const TEvent<void()> none;
  TComponent* root = new TComponent(nullptr);
  auto* holder = new TStreamHolder(root);
  (void)FireEvent(TCallOutSite({holder}, "lib/scene/Shown.cpp", 1), none);
  for (int call = 1; call <= 3; ++call)
  {
    std::optional<callout::THandedIn> handed;
    if (call >= 2)
      handed.emplace(holder->Stream.get());
    (void)FireEvent(TCallOutSite({}, "lib/scene/Handed.cpp", 1), none);
  }
  root->Free();
}

// A path is listed again at the first call where an object a game was shown
// holds what the case handed in, for the sweep's move "h" (only the
// sanitizer build can tell).
TEST(CallOutListing, APathIsListedAgainWhereAShownObjectHoldsWhatWasHandedIn)
{
  int status = -1;
  std::vector<std::string> listed;
  for (const std::string& line : ListingOf("CallOutListing.AStreamHandedInWhoseHolderWasShown", status))
    if (const auto [site, rest] = SiteOf(line); site == "lib/scene/Handed.cpp:1")
      listed.push_back(rest);
  EXPECT_EQ(status, 0);
  if (KARVONA_CALLOUT_LOCK_CHECK)
  {
    EXPECT_EQ(listed, (std::vector<std::string>{"0\t1\t1\t0", "0\t2\t1\t1"}));
  }
  else
  {
    EXPECT_EQ(listed, (std::vector<std::string>{"0\t1\t1\t0"}));
  }
}

TEST(CallOutListing, TheEnginesRootsAreListedAndNoOther)
{
  int status = -1;
  std::vector<std::string> listed;
  for (const std::string& line : ListingOf("CallOutListing.CallOutsOfEachRoot", status))
    if (line.rfind("case\t", 0) != 0 && line.rfind("calls\t", 0) != 0)
      listed.push_back(SiteOf(line).first);
  EXPECT_EQ(status, 0);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"app/Listed.cpp:7", "lib/scene/Listed.cpp:7", "platform/fmx/Listed.cpp:7"}));
}

namespace
{
// One call-out line named as the engine's (a listing lists only those), and
// two callers of it.
constexpr const char* EngineLine = "lib/scene/TwoCallers.cpp:1";
[[gnu::noinline]] bool FireAsTheEngine(TSender& sender)
{
  return FireEvent(TCallOutSite({&sender}, "lib/scene/TwoCallers.cpp", 1), sender.OnFire, &sender).Survived();
}
[[gnu::noinline]] bool FireFromOne(TSender& sender)
{
  return FireAsTheEngine(sender);
}
[[gnu::noinline]] bool FireFromTwo(TSender& sender)
{
  return FireAsTheEngine(sender);
}

// The paths to EngineLine the listing of a case of this program lists.
std::vector<std::string> PathsToTheEngineLine(const char* testCase, int& status)
{
  std::vector<std::string> paths;
  for (const std::string& line : ListingOf(testCase, status))
    if (SiteOf(line).first == EngineLine)
      paths.push_back(line.substr(0, line.find('\t')));
  return paths;
}

// A case of this program run with the switch set to a move.
TCommandResult RunWithMove(const std::string& setting, const std::string& testCase)
{
  return RunCommand("KARVONA_CALLOUT='move:" + setting + "' '" +
                    std::filesystem::read_symlink("/proc/self/exe").string() +
                    "' --gtest_also_run_disabled_tests --gtest_filter=" + testCase + " 2>&1");
}
} // namespace

// Fires the sender from one caller, then the other, and says which fire the
// sender survived: the row below runs it listing, then moving at a path.
TEST(CallOutListing, OneCallOutFromTwoCallers)
{
  TTree tree;
  const bool one = FireFromOne(*tree.Sender);
  const bool two = tree.Sender.Get() != nullptr && FireFromTwo(*tree.Sender);
  std::printf("survived one=%d two=%d\n", one, two);
}

// The calls that led to a call out make its path: two callers of one line
// are two paths, each listed and counted on its own, and a move at a path
// is made there only.
TEST(CallOutListing, TheCallersOfACallOutMakeItsPath)
{
  int status = -1;
  const std::vector<std::string> paths = PathsToTheEngineLine("CallOutListing.OneCallOutFromTwoCallers", status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_NE(paths[0], paths[1]);
  for (size_t moved = 0; moved < 2; ++moved)
  {
    SCOPED_TRACE(paths[moved]);
    const TCommandResult result = RunWithMove(paths[moved] + ":1:a", "CallOutListing.OneCallOutFromTwoCallers");
    EXPECT_NE(result.Output.find(moved == 0 ? "survived one=0 two=0" : "survived one=1 two=0"), std::string::npos)
      << result.Output;
    EXPECT_NE(result.Output.find("call-out switch: a at " + paths[moved] + " #1 frees"), std::string::npos)
      << result.Output;
  }
}

#if KARVONA_CALLOUT_LOCK_CHECK
// An engine call out made under a lock; it dies, so it runs only from the
// row below.
TEST(CallOutListing, DISABLED_AnEngineCallOutUnderALock)
{
  static TNamedMutex mutex("the test's mutex");
  TTree tree;
  const std::lock_guard hold(mutex);
  (void)FireAsTheEngine(*tree.Sender);
}

// A call out under a lock is listed before the lock check stops the
// process, so the sweep tries its path and reports the lock there.
TEST(CallOutListing, ACallOutUnderALockIsListedBeforeTheProcessDies)
{
  int status = -1;
  const std::vector<std::string> paths =
    PathsToTheEngineLine("CallOutListing.DISABLED_AnEngineCallOutUnderALock", status);
  EXPECT_NE(status, 0);
  ASSERT_EQ(paths.size(), 1u);
  const TCommandResult result = RunWithMove(paths[0] + ":1:a", "CallOutListing.DISABLED_AnEngineCallOutUnderALock");
  EXPECT_NE(result.Output.find("lib/scene/TwoCallers.cpp:1: a call out while holding the test's mutex"),
            std::string::npos)
    << result.Output;
  EXPECT_EQ(result.Output.find("call-out switch: a at"), std::string::npos) << result.Output;
}
#endif
