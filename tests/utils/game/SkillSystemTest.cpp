// Skills: defaults, value rules, hand-over, leveling on the worker thread
// applied on the main thread, and the skill file.
#include "lib/utils/game/Karvona.Utils.GameXml.h"
#include "lib/utils/game/Karvona.Utils.SkillSystem.h"
#include "HandlerMoves.h"

#include "platform/fmx/CallOut.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringStream.h"
#include "tests/support/CallOutSite.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <mutex>
#include <regex>
#include <thread>

// Whether the leveling list's lock is held, looked at from another thread
// (a try from the thread that holds a mutex is undefined).
struct TSkillLevelingLockProbe
{
  static bool LockedElsewhere(const TKarvonaSkillProcessThread& leveling)
  {
    bool locked = false;
    std::thread([&] {
      const std::unique_lock lock(leveling.FLock, std::try_to_lock);
      locked = !lock.owns_lock();
    }).join();
    return locked;
  }
  // Makes a call out while this thread holds the list's lock.
  static void CallOutUnderTheLock(const TKarvonaSkillProcessThread& leveling)
  {
    const std::lock_guard hold(leveling.FLock);
    const TEvent<void()> none;
    (void)FireEvent({}, none);
  }
};

namespace
{
class SkillSystemFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    clock->SetNow(10); // a start time of 0 means "not started"
    TTimerService::Instance().SetClock(clock);
    system.reset(new TKarvonaSkillSystem(nullptr));
  }
  void TearDown() override
  {
    system.reset();
    TTimerService::Instance().SetClock(nullptr);
  }

  // Lets the worker make a pass and pumps the main thread until pred holds
  // (bounded, so a fault fails instead of hanging).
  template <class Pred>
  bool PumpUntil(Pred pred)
  {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
    {
      if (system)
        system->Leveling().Wake();
      CheckSynchronize(10);
      if (pred())
        return true;
    }
    return false;
  }

  // Waits until the worker has started every pending process.
  void WaitStarted()
  {
    ASSERT_TRUE(PumpUntil([&] {
      bool all = true;
      system->Leveling().WithProcesses([&](const auto& list) {
        for (const auto& p : list)
          all = all && p->IsStarted();
      });
      return all;
    }));
  }

  std::string Save(const TKarvonaSkillSystem& s)
  {
    TStringStream stream;
    s.SaveToStream(stream);
    return stream.DataString();
  }

  void Load(const std::string& text, TKarvonaSkillSystem& s)
  {
    TStringStream stream(text);
    s.LoadFromStream(stream);
  }

  std::shared_ptr<TManualClock> clock = std::make_shared<TManualClock>();
  TObjectPtr<TKarvonaSkillSystem> system;
};

using SkillSystem = SkillSystemFixture;

// The element at the end of path, from the document's top-level nodes down.
TVq_XmlElement* ElementAt(TVq_XmlDocument& document, std::string_view text, std::initializer_list<const char*> path)
{
  document.loadFromString(text);
  TVq_XmlElement* node = document.root() ? document.root()->asElement() : nullptr;
  for (const char* name : path)
    node = GameXml::FirstChild(node, name);
  return node;
}

// A skill with a field of its own in the file, as a game would add one.
class TRankedSkill : public TKarvonaSkill
{
public:
  using TKarvonaSkill::TKarvonaSkill;

  void ReadXmlChild(TVq_XmlElement* node) override
  {
    if (node->name() == "rank")
      Rank = node->getRawValue();
    else
      TKarvonaSkill::ReadXmlChild(node);
  }
  TVq_XmlElement* ToXml(TVq_XmlElement* parent) const override
  {
    TVq_XmlElement* node = TKarvonaSkill::ToXml(parent);
    TVq_XmlElement::Create(node->document(), node, "", "rank")->setRawValue(Rank);
    return node;
  }

  std::string Rank;
};

// A skill whose ApplyLevel, as a game's override, does more after leveling:
// Applied runs last, so it may free the skill.
class THookSkill : public TKarvonaSkill
{
public:
  using TKarvonaSkill::TKarvonaSkill;

  void ApplyLevel(int32_t level, float value, TKarvonaSkill* dest) override
  {
    ++Calls;
    TKarvonaSkill::ApplyLevel(level, value, dest);
    if (const std::function<void()> applied = std::exchange(Applied, nullptr))
      applied();
  }

  std::function<void()> Applied; // once
  int Calls = 0;
};

// A process that tells when it is destroyed.
class TWatchedProcess : public TKarvonaSkillProcess
{
public:
  using TKarvonaSkillProcess::TKarvonaSkillProcess;
  ~TWatchedProcess() override { *Destroyed = true; }

  std::shared_ptr<bool> Destroyed = std::make_shared<bool>(false);
};

// Ends the test program when a step runs past its limit, so a hang on the
// main thread fails the run instead of stalling it.
class THangWatch
{
public:
  THangWatch(std::chrono::seconds limit, const char* what)
    : FWatch([this, limit, what] {
        std::unique_lock lock(FLock);
        if (!FChanged.wait_for(lock, limit, [this] { return FEnded; }))
        {
          std::fprintf(stderr, "hang: %s did not end within %lld s\n", what, static_cast<long long>(limit.count()));
          std::_Exit(3);
        }
      })
  {
  }
  ~THangWatch()
  {
    {
      std::lock_guard lock(FLock);
      FEnded = true;
    }
    FChanged.notify_all();
    FWatch.join();
  }
  THangWatch(const THangWatch&) = delete;
  THangWatch& operator=(const THangWatch&) = delete;

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FEnded = false;
  std::thread FWatch;
};

TEST_F(SkillSystem, NewSkillHasItsDefaults)
{
  TKarvonaSkill* skill = system->AddGroup()->AddSkill();
  EXPECT_EQ(skill->Value(), 1.0f);
  EXPECT_EQ(skill->Factor(), 1.0f);
  EXPECT_EQ(skill->Interpolation(), TKarvonaSkillLevelInterpolation::LinearInterpolation);
  EXPECT_EQ(skill->Level(), 0);
  EXPECT_EQ(skill->MaxLevel(), 0);
  EXPECT_EQ(skill->LevelingTime(), 1000);
  EXPECT_EQ(skill->Icon(), -1);
  EXPECT_FALSE(skill->Activated());
  EXPECT_TRUE(skill->Enabled());
  EXPECT_TRUE(std::regex_match(skill->GetName(), std::regex("Skill-[0-9]{1,4}"))) << skill->GetName();
  EXPECT_TRUE(std::regex_match(system->Name(), std::regex("SkillSystem_[0-9]{1,4}")));
  EXPECT_EQ(skill->GetGroup()->Skills().Items(0), skill);
  EXPECT_EQ(skill->GetSkillSystem(), system.get());
}

// The GUID source is a game's code, asked while a skill is made: one that
// frees the skill system frees no half-made skill, and what was made goes
// with the system at the safe point.
TEST_F(SkillSystem, AGuidSourceThatFreesTheSystemWhileASkillIsMadeLeavesTheMakingWhole)
{
  TKarvonaSkillGroup* group = system->AddGroup();
  const TGuarded<TKarvonaSkillSystem> watch(system.get());
  const TGuidRandomSourceOverride source([this]() -> uint64_t {
    system.reset();
    return 7;
  });
  group->AddSkill();
  EXPECT_EQ(watch.Get(), nullptr);
  ProcessDeferredFrees();
}

TEST_F(SkillSystem, ValueRules)
{
  TKarvonaSkill* skill = system->AddGroup()->AddSkill();
  using I = TKarvonaSkillLevelInterpolation;
  const struct
  {
    I rule;
    int level;
    float value, factor, expected;
  } cases[] = {{I::LinearInterpolation, 2, 2, 1, 4},    {I::ExponentialInterpolation, 2, 9, 0.5f, 2.7182817f},
               {I::LogarithmicInterpolation, 4, 0, 2, 3}, {I::LogarithmicInterpolation, 0, 5, 1, 0},
               {I::ExponentialMinus1Interpolation, 0, 5, 1, 0}};
  for (const auto& c : cases)
  {
    skill->SetInterpolation(c.rule);
    EXPECT_FLOAT_EQ(skill->CalculateValue(c.level, c.value, c.factor), c.expected) << static_cast<int>(c.rule);
  }
}

TEST_F(SkillSystem, MaxLevelZeroHandsTheActivationOver)
{
  TKarvonaSkill* skill = system->AddGroup()->AddSkill();
  skill->SetActivated(true);
  TKarvonaSkill* next = skill->AddSkill();
  EXPECT_EQ(skill->StartLevelingUp(), nullptr);
  EXPECT_FALSE(skill->Activated());
  EXPECT_TRUE(next->Activated());
  EXPECT_EQ(skill->Level(), 0);
  next->SetEnabled(false);
  skill->SetMaxLevel(3);
  skill->SetLevel(3);
  TKarvonaSkillProcess* process = skill->StartLevelingUp();
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(process->ToLevel(), 4);
}

// A level keeps an Integer: a leveling that would take it past the Integer
// range is refused and starts nothing; one that reaches the largest Integer
// starts.
TEST_F(SkillSystem, ALevelPastTheIntegerRangeIsRefused)
{
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const struct
  {
    int32_t level;
    bool starts;
  } rows[] = {{kMax - 1, true}, {kMax, false}};
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.level);
    system.reset(new TKarvonaSkillSystem(nullptr));
    TKarvonaSkill* skill = system->AddGroup()->AddSkill();
    skill->SetLevel(row.level);
    const TKarvonaSkillProcess* process = skill->StartLevelingUp();
    EXPECT_EQ(process != nullptr, row.starts);
    EXPECT_EQ(system->Leveling().ProcessCount(), row.starts ? 1 : 0);
    if (process)
    {
      EXPECT_EQ(process->ToLevel(), kMax);
    }
    EXPECT_EQ(skill->Level(), row.level);
  }
}

TEST_F(SkillSystem, LinearLevelingIsAppliedOnTheMainThreadAfterItsTime)
{
  TKarvonaSkill* skill = system->AddGroup()->AddSkill();
  const std::pair<int, float> expected[] = {{1, 1}, {2, 2}, {3, 4}};
  for (const auto& step : expected)
  {
    const int level = step.first;
    const float value = step.second;
    ASSERT_NE(skill->StartLevelingUp(), nullptr);
    WaitStarted();
    clock->Advance(0.999);
    // A few passes of the worker just before the time is up apply nothing.
    for (int pass = 0; pass < 5; ++pass)
    {
      system->Leveling().Wake();
      CheckSynchronize(10);
    }
    EXPECT_EQ(skill->Level(), level - 1);
    clock->Advance(0.001);
    ASSERT_TRUE(PumpUntil([&] { return skill->Level() == level; }));
    EXPECT_EQ(skill->Value(), value);
    ASSERT_TRUE(PumpUntil([&] { return system->Leveling().ProcessCount() == 0; }));
  }
}

TEST_F(SkillSystem, DestroyingTheSystemDropsPendingProcesses)
{
  TKarvonaSkill* skill = system->AddGroup()->AddSkill();
  skill->StartLevelingUp();
  WaitStarted();
  const auto start = std::chrono::steady_clock::now();
  system.reset();
  // Waiting for the pending process would never end (the clock stands still):
  // the bound only turns such a hang into a failure.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST_F(SkillSystem, ProcessOfAFreedSkillOrDestinationIsNeitherWrittenNorApplied)
{
  for (const bool freeSkill : {true, false})
  {
    TKarvonaSkillGroup* group = system->AddGroup();
    TKarvonaSkill* skill = group->AddSkill();
    TKarvonaSkill* dest = group->AddSkill();
    skill->SetMaxLevel(5); // below it nothing is handed over: a process is made
    ASSERT_NE(skill->StartLevelingUp(dest), nullptr);
    WaitStarted();
    TKarvonaSkill* kept = freeSkill ? dest : skill;
    (freeSkill ? skill : dest)->Free();
    EXPECT_EQ(Save(*system).find("<process "), std::string::npos) << "skill freed: " << freeSkill;
    clock->Advance(2);
    ASSERT_TRUE(PumpUntil([&] { return system->Leveling().ProcessCount() == 0; }));
    EXPECT_EQ(kept->Level(), 0);
    EXPECT_FALSE(kept->Activated());
    group->Free();
  }
}

TEST_F(SkillSystem, FileRoundTripKeepsTreesAndProcesses)
{
  TKarvonaSkillGroup* group = system->AddGroup();
  group->SetPosition({12.5f, -3});
  group->NameMap().Clear(); // no names must not read back as a generated one
  TKarvonaSkill* skill = group->AddSkill();
  skill->SetNames(2, "Schwert");
  skill->SetIcon(4);
  skill->SetEnabled(false);
  skill->SetFactor(0.1f);
  skill->SetInterpolation(TKarvonaSkillLevelInterpolation::ExponentialInterpolation);
  skill->SetMaxLevel(5);
  skill->SetLevelingTime(3000);
  skill->SetData(TValue(42));
  TKarvonaSkill* sub = skill->AddSkill();
  system->SetLanguage(2);
  system->SetPosition({1, 2});
  skill->SetEnabled(true);
  skill->StartLevelingUp(sub);
  sub->StartLevelingUp();
  skill->SetEnabled(false);
  const std::string text = Save(*system);

  TObjectPtr<TKarvonaSkillSystem> loaded(new TKarvonaSkillSystem(nullptr));
  Load(text, *loaded);
  EXPECT_EQ(Save(*loaded), text);
  EXPECT_EQ(loaded->Name(), system->Name());
  EXPECT_EQ(loaded->Language(), 2);
  TKarvonaSkill* back = loaded->FindSkillByGUID(skill->GUID());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetName(), "Schwert");
  EXPECT_EQ(loaded->Groups().Items(0)->NameMap().Count(), 0);
  EXPECT_EQ(back->Data().AsInteger(), 42);
  // An empty value is written "(empty)" and reads back as that text.
  EXPECT_EQ(back->Skills().Items(0)->Data().AsString(), "(empty)");
  EXPECT_EQ(loaded->Leveling().ProcessCount(), 2);
  loaded->Leveling().WithProcesses([&](const auto& list) {
    EXPECT_EQ(list[0]->Skill(), back);
    EXPECT_EQ(list[0]->Destination(), back->Skills().Items(0));
    EXPECT_EQ(list[1]->Skill(), back->Skills().Items(0));
  });

  Load(text, *loaded); // loading again adds the groups again
  EXPECT_EQ(loaded->Groups().Count(), 2);
}

TEST_F(SkillSystem, SubclassKeepsAFieldOfItsOwnInTheFile)
{
  TKarvonaSkillGroup* group = system->AddGroup();
  auto* ranked = new TRankedSkill(&group->Skills());
  ranked->Rank = "gold";
  ranked->SetLevel(3);
  ranked->AddSkill();
  const std::string text = Save(*system);

  TVq_XmlDocument document;
  TVq_XmlElement* node = ElementAt(document, text, {"skillsystem", "groups", "group", "skills", "skill"});
  ASSERT_NE(node, nullptr) << text;
  auto* back = new TRankedSkill(&system->AddGroup()->Skills());
  back->FromXml(node);
  EXPECT_EQ(back->Rank, "gold");
  EXPECT_EQ(back->GUID(), ranked->GUID());
  EXPECT_EQ(back->Level(), 3);
  EXPECT_EQ(back->Skills().Count(), 1);

  // The plain classes read the same file and leave the extra field out.
  TObjectPtr<TKarvonaSkillSystem> plain(new TKarvonaSkillSystem(nullptr));
  Load(text, *plain);
  EXPECT_EQ(Save(*plain), std::regex_replace(text, std::regex("\\s*<rank>gold</rank>"), ""));
}

TEST_F(SkillSystem, SkillChildrenAreReadByLowerCaseNameAndTheRestByExactName)
{
  const struct
  {
    const char* child;
    int level, maxLevel, subSkills;
    const char* name;
    bool activated = false;
    float value = 1;
  } cases[] = {
    {"<Level>7</Level>", 7, 0, 0, "old"},
    {"<MAX-LEVEL>9</MAX-LEVEL>", 0, 9, 0, "old"},
    {"<skills><skill/></skills>", 0, 0, 1, "old"},
    {"<Skills><skill/></Skills>", 0, 0, 0, "old"},
    {"<name type=\"multilingual\"><lang id=\"en-us\">new</lang></name>", 0, 0, 0, "new"},
    {"<Name type=\"multilingual\"><lang id=\"en-us\">new</lang></Name>", 0, 0, 0, "old"},
    {"<Activated>true</Activated>", 0, 0, 0, "old", true},
    {"<value>2.5</value>", 0, 0, 0, "old", false, 2.5f},
    {"<VALUE>-0.125</VALUE>", 0, 0, 0, "old", false, -0.125f},
  };
  for (const auto& c : cases)
  {
    TKarvonaSkill* skill = system->AddGroup()->AddSkill();
    skill->SetName("old");
    TVq_XmlDocument document;
    TVq_XmlElement* child = ElementAt(document, std::string("<?xml version=\"1.0\"?><skill>") + c.child + "</skill>",
                                      {"skill"});
    ASSERT_NE(child, nullptr);
    skill->ReadXmlChild((*child->nodes())[0]);
    EXPECT_EQ(skill->Level(), c.level) << c.child;
    EXPECT_EQ(skill->MaxLevel(), c.maxLevel) << c.child;
    EXPECT_EQ(skill->Skills().Count(), c.subSkills) << c.child;
    EXPECT_EQ(skill->GetName(), c.name) << c.child;
    EXPECT_EQ(skill->Activated(), c.activated) << c.child;
    EXPECT_EQ(skill->Value(), c.value) << c.child;
  }
}

TEST_F(SkillSystem, ProcessNeedsItsSkillAndDestination)
{
  TKarvonaSkill* skill = system->AddGroup()->AddSkill();
  TKarvonaSkill* sub = skill->AddSkill();
  const std::string unknown = GUIDToString(TGUID::NewGuid());
  const struct
  {
    std::string skill, dest;
    const char* message; // null: read
  } cases[] = {
    {unknown, "", "failed to load leveling process - skill not found"},
    {GUIDToString(skill->GUID()), unknown, "failed to load leveling process - destination not found"},
    {GUIDToString(sub->GUID()), GUIDToString(skill->GUID()), nullptr},
  };
  for (const auto& c : cases)
  {
    const std::string text = "<?xml version=\"1.0\"?><process skill=\"" + c.skill + "\"" +
                             (c.dest.empty() ? "" : " dest=\"" + c.dest + "\"") +
                             " to-level=\"2\" new-value=\"2.5\" total-time=\"300\" progress=\"4\"/>";
    TVq_XmlDocument document;
    TKarvonaSkillProcess process(nullptr, nullptr, 0, 0, 0);
    TVq_XmlElement* node = ElementAt(document, text, {"process"});
    ASSERT_NE(node, nullptr) << text;
    try
    {
      process.FromXml(*system, node);
      EXPECT_EQ(c.message, nullptr) << text;
      EXPECT_EQ(process.Skill(), sub);
      EXPECT_EQ(process.Destination(), skill);
      EXPECT_EQ(process.ToLevel(), 2);
      EXPECT_EQ(process.NewValue(), 2.5f);
      EXPECT_EQ(process.TotalTime(), 300);
      EXPECT_EQ(process.StartTime(), 10 * 1000 - 4);
    }
    catch (const Exception& e)
    {
      ASSERT_NE(c.message, nullptr) << e.Message();
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST_F(SkillSystem, FileReaderChecksAndTolerates)
{
  const struct
  {
    const char* text;
    const char* message;
  } failures[] = {
    {"<?xml version=\"1.0\"?><other/>", "root node \"skillsystem\" not found!"},
    {"<?xml version=\"1.0\"?><skillsystem id=\"s\"/>", "skill groups not found!"},
    {"<?xml version=\"1.0\"?><skillsystem><processes><process to-level=\"1\"/></processes></skillsystem>",
     "failed to load leveling process - skill not found"},
    // Read so far: a new name, position, language and group, all taken back.
    {"<?xml version=\"1.0\"?><skillsystem id=\"renamed\" position=\"5;5\"><language>3</language><groups><group>"
     "<skills><skill guid=\"{12345678-1234-1234-1234-123456789ABC}\"/></skills></group></groups><processes>"
     "<process skill=\"{12345678-1234-1234-1234-123456789ABC}\" dest=\"{00000000-0000-0000-0000-000000000001}\"/>"
     "</processes></skillsystem>",
     "failed to load leveling process - destination not found"},
  };
  system->AddGroup();
  const std::string before = Save(*system);
  for (const auto& f : failures)
  {
    try
    {
      Load(f.text, *system);
      ADD_FAILURE() << f.text;
    }
    catch (const Exception& e)
    {
      EXPECT_EQ(e.Message(), f.message);
    }
    EXPECT_EQ(Save(*system), before);
  }
  Load("<?xml version=\"1.0\"?><skillsystem><groups><item><Skills><skill/></Skills><skills><skill>"
       "<Level>7</Level><interpolation>Bogus</interpolation></skill></skills></item></groups></skillsystem>",
       *system);
  ASSERT_EQ(system->Groups().Count(), 2);
  TKarvonaSkillGroup* read = system->Groups().Items(1);
  ASSERT_EQ(read->Skills().Count(), 1);
  EXPECT_EQ(read->Skills().Items(0)->Level(), 7);
  EXPECT_EQ(read->Skills().Items(0)->Interpolation(), TKarvonaSkillLevelInterpolation::LinearInterpolation);
}
TEST_F(SkillSystem, FileTextIsExact)
{
  system->SetName("Skills");
  system->SetPosition({1.5f, -2});
  system->SetLanguage(2);
  TKarvonaSkillGroup* group = system->AddGroup();
  group->SetGUID(StringToGUID("{0000000A-0000-0000-0000-000000000001}"));
  group->NameMap().Clear();
  group->SetNames(0, "Combat");
  TKarvonaSkill* skill = group->AddSkill();
  skill->SetGUID(StringToGUID("{0000000B-0000-0000-0000-000000000002}"));
  skill->NameMap().Clear();
  skill->SetNames(0, "Sword");
  skill->SetIcon(3);
  skill->SetPosition({0.25f, 8});
  skill->SetActivated(true);
  skill->SetValue(2.5f);
  skill->SetFactor(0.5f);
  skill->SetInterpolation(TKarvonaSkillLevelInterpolation::ExponentialInterpolation);
  skill->SetLevel(2);
  skill->SetMaxLevel(4);
  skill->SetLevelingTime(800);
  skill->SetData(TValue(42));
  TKarvonaSkill* sub = skill->AddSkill();
  sub->SetGUID(StringToGUID("{0000000C-0000-0000-0000-000000000003}"));
  sub->NameMap().Clear();
  sub->SetEnabled(false);
  // One process started at 10 s, then the worker stops so that the second
  // stays unstarted; the file is written at 10.25 s.
  ASSERT_NE(skill->StartLevelingUp(sub), nullptr);
  WaitStarted();
  system->Leveling().Stop();
  system->Leveling().WaitFor();
  clock->Advance(0.25);
  ASSERT_NE(sub->StartLevelingUp(), nullptr);
  const std::string expected =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<skillsystem id=\"Skills\" position=\"1.5;-2\">\r\n"
    "\t<language>2</language>\r\n"
    "\t<groups>\r\n"
    "\t\t<group guid=\"{0000000A-0000-0000-0000-000000000001}\" id=\"TKarvonaSkillGroup\" enabled=\"True\" icon=\"-1\" position=\"0;0\">\r\n"
    "\t\t\t<name type=\"multilingual\">\r\n"
    "\t\t\t\t<lang id=\"en-us\">\r\n"
    "\t\t\t\t\t<![CDATA[Combat]]>\r\n"
    "\t\t\t\t</lang>\r\n"
    "\t\t\t</name>\r\n"
    "\t\t\t<skills>\r\n"
    "\t\t\t\t<skill guid=\"{0000000B-0000-0000-0000-000000000002}\" id=\"TKarvonaSkill\" enabled=\"True\" icon=\"3\" position=\"0.25;8\">\r\n"
    "\t\t\t\t\t<name type=\"multilingual\">\r\n"
    "\t\t\t\t\t\t<lang id=\"en-us\">\r\n"
    "\t\t\t\t\t\t\t<![CDATA[Sword]]>\r\n"
    "\t\t\t\t\t\t</lang>\r\n"
    "\t\t\t\t\t</name>\r\n"
    "\t\t\t\t\t<skills>\r\n"
    "\t\t\t\t\t\t<skill guid=\"{0000000C-0000-0000-0000-000000000003}\" id=\"TKarvonaSkill\" enabled=\"False\" icon=\"-1\" position=\"0;0\">\r\n"
    "\t\t\t\t\t\t\t<name type=\"multilingual\" />\r\n"
    "\t\t\t\t\t\t\t<skills />\r\n"
    "\t\t\t\t\t\t\t<activated>False</activated>\r\n"
    "\t\t\t\t\t\t\t<value>1</value>\r\n"
    "\t\t\t\t\t\t\t<factor>1</factor>\r\n"
    "\t\t\t\t\t\t\t<interpolation>LinearInterpolation</interpolation>\r\n"
    "\t\t\t\t\t\t\t<level>0</level>\r\n"
    "\t\t\t\t\t\t\t<max-level>0</max-level>\r\n"
    "\t\t\t\t\t\t\t<leveling-time>1000</leveling-time>\r\n"
    "\t\t\t\t\t\t\t<data>(empty)</data>\r\n"
    "\t\t\t\t\t\t</skill>\r\n"
    "\t\t\t\t\t</skills>\r\n"
    "\t\t\t\t\t<activated>True</activated>\r\n"
    "\t\t\t\t\t<value>2.5</value>\r\n"
    "\t\t\t\t\t<factor>0.5</factor>\r\n"
    "\t\t\t\t\t<interpolation>ExponentialInterpolation</interpolation>\r\n"
    "\t\t\t\t\t<level>2</level>\r\n"
    "\t\t\t\t\t<max-level>4</max-level>\r\n"
    "\t\t\t\t\t<leveling-time>800</leveling-time>\r\n"
    "\t\t\t\t\t<data>42</data>\r\n"
    "\t\t\t\t</skill>\r\n"
    "\t\t\t</skills>\r\n"
    "\t\t</group>\r\n"
    "\t</groups>\r\n"
    "\t<processes>\r\n"
    "\t\t<process skill=\"{0000000B-0000-0000-0000-000000000002}\" dest=\"{0000000C-0000-0000-0000-000000000003}\" to-level=\"3\" new-value=\"2.71828174591064\" total-time=\"800\" progress=\"250\" />\r\n"
    "\t\t<process skill=\"{0000000C-0000-0000-0000-000000000003}\" to-level=\"1\" new-value=\"1\" total-time=\"1000\" progress=\"0\" />\r\n"
    "\t</processes>\r\n"
    "</skillsystem>\r\n";
  EXPECT_EQ(Save(*system), expected);
}

TEST_F(SkillSystem, NullElementsReadAndWriteNothing)
{
  TKarvonaSkillGroup* group = system->AddGroup();
  TKarvonaSkill* skill = group->AddSkill();
  skill->AddSkill();
  TKarvonaSkillProcess process(skill, nullptr, 300, 1, 2.0f);
  const std::string before = Save(*system);
  const struct
  {
    const char* call;
    std::function<void()> read;
  } reads[] = {
    {"group FromXml", [&] { group->FromXml(nullptr); }},
    {"skill FromXml", [&] { skill->FromXml(nullptr); }},
    {"group ReadXmlChild", [&] { group->ReadXmlChild(nullptr); }},
    {"skill ReadXmlChild", [&] { skill->ReadXmlChild(nullptr); }},
    {"groups FromXml", [&] { system->Groups().FromXml(nullptr); }},
    {"skills FromXml", [&] { skill->Skills().FromXml(nullptr); }},
    {"process FromXml", [&] { process.FromXml(*system, nullptr); }},
  };
  for (const auto& c : reads)
  {
    c.read();
    EXPECT_EQ(Save(*system), before) << c.call;
  }
  const struct
  {
    const char* call;
    std::function<TVq_XmlElement*()> write;
  } writes[] = {
    {"group ToXml", [&] { return group->ToXml(nullptr); }},
    {"skill ToXml", [&] { return skill->ToXml(nullptr); }},
    {"groups ToXml", [&] { return system->Groups().ToXml("groups", nullptr); }},
    {"process ToXml", [&] { return process.ToXml(nullptr); }},
  };
  for (const auto& c : writes)
    EXPECT_EQ(c.write(), nullptr) << c.call;
  EXPECT_EQ(process.Skill(), skill);
  EXPECT_EQ(process.TotalTime(), 300);
  EXPECT_EQ(process.ToLevel(), 1);
  EXPECT_EQ(process.NewValue(), 2.0f);
  EXPECT_FALSE(process.IsStarted());
}

TEST_F(SkillSystem, MissingFileLeavesTheSystemAsItIs)
{
  system->AddGroup()->AddSkill();
  system->SetName("Kept");
  system->SetPosition({3, 4});
  system->SetLanguage(2);
  const std::string before = Save(*system);
  const TTempFolder folder;
  system->LoadFromFile(folder / "none.ssf");
  EXPECT_EQ(Save(*system), before); // groups, name, position and language
  // A file that is there and fails still raises.
  std::ofstream(folder / "other.ssf") << "<?xml version=\"1.0\"?><other/>";
  EXPECT_THROW(system->LoadFromFile(folder / "other.ssf"), Exception);
  EXPECT_EQ(Save(*system), before);
}

TEST_F(SkillSystem, NameWithTheCDataEndReadsBackWhole)
{
  TKarvonaSkill* skill = system->AddGroup()->AddSkill();
  skill->SetName("a]]>b]]>");
  const std::string text = Save(*system);
  TObjectPtr<TKarvonaSkillSystem> loaded(new TKarvonaSkillSystem(nullptr));
  Load(text, *loaded);
  TKarvonaSkill* back = loaded->FindSkillByGUID(skill->GUID());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->GetName(), "a]]>b]]>");
  EXPECT_EQ(Save(*loaded), text);
}

// A game keeps the process StartLevelingUp gave it and reads and sets it on
// the main thread while the worker starts and applies it, and after.
TEST_F(SkillSystem, GameMayHoldAndPollItsProcess)
{
  TKarvonaSkill* skill = system->AddGroup()->AddSkill();
  TKarvonaSkillProcess* process = skill->StartLevelingUp();
  ASSERT_NE(process, nullptr);
  int64_t seen = 0;
  ASSERT_TRUE(PumpUntil([&] {
    seen = process->StartTime();
    return process->IsStarted();
  }));
  EXPECT_EQ(seen, 10 * 1000);
  // Moved back by its whole time, it is due at once: no clock advance.
  process->SetStartTime(process->StartTime() - process->TotalTime());
  ASSERT_TRUE(PumpUntil([&] { return process->IsElapsed() && system->Leveling().ProcessCount() == 0; }));
  EXPECT_EQ(skill->Level(), 1);
  // Applied, the process is still there to read, and is neither written
  // nor applied again.
  EXPECT_TRUE(process->IsStarted());
  EXPECT_EQ(process->StartTime(), 9 * 1000);
  EXPECT_EQ(process->ToLevel(), 1);
  EXPECT_EQ(Save(*system).find("<process "), std::string::npos);
  clock->Advance(5);
  for (int pass = 0; pass < 3; ++pass)
  {
    system->Leveling().Wake();
    CheckSynchronize(10);
  }
  EXPECT_EQ(skill->Level(), 1);
}

// A hook on the main thread may free the skill system, and its worker with
// it: the worker does not wait for the main thread, so this ends at once.
TEST_F(SkillSystem, FreeingTheSystemFromApplyLevelEndsAtOnce)
{
  auto* skill = new THookSkill(&system->AddGroup()->Skills());
  skill->Applied = [this] { system.reset(); };
  ASSERT_NE(skill->StartLevelingUp(), nullptr);
  WaitStarted();
  clock->Advance(1);
  const THangWatch watch(std::chrono::seconds(20), "freeing the skill system from ApplyLevel");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] { return !system; }));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// Two steps due in one pass: the first one's hook clears the list or stops
// the worker, so the second, already handed to the main thread, is not
// applied.
TEST_F(SkillSystem, AStepClearedOrStoppedBeforeItsTurnIsNotApplied)
{
  const struct
  {
    const char* name;
    std::function<void(TKarvonaSkillProcessThread&)> act;
  } rows[] = {{"cleared", [](TKarvonaSkillProcessThread& worker) { worker.ClearProcesses(); }},
              {"stopped", [](TKarvonaSkillProcessThread& worker) { worker.Stop(); }}};
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    system.reset(new TKarvonaSkillSystem(nullptr));
    auto* first = new THookSkill(&system->AddGroup()->Skills());
    TKarvonaSkill* second = system->AddGroup()->AddSkill();
    bool ran = false;
    first->Applied = [&] {
      ran = true;
      row.act(system->Leveling());
    };
    ASSERT_NE(first->StartLevelingUp(), nullptr);
    ASSERT_NE(second->StartLevelingUp(), nullptr);
    WaitStarted();
    clock->Advance(1);
    ASSERT_TRUE(PumpUntil([&] { return ran; }));
    for (int pass = 0; pass < 5; ++pass)
    {
      system->Leveling().Wake();
      CheckSynchronize(10);
    }
    EXPECT_EQ(first->Level(), 1);
    EXPECT_EQ(second->Level(), 0);
  }
}

// Cleared processes stay alive for a game that holds them, until the
// system goes.
TEST_F(SkillSystem, ClearedProcessesLiveAsLongAsTheSystem)
{
  TKarvonaSkill* skill = system->AddGroup()->AddSkill();
  auto* process = new TWatchedProcess(skill, nullptr, 1000, 1, 2.0f);
  const std::shared_ptr<bool> destroyed = process->Destroyed;
  system->Leveling().AddProcess(process);
  system->Leveling().ClearProcesses();
  EXPECT_EQ(system->Leveling().ProcessCount(), 0);
  EXPECT_FALSE(*destroyed);
  EXPECT_EQ(process->ToLevel(), 1);
  system.reset();
  EXPECT_TRUE(*destroyed);
}

// A step whose skill or destination left the system with a removed group is
// dropped when saving and when loading, never written as a step the file
// could not be read back with.
TEST_F(SkillSystem, AProcessOfARemovedGroupIsDroppedWhenSavingAndLoading)
{
  TKarvonaSkillGroup* removed = system->AddGroup();
  TKarvonaSkill* gone = removed->AddSkill();
  TKarvonaSkill* kept = system->AddGroup()->AddSkill();
  kept->SetMaxLevel(5); // below it no hand-over: a process is made
  ASSERT_NE(gone->StartLevelingUp(), nullptr);
  ASSERT_NE(kept->StartLevelingUp(gone), nullptr); // destination in the removed group
  ASSERT_NE(kept->StartLevelingUp(), nullptr);
  system->RemoveGroup(removed);
  const std::string text = Save(*system);
  EXPECT_EQ(system->Leveling().ProcessCount(), 1);
  EXPECT_EQ(text.find(GUIDToString(gone->GUID())), std::string::npos) << text;

  TObjectPtr<TKarvonaSkillSystem> fresh(new TKarvonaSkillSystem(nullptr));
  Load(text, *fresh);
  EXPECT_EQ(fresh->Leveling().ProcessCount(), 1);

  // Loading into a system drops its own steps of removed groups too.
  TKarvonaSkillGroup* later = fresh->AddGroup();
  ASSERT_NE(later->AddSkill()->StartLevelingUp(), nullptr);
  fresh->RemoveGroup(later);
  EXPECT_EQ(fresh->Leveling().ProcessCount(), 2);
  Load(text, *fresh);
  EXPECT_EQ(fresh->Leveling().ProcessCount(), 2); // the file's step twice, the removed one dropped
  // Removed groups are the game's to free.
  removed->Free();
  later->Free();
}

// The hook a game overrides, ApplyLevel on the main thread, times every
// move it may make: free the skill, its group, a sibling with a step of its
// own, or the system; level the skill again or level another; clear the
// group's skills. Nothing hangs or touches what went, and the outcome holds.
TEST_F(SkillSystem, ApplyLevelSurvivesEveryMove)
{
  const THangWatch watch(std::chrono::seconds(60), "the ApplyLevel moves");
  for (const THandlerMove& move : kHandlerMoves)
  {
    SCOPED_TRACE(move.name);
    system.reset(new TKarvonaSkillSystem(nullptr));
    TKarvonaSkillGroup* group = system->AddGroup();
    auto* skill = new THookSkill(&group->Skills());
    TKarvonaSkill* sibling = system->AddGroup()->AddSkill();
    const TGuarded<TKarvonaSkill> skillRef(skill), siblingRef(sibling);
    const TGuarded<TKarvonaSkillGroup> groupRef(group);
    const std::function<void()> act[] = {
      [&] { skill->Free(); },
      [&] { group->Free(); },
      [&] { sibling->Free(); },
      [&] { system.reset(); },
      [&] { skill->StartLevelingUp(); },
      [&] { sibling->StartLevelingUp(); },
      [&] { group->Skills().Clear(); },
      [&] { system->Leveling().ClearProcesses(); },
      // The error goes on to the main thread's queue, which logs it.
      RaiseFromHandler,
    };
    bool ran = false;
    skill->Applied = [&ran, moved = act[move.Index()]] {
      ran = true;
      moved();
    };
    ASSERT_NE(skill->StartLevelingUp(), nullptr);
    ASSERT_NE(sibling->StartLevelingUp(), nullptr);
    WaitStarted();
    clock->Advance(1);
    ASSERT_TRUE(PumpUntil([&] { return ran; }));
    // The worker drains its list, the steps the move started included.
    for (int round = 0; round < 2; ++round)
    {
      if (system)
        WaitStarted();
      clock->Advance(1);
      ASSERT_TRUE(PumpUntil([&] { return !system || system->Leveling().ProcessCount() == 0; }));
    }
    switch (move.move)
    {
    case Move::FreeSender:
    case Move::Clear:
      EXPECT_EQ(skillRef.Get(), nullptr);
      EXPECT_EQ(sibling->Level(), 1);
      break;
    case Move::FreeOwner:
      EXPECT_EQ(groupRef.Get(), nullptr);
      EXPECT_EQ(sibling->Level(), 1);
      break;
    case Move::FreeSibling:
      EXPECT_EQ(siblingRef.Get(), nullptr);
      EXPECT_EQ(skill->Level(), 1);
      break;
    case Move::FreeSystem:
      EXPECT_EQ(system.get(), nullptr);
      break;
    case Move::Restart:
      EXPECT_EQ(skill->Level(), 2);
      EXPECT_EQ(sibling->Level(), 1);
      break;
    case Move::Redirect:
      // Its second step was computed from level 0 as well.
      EXPECT_EQ(skill->Level(), 1);
      EXPECT_EQ(sibling->Level(), 1);
      break;
    case Move::Stop:
      EXPECT_EQ(skill->Level(), 1);
      EXPECT_EQ(sibling->Level(), 0);
      break;
    case Move::Raise:
      // Applied once, and no longer pending.
      EXPECT_EQ(skill->Calls, 1);
      EXPECT_EQ(skill->Level(), 1);
      EXPECT_EQ(sibling->Level(), 1);
      EXPECT_EQ(system->Leveling().ProcessCount(), 0);
      break;
    }
    ExpectSaveLoadsBack(system.get());
  }
}

// A removed group is the game's: the system's end leaves it alive, and it
// goes by the game's one free, before or after the system goes, or with
// the system the game put it into; the system applies no step of its
// skills.
TEST_F(SkillSystem, ARemovedGroupIsFreedOnceByAnyPath)
{
  const struct
  {
    const char* name;
    std::function<void(TKarvonaSkillGroup*, TKarvonaSkillSystem& other)> act;
    bool gone, heldByGame;
  } rows[] = {
    {"held by the game, freed once its system went", [](TKarvonaSkillGroup*, TKarvonaSkillSystem&) {}, false, true},
    {"freed by the game", [](TKarvonaSkillGroup* g, TKarvonaSkillSystem&) { g->Free(); }, true, false},
    {"put into another system", [](TKarvonaSkillGroup* g, TKarvonaSkillSystem& o) { g->SetCollection(&o.Groups()); },
     false, false},
  };
  for (const auto& row : rows)
    for (const bool systemFirst : {false, true})
    {
      SCOPED_TRACE(std::string(row.name) + (systemFirst ? ", the system freed first" : ""));
      system.reset(new TKarvonaSkillSystem(nullptr));
      TObjectPtr<TKarvonaSkillSystem> other(new TKarvonaSkillSystem(nullptr));
      TKarvonaSkillGroup* group = system->AddGroup();
      TKarvonaSkill* skill = group->AddSkill();
      ASSERT_NE(skill->StartLevelingUp(), nullptr);
      WaitStarted();
      system->RemoveGroup(group);
      const TGuarded<TKarvonaSkillGroup> removed(group);
      row.act(group, *other);
      EXPECT_EQ(removed.Get() == nullptr, row.gone);
      // Due now: a step of a skill that left the system is not applied.
      clock->Advance(2);
      for (int pass = 0; pass < 3; ++pass)
      {
        system->Leveling().Wake();
        CheckSynchronize(10);
      }
      if (row.heldByGame)
      {
        EXPECT_EQ(skill->Level(), 0);
      }
      EXPECT_EQ(system->Leveling().ProcessCount(), 0);
      ExpectSaveLoadsBack(system.get());
      if (systemFirst)
      {
        system.reset();
        // The system's end frees nothing it removed.
        EXPECT_EQ(removed.Get() != nullptr, !row.gone);
      }
      other.reset();
      EXPECT_EQ(removed.Get() != nullptr, row.heldByGame);
      system.reset();
      EXPECT_EQ(removed.Get() != nullptr, row.heldByGame);
      if (TKarvonaSkillGroup* held = removed.Get())
        held->Free(); // the game's one free, after its system went
      EXPECT_EQ(removed.Get(), nullptr);
    }
}

// A group or skill as name, ":" and level (skills), and its skills in
// parentheses.
std::string SkillOutline(const TKarvonaSkillGroup& group)
{
  std::string outline = group.GetName();
  if (const auto* skill = dynamic_cast<const TKarvonaSkill*>(&group))
    outline += ":" + std::to_string(skill->Level());
  for (int i = 0; i < group.Skills().Count(); ++i)
  {
    outline += i == 0 ? '(' : ' ';
    outline += SkillOutline(*group.Skills().Items(i));
  }
  return group.Skills().Count() > 0 ? outline + ")" : outline;
}

// The callback WithProcesses runs has the pending processes without the
// list's lock: it may start a leveling, count or clear the processes, or
// save, each of which takes the lock. The worker is stopped first, so that
// only the callback's caller could hold the lock while the callback runs.
TEST_F(SkillSystem, WithProcessesCallsBackWithTheListUnlocked)
{
  const struct
  {
    const char* name;
    std::function<std::string(TKarvonaSkillSystem&, TKarvonaSkill&)> call; // what it found
    std::string found;
    int pendingAfter;
  } rows[] = {
    {"start a leveling",
     [](TKarvonaSkillSystem&, TKarvonaSkill& s) { return s.StartLevelingUp() ? "started" : "none"; }, "started", 2},
    {"count the processes",
     [](TKarvonaSkillSystem& system, TKarvonaSkill&) { return std::to_string(system.Leveling().ProcessCount()); },
     "1", 1},
    {"clear the processes",
     [](TKarvonaSkillSystem& system, TKarvonaSkill&) {
       system.Leveling().ClearProcesses();
       return std::string("cleared");
     },
     "cleared", 0},
    {"save",
     [](TKarvonaSkillSystem& system, TKarvonaSkill&) {
       TStringStream stream;
       system.SaveToStream(stream);
       return std::to_string(std::regex_search(stream.DataString(), std::regex("<process[ >]")));
     },
     "1", 1},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    system.reset(new TKarvonaSkillSystem(nullptr));
    system->Leveling().Stop();
    system->Leveling().WaitFor();
    TKarvonaSkill* skill = system->AddGroup()->AddSkill();
    ASSERT_NE(skill->StartLevelingUp(), nullptr);
    bool called = false, locked = false;
    std::string found;
    system->Leveling().WithProcesses([&](const auto& list) {
      called = true;
      EXPECT_EQ(list.size(), 1u);
      locked = TSkillLevelingLockProbe::LockedElsewhere(system->Leveling());
      // Under the lock the call would never return.
      if (!locked)
        found = row.call(*system, *skill);
    });
    ASSERT_TRUE(called);
    EXPECT_FALSE(locked) << "the callback runs under the list's lock";
    EXPECT_EQ(found, locked ? "" : row.found);
    EXPECT_EQ(system->Leveling().ProcessCount(), locked ? 1 : row.pendingAfter);
  }
}

// The callback is a game's code: the call-out switch reaches it, and a raise
// there reaches the caller with the list as it was.
TEST_F(SkillSystem, WithProcessesCallsOutToItsCallback)
{
  system->Leveling().Stop();
  system->Leveling().WaitFor();
  ASSERT_NE(system->AddGroup()->AddSkill()->StartLevelingUp(), nullptr);
  callout::SetMove(CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/utils/game/Karvona.Utils.SkillSystem.h",
                                 "FireEvent({}, f, std::as_const(pending))"),
                   1, "raise");
  bool called = false;
  EXPECT_THROW(system->Leveling().WithProcesses([&](const auto&) { called = true; }), Exception);
  callout::Off();
  EXPECT_FALSE(called);
  EXPECT_EQ(system->Leveling().ProcessCount(), 1);
}

// The leveling list's lock is one of the engine's named locks: a call out
// made under it stops the sanitizer build at once, naming it.
TEST_F(SkillSystemFixture, ACallOutUnderTheLevelingLockIsNamed)
{
  if (!KARVONA_CALLOUT_LOCK_CHECK)
    GTEST_SKIP() << "the sanitizer build checks";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(TSkillLevelingLockProbe::CallOutUnderTheLock(system->Leveling()),
               "SkillSystemTest.cpp:[0-9]+: a call out while holding the leveling lock");
}

// A copy whose source is its target, lies inside it or holds it gives what
// a copy of the source as it was gives, and what is left saves and loads
// back. The world: a group G with a skill S (level 1), which has S1
// (level 2), which has S2 (level 3).
TEST_F(SkillSystem, ACopyFromItselfOrFromInsideItCopiesTheSourceAsItWas)
{
  struct World
  {
    TKarvonaSkillGroup* g;
    TKarvonaSkill *s, *s1, *s2;
  };
  const struct
  {
    const char* name;
    std::function<void(World&)> copy;
    const char* outline;
  } rows[] = {
    {"the system's groups set to themselves", [this](World&) { system->SetGroups(system->Groups()); },
     "G(S:1(S1:2(S2:3)))"},
    {"a group's skills set to themselves", [](World& w) { w.g->SetSkills(w.g->Skills()); }, "G(S:1(S1:2(S2:3)))"},
    {"a group assigned from itself", [](World& w) { w.g->Assign(w.g); }, "G(S:1(S1:2(S2:3)))"},
    {"a skill assigned from its sub-skill", [](World& w) { w.s->Assign(w.s1); }, "G(S1:2(S2:3))"},
    {"a skill assigned from a sub-skill of its sub-skill", [](World& w) { w.s->Assign(w.s2); }, "G(S2:3)"},
    {"a group assigned from its skill", [](World& w) { w.g->Assign(w.s); }, "S(S1:2(S2:3))"},
    {"a sub-skill assigned from its parent", [](World& w) { w.s1->Assign(w.s); }, "G(S:1(S:1(S1:2(S2:3))))"},
    {"a skill's skills set to its sub-skill's", [](World& w) { w.s->SetSkills(w.s1->Skills()); }, "G(S:1(S2:3))"},
    {"a sub-skill's skills set to its parent's", [](World& w) { w.s1->SetSkills(w.s->Skills()); },
     "G(S:1(S1:2(S1:2(S2:3))))"},
    {"a sub-skill's skills assigned from the collection holding it",
     [](World& w) { w.s1->Skills().Assign(&w.s->Skills()); }, "G(S:1(S1:2(S1:2(S2:3))))"},
    {"a sub-sub-skill's skills assigned from the collection holding its grandparent",
     [](World& w) { w.s2->Skills().Assign(&w.g->Skills()); }, "G(S:1(S1:2(S2:3(S:1(S1:2(S2:3))))))"},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    system.reset(new TKarvonaSkillSystem(nullptr));
    World w{system->AddGroup(), nullptr, nullptr, nullptr};
    w.g->SetName("G");
    w.s = w.g->AddSkill();
    w.s1 = w.s->AddSkill();
    w.s2 = w.s1->AddSkill();
    int level = 0;
    for (TKarvonaSkill* skill : {w.s, w.s1, w.s2})
    {
      skill->SetName(skill == w.s ? "S" : skill == w.s1 ? "S1" : "S2");
      skill->SetLevel(++level);
    }
    row.copy(w);
    ASSERT_EQ(system->Groups().Count(), 1);
    EXPECT_EQ(SkillOutline(*system->Groups().Items(0)), row.outline);
    ExpectSaveLoadsBack(system.get());
  }
}
} // namespace

namespace
{
// A collection a game makes, naming the system, a group or a skill as its
// owner, hands to that owner's setter and keeps: once what it names went
// (the system, or the member itself), it has no owner and its members no
// system, and a member added to it, named or freed touches nothing that
// went.
TEST_F(SkillSystem, AGamesCollectionOutlivesTheOwnerItNames)
{
  struct World
  {
    TKarvonaSkillGroup* g;
    TKarvonaSkill* s;
  };
  using Made = std::pair<TKarvonaCustomSkillCollection*, TPersistent*>;
  const struct
  {
    const char* name;
    // Makes the collection with one member and hands it to the setter;
    // answers it and the owner it names.
    std::function<Made(TKarvonaSkillSystem&, World&)> make;
    bool freesTheSystem; // else the named member
  } rows[] = {
    {"groups naming the system",
     [](TKarvonaSkillSystem& s, World&) {
       auto* c = new TKarvonaSkillGroupCollection(&s);
       c->Add();
       s.SetGroups(*c);
       return Made{c, &s};
     },
     true},
    {"skills naming a group",
     [](TKarvonaSkillSystem&, World& w) {
       auto* c = new TKarvonaSkillCollection(w.g);
       c->Add();
       w.g->SetSkills(*c);
       return Made{c, w.g};
     },
     false},
    {"skills naming a skill",
     [](TKarvonaSkillSystem&, World& w) {
       auto* c = new TKarvonaSkillCollection(w.s);
       c->Add();
       w.s->SetSkills(*c);
       return Made{c, w.s};
     },
     false},
    {"skills naming a group whose system goes",
     [](TKarvonaSkillSystem&, World& w) {
       auto* c = new TKarvonaSkillCollection(w.g);
       c->Add();
       w.g->SetSkills(*c);
       return Made{c, w.g};
     },
     true},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.name);
    system.reset(new TKarvonaSkillSystem(nullptr));
    system->SetLanguage(1);
    World w{system->AddGroup(), nullptr};
    w.s = w.g->AddSkill();
    auto [made, named] = row.make(*system, w);
    const TObjectPtr<TKarvonaCustomSkillCollection> kept(made);
    EXPECT_EQ(kept->GetOwner(), named);
    auto* first = static_cast<TKarvonaCustomSkillEntity*>(kept->Items(0));
    EXPECT_EQ(first->GetSkillSystem(), system.get());
    if (row.freesTheSystem)
      system.reset();
    else
      static_cast<TCollectionItem*>(named)->Free();
    EXPECT_EQ(kept->GetOwner(), nullptr);
    EXPECT_EQ(first->GetSkillSystem(), nullptr);
    first->Free();
    EXPECT_EQ(kept->Count(), 0);
    auto* added = static_cast<TKarvonaCustomSkillEntity*>(kept->Add());
    ASSERT_NE(added, nullptr);
    added->SetName("new");
    EXPECT_EQ(added->GetNames(0), "new");
    added->Free();
    EXPECT_EQ(kept->Count(), 0);
    EXPECT_NE(kept->Add(), nullptr); // left to the collection's own free
  }
}
} // namespace
