// A class of a source file is checked as a header's is, also one declared
// in a function body.
#include "lib/Holder.h"
#include "lib/Views.h"

namespace
{
class TLocal
{
  TPlain* FInSource = nullptr;
  const char* FListedText = "kept";
};
} // namespace

void Restore(TPlain& plain)
{
  TPlain* local = &plain;
  struct TEnd
  {
    TPlain& Self;
    ~TEnd() { [[maybe_unused]] TPlain* inDestructor = &Self; }
  } end{*local};
}
