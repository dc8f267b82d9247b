#include "platform/fmx/CallOut.h"

#include "platform/fmx/Collection.h"
#include "platform/fmx/Component.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/FmxObject.h"
#include "platform/fmx/Forms.h"
#include "platform/rtl/Exceptions.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace
{
enum class TMode
{
  Off,
  List,
  Move
};

// The switch's own state. Its lock is the switch's alone and is never held
// while the engine runs (a move frees with it released).
struct TSwitch
{
  std::mutex Lock;
  TMode Mode = TMode::Off;
  // Listing: the file written and the sites already in it.
  std::FILE* Listing = nullptr;
  // Moving: the site, the call and the move.
  std::string Site;
  unsigned Occurrence = 0;
  std::string Move;
  bool Done = false;
  // Calls counted per site, for listing and moving the Nth.
  std::map<std::string, unsigned> Calls;
  // Listing: the longest chain listed per site so far.
  std::map<std::string, size_t> Longest;
  // Each site as the compiler names it, with the caller's line that names
  // it further (TCallerSite), or none (a file's literal may have several
  // addresses, one per translation unit): its count, or null for a line
  // that is no engine site.
  std::map<std::tuple<const char*, unsigned, const char*, unsigned>, std::pair<const std::string, unsigned>*> Seen;
};

// A chain this long is listed no longer: the moves up to it are enough.
constexpr size_t MaxListedChain = 8;

// The caller's line of the reflective write under way on this thread.
constinit thread_local const char* GCallerFile = nullptr;
constinit thread_local unsigned GCallerLine = 0;

TSwitch& Switch()
{
  static TSwitch* state = new TSwitch; // outlives every static's destructor
  return *state;
}

// The file relative to the source folder: the compiler names it absolute,
// or relative to the build folder when the compiler cache rewrote it.
std::string Relative(const char* file)
{
  std::string name = file;
#ifdef KARVONA_SOURCE_DIR
  const std::string root = KARVONA_SOURCE_DIR;
  if (name.compare(0, root.size(), root) == 0)
    return name.substr(root.size());
#endif
  while (name.compare(0, 3, "../") == 0 || name.compare(0, 2, "./") == 0)
    name.erase(0, name[1] == '/' ? 2 : 3);
  return name;
}

bool EngineSite(const std::string& name)
{
  for (const char* root : {"lib/", "platform/", "app/"})
    if (name.compare(0, std::strlen(root), root) == 0)
      return true;
  return false;
}

std::string CaseName()
{
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string argument, first;
  while (std::getline(in, argument, '\0'))
  {
    if (first.empty())
      first = argument;
    if (argument.compare(0, 15, "--gtest_filter=") == 0)
      return argument.substr(15);
  }
  const auto slash = first.rfind('/');
  return slash == std::string::npos ? first : first.substr(slash + 1);
}

// The listing ends with the engine call outs the case made in all: a measure
// of its work that, unlike its time, is the same from run to run, so the
// sweep picks the same cases wherever it runs.
void EndListing()
{
  TSwitch& state = Switch();
  std::lock_guard lock(state.Lock);
  if (state.Listing == nullptr)
    return;
  unsigned long total = 0;
  for (const auto& [name, calls] : state.Calls)
    total += calls;
  std::fprintf(state.Listing, "calls\t%lu\n", total);
  std::fflush(state.Listing);
}

void StartListing(const std::string& folder)
{
  TSwitch& state = Switch();
  const std::string path = folder + "/" + std::to_string(::getpid()) + ".sites";
  state.Listing = std::fopen(path.c_str(), "w");
  if (state.Listing == nullptr)
  {
    std::fprintf(stderr, "call-out switch: cannot write %s\n", path.c_str());
    return;
  }
  std::fprintf(state.Listing, "case\t%s\n", CaseName().c_str());
  std::fflush(state.Listing);
  state.Mode = TMode::List;
  std::atexit(EndListing);
}

bool Parse(const std::string& text, std::string& site, unsigned& occurrence, std::string& move)
{
  // SITE:N:MOVE, SITE itself being file:line.
  const auto last = text.rfind(':');
  if (last == std::string::npos || last == 0)
    return false;
  const auto middle = text.rfind(':', last - 1);
  if (middle == std::string::npos)
    return false;
  move = text.substr(last + 1);
  site = text.substr(0, middle);
  char* end = nullptr;
  const std::string count = text.substr(middle + 1, last - middle - 1);
  occurrence = static_cast<unsigned>(std::strtoul(count.c_str(), &end, 10));
  return end != nullptr && *end == '\0' && occurrence > 0 && !site.empty() && !move.empty();
}

// Read once, before main runs.
bool ReadSwitch()
{
  const char* value = std::getenv("KARVONA_CALLOUT");
  if (value == nullptr || *value == '\0')
    return false;
  const std::string text = value;
  TSwitch& state = Switch();
  if (text.compare(0, 5, "list:") == 0)
    StartListing(text.substr(5));
  else if (text.compare(0, 5, "move:") == 0 && Parse(text.substr(5), state.Site, state.Occurrence, state.Move))
    state.Mode = TMode::Move;
  else
    std::fprintf(stderr, "call-out switch: KARVONA_CALLOUT=%s not understood; the switch stays off\n", value);
  return state.Mode != TMode::Off;
}

const TForm* AsForm(const TComponent* component)
{
  return dynamic_cast<const TForm*>(component);
}

// One thing the moves can free: an object of the persistent tree, or a
// watched object with a Free of its own.
struct TFreeable
{
  TObject* Object = nullptr;
  void (*Free)(const void*) = nullptr;
  const void* Target = nullptr;
  std::string Class;

  void Go() const
  {
    if (Object != nullptr)
      Object->Free();
    else
      Free(Target);
  }
};

std::vector<TFreeable> ChainFor(const TCallOutSite& site)
{
  std::vector<TFreeable> chain;
  if (site.Watched.size() == 0)
    return chain;
  const TWatched& sender = *site.Watched.begin();
  if (sender.Persistent() != nullptr)
  {
    if (sender.Alive())
      for (TObject* object : callout::ChainOf(sender.Persistent()))
        chain.push_back({object, nullptr, nullptr, object->ClassName()});
  }
  else if (sender.Free() != nullptr && sender.Object() != nullptr && sender.Alive())
    chain.push_back({nullptr, sender.Free(), sender.Object(), "an object"});
  return chain;
}

// The index of the chain a move frees; -1 for the raise, -2 when unknown.
int MoveIndex(const std::string& move)
{
  if (move == "a")
    return 0;
  if (move == "raise" || move == "c")
    return -1;
  if (move.compare(0, 2, "up") == 0)
  {
    char* end = nullptr;
    const long level = std::strtol(move.c_str() + 2, &end, 10);
    if (end != nullptr && *end == '\0' && level > 0)
      return static_cast<int>(level);
  }
  return -2;
}

#if KARVONA_CALLOUT_LOCK_CHECK
extern "C" void __sanitizer_print_stack_trace();
#endif

// Where the move is made, for the sweep: a report whose stack still runs
// through the engine call that made it is the engine's.
void PrintMoveStack()
{
#if KARVONA_CALLOUT_LOCK_CHECK
  std::fprintf(stderr, "call-out switch: the stack at the move:\n");
  std::fflush(stderr);
  __sanitizer_print_stack_trace();
  std::fprintf(stderr, "call-out switch: end of the stack at the move\n");
  std::fflush(stderr);
#endif
}

[[noreturn, maybe_unused]] void FailLocked(const TCallOutSite& site)
{
  std::fprintf(stderr, "%s: a call out while holding %s\n", callout::SiteName(site.File, site.Line).c_str(),
               held_locks::Describe().c_str());
  std::fflush(stderr);
  std::abort();
}
} // namespace

namespace callout_detail
{
bool GArmed = ReadSwitch();

bool Intercept(const TCallOutSite& site)
{
#if KARVONA_CALLOUT_LOCK_CHECK
  if (held_locks::GCount != 0)
    FailLocked(site);
#endif
  if (!GArmed)
    return false;
  TSwitch& state = Switch();
  std::string name;
  unsigned call = 0;
  {
    std::lock_guard lock(state.Lock);
    const auto key = std::make_tuple(site.File, site.Line, GCallerFile, GCallerLine);
    auto seen = state.Seen.find(key);
    if (seen == state.Seen.end())
    {
      // Only the engine's own lines are listed (the tests' are no call
      // outs), though any line can be moved at (the switch's own tests).
      const std::string file = Relative(site.File);
      std::string caller = GCallerFile != nullptr ? Relative(GCallerFile) : std::string();
      const bool engine = EngineSite(file) && (caller.empty() || EngineSite(caller));
      if (!caller.empty())
        caller += ":" + std::to_string(GCallerLine) + ">";
      std::pair<const std::string, unsigned>* count = nullptr;
      if (engine || state.Mode == TMode::Move)
        count = &*state.Calls.try_emplace(caller + file + ":" + std::to_string(site.Line), 0).first;
      seen = state.Seen.emplace(key, count).first;
    }
    if (seen->second == nullptr)
      return false;
    call = ++seen->second->second;
    name = seen->second->first;
    if (state.Mode == TMode::List)
    {
      // A site is listed at its first call, and again at each call whose
      // sender has a longer chain than any before: a site first reached by
      // a part without an owner may later be reached by one that has one,
      // which the sweep's moves up need.
      if (state.Listing != nullptr)
      {
        const auto longest = state.Longest.find(name);
        if (longest == state.Longest.end() || longest->second < MaxListedChain)
        {
          const size_t length = ChainFor(site).size();
          if (longest == state.Longest.end() || length > longest->second)
          {
            state.Longest[name] = length;
            std::fprintf(state.Listing, "%s\t%zu\t%u\n", name.c_str(), length, call);
            std::fflush(state.Listing);
          }
        }
      }
      return false;
    }
    if (state.Mode != TMode::Move || state.Done || call != state.Occurrence || name != state.Site)
      return false;
    state.Done = true;
  }
  const int index = MoveIndex(state.Move);
  if (index == -1)
  {
    std::fprintf(stderr, "call-out switch: raise at %s #%u\n", name.c_str(), call);
    std::fflush(stderr);
    PrintMoveStack();
    throw Exception("call-out switch: raised at " + name);
  }
  const std::vector<TFreeable> chain = ChainFor(site);
  if (index < 0 || static_cast<size_t>(index) >= chain.size())
  {
    std::fprintf(stderr, "call-out switch: no %s at %s #%u (chain of %zu); the handler runs\n", state.Move.c_str(),
                 name.c_str(), call, chain.size());
    std::fflush(stderr);
    return false;
  }
  std::fprintf(stderr, "call-out switch: %s at %s #%u frees %s\n", state.Move.c_str(), name.c_str(), call,
               chain[index].Class.c_str());
  std::fflush(stderr);
  PrintMoveStack();
  chain[index].Go();
  return true;
}
} // namespace callout_detail

namespace callout
{
void SetMove(const std::string& site, unsigned occurrence, const std::string& move)
{
  TSwitch& state = Switch();
  std::lock_guard lock(state.Lock);
  for (auto& [site, calls] : state.Calls)
    calls = 0;
  state.Seen.clear();
  state.Done = false;
  state.Site = site;
  state.Occurrence = occurrence;
  state.Move = move;
  // Off goes back to listing where the process lists.
  state.Mode = !site.empty() ? TMode::Move : state.Listing != nullptr ? TMode::List : TMode::Off;
  callout_detail::GArmed = state.Mode != TMode::Off;
}

void Off()
{
  SetMove("", 0, "");
}

TCallerSite::TCallerSite(const char* file, unsigned line) noexcept : FOuterFile(GCallerFile), FOuterLine(GCallerLine)
{
  GCallerFile = file;
  GCallerLine = line;
}

TCallerSite::~TCallerSite()
{
  GCallerFile = FOuterFile;
  GCallerLine = FOuterLine;
}

std::string SiteName(const char* file, unsigned line)
{
  return Relative(file) + ":" + std::to_string(line);
}

std::vector<TObject*> ChainOf(const TPersistent* sender)
{
  std::vector<TObject*> chain;
  const TPersistent* current = sender;
  // A part (a position, a collection) stands for its owner; an item is
  // freed itself, then its collection's owner.
  while (current != nullptr)
  {
    if (const auto* component = dynamic_cast<const TComponent*>(current))
    {
      for (const TComponent* c = component; c != nullptr;)
      {
        chain.push_back(const_cast<TComponent*>(c));
        if (AsForm(c) != nullptr)
          break;
        const auto* object = dynamic_cast<const TFmxObject*>(c);
        c = object != nullptr && object->Parent() != nullptr ? object->Parent() : c->Owner();
      }
      break;
    }
    if (const auto* item = dynamic_cast<const TCollectionItem*>(current))
      chain.push_back(const_cast<TCollectionItem*>(item));
    current = current->GetOwner();
  }
  return chain;
}
} // namespace callout
