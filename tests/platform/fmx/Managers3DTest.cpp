/*
 * Drives the shader, context, canvas, material and texture classes through a fake context class
 * and checks what it records in TFakeLog. Registrations and the log belong to the whole process,
 * so the fixture resets the log and registers the fake class before a test and undoes the
 * registrations after it. The shader tests follow one object through registering, compiling,
 * retiring and reviving, with a handle of 0 meaning that nothing is compiled. The later tests
 * cover the canvas lock, materials made on demand and the upload of bitmap pixels into textures.
 */
#include "FakeContext3D.h"

#include "platform/fmx/Canvas.h"
#include "platform/fmx/MaterialSource.h"
#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

namespace
{
class Managers3D : public ::testing::Test
{
protected:
  void SetUp() override
  {
    TFakeLog::Reset();
    TContextManager::RegisterContext(TFakeContextClass::Instance(), true);
  }
  void TearDown() override
  {
    // Shaders go while the fake context class is still registered; the release of a compiled
    // shader is recorded in the fake's log.
    TShaderManager::UnregisterShaders();
    // The context class test has already unregistered this class by the time it gets here, so
    // unregistering an absent class has to stay harmless.
    TContextManager::UnregisterContext(TFakeContextClass::Instance());
  }
};

TContextShaderSource Glsl(const std::string& text, std::vector<TContextShaderVariable> variables = {})
{
  return TContextShaderSource(TContextShaderArch::GLSL, ShaderCodeFromText(text), std::move(variables));
}

// The shader must have a GLSL source, because the lookup result is dereferenced unchecked.
std::string Text(const TContextShader& shader)
{
  const std::vector<uint8_t>& code = shader.GetSourceByArch(TContextShaderArch::GLSL)->Code;
  return std::string(code.begin(), code.end());
}

TEST_F(Managers3D, ReRegisteringAShaderReplacesItsTextAndReleasesTheCompiledOne)
{
  TContextShader* first = TShaderManager::RegisterShaderFromData("a.fvs", VertexShaderKind, {}, {Glsl("old")});
  TContextManager::InitializeShader(first);
  ASSERT_NE(first->Handle(), 0u);

  // The name is the key: registering "a.fvs" again returns the same object with new text and
  // variables, so pointers taken earlier stay good. Its handle falls back to 0 until the shader is
  // initialized again.
  TContextShader* second = TShaderManager::RegisterShaderFromData(
    "a.fvs", VertexShaderKind, {}, {Glsl("new", {{"MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4}})});
  EXPECT_EQ(second, first);
  EXPECT_EQ(Text(*second), "new");
  EXPECT_EQ(second->Handle(), 0u);
  EXPECT_NE(second->FindVariable("MVPMatrix"), nullptr);
  EXPECT_EQ(TFakeLog::Get().FinalizedShaders, std::vector<std::string>{"a.fvs"});
  EXPECT_EQ(TShaderManager::FindShader("a.fvs"), first);

  // A shader that was never compiled has nothing to release.
  TShaderManager::RegisterShaderFromData("a.fvs", VertexShaderKind, {}, {Glsl("newer")});
  // The count stays at 1 because the second registration had already left the handle at 0.
  EXPECT_EQ(TFakeLog::Get().FinalizedShaders.size(), 1u);
  EXPECT_EQ(TShaderManager::FindShader("b.fps"), nullptr);
}

// A material keeps its shaders' addresses across UnregisterShaders, which
// retires the objects and frees none: the material draws on (its text
// compiled again), a name registered anew revives the very object it holds,
// and a context teardown releases what a retired shader compiled since.
TEST_F(Managers3D, AShaderHeldAcrossUnregisterShadersStaysWhole)
{
  // Made by the default context class from SetUp; with no class registered the same call raises.
  TObjectPtr<TContext3D> context(TContextManager::CreateFromTexture(nullptr, TMultisample::None, false));
  const char* const vsName = "Platform.ColorMaterial.fvs";
  const struct
  {
    const char* Name;
    // Between the unregistration and the next draw.
    std::function<void()> Between;
    // Whether the name is registered again, and the held vertex shader's
    // text afterwards when the row replaces it.
    bool Registered;
    const char* Text;
  } rows[] = {
    {"drawn as it is", [] {}, false, nullptr},
    {"its name registered anew with another text",
     [vsName] { TShaderManager::RegisterShaderFromData(vsName, VertexShaderKind, {}, {Glsl("again")}); }, true,
     "again"},
    {"another material of its kind made",
     [] { TObjectPtr<TColorMaterial> other(TMaterial::Create<TColorMaterial>()); }, true, nullptr},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    // Emptied for each row, so that the SetShaders count of 2 below means one draw before the
    // unregistration and one after it.
    TFakeLog::Reset();
    TObjectPtr<TColorMaterial> material(TMaterial::Create<TColorMaterial>());
    material->Apply(*context);
    TContextShader* vs = material->VertexShader();
    // A copy, not a reference, since a row may replace the shader's text before it is compared.
    const std::string before = Text(*vs);
    ASSERT_NE(vs->Handle(), 0u);

    // From here vs is reachable only through the material and this pointer; the lookup by name
    // gives null while the object lives on.
    TShaderManager::UnregisterShaders();
    EXPECT_EQ(TShaderManager::FindShader(vsName), nullptr) << "the registration is forgotten";
    EXPECT_EQ(vs->Handle(), 0u) << "the compiled form is released";
    row.Between();
    // Compares addresses: a name registered again, directly or by making another colour material,
    // must lead to the object already held and not to a second one.
    EXPECT_EQ(TShaderManager::FindShader(vsName), row.Registered ? vs : nullptr);

    // In the first row the shader is compiled here although its name is still unregistered.
    material->Apply(*context);
    EXPECT_EQ(TFakeLog::Count("SetShaders Platform.ColorMaterial.fvs Platform.ColorMaterial.fps"), 2);
    EXPECT_NE(vs->Handle(), 0u) << "compiled again on use";
    EXPECT_EQ(Text(*vs), row.Text != nullptr ? row.Text : before);

    // In the first row the shader is in no registration, yet it was compiled by the draw above, so
    // this call has to cover retired shaders too.
    TShaderManager::FinalizeShaders();
    EXPECT_EQ(vs->Handle(), 0u) << "a context teardown reaches it, registered or not";
    // The next row starts with no names registered, and its material registers them afresh.
    TShaderManager::UnregisterShaders();
  }
}

TEST_F(Managers3D, ContextClassesRegisterOnceAndTheDefaultFollowsTheFlag)
{
  // Adds nothing to the fake: classes are told apart by the address of their instance, and a
  // second instance is all the test needs.
  struct TOtherClass : TFakeContextClass
  {
  };
  // Static, because the manager hands back pointers to the registered instances.
  static const TOtherClass other;
  TContextManager::RegisterContext(TFakeContextClass::Instance(), true);
  EXPECT_EQ(TContextManager::ContextClasses(), std::vector<const TContext3DClass*>{&TFakeContextClass::Instance()});

  // With the flag false the class joins the list but the default stays; the same call with true
  // then moves the default without adding a second entry.
  TContextManager::RegisterContext(other, false);
  EXPECT_EQ(TContextManager::DefaultContextClass(), &TFakeContextClass::Instance());
  TContextManager::RegisterContext(other, true);
  EXPECT_EQ(TContextManager::DefaultContextClass(), &other);
  EXPECT_EQ(TContextManager::ContextClasses().size(), 2u);

  // Without a default the first registered class answers; without any, none.
  TContextManager::UnregisterContext(other);
  // The default was the class just removed, so the answer falls back to the one still registered.
  EXPECT_EQ(TContextManager::DefaultContextClass(), &TFakeContextClass::Instance());
  TContextManager::UnregisterContext(TFakeContextClass::Instance());
  EXPECT_EQ(TContextManager::DefaultContextClass(), nullptr);
  EXPECT_THROW(TContextManager::CreateFromTexture(nullptr, TMultisample::None, false), EContext3DException);
}

TEST_F(Managers3D, CanvasLockReentersOnOneThreadAndBlocksAnother)
{
  TCanvas::Lock();
  TCanvas::Lock();
  // Atomic because one thread writes it while the other reads it.
  std::atomic<bool> acquired{false};
  std::thread other([&] {
    TCanvas::Lock();
    acquired = true;
    TCanvas::Unlock();
  });
  // Time for the other thread to reach the lock. A slow machine cannot make the checks fail
  // wrongly, since a thread that has not got there leaves the flag false as well.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired);
  TCanvas::Unlock();  // still held once
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(acquired);
  TCanvas::Unlock();
  // Joining before the read makes sure that the other thread has taken and released the lock.
  other.join();
  EXPECT_TRUE(acquired);
  // Releasing a lock this thread does not hold is refused.
  EXPECT_THROW(TCanvas::Unlock(), EInvalidOperation);
}

TEST_F(Managers3D, CanvasScenesHoldTheLockAndCount)
{
  TBitmap bitmap(1, 1);
  TCanvas& canvas = *bitmap.Canvas();
  canvas.BeginScene();
  canvas.BeginScene();
  EXPECT_EQ(canvas.BeginSceneCount(), 2);
  canvas.EndScene();
  canvas.EndScene();
  canvas.EndScene();  // no scene: nothing
  EXPECT_EQ(canvas.BeginSceneCount(), 0);
  // The refusal shows that the two scenes gave back what they took and that this thread holds
  // nothing afterwards.
  EXPECT_THROW(TCanvas::Unlock(), EInvalidOperation);
}

// Counts the calls of CreateMaterial, so a test can tell a material that is kept from one that is
// made again.
class TCountingSource : public TColorMaterialSource
{
public:
  using TColorMaterialSource::TColorMaterialSource;
  int Made = 0;

protected:
  TMaterial* CreateMaterial() override
  {
    ++Made;
    return TColorMaterialSource::CreateMaterial();
  }
};

struct TSourceUser : IMaterialSourceUser
{
  TMaterialSource* Source = nullptr;
  int Changes = 0;
  void MaterialChanged(TMaterialSource&) override { ++Changes; }
  void MaterialSourceFreed(TMaterialSource& source) override
  {
    // Only the source this user points at clears the pointer; notice of another one being freed
    // leaves it alone.
    if (Source == &source)
      Source = nullptr;
  }
};

TEST_F(Managers3D, MaterialSourceMakesItsMaterialOnceAndTellsItsUsers)
{
  EXPECT_EQ(TMaterialSource::ValidMaterial(nullptr), nullptr);

  // A raw pointer because the test frees the source itself, while both users are still alive to
  // hear of it.
  auto* source = new TCountingSource(nullptr);
  TSourceUser first, second;
  first.Source = second.Source = source;
  source->AddUser(&first);
  // Added twice on purpose: the user must still be told once per change, which Changes == 1 checks
  // below.
  source->AddUser(&first);
  source->AddUser(&second);

  // The first request makes the material; Material() then returns the same one, and Made stays at
  // 1.
  TMaterial* material = TMaterialSource::ValidMaterial(source);
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(source->Material(), material);
  EXPECT_EQ(source->Made, 1);

  // A colour set after the material exists is passed on to it as well as announced to the users.
  source->SetColor(0xFF00FF00);
  EXPECT_EQ(static_cast<TColorMaterial*>(material)->Color(), 0xFF00FF00u);
  EXPECT_EQ(first.Changes, 1);
  EXPECT_EQ(second.Changes, 1);

  // Removed before the source is freed, so second gets no notice and keeps its old pointer, which
  // is only compared with null and never followed.
  source->RemoveUser(&second);
  source->Free();
  EXPECT_EQ(first.Source, nullptr);
  EXPECT_NE(second.Source, nullptr);
}

TEST_F(Managers3D, ColorMaterialSourceGivesItsColourToANewMaterial)
{
  TObjectPtr<TColorMaterialSource> source(new TColorMaterialSource(nullptr));
  // Set before any material exists, so the value has to be kept by the source and handed over when
  // Material() makes one.
  source->SetColor(0xFFFFFF00);
  EXPECT_EQ(static_cast<TColorMaterial*>(source->Material())->Color(), 0xFFFFFF00u);
}

// Both phases of construction run, in order, before Create returns.
class TPhasedMaterial : public TCustomMaterial
{
public:
  explicit TPhasedMaterial(std::vector<std::string>& log) : FLog(log) { FLog.push_back("constructor"); }

protected:
  // Needs a phase of its own: in C++ a virtual call made while the base constructor runs would not
  // reach this override.
  void DoInitialize() override { FLog.push_back("DoInitialize"); }
  void AfterConstruction() override { FLog.push_back("AfterConstruction"); }

private:
  // Belongs to the caller and must outlive the material; the test declares its log first for that
  // reason.
  std::vector<std::string>& FLog;
};

TEST_F(Managers3D, MaterialsAreBuiltInTwoPhases)
{
  std::vector<std::string> log;
  TObjectPtr<TPhasedMaterial> material(TMaterial::Create<TPhasedMaterial>(log));
  EXPECT_EQ(log, (std::vector<std::string>{"constructor", "DoInitialize", "AfterConstruction"}));
  EXPECT_EQ(material->ModelViewProjection(), "MVPMatrix");
}

TEST_F(Managers3D, AssigningABitmapUploadsItsPixels)
{
  TBitmap bitmap(4, 2);
  bitmap.SetBitmapScale(2);
  TBitmapData data;
  ASSERT_TRUE(bitmap.Map(TMapAccess::Write, data));
  // 4 x 2 pixels at 4 bytes each make 32 bytes, and a row is 16 bytes, the pitch expected of the
  // upload. Numbering them in sequence shows up any shifted or swapped row.
  for (int i = 0; i < 32; ++i)
    data.Data[i] = uint8_t(i);
  bitmap.Unmap(data);

  TTexture texture;
  // A style that Assign has to replace: the texture ends up Dynamic only.
  texture.SetStyle({TTextureStyle::RenderTarget});
  texture.Assign(bitmap);
  const TTextureHandle first = texture.Handle();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(texture.Width(), 4);
  EXPECT_EQ(texture.Height(), 2);
  EXPECT_EQ(texture.PixelFormat(), TPixelFormat::BGRA);
  EXPECT_EQ(texture.Style(), TTextureStyles{TTextureStyle::Dynamic});
  EXPECT_EQ(texture.TextureScale(), 2);
  ASSERT_EQ(TFakeLog::Get().Uploads.size(), 1u);
  const TFakeLog::TUpload& upload = TFakeLog::Get().Uploads[0];
  EXPECT_EQ(upload.Pitch, 16);
  EXPECT_EQ(upload.Width, 4);
  EXPECT_EQ(upload.Height, 2);
  for (int i = 0; i < 32; ++i)
    ASSERT_EQ(upload.Bytes[size_t(i)], i);

  // Assigning again releases the old GPU texture and makes a new one.
  texture.Assign(bitmap);
  EXPECT_NE(texture.Handle(), first);
  EXPECT_NE(texture.Handle(), 0u);

  // Another texture is not a source a texture takes.
  TTexture other;
  EXPECT_THROW(texture.Assign(&other), EConvertError);
}

TEST_F(Managers3D, TextureBitmapMakesItsTextureOnDemandAndRefreshesItAfterAWrite)
{
  TTextureBitmap bitmap(2, 2);
  EXPECT_TRUE(TFakeLog::Get().Uploads.empty());
  TTexture* texture = bitmap.Texture();
  ASSERT_NE(texture, nullptr);
  // Asking again returns the same object, and the upload count of 1 shows that nothing was sent
  // twice.
  EXPECT_EQ(bitmap.Texture(), texture);
  EXPECT_EQ(TFakeLog::Get().Uploads.size(), 1u);

  TBitmapData data;
  // Mapping for reading changes no pixels, so the texture stays current and no upload follows.
  ASSERT_TRUE(bitmap.Map(TMapAccess::Read, data));
  bitmap.Unmap(data);
  EXPECT_EQ(bitmap.Texture(), texture);
  EXPECT_EQ(TFakeLog::Get().Uploads.size(), 1u);

  // A write only marks the texture stale: the next Texture() call sends the pixels again into the
  // same object.
  bitmap.Clear(0xFF112233);
  EXPECT_EQ(bitmap.Texture(), texture);
  ASSERT_EQ(TFakeLog::Get().Uploads.size(), 2u);
  // Bytes lie in BGRA order, so the first byte of 0xFF112233 is the blue part, 0x33.
  EXPECT_EQ(TFakeLog::Get().Uploads[1].Bytes[0], 0x33);

  // Drops the texture but not the pixels, so the next request uploads a third time.
  bitmap.DestroyResources();
  EXPECT_NE(bitmap.Texture(), nullptr);
  EXPECT_EQ(TFakeLog::Get().Uploads.size(), 3u);
  // A bitmap without a size has nothing to upload and answers null.
  EXPECT_EQ(TTextureBitmap().Texture(), nullptr);
}
} // namespace
