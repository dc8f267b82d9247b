// Every public call of the context room that copies from an argument, given
// its target itself or a part of its target: what the target holds
// afterwards (settings, pixels read back from the GPU) is what the same call
// gives for an equal copy of that argument held elsewhere.
#include "lib/context/Karvona.Context.Buffers.MeshBufferObject.h"
#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/context/opengl/Karvona.Context.GLES.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "platform/fmx/ContextManager.h"
#include "platform/gl/SharedContext.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The shared context is created before the modules start, and each test starts and stops the
// modules anew.
class ContextSelfCopy : public ::testing::Test
{
protected:
  void SetUp() override
  {
    CreateSharedContext();
    StartKarvonaContextOpenGL();
  }
  void TearDown() override { StopKarvonaContextOpenGL(); }
};

// Side length of the test bitmaps; it also sizes the read-backs, for example 8 * 8 * 4 = 256 bytes
// for four-byte texels.
constexpr int Edge = 8;

// Flattens a texture's settings into one string, so that two outcomes compare with a single
// equality and a mismatch prints both. Of the buffer only the size is given, or "-" when there is
// none.
std::string Settings(const TKarvonaTexture& t)
{
  return std::to_string(static_cast<int>(t.Kind)) + " " + std::to_string(t.TextureUnit) + " " +
         std::to_string(static_cast<int>(t.Components)) + " " + std::to_string(static_cast<int>(t.Format)) + " " +
         std::to_string(static_cast<int>(t.DataType)) + " " + std::to_string(static_cast<int>(t.WrapS)) +
         std::to_string(static_cast<int>(t.WrapT)) + std::to_string(static_cast<int>(t.WrapR)) + " " +
         std::to_string(t.Depth) + " " + std::to_string(t.MipMapLevels) + " " +
         std::to_string(static_cast<int>(t.MinFilter())) + std::to_string(static_cast<int>(t.MagFilter())) + " " +
         std::to_string(t.BorderColor.R) + " " + (t.Buffer ? std::to_string(t.Buffer->size()) : "-");
}

// The bitmap counterpart also reports size, update state and two sample pixels. It takes a
// non-const reference because it maps the bitmap to read them.
std::string Settings(TKarvonaTextureBitmap& b)
{
  std::string text = std::to_string(static_cast<int>(b.Kind)) + " " + std::to_string(static_cast<int>(b.Components())) +
                     " " + std::to_string(static_cast<int>(b.Format())) + " " +
                     std::to_string(static_cast<int>(b.DataType())) + " " + std::to_string(static_cast<int>(b.WrapS)) +
                     " " + std::to_string(b.Width()) + "x" + std::to_string(b.Height()) + " " +
                     std::to_string(b.BufferSize()) + " " + (b.IsUpdating() ? "updating" : "idle");
  TBitmapData data;
  // The samples are the first pixel and the last one of the second row, so both the column and the
  // row offset matter. A bitmap that cannot be mapped just leaves them out of the text.
  if (b.Map(TMapAccess::Read, data))
  {
    text += " " + std::to_string(data.GetPixel(0, 0)) + " " + std::to_string(data.GetPixel(b.Width() - 1, 1));
    b.Unmap(data);
  }
  return text;
}

// The texture's level 0 (a cube map's first face), read back from the GPU.
std::vector<uint8_t> Pixels(const TTexture* texture, GLenum target, GLenum image, GLenum format, GLenum type,
                            size_t bytes)
{
  // Bytes that GL does not write keep this filler value and so show up in the comparison.
  std::vector<uint8_t> pixels(bytes, 0xCD);
  // A texture that is missing or has no GL name yields an empty result instead of a read from
  // texture 0.
  if (texture == nullptr || texture->Handle() == 0)
    return {};
  // A cube map is bound as a whole but read one face at a time, so the binding target and the
  // image are separate arguments. For a 2D texture they are equal.
  glBindTexture(target, texture->Handle());
  glGetTexImage(image, 0, format, type, pixels.data());
  glBindTexture(target, 0);
  return pixels;
}

// A float texture bitmap with a buffer of its own, each texel distinct.
std::unique_ptr<TKarvonaTextureBitmap> FloatBitmap()
{
  auto bitmap = std::make_unique<TKarvonaTextureBitmap>(Edge, Edge);
  // Format, data type and components change together between BeginSetup and EndSetup; the buffer
  // is touched only afterwards, when it matches the float layout.
  bitmap->BeginSetup();
  bitmap->SetFormat(TPixelFormatEx::RGBA);
  bitmap->SetDataType(TKarvonaTextureDataType::dtFloat);
  bitmap->SetComponents(TPixelFormatEx::RGBA32F);
  bitmap->EndSetup();
  auto* floats = reinterpret_cast<float*>(bitmap->Buffer()->data());
  // The count comes from the buffer's real size. Dividing by 64, a power of two, keeps each value
  // exact in a float: element 65 becomes 1.015625.
  for (size_t i = 0; i < bitmap->Buffer()->size() / sizeof(float); ++i)
    floats[i] = static_cast<float>(i) / 64.0f;
  return bitmap;
}

// A bitmap of the kind whose pixels are distinct.
std::unique_ptr<TKarvonaTextureBitmap> PatternBitmap(TKarvonaTextureKind kind)
{
  auto bitmap = std::make_unique<TKarvonaTextureBitmap>(Edge, Edge);
  // The kind is set before the first mapping, so the pixels are written to a bitmap that already
  // has it.
  bitmap->Kind = kind;
  TBitmapData data;
  EXPECT_TRUE(bitmap->Map(TMapAccess::Write, data));
  // The column goes into the second-lowest byte and the row into the lowest, both in steps of 16:
  // pixel (7, 1) is 0xFF007010. A shifted or transposed copy therefore shows.
  for (int y = 0; y < Edge; ++y)
    for (int x = 0; x < Edge; ++x)
      data.SetPixel(x, y, 0xFF000000u | static_cast<uint32_t>(x * 16) << 8 | static_cast<uint32_t>(y * 16));
  bitmap->Unmap(data);
  return bitmap;
}

TEST_F(ContextSelfCopy, ACopyFromItselfOrFromInsideItGivesWhatAnEqualCopyGives)
{
  // Reads back the one face that both cube map rows update, NegativeZ.
  const auto cubeFace = [](TKarvonaTextureBitmap& b) {
    return Pixels(b.Texture(), GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, GL_BGRA, GL_UNSIGNED_BYTE,
                  Edge * Edge * 4);
  };
  // Each row builds its own objects on every run, so the two runs of a row share no state through
  // their targets.
  const struct
  {
    const char* Name;
    // Calls the copy on a fresh target with the target itself or its part
    // (fromItself), or with an equal copy of that argument held elsewhere,
    // and answers what the target holds afterwards.
    std::function<std::string(bool fromItself)> Run;
  } rows[] = {
    {"a texture's AssignSettings given itself",
     [](bool self) {
       TKarvonaTexture texture;
       texture.Kind = TKarvonaTextureKind::Texture3D;
       texture.TextureUnit = 3;
       texture.Components = TPixelFormatEx::RGBA16F;
       texture.Format = TPixelFormatEx::RGBA;
       texture.DataType = TKarvonaTextureDataType::dtHalfFloat;
       texture.WrapS = TKarvonaTextureWrap::MirroredRepeat;
       texture.Depth = 4;
       texture.MipMapLevels = 2;
       texture.SetMinFilter(TTextureFilter::Nearest);
       texture.BorderColor = {0.5f, 0, 0, 1};
       // Settings prints this buffer's size as 12; a self-assignment that released the buffer
       // before copying it would print "-" instead.
       texture.Buffer = std::make_shared<std::vector<uint8_t>>(12);
       if (self)
       {
         texture.AssignSettings(texture);
         return Settings(texture);
       }
       // The other path sends the settings out to a second texture and back, so the target still
       // goes through one AssignSettings, but from an equal, separate source.
       TKarvonaTexture copy;
       copy.AssignSettings(texture);
       texture.AssignSettings(copy);
       return Settings(texture);
     }},
    {"a texture bitmap assigned from itself",
     [](bool self) {
       std::unique_ptr<TKarvonaTextureBitmap> bitmap = FloatBitmap();
       bitmap->WrapS = TKarvonaTextureWrap::Repeated;
       // After the clear the pixels are uniform, so this row tests settings and content surviving
       // the copy; the pixel layout is covered by the rows below.
       bitmap->Clear(0xFF204060);
       if (self)
       {
         // Source and target share size, format and buffer here, so an Assign that resets the
         // target first would lose what it is about to copy.
         bitmap->Assign(*bitmap);
         return Settings(*bitmap);
       }
       // Starts out empty and takes its size and format from the bitmap through Assign.
       TKarvonaTextureBitmap copy;
       copy.Assign(*bitmap);
       bitmap->Assign(copy);
       return Settings(*bitmap);
     }},
    {"a texture bitmap's UpdateBuffer given its own buffer",
     [](bool self) {
       std::unique_ptr<TKarvonaTextureBitmap> bitmap = FloatBitmap();
       // A separate vector with the same bytes, made before the call so that both paths upload
       // equal data.
       const std::vector<uint8_t> copy = *bitmap->Buffer();
       // In the self case the pointer leads into the very storage being updated; replacing that
       // storage before reading from it would leave the pointer dangling.
       bitmap->UpdateBuffer(self ? bitmap->Buffer()->data() : copy.data(), bitmap->BufferSize());
       // Read back as four floats a texel, the layout FloatBitmap set up, so no conversion hides a
       // difference.
       const std::vector<uint8_t> back =
         Pixels(bitmap->Texture(), GL_TEXTURE_2D, GL_TEXTURE_2D, GL_RGBA, GL_FLOAT, copy.size());
       // The raw bytes are appended through iterators, which keeps zero bytes that a C string
       // would stop at.
       return Settings(*bitmap) + " " + std::string(back.begin(), back.end());
     }},
    {"a cube map's UpdateCubeMapFace given itself",
     [&cubeFace](bool self) {
       std::unique_ptr<TKarvonaTextureBitmap> cube = PatternBitmap(TKarvonaTextureKind::CubeMap);
       // The cube is both the source of the pixels and the owner of the face written, so the
       // source must still be readable while the target is being updated.
       if (self)
         cube->UpdateCubeMapFace(TKarvonaCubeMapFace::NegativeZ, *cube);
       else
       {
         TKarvonaTextureBitmap copy;
         copy.Assign(*cube);
         cube->UpdateCubeMapFace(TKarvonaCubeMapFace::NegativeZ, copy);
       }
       const std::vector<uint8_t> face = cubeFace(*cube);
       return Settings(*cube) + " " + std::string(face.begin(), face.end());
     }},
    {"a cube map's UpdateCubeMapFace given its own texture",
     [&cubeFace](bool self) {
       std::unique_ptr<TKarvonaTextureBitmap> cube = PatternBitmap(TKarvonaTextureKind::CubeMap);
       // Fetched once before the update; in the self case this same object is passed back as the
       // argument.
       TTexture* own = cube->Texture();
       // The pixels come from this separate array, 8 rows of 32 bytes, in both cases. Only the
       // texture argument differs between them.
       std::vector<uint8_t> pixels(Edge * Edge * 4, 0x5A);
       if (self)
         cube->UpdateCubeMapFace(TKarvonaCubeMapFace::NegativeZ, *own, pixels.data(), Edge * 4);
       else
       {
         // This texture carries just the size and pixel format of the cube's own one; no pixels
         // are put into it.
         TTexture copy;
         copy.SetSize(own->Width(), own->Height());
         copy.SetPixelFormat(own->PixelFormat());
         cube->UpdateCubeMapFace(TKarvonaCubeMapFace::NegativeZ, copy, pixels.data(), Edge * 4);
       }
       const std::vector<uint8_t> face = cubeFace(*cube);
       return Settings(*cube) + " " + std::string(face.begin(), face.end());
     }},
    {"a texture bitmap's SetTextureReference given its own texture",
     [](bool self) {
       std::unique_ptr<TKarvonaTextureBitmap> bitmap = PatternBitmap(TKarvonaTextureKind::Texture2D);
       // Declared outside the choice because the bitmap may go on using the copy's texture until
       // the read-back below is done.
       TKarvonaTextureBitmap copy;
       copy.Assign(*bitmap);
       // Given its own texture, the bitmap must not release the old reference before taking the
       // new one, or it would be left with a freed texture.
       bitmap->SetTextureReference(self ? bitmap->Texture() : copy.Texture());
       const std::vector<uint8_t> back =
         Pixels(bitmap->Texture(), GL_TEXTURE_2D, GL_TEXTURE_2D, GL_BGRA, GL_UNSIGNED_BYTE, Edge * Edge * 4);
       return Settings(*bitmap) + " " + std::string(back.begin(), back.end());
     }},
    {"a mesh buffer object's AssignBufferObject given itself",
     [](bool self) {
       TMeshBufferObject buffer;
       buffer.SetKind(TKarvonaPrimitivesKind::Lines);
       buffer.SetLineWidth(3);
       const uint16_t indices[3] = {0, 1, 2};
       buffer.PushData(TMeshBufferComponent::Indices, indices, sizeof indices);
       // Makes the object its own static buffer, so the text can tell whether the reference still
       // points to the target itself after the assignment.
       buffer.SetStaticBuffer(&buffer);
       // Assigning first drops what the target held before; when the source is the target,
       // dropping must not cost it the index buffer.
       if (self)
         buffer.AssignBufferObject(&buffer);
       else
       {
         // The copy borrows from the buffer and the buffer then takes the assignment back. The
         // copy is gone before the result is read, so the text also shows what remains after the
         // lender's end.
         TMeshBufferObject copy;
         copy.AssignBufferObject(&buffer);
         buffer.AssignBufferObject(&copy);
       }
       // The last two flags tell a component that was filled, the indices, from one that never
       // was.
       return std::to_string(static_cast<int>(buffer.Kind())) + " " + std::to_string(buffer.LineWidth()) + " " +
              (buffer.StaticBuffer() == &buffer ? "self" : "other") + " " +
              std::to_string(buffer.ComponentAvailable(TMeshBufferComponent::Indices)) + " " +
              std::to_string(buffer.ComponentAvailable(TMeshBufferComponent::All));
     }},
    {"a context's AddLight given one of its own lights",
     [](bool self) {
       // Declared before the context, so the context is destroyed first and does not outlive the
       // texture it was created from.
       TTexture target;
       target.SetSize(Edge, Edge);
       target.SetPixelFormat(TPixelFormat::BGRA);
       target.SetStyle({TTextureStyle::RenderTarget});
       TObjectPtr<TKarvonaContext> context(
         dynamic_cast<TKarvonaContext*>(TContextManager::CreateFromTexture(&target, TMultisample::None, false)));
       TKarvonaShaderLight light{};
       light.Diffuse = {0.25f, 0.5f, 0.75f, 1};
       light.SpotCutoff = 30;
       // Four lights come first so that the fifth may force the list to grow. In a list that
       // doubles its capacity four entries fill it, and adding one moves the storage the argument
       // may lie in.
       for (int i = 0; i < 4; ++i)
         context->AddLight(light);
       // Taken by value before the call, so growth of the list cannot affect it.
       const TKarvonaShaderLight copy = context->ShaderLights()[0];
       context->AddLight(self ? context->ShaderLights()[0] : copy);
       // Covers all the lights, not just the new one, so an entry damaged by the move shows as
       // well as a wrong fifth.
       std::string text;
       for (const TKarvonaShaderLight& l : context->ShaderLights())
         text += std::to_string(l.Diffuse.G) + "/" + std::to_string(l.SpotCutoff) + " ";
       return text;
     }},
  };
  // The run with a separate argument supplies the expected text, so no row needs hard-coded
  // results. The trace names the failing row, since all of them share one assertion.
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    const std::string fromElsewhere = row.Run(false);
    const std::string fromItself = row.Run(true);
    EXPECT_EQ(fromItself, fromElsewhere);
  }
}
} // namespace
