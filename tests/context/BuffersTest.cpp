/*
 * Checks the order in which PushBound calls the virtual Bind, Push and Unbind, using a subclass
 * that logs one letter for each. One buffer goes through an accepted upload and then a refused
 * one, so the log is emptied in between.
 */
#include "lib/context/Karvona.Context.Buffers.h"

#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Writes each call as a letter (B bind, P push, U unbind); the push raises
// when told to.
class TRecordingBuffer : public TBufferObject
{
public:
  TRecordingBuffer() : TBufferObject(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform, nullptr) {}

  bool FailPush = false;
  std::string Calls;

  int64_t Bind() override
  {
    Calls += 'B';
    FBinded = true;
    return FSize;
  }
  void Unbind() override
  {
    Calls += 'U';
    FBinded = false;
  }
  void Push(const void*, int64_t size) override
  {
    // The letter is logged before the throw, so a refused upload still shows as P, while FSize
    // keeps its former value.
    Calls += 'P';
    if (FailPush)
      throw Exception("upload refused");
    FSize = size;
  }
  void* SynchronizedMap(TBufferAccessMode) override { return nullptr; }
  void SynchronizedUnmap() override {}
  void Clear() override {}
  void LinkWithBindingPoint(uint32_t, bool) override {}
  void LinkWithShaderProgram(const TShaderProgram&, const std::string&, const void*, uint32_t, bool) override {}
};

TEST(BufferObject, PushBoundLeavesTheBufferUnboundAlsoWhenTheUploadRaises)
{
  const int data[2] = {1, 2};
  TRecordingBuffer buffer;
  buffer.PushBound(data, sizeof data);
  EXPECT_EQ(buffer.Calls, "BPU");
  EXPECT_EQ(buffer.Size(), static_cast<int64_t>(sizeof data));
  EXPECT_FALSE(buffer.Binded());

  buffer.Calls.clear();
  buffer.FailPush = true;
  EXPECT_THROW(buffer.PushBound(data, sizeof data), Exception);
  // The U shows that unbinding also happens while the exception is on its way out of PushBound.
  EXPECT_EQ(buffer.Calls, "BPU");
  EXPECT_FALSE(buffer.Binded());
}
} // namespace
