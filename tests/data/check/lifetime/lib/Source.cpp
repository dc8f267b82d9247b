// A class of a source file is checked as a header's is.
#include "lib/Holder.h"

namespace
{
class TLocal
{
  TPlain* FInSource = nullptr;
  const char* FListedText = "kept";
};
} // namespace
