// Cached frames of the two-joint strip read back from their GPU buffers.
#include "tests/animation/StripFixture.h"
#include "tests/context/opengl/GLTestContext.h"

#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"

namespace
{
class FrameReadBack : public StripTest
{
protected:
  void SetUp() override
  {
    // The context has to exist before anything creates a buffer. Errors left over from starting it
    // are drained, so that the check at the end of the test reports only later ones.
    StartKarvonaContextOpenGL();
    FClass = std::make_unique<TGLTestContextClass>();
    FScope = std::make_unique<TDefaultContextClassScope>(*FClass);
    while (glGetError() != GL_NO_ERROR)
    {
    }
    StripTest::SetUp();
  }
  void TearDown() override
  {
    // This cannot wait for the fixture's destructor, which runs after the context has been
    // stopped.
    FAnimDef.reset(); // its frames are GPU buffers
    FScope.reset();
    FClass.reset();
    StopKarvonaContextOpenGL();
  }

  std::unique_ptr<TGLTestContextClass> FClass;
  std::unique_ptr<TDefaultContextClassScope> FScope;
};
} // namespace

TEST_F(FrameReadBack, FrameThirtyEqualsLiveSkinning)
{
  Build();
  TKarvonaAnimation* walk = AddWalk();
  walk->Start();
  // 60 frames cover 1 s with both ends included, so frame i lies at i / 59 s. Frame 30 is at about
  // 0.508 s, just inside the held quarter turn.
  PoseAt(*walk, 30.0f / 59.0f);
  std::vector<TPoint3D> live;
  for (int i = 0; i < 5; ++i)
    live.push_back(Vertex(i));
  walk->Stop();

  TScoped<TAnimationCaching> caching(&FModelDef, {TAnimationCachingFlag::VertexPosition}, FModel);
  FAnimDef->Cache(caching);
  TAnimationBuffer* buffer = FAnimDef->Buffers()->Items(FMeshDef.get()).get();
  ASSERT_EQ(buffer->Frames().size(), 60u);
  TBufferObject& gpu = buffer->Frames()[30]->GetComponent(TMeshBufferComponent::Vertex);
  gpu.Bind();
  GLint size = 0;
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  // Five vertices of three 4-byte floats make 60 bytes, so the buffer holds positions alone; the
  // match with the 60 frames is chance.
  ASSERT_EQ(size, 60);
  std::vector<TPoint3D> points(5);
  glGetBufferSubData(GL_ARRAY_BUFFER, 0, 60, points.data());
  gpu.Unbind();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  for (int i = 0; i < 5; ++i)
    ExpectNear(points[static_cast<size_t>(i)], live[static_cast<size_t>(i)], "GPU frame 30");
}
