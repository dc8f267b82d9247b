#include "platform/fmx/Application.h"

#include "platform/fmx/Forms.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Threads.h"

#include <atomic>
#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
std::atomic<bool>& TerminatedFlag()
{
  static std::atomic<bool> flag{false};
  return flag;
}

// The application's forms in creation order; the first is the main form.
std::vector<TObjectPtr<TForm>>& Forms()
{
  // Never destroyed: forms still alive when the process exits are left to
  // it, not freed by a static destructor after the modules they use.
  static auto* forms = new std::vector<TObjectPtr<TForm>>;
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
  Forms().push_back(std::move(form));
}

void TApplication::CreateFormDone(TForm& form)
{
  try
  {
    form.DoCreate();
  }
  catch (...)
  {
    auto& forms = Forms();
    auto it = std::find_if(forms.begin(), forms.end(), [&](const auto& held) { return held.get() == &form; });
    if (it != forms.end())
    {
      TObjectPtr<TForm> failed = std::move(*it);
      forms.erase(it);
    }
    throw;
  }
}

TForm* TApplication::MainForm() const
{
  return Forms().empty() ? nullptr : Forms().front().get();
}

void TApplication::DestroyForms() const
{
  auto& forms = Forms();
  while (!forms.empty())
  {
    TObjectPtr<TForm> last = std::move(forms.back());
    forms.pop_back();
  }
}

void TApplication::ProcessMessages() const
{
  if (!TThread::IsMainThread())
    throw EInvalidOperation("ProcessMessages must run on the main thread");
  CheckSynchronize(0);
  TTimerService::Instance().FireDueTimers();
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
      CheckSynchronize(waitMs);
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
