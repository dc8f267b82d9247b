// The call-out switch: makes the engine's call-out path (FireEvent.h) do,
// at one chosen call, what a game's handler might do, in place of the
// handler and whether or not one is set, so that the engine's own tests try
// every move at every path to a place the engine calls a game's code
// (tools/callout-sweep). Off unless KARVONA_CALLOUT is set at start-up:
//   KARVONA_CALLOUT=list:DIR          each process writes DIR/<pid>.sites: the
//                                     case it runs, then each path it reaches
//                                     (SITE@SIGNATURE) with the length of its
//                                     sender's chain, the call and the count
//                                     of other objects shown, and 1 where one
//                                     of them holds what the game handed in
//                                     (else 0): at its first call and at each
//                                     later one where one of these is higher;
//                                     last, every call out it made
//   KARVONA_CALLOUT=move:PATH:N:MOVE  at the Nth call of PATH (a SITE alone:
//                                     of the site, whatever led there),
//                                     performs MOVE
// A site is the source line of the call out (file:line from the source
// folder; for a position's events, the line of the setter's caller); a
// path's signature is the calls that led there, as offsets in the program
// (the sweep resolves them to lines). N counts the calls from 1.
// Moves: "a" frees the sender (the first object the call watches; for a
// part, such as a position or a bitmap, the object owning it; in the
// sanitizer build a bitmap of no owner that the engine does not keep
// private is a game's, freed itself), "up1",
// "up2", ... free its parent or owner, each in turn up to the form holding
// it, "o1", "o2", ... free another object an engine call out showed a game
// (watched it), or that a game reaches through a public call
// (NoteReachable), that is still alive and not the sender's chain, the latest
// shown first, "h" frees the latest such object that holds what a game
// handed to the engine call running (THandedIn; the sanitizer build alone
// can tell), and "raise" raises an Exception. "MOVE+raise" raises after
// the move. In the sanitizer build a free of an object not made by new (a
// game could not free what its code holds by value), other than a TScoped
// component (freed in place), is refused. Each move
// made or refused is written to stderr as a line starting "call-out switch:".
#pragma once

#include <string>
#include <vector>

class TObject;
class TPersistent;
class TWatched;

namespace callout
{
// The move to make, for a test of the switch itself; an empty site (Off)
// makes none, the calls counted anew. A move KARVONA_CALLOUT asked for is
// replaced; a listing goes on.
void SetMove(const std::string& site, unsigned occurrence, const std::string& move);
void Off();

// Names the call outs made in its scope as sites of the given line, one per
// call out (LINE>SITE): a reflective write, whose setter is shared by every
// caller, so that each place that writes is a site of its own.
class TCallerSite
{
public:
  TCallerSite(const char* file, unsigned line) noexcept;
  ~TCallerSite();
  TCallerSite(const TCallerSite&) = delete;
  TCallerSite& operator=(const TCallerSite&) = delete;

private:
  const char* FOuterFile;
  unsigned FOuterLine;
};

// Names an object a game handed to the engine call in its scope (the
// stream a load reads) for the move "h": an object a game was shown that
// holds it (a pointer to it in its own memory, as a package's asset holds
// its stream) is one a game's handler may free while the call still reads
// it. Only the address is kept, never read through.
class THandedIn
{
public:
  explicit THandedIn(const void* object) noexcept;
  ~THandedIn();
  THandedIn(const THandedIn&) = delete;
  THandedIn& operator=(const THandedIn&) = delete;

  // Whether any object handed in on this thread is at address.
  static bool AnyAt(const void* address) noexcept;
  static bool Any() noexcept;

private:
  const void* FObject;
  const THandedIn* FOuter;
};

// Notes an object a game can free through a public call though no call out
// showed it (a filter context, freed through its manager), as the latest
// shown: the "o" moves free it as they free what a call out showed.
void NoteReachable(const TWatched& object);

// The site named as the switch names it: the file relative to the source
// folder, ":" and the line.
std::string SiteName(const char* file, unsigned line);

// What the moves "a", "up1", ... would free for an object watched first,
// in that order: a part stands for its owner, a component is followed by
// its parent (or, without one, its owner) up to its form.
std::vector<TObject*> ChainOf(const TPersistent* sender);
} // namespace callout
