// Frames of the animation frame cache pushed into the GPU buffers of the
// OpenGL mesh buffer objects.
#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"
#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Interpolators.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "platform/fmx/Animation.h"
#include "tests/context/opengl/GLTestContext.h"

#include <gtest/gtest.h>

namespace
{
using FramePush = GLContextTest;

// GL_BUFFER_SIZE of a component's buffer.
GLint BufferSize(TMeshBufferObject& frame, TMeshBufferComponent component)
{
  TBufferObject& buffer = frame.GetComponent(component);
  // The size query answers for whatever is bound to GL_ARRAY_BUFFER, so the buffer has to be bound
  // first. If the query fails, size keeps the -1, which no expected size equals.
  buffer.Bind();
  GLint size = -1;
  glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
  buffer.Unbind();
  return size;
}
} // namespace

TEST_F(FramePush, PositionFramesHoldTwelveBytesPerVertex)
{
  // These six attributes make a vertex of 72 bytes: 12 each for position, normal, binormal and
  // tangent, 16 for the colour and 8 for the texture coordinate.
  const TVertexFormats engineFormat = {TVertexFormat::Vertex,    TVertexFormat::Normal,   TVertexFormat::ColorF0,
                                       TVertexFormat::TexCoord0, TVertexFormat::BiNormal, TVertexFormat::Tangent};
  // Five vertices give 5 * 12 = 60 bytes when the position alone is cached and 5 * 72 = 360 with
  // all attributes. Each case reads the component its flag fills.
  const struct
  {
    TAnimationCachingFlags Flags;
    TMeshBufferComponent Component;
    GLint Size;
  } cases[] = {{{TAnimationCachingFlag::VertexPosition}, TMeshBufferComponent::Vertex, 5 * 12},
               {{TAnimationCachingFlag::AllAttributes}, TMeshBufferComponent::All, 5 * 72}};
  for (const auto& c : cases)
  {
    TMeshDef mesh;
    TVertexBuffer vertices(engineFormat, 5);
    for (int i = 0; i < 5; ++i)
      vertices.SetVertices(i, {static_cast<float>(i), 1, 2});
    mesh.SetVertices(&vertices);
    mesh.AddIndices({0, 1, 2}, 0, 3, 0);

    TAnimationDef animation;
    auto stage = std::make_unique<TAnimationStageDef>(&animation);
    auto track = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
    // One second at the frame rate of 2 set below gives the two frames asserted after
    // StartCaching.
    track->SetDuration(1);
    stage->AddInterpolator(std::move(track));
    animation.AddStage(std::move(stage));
    animation.SetFrameRate(2);
    animation.InitializeCaching(&mesh);
    TAnimationBuffer* buffer = animation.StartCaching(&mesh);
    ASSERT_NE(buffer, nullptr);
    ASSERT_EQ(buffer->Frames().size(), 2u);
    // Frames share the static mesh's own buffer object, which holds the
    // whole vertex data.
    ASSERT_NE(mesh.BufferObject(), nullptr);
    EXPECT_EQ(buffer->Frames()[0]->StaticBuffer(), mesh.BufferObject());
    EXPECT_EQ(BufferSize(*mesh.BufferObject(), TMeshBufferComponent::All), 5 * 72);

    // The static buffer was measured before this call; from here on the size belongs to the
    // frame's own buffer, which depends on the caching flags.
    animation.CacheFrame(buffer, mesh.GetVertexSource(), mesh.GetIndexSource(), c.Flags);
    EXPECT_EQ(BufferSize(*buffer->Frames()[0], c.Component), c.Size) << c.Size;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}
