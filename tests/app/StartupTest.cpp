// The program's allocator set-up: memory freed at the end of one frame is
// there for the next without faulting its pages in again.
#include "app/Troupeview.Startup.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <vector>

// The address sanitizer's allocator holds freed memory back on purpose
// (g++ says so with __SANITIZE_ADDRESS__, clang with __has_feature).
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KARVONA_ADDRESS_SANITIZER 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(KARVONA_ADDRESS_SANITIZER)
namespace
{
long MinorFaults()
{
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

volatile unsigned char Sink = 0;

// What a software driver's frame does: many 64 KiB scratch blocks and a few
// large ones, written and freed again.
void ScratchFrame()
{
  std::vector<unsigned char*> blocks;
  for (int i = 0; i < 256; ++i)
    blocks.push_back(static_cast<unsigned char*>(std::malloc(64 << 10)));
  for (int i = 0; i < 2; ++i)
    blocks.push_back(static_cast<unsigned char*>(std::malloc(3 << 20)));
  for (unsigned char* block : blocks)
  {
    std::memset(block, 1, 64 << 10);
    Sink = Sink + block[100];
  }
  for (unsigned char* block : blocks)
    std::free(block);
}
} // namespace

TEST(Startup, FrameScratchMemoryIsReusedWithoutFaultingAgain)
{
  KeepFrameMemoryBetweenFrames();
  ScratchFrame();
  const long before = MinorFaults();
  ScratchFrame();
  // 16 MiB written: 4,096 faults if it went back to the system in between.
  EXPECT_LT(MinorFaults() - before, 200);
}
#endif
