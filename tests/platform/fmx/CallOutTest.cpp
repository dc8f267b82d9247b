// The call-out switch (CallOut.h) and the lock check of the call-out path:
// the switch makes its move at the chosen call of the chosen site and
// nowhere else, in place of the handler; a site is the caller's line; a
// call out made under one of the engine's locks stops the sanitizer build,
// naming the lock.
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/CallOut.h"
#include "platform/fmx/Canvas.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/Forms.h"
#include "platform/fmx/MemberTable.h"
#include "platform/fmx/Objects3D.h"
#include "platform/fmx/Position3D.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/NamedLock.h"
#include "platform/rtl/Threads.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <vector>
#include <string>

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

// A form holding a camera holding the sender: the sender's chain is the
// sender, the camera, the form.
struct TTree
{
  TTree()
  {
    Form = new TForm(nullptr);
    Holder = new TCamera(Form);
    Holder->SetParent(Form);
    Sender = new TSender(Holder);
    Sender->SetParent(Holder);
    Sender->OnFire = [this](TSender*) { ++Heard; };
  }
  ~TTree()
  {
    if (TForm* form = Form)
      form->Free();
  }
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

// The listing row below runs this in a process of its own that lists: one
// site reached first by a bitmap of no owner, then by one a component owns.
TEST(CallOutListing, AnUnownedThenAnOwnedBitmapChanges)
{
  TBitmap alone;
  alone.SetSize(2, 2);
  TScoped<TComponent> owner(nullptr);
  TBitmap owned;
  owned.SetOwner(&owner);
  owned.SetSize(2, 2);
  owned.SetSize(3, 3);
  EXPECT_EQ(owned.Width(), 3);
}

// A site is listed at its first call and again at a later call whose sender
// has a longer chain, with that call's number: the sweep moves up from
// there, where the first call has nothing to free.
TEST(CallOutListing, ASiteIsListedAgainWhenALaterSenderHasALongerChain)
{
  char folder[] = "/tmp/callout-listing-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string command = std::string("KARVONA_CALLOUT=list:") + folder + " '" +
                              std::filesystem::read_symlink("/proc/self/exe").string() +
                              "' --gtest_filter=CallOutListing.AnUnownedThenAnOwnedBitmapChanges"
                              " > /dev/null 2>&1";
  const int status = std::system(command.c_str());
  std::vector<std::string> lines;
  std::string last;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
  {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line); last = line)
      if (line.rfind("platform/fmx/Bitmap.cpp:", 0) == 0)
        lines.push_back(line.substr(line.find('\t') + 1));
  }
  std::filesystem::remove_all(folder);
  EXPECT_EQ(status, 0);
  // The change site: the unowned bitmap's first call, then the owned one's
  // first (call 2); its second change is not listed again.
  EXPECT_EQ(lines, (std::vector<std::string>{"0\t1", "1\t2"}));
  // The listing ends with every engine call out the case made: the three
  // changes.
  EXPECT_EQ(last, "calls\t3");
}
