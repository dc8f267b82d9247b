// Loses a heap block: LeakSanitizer must report it at exit.
#include <cstdlib>

static void* volatile GSink;

int main()
{
  GSink = std::malloc(64);
  GSink = nullptr;
  return 0;
}
