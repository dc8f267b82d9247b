/*
 * Checks how pending GL errors are collected into one code, and how blend enumerations map to GL
 * constants. The fixture swaps the error source for a scripted queue and counts its reads, which
 * lets tests see how far a drain goes and what it leaves behind. Queue and counter are shared
 * globals, reset before each test, and the earlier source is put back afterwards.
 */
#include "lib/context/opengl/Karvona.Context.GLErrors.h"

#include "platform/rtl/Exceptions.h"
#include "tests/support/CallOutSite.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <deque>

namespace
{
// A driver keeps one pending error; the drain's limits need a longer queue.
std::deque<uint32_t> Queue;
int Reads = 0;

uint32_t ReadQueue()
{
  ++Reads;
  if (Queue.empty())
    return GL_NO_ERROR;
  // Takes the oldest code first and removes it, as reading a GL error clears it.
  const uint32_t code = Queue.front();
  Queue.pop_front();
  return code;
}

class GLErrorDrain : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Queue.clear();
    Reads = 0;
    FPrevious = SetGLErrorSource(&ReadQueue);
  }
  void TearDown() override { SetGLErrorSource(FPrevious); }

  TGLErrorSource FPrevious = nullptr;
};
} // namespace

TEST_F(GLErrorDrain, NoErrorIsOneRead)
{
  EXPECT_EQ(CollectGLErrors(), 0u);
  // The first GL_NO_ERROR ends the drain.
  EXPECT_EQ(Reads, 1);
  EXPECT_FALSE(AnyGLErrors());
}

TEST_F(GLErrorDrain, AtMostSixteenReadsOredTogether)
{
  // Of 20 queued codes the first drain takes 16 and leaves 4; the next call takes those 4 and then
  // meets the empty queue.
  Queue.assign(20, GL_INVALID_ENUM);
  EXPECT_EQ(CollectGLErrors(), static_cast<uint32_t>(GL_INVALID_ENUM));
  EXPECT_EQ(Reads, 16);
  EXPECT_EQ(Queue.size(), 4u);
  EXPECT_TRUE(HasGLError());
  EXPECT_TRUE(Queue.empty());
}

TEST_F(GLErrorDrain, TwoCodesGiveTheirOr)
{
  // 0x0500 | 0x0502 is 0x0502, so a combined code need not show how many errors went into it.
  Queue = {GL_INVALID_ENUM, GL_INVALID_OPERATION};
  EXPECT_EQ(GetGLErrorCode(), static_cast<uint32_t>(GL_INVALID_ENUM | GL_INVALID_OPERATION));
}

// A source a test installs is a game's code, called through the call-out
// path only: the switch's raise at its second read reaches the drain's
// caller, the rest of the queue left as it was.
TEST_F(GLErrorDrain, AnInstalledSourceIsACallOut)
{
  const TSwitchOff off;
  const std::string site = CallOutSiteOf(KARVONA_TEST_DATA_DIR "/../..",
                                         "lib/context/opengl/Karvona.Context.GLErrors.cpp",
                                         "FireEventFor({}, uint32_t{GL_NO_ERROR}, read)");
  Queue = {GL_INVALID_ENUM, GL_INVALID_VALUE};
  callout::SetMove(site, 2, "raise");
  EXPECT_THROW(CollectGLErrors(), Exception);
  // The raise takes the place of the second read, so one code was taken and one is still queued.
  EXPECT_EQ(Reads, 1);
  EXPECT_EQ(Queue.size(), 1u);
}

TEST(GLBlendMaps, TablesAndTheirFallbacks)
{
  EXPECT_EQ(BlendFactorToValue(TBlendFactor::bfZero), static_cast<uint32_t>(GL_ZERO));
  EXPECT_EQ(BlendFactorToValue(TBlendFactor::bfOneMinusSrcAlpha), static_cast<uint32_t>(GL_ONE_MINUS_SRC_ALPHA));
  EXPECT_EQ(BlendFactorToValue(TBlendFactor::bfSrcAlphaSaturate), static_cast<uint32_t>(GL_SRC_ALPHA_SATURATE));
  // A value outside the table falls back to GL_ONE for factors, and to GL_FUNC_ADD for equations
  // below.
  EXPECT_EQ(BlendFactorToValue(static_cast<TBlendFactor>(11)), static_cast<uint32_t>(GL_ONE));
  EXPECT_EQ(BlendEquationToValue(TBlendEquationFunc::befMax), static_cast<uint32_t>(GL_MAX));
  EXPECT_EQ(BlendEquationToValue(TBlendEquationFunc::befReverseSubtract),
            static_cast<uint32_t>(GL_FUNC_REVERSE_SUBTRACT));
  EXPECT_EQ(BlendEquationToValue(static_cast<TBlendEquationFunc>(5)), static_cast<uint32_t>(GL_FUNC_ADD));
}
