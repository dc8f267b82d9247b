#include "platform/fmx/Application.h"

#include "platform/fmx/Forms.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FirstRaise.h"
#include "platform/rtl/Threads.h"

#include <atomic>
#include <cmath>
#include <vector>

namespace
{
std::atomic<bool>& TerminatedFlag()
{
  static std::atomic<bool> flag{false};
  return flag;
}

// The application's forms in creation order; the first alive is the main
// form. The application owns them, but a game may free one itself (Free,
// delete, a handler), so each is held guarded and freed only while alive.
std::vector<TGuarded<TForm>>& Forms()
{
  // Never destroyed: forms still alive when the process exits are left to
  // it, not freed by a static destructor after the modules they use.
  static auto* forms = new std::vector<TGuarded<TForm>>;
  // Forgets the forms that went.
  std::erase_if(*forms, [](const TGuarded<TForm>& form) { return !form; });
  return *forms;
}

// Longest sleep: without timers, or while the next is further away, the
// loop looks again after it (so a far due time never overflows the wait's
// unsigned milliseconds). Queued work and Terminate wake it earlier.
constexpr unsigned LongestWaitMs = 1000;
} // namespace

void TApplication::Initialize() const
{
  TerminatedFlag() = false;
}

void TApplication::AdoptForm(TObjectPtr<TForm> form)
{
  Forms().emplace_back(form.release());
}

bool TApplication::CreateFormDone(TForm& form)
{
  const TGuarded<TForm> created(&form);
  try
  {
    form.DoCreate();
  }
  catch (...)
  {
    // A raise from its OnDestroy now would hide the one that matters: it
    // is logged.
    if (created)
      FreeWithoutRaising("a form", [&created] { created->Free(); });
    throw;
  }
  return static_cast<bool>(created);
}

TForm* TApplication::MainForm() const
{
  auto& forms = Forms();
  return forms.empty() ? nullptr : forms.front().Get();
}

void TApplication::DestroyForms() const
{
  TFirstRaise raised;
  auto& forms = Forms();
  while (!forms.empty())
  {
    const TGuarded<TForm> last = forms.back();
    forms.pop_back();
    if (last)
      raised.Run([&last] { last->Free(); });
  }
  // The program's end: nothing a form's handlers freed stays.
  ProcessDeferredFrees();
  raised.Rethrow();
}

void TApplication::ProcessMessages() const
{
  if (!TThread::IsMainThread())
    throw EInvalidOperation("ProcessMessages must run on the main thread");
  // Each turn is a safe point, before and after the work it runs: what a
  // handler freed goes here (nothing, when this turn runs inside a handler).
  ProcessDeferredFrees();
  CheckSynchronize(0);
  TTimerService::Instance().FireDueTimers();
  ProcessDeferredFrees();
}

void TApplication::Run() const
{
  TerminatedFlag() = false;
  while (!TerminatedFlag())
  {
    ProcessMessages();
    if (TerminatedFlag())
      break;
    const double inMs = TTimerService::Instance().NextDueIn() * 1000.0;
    // No timer (negative), a far one or not a number: the longest sleep.
    const unsigned waitMs =
      inMs >= 0 && inMs < LongestWaitMs ? static_cast<unsigned>(std::ceil(inMs)) : LongestWaitMs;
    if (waitMs > 0)
    {
      CheckSynchronize(waitMs);
      ProcessDeferredFrees();
    }
  }
}

void TApplication::Terminate() const
{
  TerminatedFlag() = true;
  // Wakes a loop that waits for queued work.
  if (!TThread::IsMainThread())
    TThread::Queue([] {});
}

bool TApplication::Terminated() const
{
  return TerminatedFlag();
}
