// The frame-cache driver on the two-joint strip: frame times, frame sizes,
// frames against live skinning, events, failures and runs without
// VertexPosition.
#include "tests/animation/StripFixture.h"

#include "platform/fmx/Animation.h"
#include "platform/rtl/MemoryStream.h"

namespace
{
// A base listed first, so the fake buffers outlive every frame of the strip.
struct TWithFakeBuffers
{
  // Notes each push in Events and keeps the bytes of each frame by component, so tests can read
  // back what was cached.
  TFakeMeshBuffers FBuffers;
};

class FrameCacheTest : public TWithFakeBuffers, public StripTest
{
protected:
  // The positions of the strip in a frame pushed as positions only.
  std::vector<TPoint3D> FramePositions(int frame)
  {
    // Needs a finished caching run and a frame index inside the buffer; neither is checked here.
    TAnimationBuffer* buffer = FAnimDef->Buffers()->Items(FMeshDef.get()).get();
    auto* fake = dynamic_cast<TFakeMeshBuffers::TObject*>(buffer->Frames()[static_cast<size_t>(frame)].get());
    const std::vector<uint8_t>& bytes = fake->Data[TMeshBufferComponent::Vertex];
    // A point is three floats of 4 bytes, 12 in all, so the strip's 60 bytes give 5 points. Extra
    // attributes in the frame would raise the count.
    std::vector<TPoint3D> points(bytes.size() / sizeof(TPoint3D));
    std::memcpy(points.data(), bytes.data(), points.size() * sizeof(TPoint3D));
    return points;
  }
};
} // namespace

TEST_F(FrameCacheTest, SixtyFramesMatchLiveSkinning)
{
  Build();
  TKarvonaAnimation* walk = AddWalk();
  // Live skinning at 30/59 s, before the animation is cacheable.
  walk->Start();
  // Sixty frames cover the second with both ends included, which leaves 59 gaps, so frame 30 lies
  // at 30/59 s and not at 30/60.
  PoseAt(*walk, 30.0f / 59.0f);
  std::vector<TPoint3D> live;
  for (int i = 0; i < 5; ++i)
    live.push_back(Vertex(i));
  walk->Stop();

  std::vector<double> times;
  int cachedEvents = 0;
  TScoped<TAnimationCaching> caching(&FModelDef, {TAnimationCachingFlag::VertexPosition}, FModel);
  // LastTime is read inside the event, so the run must have set the frame's time before it
  // announces the frame.
  caching.OnBeginFrame = [&](TAnimationDef*, TObject*, int32_t, int32_t) { times.push_back(caching.LastTime()); };
  caching.OnCached = [&](TAnimationDef*, TObject* instance, int32_t, TAnimationBuffer*) {
    EXPECT_EQ(instance, walk);
    ++cachedEvents;
  };
  // Remembered because the caching run must leave the shared animation timer as it found it,
  // whether enabled or not.
  const bool timerEnabled = TAnimationTimer::Instance().Enabled();
  FAnimDef->Cache(caching);

  EXPECT_EQ(FAnimDef->BufferingState(), TAnimationBufferingState::Ready);
  // Stops the test on a wrong count. The times then go from 0 / 59 = 0 for the first frame to 59 /
  // 59 = 1 for the last.
  ASSERT_EQ(times.size(), 60u);
  for (size_t k = 0; k < times.size(); ++k)
    EXPECT_NEAR(times[k], static_cast<double>(k) / 59.0, 1e-9) << k;
  EXPECT_EQ(cachedEvents, 60);
  EXPECT_FALSE(walk->IsRunning());
  EXPECT_EQ(TAnimationTimer::Instance().Enabled(), timerEnabled);

  TAnimationBuffer* buffer = FAnimDef->Buffers()->Items(FMeshDef.get()).get();
  ASSERT_EQ(buffer->Frames().size(), 60u);
  for (int k = 0; k < 60; ++k)
    EXPECT_EQ(FramePositions(k).size(), 5u) << "12 bytes per vertex, frame " << k;
  const std::vector<TPoint3D> frame30 = FramePositions(30);
  for (int i = 0; i < 5; ++i)
    ExpectNear(frame30[static_cast<size_t>(i)], live[static_cast<size_t>(i)], "frame 30");
  // The mesh's own positions were left alone while caching.
  for (int i = 0; i < 5; ++i)
    ExpectNear(Vertex(i), live[static_cast<size_t>(i)], "untouched");

  // The running animation picks its frame from the skeleton's time.
  walk->Start();
  // The reverse of the frame times above: 30/59 s over 59 gaps leads back to frame 30.
  walk->Skeleton()->SetCurrentTime(30.0f / 59.0f);
  walk->Skeleton()->ProcessAnimation();
  EXPECT_EQ(walk->GetCurrentCachedFrame(FMeshDef.get()), buffer->Frames()[30].get());
  // A fixed frame takes precedence over the skeleton's time, which still points at frame 30.
  walk->SetFixedCacheFrame(7);
  EXPECT_EQ(walk->GetCurrentCachedFrame(FMeshDef.get()), buffer->Frames()[7].get());
}

TEST_F(FrameCacheTest, CompressedFrameThirtyMatchesLiveSkinning)
{
  Build();
  TKarvonaAnimation* walk = AddWalk();
  walk->Start();
  PoseAt(*walk, 30.0f / 59.0f);
  std::vector<TPoint3D> live;
  for (int i = 0; i < 5; ++i)
    live.push_back(Vertex(i));
  walk->Stop();

  TScoped<TAnimationCaching> caching(&FModelDef, {TAnimationCachingFlag::Compressed, TAnimationCachingFlag::VertexPosition},
                            FModel);
  FAnimDef->Cache(caching);
  TMeshBufferObject* frame = FAnimDef->Buffers()->Items(FMeshDef.get())->Frames()[30].get();
  ASSERT_TRUE(frame->GetIsCompressed(TMeshBufferComponent::Vertex));
  // The caller passes the unpacked size: 5 vertices of 12 bytes make 60. The size is asserted
  // before the copy, which reads that many bytes.
  std::unique_ptr<TMemoryStream> bytes = frame->Decompress(TMeshBufferComponent::Vertex, 60);
  ASSERT_EQ(bytes->Size(), 60);
  std::vector<TPoint3D> points(5);
  std::memcpy(points.data(), bytes->Memory(), 60);
  for (int i = 0; i < 5; ++i)
    ExpectNear(points[static_cast<size_t>(i)], live[static_cast<size_t>(i)], "decompressed frame 30");
}

TEST_F(FrameCacheTest, WithoutTheAnimationNothingIsCached)
{
  Build();
  AddWalk();
  // Empties the manager after the walk was added, so the definition is still there but has no
  // animation to play. The run then ends without an event and the state stays None.
  FManager->Clear();
  int events = 0;
  TScoped<TAnimationCaching> caching(&FModelDef, {TAnimationCachingFlag::VertexPosition}, FModel);
  caching.OnBeginAnimation = [&](TAnimationDef*, TObject*, TAnimationCachingState) { ++events; };
  caching.OnBeginFrame = [&](TAnimationDef*, TObject*, int32_t, int32_t) { ++events; };
  FAnimDef->Cache(caching);
  EXPECT_EQ(events, 0);
  EXPECT_EQ(FAnimDef->BufferingState(), TAnimationBufferingState::None);
}

TEST_F(FrameCacheTest, ARaisingFrameStillFinalises)
{
  Build();
  TKarvonaAnimation* walk = AddWalk();
  bool ended = false;
  int endFrames = 0;
  TScoped<TAnimationCaching> caching(&FModelDef, {TAnimationCachingFlag::VertexPosition}, FModel);
  // Frames count from 0, so a raise at the start of frame 3 leaves frames 0, 1 and 2 finished,
  // which is the 3 expected in endFrames.
  caching.OnBeginFrame = [](TAnimationDef*, TObject*, int32_t current, int32_t) {
    if (current == 3)
      throw Exception("frame failed");
  };
  caching.OnEndFrame = [&](TAnimationDef*, TObject*, int32_t, int32_t) { ++endFrames; };
  caching.OnEndAnimation = [&](TAnimationDef*, TObject*, TAnimationCachingState) { ended = true; };
  const bool timerEnabled = TAnimationTimer::Instance().Enabled();
  EXPECT_EQ(MessageOf([&] { FAnimDef->Cache(caching); }), "frame failed");
  EXPECT_EQ(endFrames, 3);
  // The end event is left out after a raise, while the clean-up still takes place: the state is
  // Ready, the walk is stopped and the timer is restored.
  EXPECT_FALSE(ended);
  EXPECT_EQ(FAnimDef->BufferingState(), TAnimationBufferingState::Ready);
  EXPECT_FALSE(walk->IsRunning());
  EXPECT_EQ(TAnimationTimer::Instance().Enabled(), timerEnabled);
}

// A run lets go of the animation's monitor while its handlers run; one of
// them caching the same animation again is refused, and the first run ends
// as it would have.
TEST_F(FrameCacheTest, ASecondRunOfTheAnimationFromItsHandlerIsRefused)
{
  Build();
  AddWalk();
  std::string refused;
  TScoped<TAnimationCaching> caching(&FModelDef, {TAnimationCachingFlag::VertexPosition}, FModel);
  caching.OnBeginFrame = [&](TAnimationDef*, TObject*, int32_t current, int32_t) {
    // The inner call is made in the second frame, with the run well under way. MessageOf catches
    // its exception, so the outer run does not see it and goes on to the end.
    if (current == 1)
      refused = MessageOf([&] { FAnimDef->Cache(caching); });
  };
  FAnimDef->Cache(caching);
  EXPECT_NE(refused.find("is being cached already"), std::string::npos) << refused;
  EXPECT_EQ(FAnimDef->BufferingState(), TAnimationBufferingState::Ready);
}

TEST_F(FrameCacheTest, OneFrameAndWholeBuffers)
{
  Build();
  // 0.01 s at 60 frames a second is 0.6 of a frame, which counts as one. A single frame has no gap
  // to a next one, so its frame time is 0.
  AddWalk(0.01f);
  TScoped<TAnimationCaching> one(&FModelDef, {TAnimationCachingFlag::VertexPosition}, FModel);
  FAnimDef->Cache(one);
  EXPECT_EQ(FAnimDef->FrameCount(), 1);
  EXPECT_EQ(one.FrameTime(), 0);
  EXPECT_EQ(FAnimDef->Buffers()->Items(FMeshDef.get())->Frames().size(), 1u);
  EXPECT_EQ(FramePositions(0).size(), 5u);

  // Without VertexPosition whole vertex buffers are stored, and play back.
  TKarvonaAnimation* walk = AddWalk();
  FManager->Clear();
  walk = AddWalk();
  // Drops the pushes of the one-frame run, so the count below covers this run alone.
  FBuffers.Events.clear();
  TScoped<TAnimationCaching> whole(&FModelDef, {TAnimationCachingFlag::AllAttributes}, FModel);
  FAnimDef->Cache(whole);
  const uint64_t size = FStrip->GetMeshData()->VertexBuffer().Size();
  // One push for each of the 60 frames, and each carries the strip's whole vertex buffer instead
  // of 12 bytes per vertex.
  EXPECT_EQ(std::count(FBuffers.Events.begin(), FBuffers.Events.end(), "push All " + std::to_string(size)), 60);
  walk->Start();
  EXPECT_NE(walk->GetCurrentCachedFrame(FMeshDef.get()), nullptr);
}

TEST_F(FrameCacheTest, AModelOfAnotherClassIsRefused)
{
  // Build is not called in this test, so the classes are registered directly.
  RegisterAnimationClasses();
  TScoped<TComponent> other(nullptr);
  // The constructor itself raises, before a run could begin, so the lambda does no more than
  // create the object.
  EXPECT_EQ(MessageOf([&] { TScoped<TAnimationCaching> caching(&FModelDef, {}, &other); }),
            "failed to cache model animations - model not a valid TKarvonaModel");
}
