// Troupeview: the demonstration program. Until the scene is built it only
// reports its version.
#include <cstdio>

int main()
{
  std::printf("Troupeview %s\n", TROUPEVIEW_VERSION);
  return 0;
}
