/*
 * Passes each visitor on to a private helper, which calls it once.
 */
#include "lib/Walker.h"

void TWalker::Walk(const std::function<void(int)>& visit)
{
  Inline(visit);
}

void TWalker::WalkFar(const std::function<void(int)>& visit)
{
  Far(visit);
}
