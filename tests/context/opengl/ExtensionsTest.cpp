/*
 * Exercises an extension list filled either from the shared context's driver or from a fixed text,
 * looking names up without regard to letter case, and checks that the memory queries leave GL's
 * error state clear. The fixture drains pending GL errors before each test, so an error found at
 * the end arose inside it.
 */
#include "lib/context/Karvona.Context.Extension.h"
#include "lib/context/Karvona.Context.Memory.h"
#include "lib/context/opengl/Karvona.Context.Extension.OpenGL.h"

#include "platform/rtl/TextFormat.h"

#include "GLTestContext.h"

namespace
{
class TTextExtensions : public TOpenGLExtensions
{
public:
  explicit TTextExtensions(const char* text)
  {
    SplitExtensionText(*this, text);
    FExtensions.SetSorted(true);
  }

protected:
  // Does nothing, so the list holds just the names the constructor split from its text.
  void LoadExtensions() override {}
};

using Extensions = GLContextTest;
} // namespace

TEST_F(Extensions, TheDriversListIgnoringLetterCase)
{
  const TGLContextInfo& info = SharedContext()->Info();
  ASSERT_FALSE(info.Extensions.empty());
  const std::string name = info.Extensions.front();
  TExtensions& extensions = GetExtensions();
  EXPECT_EQ(&extensions, &GetExtensions());
  EXPECT_TRUE(extensions.GetExtension(name));
  EXPECT_TRUE(extensions.GetExtension(LowerCase(name)));
  EXPECT_FALSE(extensions.GetExtension("GL_NOT_AN_EXTENSION"));
  EXPECT_EQ(extensions.Renderer(), UpperCase(info.Renderer));
}

TEST_F(Extensions, TwoBlanksInARowAddAnEmptyName)
{
  // Splitting at each blank gives "GL_A", an empty name and "GL_B", hence 3.
  const TTextExtensions extensions("GL_A  GL_B");
  EXPECT_EQ(extensions.Extensions().Count(), 3);
  EXPECT_TRUE(extensions.GetExtension("gl_b"));
  EXPECT_FALSE(extensions.GetExtension("GL_C"));
}

TEST_F(Extensions, MemoryQueriesLeaveNoPendingError)
{
  const bool listed = GetExtensions().GetExtension("GL_NVX_gpu_memory_info");
  const int64_t total = TKarvonaMemoryManager::GetTotalMemory();
  const int64_t current = TKarvonaMemoryManager::GetCurrentMemory();
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // With the extension listed the amounts depend on the machine, so they are checked only without
  // it.
  if (!listed)
  {
    EXPECT_EQ(total, 0);
    EXPECT_EQ(current, 0);
  }
}
