/*
 * Exercises the static capability queries of TKarvonaContextClass, which answer through whichever
 * context class is registered as the default. The first test fills a fake class with distinct
 * values, registers it for a scope and checks that each query asked returns the matching one.
 * Without a registered class the vendor query must raise instead. The last test covers the index
 * buffer query, whose answer is cached in static state, so that state is reset before each round.
 */
#include "lib/context/Karvona.Context.Capabilities.h"
#include "lib/context/Karvona.Context.Extension.h"

#include "tests/context/FakeContextClass.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(TKarvonaContextClass, ClassFunctionsAskTheDefaultClass)
{
  TFakeKarvonaContextClass fake;
  fake.Vendor = "V";
  fake.Renderer = "R";
  fake.Version = "4.5 (Core Profile)";
  fake.Extensions = "GL_X GL_Y";
  fake.DrawBuffers = 4;
  fake.VertexUniformBlocks = 12;
  fake.FragmentUniformBlocks = 13;
  fake.UniformBlockSize = 1024;
  fake.MaxTexture3DSizeValue = 256;
  fake.MaxTextureSizeValue = 8192;
  fake.DirectStateAccessLevel = 2000;
  fake.ErrorCode = 1282;
  // Declared after the fake, so it is destroyed first and unregisters the class while the object
  // still exists.
  TDefaultContextClassScope scope(fake);

  EXPECT_EQ(&TKarvonaContextClass::PlatformClass(), &fake);
  EXPECT_EQ(TKarvonaContextClass::GetVendorName(), "V");
  EXPECT_EQ(TKarvonaContextClass::GetRendererName(), "R");
  EXPECT_EQ(TKarvonaContextClass::GetVersion(), "4.5 (Core Profile)");
  EXPECT_EQ(TKarvonaContextClass::GetExtensionString(), "GL_X GL_Y");
  EXPECT_EQ(TKarvonaContextClass::MaxDrawBuffers(), 4);
  EXPECT_EQ(TKarvonaContextClass::MaxVertexShaderUniformBlocks(), 12);
  EXPECT_EQ(TKarvonaContextClass::MaxFragmentShaderUniformBlocks(), 13);
  EXPECT_EQ(TKarvonaContextClass::MaxUniformBlockSize(), 1024);
  EXPECT_EQ(TKarvonaContextClass::MaxTexture3DSize(), 256);
  EXPECT_EQ(TKarvonaContextClass::DirectStateAccess(), 2000);
  EXPECT_TRUE(TKarvonaContextClass::TextureCompressionAllowed());
  EXPECT_TRUE(TKarvonaContextClass::IsContextAvailable());
  int64_t code = 0;
  EXPECT_TRUE(TKarvonaContextClass::HasAnyErrors(code));
  EXPECT_EQ(code, 1282);
  // A row of 4 pixels at 4 bytes each gives the pitch of 16. The log entry lists the arguments in
  // this same order, so a swapped pair would show.
  TKarvonaContextClass::SetPixelState(4, 2, 1, 4, 16);
  TKarvonaContextClass::UnsetPixelState();
  EXPECT_EQ(fake.Calls, (std::vector<std::string>{"SetPixelState 4 2 1 4 16", "UnsetPixelState"}));

  // The platform's own queries: fixed units and format, the rest from the hooks.
  EXPECT_EQ(fake.TextureUnitCount(), 8);
  EXPECT_EQ(fake.PixelFormat(), TPixelFormat::BGRA);
  EXPECT_EQ(fake.MaxTextureSize(), 8192);
  EXPECT_EQ(fake.MaxLightCount(), 32);
  EXPECT_TRUE(fake.Style().Contains(TContextStyle::RenderTargetFlipped));
}

TEST(TKarvonaContextClass, WithoutAnEngineDefaultClassTheQueriesRaise)
{
  EXPECT_EQ(MessageOf([] { TKarvonaContextClass::GetVendorName(); }), "no default context class is registered");
}

namespace
{
// Opens the cached answer so each case starts from a first call.
struct TIndexBufferProbe : TFakeKarvonaContextClass
{
  static void Forget() { IndexBufferSupportCache = 0; }
};

// An empty extension list that records the names looked up in it.
struct TWatchedExtensions : TExtensions
{
  static inline std::vector<std::string> LookedUp;
  static std::unique_ptr<TExtensions> Make()
  {
    auto made = std::unique_ptr<TWatchedExtensions>(new TWatchedExtensions());
    // A virtual call that reaches the empty override below, so the list stays empty and the lookup
    // cannot succeed.
    made->LoadExtensions();
    return made;
  }
  bool GetExtension(const std::string& name) const override
  {
    LookedUp.push_back(name);
    return TExtensions::GetExtension(name);
  }
  void LoadExtensions() override {}
};
} // namespace

TEST(TKarvonaContextClass, IndexBufferSupportIs32BitAndLooksTheExtensionUpOnce)
{
  TIndexBufferProbe fake;
  const TExtensionsClass previous = ExtensionsClass;
  // The first round has a list that lacks the name, the second has no implementation at all.
  for (TExtensionsClass started : {TExtensionsClass(&TWatchedExtensions::Make), TExtensionsClass(nullptr)})
  {
    ExtensionsClass = started;
    FreeExtensions();
    TIndexBufferProbe::Forget();
    // The record is static and would otherwise carry the first round's lookup into the second.
    TWatchedExtensions::LookedUp.clear();
    // Not listed, and still 32-bit.
    EXPECT_EQ(fake.GetIndexBufferSupport(), TIndexBufferSupport::Int32);
    EXPECT_EQ(fake.GetIndexBufferSupport(), TIndexBufferSupport::Int32);
    // Two queries but a single recorded name: the second answer comes from the cache.
    EXPECT_EQ(TWatchedExtensions::LookedUp,
              started ? std::vector<std::string>{"GL_OES_element_index_uint"} : std::vector<std::string>{})
      << "without a graphics implementation there is no list";
  }
  // The implementation is a global, so the one found at the start is put back for later tests.
  ExtensionsClass = previous;
  FreeExtensions();
}
