// The main loop: pumps the main-thread queue and fires due timers. It sleeps
// until the next timer is due or work is queued; it never spins.
#pragma once

class TApplication
{
public:
  // Runs queued main-thread work and the timers that are due. Main thread only.
  void ProcessMessages() const;
  // Loops until Terminate. Main thread only.
  void Run() const;
  // Ends Run; callable from any thread.
  void Terminate() const;
  bool Terminated() const;
};

// Stateless; the loop's state lives in Application.cpp.
inline constexpr TApplication Application{};
