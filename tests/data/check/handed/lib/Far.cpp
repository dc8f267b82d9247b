/*
 * Calls the given step with one more than the stored count.
 */
#include "lib/Walker.h"

void TWalker::Far(const std::function<void(int)>& step)
{
  step(FCount + 1);
}
