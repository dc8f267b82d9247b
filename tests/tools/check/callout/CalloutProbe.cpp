// Cases of the engine calling a game's stored code, for the sweep's own
// tests (CalloutSweepTest.cpp) to run under the real call-out switch: the
// log's sink, a material source's users, the timer service's work and the
// GL error source. Not a test program of the suite: each case only reaches
// its calls.
#include "lib/context/opengl/Karvona.Context.GLErrors.h"
#include "platform/fmx/Component.h"
#include "platform/fmx/FireEvent.h"
#include "platform/fmx/MaterialSource.h"
#include "platform/fmx/Timer.h"
#include "platform/rtl/Lifetime.h"
#include "platform/rtl/Log.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <new>

namespace
{
struct TUser : IMaterialSourceUser
{
  void MaterialChanged(TMaterialSource&) override { ++Changes; }
  void MaterialSourceFreed(TMaterialSource&) override { ++Ends; }
  int Changes = 0;
  int Ends = 0;
};

// Makes the source's material, then changes it: its users are told.
void Change(TColorMaterialSource& source, TUser& user)
{
  source.AddUser(&user);
  static_cast<void>(source.Material());
  source.SetColor(0xFF102030);
}
} // namespace

TEST(Probe, LogSink)
{
  const TLogCapture capture;
  Log.d("probe");
  EXPECT_EQ(capture.Lines().size(), 1u);
}

TEST(Probe, SourceOnHeap)
{
  TUser user;
  TScoped<TComponent> owner(nullptr);
  const TGuarded<TColorMaterialSource> source(new TColorMaterialSource(&owner));
  Change(*source, user);
  if (source.Get() != nullptr)
    source->Free();
  EXPECT_EQ(user.Ends, 1);
}

#if KARVONA_CALLOUT_LOCK_CHECK
namespace
{
// A source in storage of the case's own, as a member or a local is: no
// game's handler could free it, so the switch refuses to (only the
// sanitizer build tells). Its end is its scope's, as a TScoped's is.
class TSourceInPlace final : public TColorMaterialSource
{
public:
  using TColorMaterialSource::TColorMaterialSource;
  ~TSourceInPlace() override { this->EndOfScope(); }

protected:
  void Destroy() override {}
};
} // namespace

TEST(Probe, SourceInPlace)
{
  TUser user;
  alignas(TSourceInPlace) std::byte storage[sizeof(TSourceInPlace)];
  auto* source = new (storage) TSourceInPlace(nullptr);
  Change(*source, user);
  source->~TSourceInPlace();
  EXPECT_EQ(user.Changes, 1);
}
#endif

TEST(Probe, TimerWork)
{
  TTimerService& service = TTimerService::Instance();
  const std::shared_ptr<TTimerClock> previous = service.Clock();
  const auto clock = std::make_shared<TManualClock>();
  service.SetClock(clock);
  int runs = 0;
  const TTimerHandle timer = service.CreateTimer(10, [&runs] { ++runs; });
  clock->Advance(1);
  EXPECT_TRUE(service.FireDueTimers());
  service.DestroyTimer(timer);
  service.SetClock(previous);
  EXPECT_EQ(runs, 1);
}

TEST(Probe, GLErrorSource)
{
  const TGLErrorSource previous = SetGLErrorSource(+[]() -> uint32_t { return 0; });
  EXPECT_EQ(CollectGLErrors(), 0u);
  SetGLErrorSource(previous);
}
