// The main loop: pumps the main-thread queue and fires due timers. It sleeps
// until the next timer is due or work is queued; it never spins.
#pragma once

#include "platform/fmx/Object.h"

class TForm;

class TApplication
{
public:
  // Readies the loop for a new run (clears a Terminate left from before).
  void Initialize() const;
  // Creates a form of class T without owner, stores it in reference and
  // fires its OnCreate. The application owns it; the first form created is
  // the main form. When OnCreate raises, the form is freed (its OnDestroy
  // runs), reference is null and the error propagates. A form freed by its
  // OnCreate leaves reference null. A game may free a form itself at any
  // time (Free, delete): the application forgets it.
  template <class T>
  void CreateForm(T*& reference) const
  {
    reference = nullptr;
    TObjectPtr<T> form(new T(nullptr));
    T* created = form.get();
    AdoptForm(TObjectPtr<TForm>(form.release()));
    reference = created;
    try
    {
      if (!CreateFormDone(*created))
        reference = nullptr;
    }
    catch (...)
    {
      reference = nullptr;
      throw;
    }
  }
  // The first form created and still alive; null without one.
  TForm* MainForm() const;
  // Frees the forms still alive, newest first, as the program's shutdown
  // does, each once: a form's OnDestroy may free others or create one. A
  // raise there lets the rest be freed, then the first raise goes on.
  void DestroyForms() const;

  // Runs queued main-thread work and the timers that are due. Main thread only.
  void ProcessMessages() const;
  // Loops until Terminate. Main thread only.
  void Run() const;
  // Ends Run; callable from any thread.
  void Terminate() const;
  bool Terminated() const;

private:
  static void AdoptForm(TObjectPtr<TForm> form);
  // Fires the form's OnCreate; frees the form when it raises. Answers
  // whether the form outlived it.
  static bool CreateFormDone(TForm& form);
};

// Stateless; the loop's state lives in Application.cpp.
inline constexpr TApplication Application{};
