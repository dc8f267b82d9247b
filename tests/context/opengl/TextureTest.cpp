/*
 * Checks textures against a live GL context, reading results back through GL queries or from the
 * failure report on disk instead of trusting the engine's own fields. The fixture starts the
 * module, points the report folder into a temporary directory and owns the textures a test makes.
 * Tests set a texture's fields first and call Initialize afterwards, since that call creates the
 * GL storage or raises the error under test. TearDown frees the textures before it stops the
 * module.
 */
#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/context/opengl/Karvona.Context.FailureReport.h"
#include "lib/context/opengl/Karvona.Context.GLES.Windows.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "platform/gl/SharedContext.h"
#include "platform/rtl/Log.h"
#include "tests/support/ExceptionMessage.h"
#include "tests/support/TempFolder.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace
{
class Textures : public ::testing::Test
{
protected:
  void SetUp() override
  {
    StartKarvonaContextOpenGL();
    // The report folder itself does not exist until a report is written.
    FFolder = FTemp.Dir() / "reports";
    // This setting outlives the fixture, so TearDown empties it again and later tests don't
    // inherit a path into a deleted folder.
    SetContextFailureReportFolder(FFolder.string());
  }
  void TearDown() override
  {
    // Textures go first, so whatever their destructors do with GL happens while the module is
    // still running.
    FTextures.clear();
    StopKarvonaContextOpenGL();
    SetContextFailureReportFolder({});
  }

  // The vector holds pointers, so a returned reference stays valid when a later call makes the
  // vector grow. The texture is not initialized here: tests still change its style, format or
  // depth.
  TKarvonaTexture& NewTexture(TKarvonaTextureKind kind, int size = 16)
  {
    FTextures.push_back(std::make_unique<TKarvonaTexture>());
    TKarvonaTexture& t = *FTextures.back();
    t.SetSize(size, size);
    t.SetPixelFormat(TPixelFormat::BGRA);
    t.Kind = kind;
    return t;
  }

  // Reads one property of one mip level and puts the previous binding back. A cube map is bound as
  // a whole, but GL answers level queries for a single face, hence the separate face target. The
  // start value of -1 survives a query GL rejects and so can't pass for a real size.
  static GLint Level(GLenum target, GLenum binding, GLuint name, GLint level, GLenum what = GL_TEXTURE_WIDTH,
                     GLenum face = 0)
  {
    GLint previous = 0, value = -1;
    glGetIntegerv(binding, &previous);
    glBindTexture(target, name);
    glGetTexLevelParameteriv(face != 0 ? face : target, level, what, &value);
    glBindTexture(target, static_cast<GLuint>(previous));
    return value;
  }

  // Binary mode keeps the CR LF pairs that the tests check. If no report was written, the result
  // is an empty string.
  std::string Report() const
  {
    std::ifstream file(FFolder / "karvona3d.context.log", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  TTempFolder FTemp{"karvona-report"};
  std::filesystem::path FFolder;
  std::vector<std::unique_ptr<TKarvonaTexture>> FTextures;
};
} // namespace

TEST_F(Textures, KindsGetTheirStorage)
{
  TKarvonaTexture& cube = NewTexture(TKarvonaTextureKind::CubeMap);
  cube.Initialize();
  ASSERT_NE(cube.Handle(), 0u);
  for (GLenum face = 0; face < 6; ++face)
    EXPECT_EQ(Level(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP, cube.Handle(), 0, GL_TEXTURE_WIDTH,
                    GL_TEXTURE_CUBE_MAP_POSITIVE_X + face),
              16);
  glBindTexture(GL_TEXTURE_CUBE_MAP, cube.Handle());
  GLint maxLevel = 0;
  glGetTexParameteriv(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, &maxLevel);
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  // GL's own default is 1000, so 9 shows that the engine set the limit. It does not follow from
  // the size: a 16 pixel face has levels 0 to 4.
  EXPECT_EQ(maxLevel, 9);

  TKarvonaTexture& target = NewTexture(TKarvonaTextureKind::Texture2D);
  target.SetStyle({TTextureStyle::RenderTarget, TTextureStyle::MipMaps});
  target.Initialize();
  // Width 0 means that GL has no image at level 1: a render target gets no storage there even when
  // MipMaps is asked for too.
  EXPECT_EQ(Level(GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, target.Handle(), 1), 0);

  TKarvonaTexture& image = NewTexture(TKarvonaTextureKind::ImageTexture3D, 8);
  image.Depth = 8;
  image.MipMapLevels = 4;
  image.Initialize();
  // An ordinary 3D mip chain would halve the depth to 8, 4, 2, 1. Here all four levels keep the
  // full depth of 8.
  for (int level = 0; level < 4; ++level)
    EXPECT_EQ(Level(GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D, image.Handle(), level, GL_TEXTURE_DEPTH), 8) << level;
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Textures, AFailedCreationLeavesAReportAndRaisesTheSameError)
{
  TKarvonaTexture& bad = NewTexture(TKarvonaTextureKind::Texture2D);
  // BGR_565 maps to GL_BGR, which GL takes as a pixel format but not as an internal format, so
  // creation fails.
  bad.Components = TPixelFormatEx::BGR_565;
  TLogCapture log;
  const std::string message = MessageOf([&] { bad.Initialize(); });
  EXPECT_NE(message.find("internal-format=BGR_565, format=BGRA, type=UnsignedByte"), std::string::npos) << message;
  EXPECT_EQ(bad.Handle(), 0u);
  const std::string report = Report();
  std::vector<std::string> lines;
  size_t start = 0;
  // After the loop, start lies just behind the last CR LF. For "a\r\nb\r\n" it moves from 0 to 3
  // to 6, the text's length; an unfinished last line would leave it short.
  for (size_t end; (end = report.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(report.substr(start, end - start));
  EXPECT_EQ(start, report.size());  // every line ends with CR LF
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[0], "Error: " + message);
  EXPECT_EQ(lines[1], "Vendor-Name: " + SharedContext()->Info().Vendor);
  EXPECT_EQ(lines[12], "MaxDrawBuffers: 8");

  // A second failure replaces the file; a success leaves it alone.
  bad.Components = TPixelFormatEx::BGR5;
  const std::string second = MessageOf([&] { bad.Initialize(); });
  // Searching backwards from position 0 can match only at the very start, so this is a "starts
  // with" test.
  EXPECT_EQ(Report().rfind("Error: " + second + "\r\n", 0), 0u);
  NewTexture(TKarvonaTextureKind::Texture2D).Initialize();
  EXPECT_EQ(Report().rfind("Error: " + second + "\r\n", 0), 0u);
}

TEST_F(Textures, AnUnwritableFolderStillRaisesTheTextureError)
{
  // A folder below a plain file can be made by nobody, root included.
  std::filesystem::create_directories(FFolder);
  // The fixture leaves the folder unmade, so it is created above before this plain file can be put
  // in it.
  std::ofstream(FFolder / "file") << "x";
  SetContextFailureReportFolder((FFolder / "file" / "reports").string());
  TLogCapture log;
  TKarvonaTexture& bad = NewTexture(TKarvonaTextureKind::Texture2D);
  bad.Components = TPixelFormatEx::BGR_565;
  EXPECT_NE(MessageOf([&] { bad.Initialize(); }).find("internal-format=BGR_565"), std::string::npos);
  ASSERT_FALSE(log.Lines().empty());
  // The failed write only adds a log line; the exception the caller sees is still the texture's.
  EXPECT_EQ(log.Lines().back().rfind("TKarvonaContextOpenGLES.DoInitializeTexture: cannot write the failure report", 0),
            0u);
}

TEST_F(Textures, ABitmapBecomesAnEngineTextureWithItsPixels)
{
  TKarvonaTextureBitmap bitmap(4, 4);
  // Opaque green as ARGB. Read back as BGRA, each pixel is 00 FF 00 FF, so byte 1 is green and
  // byte 2 is red.
  bitmap.Clear(0xFF00FF00);
  bitmap.WrapS = TKarvonaTextureWrap::MirroredRepeat;
  TObjectPtr<TTexture> texture = ContextOpenGLWindowsClass().DoBitmapToTexture(bitmap);
  auto* engine = dynamic_cast<TKarvonaTexture*>(texture.get());
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->WrapS, TKarvonaTextureWrap::MirroredRepeat);
  ASSERT_NE(engine->Handle(), 0u);
  uint8_t pixels[4 * 4 * 4] = {};
  glBindTexture(GL_TEXTURE_2D, engine->Handle());
  glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(pixels[1], 0xFF);  // green
  EXPECT_EQ(pixels[2], 0x00);
}

TEST_F(Textures, AReferencedTextureIsBorrowedNeverFreed)
{
  TKarvonaTexture& target = NewTexture(TKarvonaTextureKind::Texture2D);
  target.SetStyle({TTextureStyle::RenderTarget});
  {
    auto bitmap = std::make_unique<TKarvonaTextureBitmap>(16, 16);
    bitmap->SetTextureReference(&target);
    EXPECT_EQ(bitmap->Texture(), &target);
    // Texture() returns the reference at once, while TextureReference() holds it back until the
    // texture has a handle.
    EXPECT_EQ(bitmap->TextureReference(), nullptr);  // no GPU handle yet
    target.Initialize();
    EXPECT_EQ(bitmap->TextureReference(), &target);
    bitmap->UnsetTextureReference();
    EXPECT_NE(bitmap->Texture(), &target);
    // Set again so that the bitmap is destroyed while it still refers to the texture.
    bitmap->SetTextureReference(&target);
  }
  // Freeing the bitmap left the texture whole.
  ASSERT_NE(target.Handle(), 0u);
  // GL itself is asked, because the handle is just a number and could outlast the GL object.
  EXPECT_TRUE(glIsTexture(target.Handle()));
  EXPECT_EQ(target.Width(), 16);
}
