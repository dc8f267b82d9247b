// The render states a translucent node leaves on the OpenGL engine context.
#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "lib/scene/Karvona.Transform.h"
#include "tests/platform/fmx/FakeContext3D.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

namespace
{
// Renders one non-opaque node on a real OpenGL context and checks the states it leaves, both in
// the context's own record and in OpenGL itself.
TEST(KarvonaControlGL, TranslucentNodesTestDepthWithoutWritingItOnBothFaces)
{
  StartKarvonaContextOpenGL();
  RegisterContextOpenGLWindows();
  {
    TObjectPtr<TContext3D> context(
      ContextOpenGLWindowsClass().CreateFromWindow(nullptr, 32, 32, TMultisample::None, true));
    ASSERT_NE(dynamic_cast<TKarvonaContext*>(context.get()), nullptr);
    TFakeViewport viewport;
    viewport.Context = context.get();
    TObjectPtr<TComponent> root(new TComponent(nullptr));
    auto* node = new TKarvonaTransform(root.get());
    node->SetNewViewport(&viewport);

    context->SetContextState(TContextState::csFrontFace);
    node->SetOpaque(false);
    node->RenderInternal();

    // All three bits of the mask must be set; other states may be present as well.
    EXPECT_EQ(context->CurrentStates().Value() & 0x10024u, 0x10024u);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    GLboolean depthWrites = GL_TRUE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depthWrites);
    EXPECT_FALSE(depthWrites);
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    node->SetNewViewport(nullptr);
  }
  // The block has closed, so the node and the context are gone before the context class is
  // unregistered.
  UnregisterContextOpenGLWindows();
  StopKarvonaContextOpenGL();
}
} // namespace
