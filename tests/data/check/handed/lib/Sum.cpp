// Read before the unit whose public call hands its callable on (the
// larger units first), so that the helper in the header is read here.
#include "lib/Walker.h"

#include <algorithm>
#include <numeric>
#include <vector>

int TWalker::Sum() const
{
  const std::vector<int> values{FCount, FCount + 1, FCount + 2};
  const int sum = std::accumulate(values.begin(), values.end(), 0);
  const int largest = *std::max_element(values.begin(), values.end());
  return sum + largest - FCount;
}
