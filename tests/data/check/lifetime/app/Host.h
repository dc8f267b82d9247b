// The program's own classes are checked as the engine's are.
#pragma once

#include "lib/Holder.h"

class THost
{
  TPlain* FInProgram = nullptr;
};
