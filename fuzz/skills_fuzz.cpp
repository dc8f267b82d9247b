// Skill-system files (".ssf"): a file that loads is written, loaded into a
// fresh skill system and written again; both texts must be the same apart
// from the pending processes, which the worker thread may apply at any
// moment (a process of no time is due at once). A failing load must leave
// the system it was read into untouched.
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

// The text without its "processes" element.
std::string WithoutProcesses(const std::string& text)
{
  const size_t begin = text.find("<processes");
  const size_t end = text.rfind("</processes>");
  if (begin == std::string::npos)
    return text;
  return text.substr(0, begin) + (end == std::string::npos ? std::string() : text.substr(end));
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
  const std::string written = Save(*system);
  TObjectPtr<TKarvonaSkillSystem> again(new TKarvonaSkillSystem(nullptr));
  TStringStream text(written);
  again->LoadFromStream(text);
  if (WithoutProcesses(Save(*again)) != WithoutProcesses(written))
    FuzzFinding("written skill file reads back differently:\n" + written.substr(0, 400));
  return "groups=" + std::to_string(system->Groups().Count()) +
         " processes=" + std::to_string(system->Leveling().ProcessCount());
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
