// Overflows a signed int: UndefinedBehaviorSanitizer must report it.
#include <climits>
#include <cstdio>

int main()
{
  volatile int big = INT_MAX;
  const int sum = big + 1;
  std::printf("%d\n", sum);
  return 0;
}
