// Reads one byte past an exactly sized heap copy, the way a parser that
// runs past the end of its input does: AddressSanitizer must report it.
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char**)
{
  const std::string text(21 + argc, 'a');
  std::string copy(text);
  const char* p = copy.data();
  size_t n = 0;
  while (p[n] != '\0')
    ++n;
  // One past the terminator.
  std::printf("%d\n", p[n + 1]);
  return 0;
}
