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

#include <functional>
#include <memory>
#include <string>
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

// Who reads the target: the context, or its frame buffer, which keeps the
// target attached for the context's life.
enum class TReader { Context, FrameBuffer };

GuardedReferences::TObjectReferenceWorld Over(TReader reader, TTexture* target, std::function<void()> go)
{
  auto held = std::make_shared<TTargetContext>();
  held->Context.reset(TContextManager::CreateFromTexture(target, TMultisample::None, true));
  GuardedReferences::TObjectReferenceWorld world;
  world.Target = target;
  world.Read = [held, reader]() -> const void* {
    if (reader == TReader::Context)
      return held->Context->Texture();
    return dynamic_cast<TKarvonaContext&>(*held->Context).DefaultFrameBuf()->GetTextureByRenderTarget(
      TRenderTarget::Color_0);
  };
  world.Use = [held] { held->Frame(); };
  world.Go = std::move(go);
  return world;
}
} // namespace

TEST_F(ContextReferences, ATextureContextsTargetReadsNilOnceItGoes)
{
  // Each public path that frees the target, after the context was made over it.
  const struct
  {
    const char* Name;
    std::function<TTexture*(std::function<void()>& go)> Make;
  } paths[] = {
    {"a texture of the game's, freed",
     [](std::function<void()>& go) {
       auto texture = std::make_shared<TObjectPtr<TTexture>>(new TTexture());
       (*texture)->SetSize(Size, Size);
       (*texture)->SetPixelFormat(TPixelFormat::BGRA);
       (*texture)->SetStyle({TTextureStyle::RenderTarget});
       go = [texture] { texture->reset(); };
       return texture->get();
     }},
    // As a renderer's composite bitmap may be told to.
    {"a texture bitmap's texture, the bitmap told to let go of it",
     [](std::function<void()>& go) {
       auto bitmap = std::make_shared<TKarvonaTextureBitmap>();
       bitmap->BeginSetup();
       bitmap->Style = {TTextureStyle::RenderTarget};
       bitmap->SetSize(Size, Size);
       bitmap->EndSetup();
       go = [bitmap] { bitmap->UnsetTextureReference(); };
       return bitmap->Texture();
     }},
    {"a texture bitmap's texture, the bitmap freed",
     [](std::function<void()>& go) {
       auto bitmap = std::make_shared<std::unique_ptr<TKarvonaTextureBitmap>>(new TKarvonaTextureBitmap());
       TKarvonaTextureBitmap& b = **bitmap;
       b.BeginSetup();
       b.Style = {TTextureStyle::RenderTarget};
       b.SetSize(Size, Size);
       b.EndSetup();
       go = [bitmap] { bitmap->reset(); };
       return b.Texture();
     }},
  };
  std::vector<GuardedReferences::TObjectReference> rows;
  for (const auto& path : paths)
    for (TReader reader : {TReader::Context, TReader::FrameBuffer})
      rows.push_back({std::string(reader == TReader::Context ? "the context's target, " : "its frame buffer's, ") +
                        path.Name,
                      [make = path.Make, reader](TComponent*) {
                        std::function<void()> go;
                        TTexture* target = make(go);
                        return Over(reader, target, go);
                      }});
  GuardedReferences::RunObjectReferences(rows);
}

// A texture bitmap that borrows a texture owned elsewhere (a render target)
// holds it without owning it: once its owner frees it, the bitmap answers
// nil from each of its reads and still draws (binds) nothing freed.
TEST_F(ContextReferences, ABorrowedTextureReadsNilOnceItsOwnerFreesIt)
{
  enum class TRead { Texture, TextureReference, BorrowedTexture };
  const struct
  {
    const char* Name;
    std::function<void(TKarvonaTextureBitmap&, TTexture*)> Borrow;
  } borrows[] = {
    {"BorrowTexture", [](TKarvonaTextureBitmap& b, TTexture* t) { b.BorrowTexture(t); }},
    {"SetTextureReference", [](TKarvonaTextureBitmap& b, TTexture* t) { b.SetTextureReference(t); }},
  };
  const std::pair<TRead, const char*> reads[] = {
    {TRead::Texture, "Texture"},
    {TRead::TextureReference, "TextureReference"},
    {TRead::BorrowedTexture, "BorrowedTexture"},
  };
  std::vector<GuardedReferences::TObjectReference> rows;
  for (const auto& borrow : borrows)
    for (const auto& [read, readName] : reads)
      rows.push_back({std::string(borrow.Name) + ", read by " + readName,
                      [how = borrow.Borrow, read = read](TComponent*) {
                        auto target = std::make_shared<TObjectPtr<TKarvonaTexture>>(new TKarvonaTexture());
                        (*target)->SetSize(Size, Size);
                        (*target)->SetPixelFormat(TPixelFormat::BGRA);
                        (*target)->SetStyle({TTextureStyle::RenderTarget});
                        (*target)->Initialize();
                        auto bitmap = std::make_shared<TKarvonaTextureBitmap>(Size, Size);
                        how(*bitmap, target->get());
                        const auto readOf = [bitmap, read]() -> TTexture* {
                          switch (read)
                          {
                          case TRead::Texture: return bitmap->Texture();
                          case TRead::TextureReference: return bitmap->TextureReference();
                          case TRead::BorrowedTexture: return bitmap->BorrowedTexture();
                          }
                          return nullptr;
                        };
                        GuardedReferences::TObjectReferenceWorld world;
                        world.Target = target->get();
                        world.Read = readOf;
                        // A context drawing into what the bitmap answers.
                        world.Use = [readOf] {
                          if (TTexture* texture = readOf())
                          {
                            TTargetContext held;
                            held.Context.reset(TContextManager::CreateFromTexture(texture, TMultisample::None, true));
                            held.Frame();
                          }
                        };
                        world.Go = [target] { target->reset(); };
                        return world;
                      }});
  GuardedReferences::RunObjectReferences(rows);
}
