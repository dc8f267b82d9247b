// Clearing, mip maps, read-back and the texture-bitmap uploads of engine
// textures on the shared GL context.
#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/context/Karvona.Context.Types.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "platform/fmx/Bitmap.h"
#include "platform/gl/SharedContext.h"
#include "platform/rtl/DeferredFree.h"
#include "platform/rtl/HeldLocks.h"
#include "platform/rtl/Log.h"
#include "tests/support/ExceptionMessage.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Compared with the whole exception text, so a change of wording there has to be made here too.
const char* const CubeFaceSizeError = "Invalid cube map face texture size! Cubemap texture needs to be even and "
                                      "dimension must be a power of 2 (2^x).";

// Starts the engine's GL side around each test and owns the textures that NewTexture hands out.
class TextureOperations : public ::testing::Test
{
protected:
  void SetUp() override
  {
    CreateSharedContext();
    StartKarvonaContextOpenGL();
  }
  void TearDown() override
  {
    // The textures have to go before the engine's GL side is stopped, while their GL objects can
    // still be released through it.
    FTextures.clear();
    StopKarvonaContextOpenGL();
  }

  // Sets up the description alone; the handle stays 0 until a test calls Initialize. The reference
  // stays valid when more textures are added, because the vector holds pointers.
  TKarvonaTexture& NewTexture(TKarvonaTextureKind kind, int size = 8)
  {
    FTextures.push_back(std::make_unique<TKarvonaTexture>());
    TKarvonaTexture& t = *FTextures.back();
    t.SetSize(size, size);
    t.SetPixelFormat(TPixelFormat::BGRA);
    t.Kind = kind;
    return t;
  }

  // RequestTextureData answers false here although the read succeeds, so success is judged by size
  // and bytes. Size starts at -1 to show that the call set it.
  static std::vector<uint8_t> Level(TKarvonaTexture& texture, int level)
  {
    std::vector<uint8_t> bytes;
    int64_t size = -1;
    EXPECT_FALSE(texture.RequestTextureData(bytes, size, level));
    EXPECT_EQ(size, static_cast<int64_t>(bytes.size()));
    return bytes;
  }

  // Writes through GL directly, past the engine, so the engine's operations can be tested against
  // known texels. The side halves per level and stops at 1: a width of 16 gives 1 at level 4.
  static void Fill(TKarvonaTexture& texture, int level, uint8_t value)
  {
    const int side = std::max(texture.Width() >> level, 1);
    std::vector<uint8_t> bytes(static_cast<size_t>(side * side * 4), value);
    glBindTexture(GL_TEXTURE_2D, texture.Handle());
    glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, side, side, GL_BGRA, GL_UNSIGNED_BYTE, bytes.data());
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  std::vector<std::unique_ptr<TKarvonaTexture>> FTextures;
};

bool AllAre(const std::vector<uint8_t>& bytes, uint8_t value)
{
  // all_of is true for an empty range, so an empty read-back has to be ruled out first.
  return !bytes.empty() && std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == value; });
}

// GL writes the whole level 0 whatever the vector's size, so bytes must cover width * height *
// depth * 4. The 0xCD filling marks bytes that were not written.
std::vector<uint8_t> Volume(GLuint name, int bytes)
{
  std::vector<uint8_t> pixels(static_cast<size_t>(bytes), 0xCD);
  glBindTexture(GL_TEXTURE_3D, name);
  glGetTexImage(GL_TEXTURE_3D, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(GL_TEXTURE_3D, 0);
  return pixels;
}
} // namespace

// An engine texture without a GL object accepts these calls quietly, and none of them creates the
// object as a side effect.
TEST_F(TextureOperations, WithoutAGPUObjectNothingHappens)
{
  TKarvonaTexture& texture = NewTexture(TKarvonaTextureKind::Texture2D);
  texture.Clear();
  texture.GenerateMipMap();
  // The old contents and the size of 7 show that the request resets both results instead of
  // leaving them.
  std::vector<uint8_t> bytes(3, 1);
  int64_t size = 7;
  EXPECT_FALSE(texture.RequestTextureData(bytes, size, 0));
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(size, 0);
  EXPECT_EQ(texture.Handle(), 0u);
}

// A 16 texel texture has five levels, 16, 8, 4, 2 and 1. With MipMapLevels at 4, Clear covers
// levels 0 to 3 and leaves the last one filled.
TEST_F(TextureOperations, ClearZeroesEveryMipMapLevel)
{
  TKarvonaTexture& texture = NewTexture(TKarvonaTextureKind::Texture2D, 16);
  texture.SetStyle({TTextureStyle::MipMaps});
  texture.MipMapLevels = 4;
  texture.Initialize();
  ASSERT_NE(texture.Handle(), 0u);
  for (int level = 0; level < 5; ++level)
    Fill(texture, level, 0xFF);
  texture.Clear();
  for (int level = 0; level < 4; ++level)
  {
    // Read-back sizes by level 0; only the level's own texels are written.
    const std::vector<uint8_t> bytes = Level(texture, level);
    // Level 3 is 2 texels wide, so its first 2 * 2 * 4 = 16 bytes are compared and the rest of the
    // buffer is left out.
    const int side = 16 >> level;
    EXPECT_TRUE(AllAre({bytes.begin(), bytes.begin() + side * side * 4}, 0)) << level;
  }
  const std::vector<uint8_t> fifth = Level(texture, 4);
  EXPECT_EQ(fifth[0], 0xFF);  // beyond MipMapLevels
}

TEST_F(TextureOperations, GenerateMipMapFillsTheChainFromLevelZero)
{
  TKarvonaTexture& texture = NewTexture(TKarvonaTextureKind::Texture2D, 4);
  texture.SetStyle({TTextureStyle::MipMaps});
  texture.Initialize();
  Fill(texture, 0, 0x80);
  // Level 2 is the single texel at the end of the 4, 2, 1 chain. Setting it to zero makes sure
  // that the 0x80 found later was computed from level 0, where averaging equal values changes
  // nothing.
  Fill(texture, 2, 0x00);
  texture.GenerateMipMap();
  EXPECT_EQ(Level(texture, 2)[0], 0x80);
}

TEST_F(TextureOperations, AFloatReadBackOfAByteTextureIsSizedForTheTransfer)
{
  TKarvonaTexture& texture = NewTexture(TKarvonaTextureKind::Texture2D, 4);
  texture.Initialize();
  Fill(texture, 0, 0xFF);
  // Changed after Initialize, so the GL storage keeps its bytes and GL converts while reading:
  // 0xFF arrives as 1.0.
  texture.Format = TPixelFormatEx::RGBA;
  texture.DataType = TKarvonaTextureDataType::dtFloat;
  const std::vector<uint8_t> bytes = Level(texture, 0);
  // Sixteen texels of four floats take 256 bytes, where the stored bytes would take 64. A buffer
  // sized by the storage would be overrun by the transfer.
  ASSERT_EQ(bytes.size(), 4u * 4 * 4 * sizeof(float));
  float first = 0;
  // Copied out because the bytes are not float objects and may not be read through a float
  // pointer.
  std::memcpy(&first, bytes.data(), sizeof first);
  EXPECT_FLOAT_EQ(first, 1.0f);
}

TEST_F(TextureOperations, ACubeMapReadBackFailsThroughTheGLError)
{
  TKarvonaTexture& cube = NewTexture(TKarvonaTextureKind::CubeMap);
  cube.Initialize();
  std::vector<uint8_t> bytes;
  int64_t size = 0;
  // The text goes on with the GL error after this prefix, and that part is not compared.
  EXPECT_EQ(MessageOf([&] { cube.RequestTextureData(bytes, size, 0); }).rfind("failed to request texture data [error = ", 0),
            0u);
}

TEST_F(TextureOperations, CubeMapFacesMustBeSquarePowersOfTwo)
{
  TKarvonaTextureBitmap bitmap(64, 64);
  bitmap.Kind = TKarvonaTextureKind::CubeMap;
  // One case for each rule: 256 by 128 is not square, 96 by 96 is no power of two, and 0 by 0 is
  // empty.
  for (auto [width, height] : {std::pair{256, 128}, std::pair{96, 96}, std::pair{0, 0}})
  {
    TTexture source;
    source.SetSize(width, height);
    EXPECT_EQ(MessageOf([&] { bitmap.UpdateCubeMapFace(TKarvonaCubeMapFace::PositiveX, source, nullptr, 0); }),
              CubeFaceSizeError)
      << width << " x " << height;
  }
  // The size is checked before the cube map is resized, so the refused faces left it at 64.
  EXPECT_EQ(bitmap.Width(), 64);

  TTexture source;
  source.SetSize(128, 128);
  std::vector<uint8_t> pixels(128 * 128 * 4, 0x7F);
  // An accepted face sets the size of the cube map, here from 64 to 128.
  bitmap.UpdateCubeMapFace(TKarvonaCubeMapFace::NegativeY, source, pixels.data(), 0);
  EXPECT_EQ(bitmap.Width(), 128);
  EXPECT_EQ(bitmap.Height(), 128);
  ASSERT_NE(bitmap.Texture(), nullptr);
  std::vector<uint8_t> face(128 * 128 * 4);
  glBindTexture(GL_TEXTURE_CUBE_MAP, bitmap.Texture()->Handle());
  // Reads the very face that was written; another face target would show a mix-up in the mapping
  // of faces.
  glGetTexImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 0, GL_BGRA, GL_UNSIGNED_BYTE, face.data());
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  EXPECT_TRUE(AllAre(face, 0x7F));
}

// Each upload first looks at the bitmap's kind and returns quietly on a mismatch, before it looks
// at the pixels or the size of the source.
TEST_F(TextureOperations, UploadsIgnoreBitmapsOfOtherKinds)
{
  TKarvonaTextureBitmap cube(8, 8);
  cube.Kind = TKarvonaTextureKind::CubeMap;
  cube.UpdateBuffer(nullptr, 0);
  TKarvonaTextureBitmap flat(8, 8);
  flat.Update3DSlice(1, nullptr, 0);
  TTexture source;
  source.SetSize(3, 5);  // would raise on a cube map
  flat.UpdateCubeMapFace(TKarvonaCubeMapFace::PositiveX, source, nullptr, 0);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(TextureOperations, Update3DSliceWritesTheFirstSlicesOnly)
{
  TKarvonaTextureBitmap bitmap(4, 4);
  // Kind and depth are set between BeginSetup and EndSetup, so the volume is described in full
  // before its texture is first used.
  bitmap.BeginSetup();
  bitmap.Kind = TKarvonaTextureKind::Texture3D;
  bitmap.Depth = 2;
  bitmap.EndSetup();
  const int sliceBytes = 4 * 4 * 4;
  std::vector<uint8_t> pixels(2 * sliceBytes, 0xEE);
  // The first argument is a count of slices from the front, not an index: 1 writes 64 bytes into
  // slice 0 and leaves slice 1 alone.
  bitmap.Update3DSlice(1, pixels.data(), sliceBytes);
  const GLuint name = bitmap.Texture()->Handle();
  std::vector<uint8_t> volume = Volume(name, 2 * sliceBytes);
  EXPECT_TRUE(AllAre({volume.begin(), volume.begin() + sliceBytes}, 0xEE));
  EXPECT_NE(volume[sliceBytes], 0xEE);

  // A count of 2 covers the full depth, so all 128 bytes must match.
  bitmap.Update3DSlice(2, pixels.data(), 2 * sliceBytes);
  EXPECT_TRUE(AllAre(Volume(name, 2 * sliceBytes), 0xEE));

  // A buffer shorter than the slices it claims is refused before GL reads it.
  TLogCapture log;
  // Two slices need 128 bytes and 64 are offered.
  EXPECT_EQ(MessageOf([&] { bitmap.Update3DSlice(2, pixels.data(), sliceBytes); }),
            "Cannot upload texture for TKarvonaTextureBitmap");
}

TEST_F(TextureOperations, UpdateBufferUploadsTheWholeImageInTheBitmapsFormat)
{
  TKarvonaTextureBitmap bitmap(4, 4);
  bitmap.BeginSetup();
  bitmap.SetFormat(TPixelFormatEx::RGBA);
  bitmap.SetDataType(TKarvonaTextureDataType::dtFloat);
  bitmap.SetComponents(TPixelFormatEx::RGBA32F);
  bitmap.EndSetup();
  // 64 floats, 256 bytes. The value 0.25 is exact in binary, so the read-back can be compared for
  // equality.
  std::vector<float> pixels(4 * 4 * 4, 0.25f);
  const auto bytes = static_cast<int64_t>(pixels.size() * sizeof(float));
  bitmap.UpdateBuffer(pixels.data(), bytes);
  auto* texture = dynamic_cast<TKarvonaTexture*>(bitmap.Texture());
  ASSERT_NE(texture, nullptr);
  std::vector<float> back(pixels.size());
  glBindTexture(GL_TEXTURE_2D, texture->Handle());
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_FLOAT, back.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(back, pixels);

  TLogCapture log;
  // One byte short of the 256 is enough for a refusal.
  EXPECT_EQ(MessageOf([&] { bitmap.UpdateBuffer(pixels.data(), bytes - 1); }),
            "Cannot upload texture for TKarvonaTextureBitmap");
}

// A float face keeps its floats: the face bitmap's own buffer is uploaded,
// not its 8-bit platform pixels.
TEST_F(TextureOperations, AFloatCubeFaceComesBackAsWritten)
{
  // Gives cube and face the same size and float format, so the upload needs neither a resize nor a
  // conversion.
  auto configure = [](TKarvonaTextureBitmap& bitmap, TKarvonaTextureKind kind) {
    bitmap.BeginSetup();
    bitmap.Kind = kind;
    bitmap.SetSize(4, 4);
    bitmap.SetFormat(TPixelFormatEx::RGBA);
    bitmap.SetDataType(TKarvonaTextureDataType::dtFloat);
    bitmap.SetComponents(TPixelFormatEx::RGBA32F);
    bitmap.EndSetup();
  };
  TKarvonaTextureBitmap cube;
  configure(cube, TKarvonaTextureKind::CubeMap);
  TKarvonaTextureBitmap face;
  configure(face, TKarvonaTextureKind::Texture2D);
  // Four floats make 16 bytes a texel. This guards the copy below, which fills the buffer by its
  // own size from a vector of 256 bytes.
  ASSERT_EQ(face.BufferSize(), 4 * 4 * 16);
  std::vector<float> written(4 * 4 * 4);
  // The values run from 1.5 to 9.375 in steps of 0.125. All lie above 1, so 8-bit pixels could not
  // hold them, and each differs, so swapped texels would show.
  for (size_t i = 0; i < written.size(); ++i)
    written[i] = 1.5f + 0.125f * static_cast<float>(i);
  std::memcpy(face.Buffer()->data(), written.data(), face.Buffer()->size());

  cube.UpdateCubeMapFace(TKarvonaCubeMapFace::NegativeZ, face);
  ASSERT_NE(cube.Texture(), nullptr);
  std::vector<float> back(written.size());
  glBindTexture(GL_TEXTURE_CUBE_MAP, cube.Texture()->Handle());
  glGetTexImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 0, GL_RGBA, GL_FLOAT, back.data());
  glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
  EXPECT_EQ(back, written);

  // A bitmap that is no cube map takes no face.
  TKarvonaTextureBitmap flat;
  configure(flat, TKarvonaTextureKind::Texture2D);
  flat.UpdateCubeMapFace(TKarvonaCubeMapFace::PositiveX, face);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A cube map's first upload of a face resizes it, which tells its change
// handler, a game's code: one that frees the face the game handed over (a
// bitmap, an engine bitmap, a texture) leaves the upload reading the face's
// pixels whole, so the cube map holds them as they were handed.
TEST_F(TextureOperations, AFaceFreedByTheCubeMapsChangeHandlerIsStoredAsHanded)
{
  // Four texels also keep RGB rows at 12 bytes, a multiple of GL's default row alignment of 4, so
  // the read-back has no padding.
  constexpr int Edge = 4;
  // Both functions hold the same raw pointer to one face. Nobody else owns it: Free must run
  // exactly once, and here the change handler runs it in the middle of Upload.
  struct TFace
  {
    std::function<void()> Free;
    std::function<void(TKarvonaTextureBitmap& cube)> Upload;
  };
  const struct
  {
    const char* Name;
    bool Rgb; // the face holds 8-bit RGB in a buffer of its own, else BGRA
    std::function<TFace(const std::vector<uint8_t>& pixels)> Make;
  } kinds[] = {
    {"a bitmap", false,
     [](const std::vector<uint8_t>& pixels) {
       auto* bitmap = new TBitmap(Edge, Edge);
       TBitmapData data;
       // Copied row by row, since a mapped bitmap's rows may be further apart than Edge * 4 bytes.
       EXPECT_TRUE(bitmap->Map(TMapAccess::Write, data));
       for (int y = 0; y < Edge; ++y)
         std::memcpy(data.GetScanline(y), pixels.data() + y * Edge * 4, Edge * 4);
       bitmap->Unmap(data);
       return TFace{[bitmap] { delete bitmap; },
                    [bitmap](TKarvonaTextureBitmap& cube) { cube.UpdateCubeMapFace(TKarvonaCubeMapFace::PositiveY, *bitmap); }};
     }},
    {"an engine bitmap", true,
     [](const std::vector<uint8_t>& pixels) {
       auto* bitmap = new TKarvonaTextureBitmap();
       bitmap->BeginSetup();
       bitmap->SetSize(Edge, Edge);
       bitmap->SetFormat(TPixelFormatEx::RGB);
       bitmap->SetDataType(TKarvonaTextureDataType::dtUnsignedByte);
       bitmap->SetComponents(TPixelFormatEx::RGB);
       bitmap->EndSetup();
       // Three bytes a texel give 48, which matches the vector that the loop below prepares when
       // Rgb is set.
       EXPECT_EQ(bitmap->BufferSize(), static_cast<int64_t>(pixels.size()));
       std::memcpy(bitmap->Buffer()->data(), pixels.data(), pixels.size());
       return TFace{[bitmap] { delete bitmap; },
                    [bitmap](TKarvonaTextureBitmap& cube) { cube.UpdateCubeMapFace(TKarvonaCubeMapFace::PositiveY, *bitmap); }};
     }},
    {"a texture", false,
     [](const std::vector<uint8_t>& pixels) {
       auto* texture = new TTexture();
       texture->SetSize(Edge, Edge);
       texture->SetPixelFormat(TPixelFormat::BGRA);
       // Freed through its own Free and not by delete, unlike the two bitmaps.
       return TFace{[texture] { texture->Free(); },
                    [texture, bits = pixels.data()](TKarvonaTextureBitmap& cube) {
                      // The pixels belong to the loop and outlive the call; what disappears during
                      // the upload is the texture object that describes them.
                      cube.UpdateCubeMapFace(TKarvonaCubeMapFace::PositiveY, *texture, bits, Edge * 4);
                    }};
     }},
  };
  for (const auto& kind : kinds)
  {
    SCOPED_TRACE(kind.Name);
    std::vector<uint8_t> pixels(static_cast<size_t>(Edge * Edge * (kind.Rgb ? 3 : 4)));
    // Multiplying by 7 gives a different byte for each of up to 256 positions, so a shifted or
    // reordered upload cannot match.
    for (size_t i = 0; i < pixels.size(); ++i)
      pixels[i] = static_cast<uint8_t>(i * 7 + 3);
    // Half the edge of the face, so that the upload has to resize the cube map from 2 to 4 and
    // thereby call the handler.
    TKarvonaTextureBitmap cube(Edge / 2, Edge / 2);
    cube.Kind = TKarvonaTextureKind::CubeMap;
    const TFace face = kind.Make(pixels);
    int told = 0;
    cube.OnChange = [&](TBitmap&) {
      // Freed at the first call alone; a second call would free the same object again.
      if (told++ == 0)
        face.Free();
    };
    face.Upload(cube);
    // Cleared before the checks so that later changes to the cube map, its destruction included,
    // do not reach the handler.
    cube.OnChange = {};
    // Without this check a handler that was not called would let the test pass with the face still
    // alive.
    EXPECT_EQ(told, 1);
    ASSERT_EQ(cube.Width(), Edge);
    ASSERT_NE(cube.Texture(), nullptr);
    std::vector<uint8_t> back(pixels.size(), 0xCD);
    glBindTexture(GL_TEXTURE_CUBE_MAP, cube.Texture()->Handle());
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_Y, 0, kind.Rgb ? GL_RGB : GL_BGRA, GL_UNSIGNED_BYTE, back.data());
    glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    EXPECT_EQ(back, pixels);
    // Run in each round, so that frees put off by one kind of face are done before the next
    // begins.
    ProcessDeferredFrees();
  }
}

// Binds a texture of its own to each of three targets, runs an operation, and expects the same
// three back. Callers that hold a binding of their own rely on this, also when the operation
// raises.
TEST_F(TextureOperations, EachOperationRestoresThePreviousBinding)
{
  GLuint sentinels[3] = {};
  glGenTextures(3, sentinels);
  const struct
  {
    GLenum Target, Binding;
    GLuint Sentinel;
  } targets[] = {{GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, sentinels[0]},
                 {GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D, sentinels[1]},
                 {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP, sentinels[2]}};

  TKarvonaTexture& flat = NewTexture(TKarvonaTextureKind::Texture2D);
  flat.SetStyle({TTextureStyle::MipMaps});
  flat.Initialize();
  TKarvonaTexture& cube = NewTexture(TKarvonaTextureKind::CubeMap);
  cube.Initialize();
  TKarvonaTextureBitmap cubeBitmap(8, 8);
  cubeBitmap.Kind = TKarvonaTextureKind::CubeMap;
  TKarvonaTextureBitmap volume(4, 4);
  volume.BeginSetup();
  volume.Kind = TKarvonaTextureKind::Texture3D;
  volume.Depth = 2;
  volume.EndSetup();
  TKarvonaTextureBitmap plain(4, 4);
  // 1024 bytes, more than the largest upload below reads: a face takes 256 and three slices take
  // 192.
  std::vector<uint8_t> pixels(8 * 8 * 4 * 4);
  TTexture face;
  face.SetSize(8, 8);
  TTexture badFace;
  badFace.SetSize(8, 4);
  std::vector<uint8_t> bytes;
  int64_t size = 0;

  // The cases marked as raising leave the operation by an exception, where a binding put back by a
  // plain last statement would be missed.
  const std::pair<const char*, std::function<void()>> operations[] = {
    {"GenerateMipMap", [&] { flat.GenerateMipMap(); }},
    {"RequestTextureData", [&] { flat.RequestTextureData(bytes, size, 0); }},
    {"RequestTextureData of a cube map (raises)", [&] { cube.RequestTextureData(bytes, size, 0); }},
    {"UpdateCubeMapFace", [&] { cubeBitmap.UpdateCubeMapFace(TKarvonaCubeMapFace::PositiveZ, face, pixels.data(), 0); }},
    {"UpdateCubeMapFace (raises)", [&] { cubeBitmap.UpdateCubeMapFace(TKarvonaCubeMapFace::PositiveZ, badFace, nullptr, 0); }},
    {"Update3DSlice", [&] { volume.Update3DSlice(2, pixels.data(), 4 * 4 * 4 * 2); }},
    {"Update3DSlice beyond the depth (raises)", [&] { volume.Update3DSlice(3, pixels.data(), 4 * 4 * 4 * 3); }},
    {"UpdateBuffer", [&] { plain.UpdateBuffer(pixels.data(), 4 * 4 * 4); }},
  };
  TLogCapture log;
  for (const auto& [name, operation] : operations)
  {
    // Textures made on first use are made before the sentinels are bound.
    cubeBitmap.Texture();
    volume.Texture();
    plain.Texture();
    // Bound anew before each operation, so one that fails to restore a binding does not make the
    // following ones fail as well.
    for (const auto& t : targets)
      glBindTexture(t.Target, t.Sentinel);
    try
    {
      // An exception is part of some cases and is dropped, since what counts is the state of the
      // bindings afterwards.
      operation();
    }
    catch (const Exception&)
    {
    }
    // All three targets are looked at, so an operation that disturbs a target other than its own
    // is caught too.
    for (const auto& t : targets)
    {
      GLint bound = 0;
      glGetIntegerv(t.Binding, &bound);
      EXPECT_EQ(static_cast<GLuint>(bound), t.Sentinel) << name;
    }
  }
  for (const auto& t : targets)
    glBindTexture(t.Target, 0);
  glDeleteTextures(3, sentinels);
}

// A refused upload is told to ContextErrorHandler, a game's code, which runs
// under no lock of the engine: the texture's update and its assignment from
// a bitmap let go of nothing, since they hold nothing while they report.
TEST_F(TextureOperations, ARefusedUploadIsReportedUnderNoLockOfTheEngine)
{
  // The handler is global and captures locals of this test by reference. It has to be taken away
  // however the test ends, also when an exception leaves it.
  struct TResetHandler
  {
    ~TResetHandler() { ContextErrorHandler = nullptr; }
  } reset;
  TBitmap bitmap(4, 4);
  // Large enough for the format set below: 16 texels of 16 bytes, with rows of 64.
  const std::vector<uint8_t> pixels(4 * 4 * 16, 0x11);
  const struct
  {
    const char* Call;
    std::function<void(TKarvonaTexture&)> Run;
  } calls[] = {
    {"TTexture::UpdateTexture", [&](TKarvonaTexture& t) { t.UpdateTexture(pixels.data(), 4 * 16); }},
    {"TTexture::Assign", [&](TKarvonaTexture& t) { t.Assign(bitmap); }},
  };
  for (const auto& call : calls)
  {
    SCOPED_TRACE(call.Call);
    // Floats: more than the 4 bytes a texel of platform pixels brings.
    TKarvonaTexture& texture = NewTexture(TKarvonaTextureKind::Texture2D, 4);
    // Set before any GL object exists, so it is the first upload that meets the mismatch between
    // four floats a texel and 4 bytes of pixels.
    texture.DataType = TKarvonaTextureDataType::dtFloat;
    texture.Components = TPixelFormatEx::RGBA32F;
    int reports = 0;
    unsigned held = 0;
    ContextErrorHandler = [&](TObject*, uint8_t, const std::string&) {
      ++reports;
      // Adds up the count over all reports, so a lock held during just one of them still shows.
      held += held_locks::GCount;
    };
    TLogCapture log;
    // The refusal has to reach the caller as an exception as well as the handler as a report.
    EXPECT_THROW(call.Run(texture), Exception);
    // At least one report is asked for; without it, held would stay 0 and the check on locks would
    // say nothing.
    EXPECT_GE(reports, 1);
    EXPECT_EQ(held, 0u) << "the report ran under " << held << " of the engine's locks";
  }
}
