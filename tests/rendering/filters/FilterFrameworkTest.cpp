// The framework the filters stand on: values, the uniforms it makes of them,
// the orientation of what it uploads and reads back, the transparent border
// and its contexts.
#include "lib/context/Karvona.Context.Types.h"
#include "platform/fmx/CallOut.h"
#include "platform/fmx/Context3D.h"
#include "platform/rtl/Exceptions.h"
#include "tests/rendering/filters/FilterTestSupport.h"
#include "tests/rendering/filters/ProbeFilters.h"
#include "tests/support/CallOutSite.h"

#include <epoxy/gl.h>

namespace
{
using FilterFramework = FilterTest;

std::array<float, 4> Uniform(const char* name)
{
  GLint program = 0;
  glGetIntegerv(GL_CURRENT_PROGRAM, &program);
  std::array<float, 4> value{-1, -1, -1, -1};
  const GLint location = glGetUniformLocation(static_cast<GLuint>(program), name);
  EXPECT_GE(location, 0) << name;
  if (location >= 0)
    glGetUniformfv(static_cast<GLuint>(program), location, value.data());
  return value;
}

TEST_F(FilterFramework, SetsValuesAsUniforms)
{
  auto filter = Make<TProbeFilter>();
  auto input = MakeBitmap(300, 300, [](int, int) { return 0xFF000000u; });
  filter->SetValuesAsBitmap("Input", input.get());
  filter->SetValuesAsFloat("F", 2.5f);
  filter->SetValuesAsPoint("P", {75, 150});
  filter->SetValuesAsColor("C", 0xFFFFD700);

  TFilterManager::ResizeContext(300, 300);
  TFilterManager::SetCurrentContext(0);
  TContext3D* context = TFilterManager::FilterContext();
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(context->BeginScene());
  filter->LoadShaders();
  const auto f = Uniform("_F");
  const auto p = Uniform("_P");
  const auto c = Uniform("_C");
  context->EndScene();

  EXPECT_EQ(f, (std::array<float, 4>{2.5f, 2.5f, 2.5f, 2.5f}));
  EXPECT_FLOAT_EQ(p[0], 0.25f);
  EXPECT_FLOAT_EQ(p[1], 0.5f);
  EXPECT_FLOAT_EQ(c[0], 1.0f);
  EXPECT_NEAR(c[1], 0.843f, 1e-3);
  EXPECT_FLOAT_EQ(c[2], 0.0f);
  EXPECT_FLOAT_EQ(c[3], 1.0f);
}

TEST_F(FilterFramework, ValuesKeepDefaultsBoundsAndTypes)
{
  auto filter = Make<TProbeFilter>();
  EXPECT_FLOAT_EQ(filter->ValuesAsFloat("F"), 0.5f);
  filter->SetValuesAsFloat("F", 11);
  EXPECT_FLOAT_EQ(filter->ValuesAsFloat("F"), 10);
  filter->SetValuesAsPoint("P", {-5, 2000});
  EXPECT_EQ(filter->ValuesAsPoint("P"), TPointF(0, 1000));
  EXPECT_EQ(filter->ValuesAsBitmap("B"), nullptr);
  EXPECT_THROW(filter->ValuesAsFloat("Missing"), EFilterException);
  EXPECT_THROW(filter->SetValuesAsFloat("P", 1), EFilterException);
  EXPECT_THROW(filter->ValuesAsPoint("C"), EFilterException);
}

TEST_F(FilterFramework, KeepsTheImageUprightAndTEX0FromTheBottom)
{
  // Copy: every pixel as it was, top row first in and out.
  auto copy = Make<TCopyFilter>();
  auto input = MakeBitmap(16, 8, [](int x, int y) { return 0xFF000000u | static_cast<uint32_t>(x * 16) << 16 | static_cast<uint32_t>(y * 32) << 8; });
  copy->SetValuesAsBitmap("Input", input.get());
  const TBitmap* output = copy->ValuesAsBitmap("Output");
  ASSERT_EQ(output->Width(), 16);
  ASSERT_EQ(output->Height(), 8);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(PixelOf(*output, x, y), PixelOf(*input, x, y)) << x << "," << y;

  // TEX0.y is 0 at the bottom row, also through a second pass.
  auto coord = Make<TCoordFilter>();
  coord->SetValuesAsBitmap("Input", input.get());
  output = coord->ValuesAsBitmap("Output");
  EXPECT_EQ(PixelOf(*output, 0, 7), ColourOf(1, 0.5 / 16, 0.5 / 8, 0));
  EXPECT_EQ(PixelOf(*output, 15, 0), ColourOf(1, 15.5 / 16, 7.5 / 8, 0));
}

// A filter keeps its shaders' addresses across UnregisterShaders (the
// objects are retired, not freed): it renders the same image afterwards,
// also once another filter of its kind has registered the names anew.
TEST_F(FilterFramework, RendersOnOnceTheShadersAreUnregistered)
{
  auto input = MakeBitmap(8, 4, [](int x, int y) {
    return 0xFF000000u | static_cast<uint32_t>(x * 32) << 16 | static_cast<uint32_t>(y * 64);
  });
  const struct
  {
    const char* Name;
    bool AnotherMade;
  } rows[] = {{"drawn as it is", false}, {"another filter of its kind made first", true}};
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Name);
    auto copy = Make<TCopyFilter>();
    copy->SetValuesAsBitmap("Input", input.get());
    ASSERT_EQ(PixelOf(*copy->ValuesAsBitmap("Output"), 3, 2), PixelOf(*input, 3, 2));
    TShaderManager::UnregisterShaders();
    std::unique_ptr<TCopyFilter> another = row.AnotherMade ? Make<TCopyFilter>() : nullptr;
    const TBitmap* output = copy->ValuesAsBitmap("Output");
    ASSERT_EQ(output->Width(), 8);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x)
        ASSERT_EQ(PixelOf(*output, x, y), PixelOf(*input, x, y)) << x << "," << y;
  }
}

TEST_F(FilterFramework, BordersAntiAliasedInputsWithTransparency)
{
  auto input = MakeBitmap(8, 4, [](int, int) { return 0xFFFF0000u; });
  auto clamped = Make<TEdgeFilter>();
  clamped->SetValuesAsBitmap("Input", input.get());
  EXPECT_EQ(PixelOf(*clamped->ValuesAsBitmap("Output"), 0, 1), 0xFFFF0000u);

  auto bordered = Make<TBorderedEdgeFilter>();
  bordered->SetValuesAsBitmap("Input", input.get());
  const TBitmap* output = bordered->ValuesAsBitmap("Output");
  EXPECT_LE(ChannelDistance(PixelOf(*output, 0, 1), ColourOf(0.5, 0.5, 0, 0)), 1);
  EXPECT_EQ(PixelOf(*output, 1, 1), 0xFFFF0000u);
}

TEST_F(FilterFramework, RendersNothingWithoutAnInput)
{
  auto filter = Make<TCopyFilter>();
  const TBitmap* output = filter->ValuesAsBitmap("Output");
  ASSERT_NE(output, nullptr);
  EXPECT_TRUE(output->IsEmpty());
  EXPECT_EQ(TFilterManager::ContextCount(), 0);
}

TEST_F(FilterFramework, ContextsFollowResizeAndReset)
{
  TFilterManager::ResizeContext(8, 4);
  TContext3D* first = TFilterManager::FilterContext(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Width(), 8);
  EXPECT_NE(TFilterManager::FilterContext(1), nullptr);
  EXPECT_EQ(TFilterManager::ContextCount(), 2);

  TFilterManager::ResizeContext(16, 4);
  EXPECT_EQ(TFilterManager::ContextCount(), 0);
  EXPECT_EQ(TFilterManager::FilterContext(0)->Width(), 16);

  // The viewport's reset on resize.
  TFilterManager::SetCurrentContext(0);
  TFilterManager::SetContextCount(0);
  TFilterManager::ResizeContext(0, 0);
  EXPECT_EQ(TFilterManager::ContextCount(), 0);
  EXPECT_EQ(TFilterManager::FilterContext(0), nullptr);
}

// A game's filter whose program does not compile (Broken names the row's).
class TBrokenFilter : public TFilter
{
  KARVONA_CLASS(TBrokenFilter, TFilter, "Tests.Filter")

public:
  static inline std::pair<const char*, const char*> Broken;
  TBrokenFilter()
  {
    FShaders[0] = ProbeProgram(Broken.first, Broken.second, {ProbeVar("Input", TContextShaderVariableKind::Texture)});
  }
  // A value, which LoadShaders sets as a uniform after the program.
  static TFilterRec FilterAttr() { return {"Broken", "Broken", {TFilterValueRec::Float("F", "", 0.5f, 0, 10)}}; }
};

// A game's filter whose program fails to compile or to link: the failure is
// reported to ContextErrorHandler, which may free the filter contexts (as
// the viewport's reset does), free the filter, or raise. The render touches
// neither after: it raises, or answers no output where the filter went, and
// a sound filter then renders as usual.
TEST_F(FilterFramework, AFailedProgramsErrorHandlerTimesEveryMove)
{
  struct TResetHandler
  {
    ~TResetHandler() { ContextErrorHandler = nullptr; }
  } resetHandler;
  const std::pair<const char*, const char*> programs[] = {
    {"broken-compile.fps", "this is not GLSL;\n"},
    {"broken-link.fps", "void notMain() { gl_FragColor = vec4(1.0); }\n"},
  };
  enum class TMove { FreeContexts, FreeFilter, Raise };
  const std::pair<TMove, const char*> moves[] = {
    {TMove::FreeContexts, "free the filter contexts"},
    {TMove::FreeFilter, "free the filter"},
    {TMove::Raise, "raise"},
  };
  const auto makeInput = [] {
    return MakeBitmap(8, 4, [](int x, int) { return 0xFF000000u | static_cast<uint32_t>(x * 32) << 16; });
  };
  for (const auto& program : programs)
    for (const auto& [move, moveName] : moves)
    {
      SCOPED_TRACE(std::string(program.first) + ": " + moveName);
      TBrokenFilter::Broken = program;
      std::unique_ptr<TBrokenFilter> filter = Make<TBrokenFilter>();
      // Held guarded: the error's handler may free a game's own bitmap.
      const TGuarded<TBitmap> input(makeInput().release());
      filter->SetValuesAsBitmap("Input", input.Get());
      int told = 0;
      ContextErrorHandler = [&, move = move](TObject*, uint8_t, const std::string&) {
        if (told++ > 0)
          return;
        switch (move)
        {
        case TMove::FreeContexts: TFilterManager::SetContextCount(0); break;
        case TMove::FreeFilter: filter.reset(); break;
        case TMove::Raise: throw Exception("raised");
        }
      };
      bool raised = false;
      const TBitmap* output = nullptr;
      try
      {
        output = filter->ValuesAsBitmap("Output");
      }
      catch (const Exception&)
      {
        raised = true;
      }
      ContextErrorHandler = nullptr;
      EXPECT_GE(told, 1);
      EXPECT_EQ(filter == nullptr, move == TMove::FreeFilter);
      if (move == TMove::FreeFilter)
      {
        EXPECT_EQ(output, nullptr);
      }
      else
        EXPECT_TRUE(raised);
      delete input.Get();
      TShaderManager::UnregisterShaders();
      auto copy = Make<TCopyFilter>();
      const auto source = makeInput();
      copy->SetValuesAsBitmap("Input", source.get());
      const TBitmap* copied = copy->ValuesAsBitmap("Output");
      ASSERT_NE(copied, nullptr);
      EXPECT_EQ(PixelOf(*copied, 3, 2), PixelOf(*source, 3, 2));
    }
}

// The filter contexts are a game's to free through their manager, though no
// call out shows them: at a failed compile's report, where the sender is
// none, the call-out switch's first other-object move frees the context the
// filter renders into, as a handler's SetContextCount would; the render
// raises and touches it no more.
TEST_F(FilterFramework, TheSwitchFreesTheFilterContextAtAFailedCompilesReport)
{
  const TSwitchOff switchOff;
  TBrokenFilter::Broken = {"broken-compile.fps", "this is not GLSL;\n"};
  std::unique_ptr<TBrokenFilter> filter = Make<TBrokenFilter>();
  const auto input = MakeBitmap(8, 4, [](int, int) { return 0xFF204060u; });
  filter->SetValuesAsBitmap("Input", input.get());
  callout::SetMove(CallOutSiteOf(KARVONA_SOURCE_DIR, "lib/context/Karvona.Context.Types.cpp",
                                 "ContextErrorHandler, sender,"),
                   1, "o1");
  bool raised = false;
  try
  {
    (void)filter->ValuesAsBitmap("Output");
  }
  catch (const Exception&)
  {
    raised = true;
  }
  EXPECT_TRUE(raised);
  EXPECT_EQ(TFilterManager::ContextCount(), 0);
  TShaderManager::UnregisterShaders();
}
} // namespace
