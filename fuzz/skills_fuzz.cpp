// Skill-system files (".ssf"): a file that loads is written, loaded into a
// fresh skill system and written again; both texts must be the same. The
// pending processes it read are counted and cleared first: the worker may
// apply one at any moment (a process of no time is due at once), which
// would change the levels written. A failing load must leave the system it
// was read into untouched.
#include "fuzz/FuzzTarget.h"

#include "lib/utils/game/Karvona.Utils.SkillSystem.h"
#include "lib/utils/xml/Karvona.Utils.Xml.h"

#include "platform/fmx/Timer.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/StringStream.h"

#include <regex>

namespace
{

std::string Save(const TKarvonaSkillSystem& system)
{
  TStringStream stream;
  system.SaveToStream(stream);
  return stream.DataString();
}

std::string Read(const uint8_t* data, size_t size)
{
  // A fixed clock: process progress is then the same in both texts.
  static const std::shared_ptr<TManualClock> clock = [] {
    auto c = std::make_shared<TManualClock>();
    c->SetNow(1000);
    return c;
  }();
  TTimerService::Instance().SetClock(clock);
  TObjectPtr<TKarvonaSkillSystem> system(new TKarvonaSkillSystem(nullptr));
  system->SetName("before");
  const std::string before = Save(*system);
  TBytesStream stream(TBytes(data, data + size));
  try
  {
    system->LoadFromStream(stream);
  }
  catch (...)
  {
    if (Save(*system) != before)
      FuzzFinding("a failing load changed the skill system");
    throw;
  }
  const int processes = system->Leveling().ProcessCount();
  system->Leveling().ClearProcesses();
  const std::string written = Save(*system);
  TObjectPtr<TKarvonaSkillSystem> again(new TKarvonaSkillSystem(nullptr));
  TStringStream text(written);
  again->LoadFromStream(text);
  if (Save(*again) != written)
    FuzzFinding("written skill file reads back differently:\n" + written.substr(0, 400));
  return "groups=" + std::to_string(system->Groups().Count()) +
         " processes=" + std::to_string(processes);
}

}  // namespace

// Structural errors and unknown skills (the base Exception), XML parse
// errors, bad GUID text, invalid component names and language ids that read
// as numbers.
const TFuzzTarget kFuzzTarget{
  .Extensions = ".ssf",
  .MaxLength = 64 * 1024,
  .Read = Read,
  .IsExpectedFailure = FuzzFailureOf<Exception>,
};
