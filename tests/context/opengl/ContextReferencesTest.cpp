// What an engine context points at and does not own: the texture it draws
// into may go first, by each public path that frees it. The context then
// reads nil, still draws a frame, and is freed without touching the texture
// (checked under the sanitizers).
#include "lib/context/Karvona.Context.Texturing.h"
#include "lib/context/opengl/Karvona.Context.GLES.h"
#include "lib/context/opengl/Karvona.Context.OpenGL.Startup.h"
#include "platform/fmx/ContextManager.h"
#include "platform/fmx/Texture.h"
#include "tests/support/GuardedReferences.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
class ContextReferences : public ::testing::Test
{
protected:
  void SetUp() override { StartKarvonaContextOpenGL(); }
  void TearDown() override { StopKarvonaContextOpenGL(); }
};

constexpr int Size = 16;

// A context over target, kept by the row's world; a frame drawn and read.
struct TTargetContext
{
  TObjectPtr<TContext3D> Context;

  void Frame() const
  {
    ASSERT_TRUE(Context->BeginScene());
    Context->Clear(0xFF00FF00);
    Context->EndScene();
    std::vector<uint8_t> bits(Size * Size * 4);
    Context->CopyToBits(bits.data(), Size * 4, TRect{0, 0, Size, Size});
  }
};

GuardedReferences::TObjectReferenceWorld Over(TTexture* target, std::function<void()> go)
{
  auto held = std::make_shared<TTargetContext>();
  held->Context.reset(TContextManager::CreateFromTexture(target, TMultisample::None, true));
  GuardedReferences::TObjectReferenceWorld world;
  world.Target = target;
  world.Read = [held]() -> const void* { return held->Context->Texture(); };
  world.Use = [held] { held->Frame(); };
  world.Go = std::move(go);
  return world;
}
} // namespace

TEST_F(ContextReferences, ATextureContextsTargetReadsNilOnceItGoes)
{
  GuardedReferences::RunObjectReferences({
    {"a texture of the game's, freed",
     [](TComponent*) {
       auto texture = std::make_shared<TObjectPtr<TTexture>>(new TTexture());
       (*texture)->SetSize(Size, Size);
       (*texture)->SetPixelFormat(TPixelFormat::BGRA);
       (*texture)->SetStyle({TTextureStyle::RenderTarget});
       return Over(texture->get(), [texture] { texture->reset(); });
     }},
    // A texture bitmap's own texture, let go of by the bitmap (as a
    // renderer's composite bitmap may be told to).
    {"a texture bitmap's texture, the bitmap told to let go of it",
     [](TComponent*) {
       auto bitmap = std::make_shared<TKarvonaTextureBitmap>();
       bitmap->BeginSetup();
       bitmap->Style = {TTextureStyle::RenderTarget};
       bitmap->SetSize(Size, Size);
       bitmap->EndSetup();
       return Over(bitmap->Texture(), [bitmap] { bitmap->UnsetTextureReference(); });
     }},
    {"a texture bitmap's texture, the bitmap freed",
     [](TComponent*) {
       auto bitmap = std::make_shared<std::unique_ptr<TKarvonaTextureBitmap>>(new TKarvonaTextureBitmap());
       TKarvonaTextureBitmap& b = **bitmap;
       b.BeginSetup();
       b.Style = {TTextureStyle::RenderTarget};
       b.SetSize(Size, Size);
       b.EndSetup();
       return Over(b.Texture(), [bitmap] { bitmap->reset(); });
     }},
  });
}
