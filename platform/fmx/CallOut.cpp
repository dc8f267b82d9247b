#include "platform/fmx/CallOut.h"

#include "platform/fmx/Collection.h"
#include "platform/fmx/Component.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/FmxObject.h"
#include "platform/fmx/Forms.h"
#include "platform/rtl/Exceptions.h"

#include <execinfo.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <tuple>
#include <typeinfo>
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
  // Listing, or moving at a path (SITE@SIGNATURE): calls counted per path.
  bool Paths = false;
  std::map<std::string, unsigned> PathCalls;
  // Listing: per path, the longest chain, the most other objects and
  // whether one held what a game handed in, listed so far.
  struct TListed
  {
    size_t Chain = 0;
    size_t Others = 0;
    bool Holder = false;
  };
  std::map<std::string, TListed> Listed;
  // The objects a game has been shown (watched at a call out), the latest
  // first: a game's handler may have kept any of them and may free it at
  // any later call out.
  std::list<TWatched> Shown;
  std::unordered_map<const void*, std::list<TWatched>::iterator> ShownAt;
  // Each site as the compiler names it, with the caller's line that names
  // it further (TCallerSite), or none (a file's literal may have several
  // addresses, one per translation unit): its count, or null for a line
  // that is no engine site.
  std::map<std::tuple<const char*, unsigned, const char*, unsigned>, std::pair<const std::string, unsigned>*> Seen;
};

// A chain this long is listed no longer: the moves up to it are enough. So
// for the other objects a game was shown.
constexpr size_t MaxListedChain = 8;
constexpr size_t MaxOthers = 8;

// The caller's line of the reflective write under way on this thread.
constinit thread_local const char* GCallerFile = nullptr;
constinit thread_local unsigned GCallerLine = 0;
// The innermost object handed to an engine call under way on this thread.
constinit thread_local const callout::THandedIn* GHandedIn = nullptr;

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

// A site's name (CALLER>SITE) names the engine's lines only.
bool EngineName(const std::string& name)
{
  for (size_t from = 0; from < name.size();)
  {
    if (!EngineSite(name.substr(from)))
      return false;
    const auto next = name.find('>', from);
    from = next == std::string::npos ? name.size() : next + 1;
  }
  return true;
}

// The program's own code, as loaded: return addresses in it are kept as
// offsets from its load address, the same in every run of it.
struct TProgram
{
  uintptr_t Bias = 0, Start = UINTPTR_MAX, End = 0;
};

const TProgram& Program()
{
  static const TProgram program = [] {
    TProgram found;
    // The first object listed is the program itself.
    ::dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto& p = *static_cast<TProgram*>(data);
        p.Bias = info->dlpi_addr;
        for (int i = 0; i < info->dlpi_phnum; ++i)
          if (info->dlpi_phdr[i].p_type == PT_LOAD)
          {
            p.Start = std::min<uintptr_t>(p.Start, info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
            p.End = std::max<uintptr_t>(p.End, info->dlpi_addr + info->dlpi_phdr[i].p_vaddr + info->dlpi_phdr[i].p_memsz);
          }
        return 1;
      },
      &found);
    return found;
  }();
  return program;
}

// A path's signature: the calls that led to this call out, innermost first,
// each as the offset in the program of its call ("-" outside it), for the
// sweep to resolve to lines (tools/callout-sweep keeps the engine's).
constexpr int SignatureFrames = 64;

std::string PathSignature()
{
  void* frames[SignatureFrames + 1];
  const int count = ::backtrace(frames, SignatureFrames + 1);
  const TProgram& program = Program();
  std::string signature;
  char text[24];
  for (int i = 1; i < count; ++i) // past this function's own frame
  {
    const auto pc = reinterpret_cast<uintptr_t>(frames[i]) - 1; // the call, not the return
    if (pc >= program.Start && pc < program.End)
      std::snprintf(text, sizeof text, "%s%lx", signature.empty() ? "" : ".",
                    static_cast<unsigned long>(pc - program.Bias));
    else
      std::snprintf(text, sizeof text, "%s-", signature.empty() ? "" : ".");
    signature += text;
  }
  return signature;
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
  state.Paths = true;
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
  {
    state.Mode = TMode::Move;
    state.Paths = state.Site.find('@') != std::string::npos;
  }
  else
    std::fprintf(stderr, "call-out switch: KARVONA_CALLOUT=%s not understood; the switch stays off\n", value);
  return state.Mode != TMode::Off;
}

const TForm* AsForm(const TComponent* component)
{
  return dynamic_cast<const TForm*>(component);
}

#if KARVONA_CALLOUT_LOCK_CHECK
extern "C" int __sanitizer_get_ownership(const volatile void* p);
extern "C" size_t __sanitizer_get_allocated_size(const volatile void* p);

// TScoped<T> is final, so such an object's dynamic type is the template's
// own: its (Itanium) type name starts with that of TScoped.
bool IsScoped(const TObject* object)
{
  static constexpr char scoped[] = "7TScopedI";
  return object != nullptr && std::strncmp(typeid(*object).name(), scoped, sizeof scoped - 1) == 0;
}
#endif

// One thing the moves can free: an object of the persistent tree, or a
// watched object with a Free of its own.
struct TFreeable
{
  TObject* Object = nullptr;
  void (*Free)(const void*) = nullptr;
  const void* Target = nullptr;
  std::string Class;

  // Why a game could not free it, or empty: an object not made by new
  // (a fixture's member, a local) is held by value, which no handler of a
  // game's could free. A TScoped component is the exception: its free runs
  // the farewell and leaves it inert until its scope ends, as a game's
  // handler may. Only the sanitizer build can tell.
  std::string Refusal() const
  {
#if KARVONA_CALLOUT_LOCK_CHECK
    const void* start = Object != nullptr ? dynamic_cast<const void*>(Object) : Target;
    if (__sanitizer_get_ownership(start) == 0 && !IsScoped(Object))
      return "the case holds " + Class + " by value";
#endif
    return {};
  }

  // Whether its own memory holds a pointer to an object a game handed to
  // the engine call under way (a member pointing at it). Only the sanitizer
  // build knows a block's size.
  bool HoldsHandedIn() const
  {
#if KARVONA_CALLOUT_LOCK_CHECK
    const void* start = Object != nullptr ? dynamic_cast<const void*>(Object) : Target;
    if (!callout::THandedIn::Any() || __sanitizer_get_ownership(start) == 0)
      return false;
    const size_t words = __sanitizer_get_allocated_size(start) / sizeof(const void*);
    const auto* word = static_cast<const void* const*>(start);
    for (size_t i = 0; i < words; ++i)
      if (callout::THandedIn::AnyAt(word[i]))
        return true;
#endif
    return false;
  }

  // As a game frees: by delete, which is Free for a component, an item, a
  // bitmap or a canvas, and for any other object the destroying delete,
  // with no Free of the class's own in between (DeferFree).
  void Go() const
  {
    if (Object != nullptr)
      delete Object;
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
  {
    // One that frees itself but is held by value (a bitmap an engine call
    // fills on its stack or in a shared image) is no game's to free.
    TFreeable self{nullptr, sender.Free(), sender.Object(), "an object"};
    if (self.Refusal().empty())
      chain.push_back(self);
  }
  return chain;
}

// The index of the other object shown that a move "o1", "o2", ... frees,
// from 0; -1 for another move.
int OtherIndex(const std::string& move)
{
  if (move.size() < 2 || move[0] != 'o')
    return -1;
  char* end = nullptr;
  const long which = std::strtol(move.c_str() + 1, &end, 10);
  return end != nullptr && *end == '\0' && which > 0 ? static_cast<int>(which - 1) : -1;
}

// What frees a watched object: a persistent through its chain's first link
// (a part stands for its owner), another object through its own Free; none
// for a part without an owner.
std::optional<TFreeable> FreeableOf(const TWatched& watched)
{
  if (!watched.Alive())
    return std::nullopt;
  if (watched.Persistent() != nullptr)
  {
    const std::vector<TObject*> chain = callout::ChainOf(watched.Persistent());
    if (chain.empty())
      return std::nullopt;
    return TFreeable{chain.front(), nullptr, nullptr, chain.front()->ClassName()};
  }
  if (watched.Free() != nullptr && watched.Object() != nullptr)
    return TFreeable{nullptr, watched.Free(), watched.Object(), "an object"};
  return std::nullopt;
}

bool Same(const TFreeable& a, const TFreeable& b)
{
  return a.Object != nullptr ? a.Object == b.Object : a.Target == b.Target;
}

// Notes an object shown to a game, the latest first.
void NoteShown(TSwitch& state, const TWatched& watched)
{
  if (watched.Object() == nullptr || !watched.Alive())
    return;
  if (const auto at = state.ShownAt.find(watched.Object()); at != state.ShownAt.end())
    state.Shown.erase(at->second);
  state.Shown.push_front(watched);
  state.ShownAt[watched.Object()] = state.Shown.begin();
}

// The objects a game was shown, still alive, that a game could free (not
// held by value), other than those the chain frees: the latest first, at
// most `most`, among the latest MaxLooked alive (a walk per call out).
// Those that went are dropped on the way and do not count, so a listing,
// which walks at more calls, and a move find the same.
constexpr size_t MaxLooked = 64;

std::vector<TFreeable> OthersFor(TSwitch& state, const std::vector<TFreeable>& chain, size_t most = MaxOthers)
{
  std::vector<TFreeable> others;
  size_t looked = 0;
  for (auto it = state.Shown.begin(); it != state.Shown.end() && others.size() < most && looked < MaxLooked;)
  {
    if (!it->Alive())
    {
      state.ShownAt.erase(it->Object());
      it = state.Shown.erase(it);
      continue;
    }
    ++looked;
    const std::optional<TFreeable> freeable = FreeableOf(*it++);
    if (!freeable || !freeable->Refusal().empty())
      continue;
    const auto same = [&freeable](const TFreeable& f) { return Same(f, *freeable); };
    if (std::none_of(chain.begin(), chain.end(), same) && std::none_of(others.begin(), others.end(), same))
      others.push_back(*freeable);
  }
  return others;
}

// The latest other object shown that holds what a game handed to the
// engine call under way (the move "h"), or none.
std::optional<TFreeable> HolderFor(TSwitch& state, const std::vector<TFreeable>& chain)
{
  if (!callout::THandedIn::Any())
    return std::nullopt;
  for (const TFreeable& other : OthersFor(state, chain, MaxLooked))
    if (other.HoldsHandedIn())
      return other;
  return std::nullopt;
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

namespace
{
// Counts the call at its path (a listing lists the path) and says whether the
// switch's move is made at this call; name and call are set where it is an
// engine line.
bool CountCall(TSwitch& state, const TCallOutSite& site, const std::string& signature, std::string& name,
               unsigned& call)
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
  if (state.Paths)
  {
    // A path: the site with the calls that led to it. A move at a path
    // counts that path's calls.
    name += "@" + signature;
    call = ++state.PathCalls[name];
  }
  // Only the engine's call outs show a game objects (the tests' own
  // are no call outs), in a listing and in a move alike.
  if (EngineName(seen->second->first))
    for (const TWatched& watched : site.Watched)
      NoteShown(state, watched);
  if (state.Mode == TMode::List)
  {
    // A path is listed at its first call, and again at each call whose
    // sender has a longer chain, that finds more other objects a game was
    // shown, or the first where one of them holds what a game handed in,
    // than any before: a site first reached by a part without an owner may
    // later be reached by one that has one, which the sweep's moves need.
    if (state.Listing != nullptr)
    {
      const auto listed = state.Listed.find(name);
      const bool first = listed == state.Listed.end();
      const TSwitch::TListed was = first ? TSwitch::TListed{} : listed->second;
      if (first || was.Chain < MaxListedChain || was.Others < MaxOthers ||
          (!was.Holder && callout::THandedIn::Any()))
      {
        const std::vector<TFreeable> chain = ChainFor(site);
        const size_t others = OthersFor(state, chain).size();
        const bool holder = !was.Holder && HolderFor(state, chain).has_value();
        if (first || chain.size() > was.Chain || others > was.Others || holder)
        {
          state.Listed[name] = {std::max(chain.size(), was.Chain), std::max(others, was.Others), was.Holder || holder};
          std::fprintf(state.Listing, "%s\t%zu\t%u\t%zu\t%d\n", name.c_str(), chain.size(), call, others,
                       holder ? 1 : 0);
          std::fflush(state.Listing);
        }
      }
    }
    return false;
  }
  if (state.Mode != TMode::Move || state.Done || call != state.Occurrence || name != state.Site)
    return false;
  state.Done = true;
  return true;
}
} // namespace

bool Intercept(const TCallOutSite& site)
{
#if KARVONA_CALLOUT_LOCK_CHECK
  const bool locked = held_locks::GCount != 0;
#else
  constexpr bool locked = false;
#endif
  if (!GArmed)
  {
    if (locked)
      FailLocked(site);
    return false;
  }
  TSwitch& state = Switch();
  // Taken before the lock: the switch's state changes on this thread only
  // (at start-up, or by a test's SetMove).
  const std::string signature = state.Paths ? PathSignature() : std::string();
  std::string name;
  unsigned call = 0;
  const bool moveHere = CountCall(state, site, signature, name, call);
  // A call out under a lock dies, after a listing has listed its path, so
  // that the sweep tries it (and fails there) too.
  if (locked)
    FailLocked(site);
  if (!moveHere)
    return false;
  // "MOVE+raise": the move, then a raise, so that the case's own steps
  // give way to its teardown (the sweep's second run of a later report).
  std::string move = state.Move;
  const std::string giveWay = "+raise";
  const bool raiseAfter = move.size() > giveWay.size() && move.ends_with(giveWay);
  if (raiseAfter)
    move.erase(move.size() - giveWay.size());
  int index = MoveIndex(move);
  if (index == -1)
  {
    std::fprintf(stderr, "call-out switch: raise at %s #%u\n", name.c_str(), call);
    std::fflush(stderr);
    PrintMoveStack();
    throw Exception("call-out switch: raised at " + name);
  }
  std::vector<TFreeable> chain = ChainFor(site);
  if (const int other = OtherIndex(move); other >= 0)
  {
    // The other objects shown, in the chain's place.
    std::lock_guard lock(state.Lock);
    std::vector<TFreeable> others = OthersFor(state, chain);
    chain.assign(others.begin(), others.end());
    index = other;
  }
  else if (move == "h")
  {
    // The holder of what the game handed in, in the chain's place.
    std::lock_guard lock(state.Lock);
    const std::optional<TFreeable> holder = HolderFor(state, chain);
    chain.assign(holder.has_value() ? 1 : 0, holder.value_or(TFreeable{}));
    index = 0;
  }
  if (index < 0 || static_cast<size_t>(index) >= chain.size())
  {
    std::fprintf(stderr, "call-out switch: no %s at %s #%u (chain of %zu); the handler runs\n", move.c_str(),
                 name.c_str(), call, chain.size());
    std::fflush(stderr);
    return false;
  }
  if (const std::string refusal = chain[index].Refusal(); !refusal.empty())
  {
    // The sweep reads this line as a move the case cannot make (its refusal()).
    std::fprintf(stderr, "call-out switch: refused %s at %s #%u: %s; the handler runs\n", move.c_str(), name.c_str(),
                 call, refusal.c_str());
    std::fflush(stderr);
    return false;
  }
  std::fprintf(stderr, "call-out switch: %s at %s #%u frees %s\n", move.c_str(), name.c_str(), call,
               chain[index].Class.c_str());
  std::fflush(stderr);
  PrintMoveStack();
  {
    // In a game's handler's place: its free waits for a safe point as the
    // game's own would.
    const deferred_free::TCallOutScope inGamesCode;
    chain[index].Go();
  }
  // The sweep reads this raise, reported by the case's test framework, as
  // the case giving way (its gave_way()).
  if (raiseAfter)
    throw Exception("call-out switch: the case gives way after its move at " + name);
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
  state.PathCalls.clear();
  state.Shown.clear();
  state.ShownAt.clear();
  state.Seen.clear();
  state.Done = false;
  state.Site = site;
  state.Occurrence = occurrence;
  state.Move = move;
  // Off goes back to listing where the process lists.
  state.Mode = !site.empty() ? TMode::Move : state.Listing != nullptr ? TMode::List : TMode::Off;
  state.Paths = state.Mode == TMode::List || site.find('@') != std::string::npos;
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

THandedIn::THandedIn(const void* object) noexcept : FObject(object), FOuter(GHandedIn)
{
  GHandedIn = this;
}

THandedIn::~THandedIn()
{
  GHandedIn = FOuter;
}

bool THandedIn::Any() noexcept
{
  return GHandedIn != nullptr;
}

bool THandedIn::AnyAt(const void* address) noexcept
{
  for (const THandedIn* handed = GHandedIn; handed != nullptr; handed = handed->FOuter)
    if (handed->FObject == address)
      return true;
  return false;
}

void NoteReachable(const TWatched& object)
{
  if (!callout_detail::GArmed)
    return;
  TSwitch& state = Switch();
  std::lock_guard lock(state.Lock);
  NoteShown(state, object);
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
