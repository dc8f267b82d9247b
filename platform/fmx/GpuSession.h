// Names of GPU objects live as long as the context that made them. The
// graphics module begins a new session whenever that context goes; a name
// recorded in an earlier session died with it and reads 0, so its holder
// makes the object again on next use, and never binds or deletes a name that
// another object of the new context holds now.
#pragma once

#include <atomic>
#include <cstdint>

namespace GpuSessionDetail
{
inline std::atomic<uint64_t> Current{1};
}

inline uint64_t CurrentGpuSession() { return GpuSessionDetail::Current.load(std::memory_order_acquire); }
// Every name recorded so far is gone.
inline void BeginGpuSession() { GpuSessionDetail::Current.fetch_add(1, std::memory_order_acq_rel); }

// A GPU object's name with the session it was made in. Reads as the name
// while that session lasts, as 0 afterwards.
template <class THandle>
class TGpuName
{
public:
  TGpuName() = default;
  TGpuName(THandle name) { Set(name); }
  TGpuName& operator=(THandle name)
  {
    Set(name);
    return *this;
  }
  operator THandle() const { return Get(); }

  THandle Get() const { return FSession == CurrentGpuSession() ? FName : 0; }
  // A name was made, in a session that has ended.
  bool Lost() const { return FName != 0 && FSession != CurrentGpuSession(); }

private:
  void Set(THandle name)
  {
    FName = name;
    FSession = CurrentGpuSession();
  }

  THandle FName = 0;
  uint64_t FSession = 0;
};
