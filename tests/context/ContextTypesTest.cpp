/*
 * Checks the records handed to shaders, the blend setting constructors and the routines that
 * report context errors. The light and material tests look at raw bytes as well as fields, because
 * the layout has to match what a shader reads. The error tests follow one report along its three
 * outlets: the log, the global ContextErrorHandler and, where one is due, the exception. The
 * handler and the RaiseShaderCompileErrors flag are global, so a test that changes them also has
 * to leave them reset.
 */
#include "lib/context/Karvona.Context.Types.h"

#include "platform/fmx/ContextManager.h"
#include "platform/fmx/Object.h"
#include "platform/rtl/Log.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
// Installs a handler that records what it is told and removes it afterwards.
class TRecordingHandler
{
public:
  struct TCall
  {
    TObject* Sender;
    uint8_t Kind;
    std::string Text;
  };

  TRecordingHandler()
  {
    // The handler captures this object's address, so the object must stay where it is for as long
    // as the handler is installed.
    ContextErrorHandler = [this](TObject* sender, uint8_t kind, const std::string& text) {
      Calls.push_back({sender, kind, text});
    };
  }
  // Without this the global handler would go on pointing at a destroyed object.
  ~TRecordingHandler() { ContextErrorHandler = nullptr; }

  std::vector<TCall> Calls;
};
} // namespace

TEST(TKarvonaShaderLight, ADisabledSpotLightInShaderLayout)
{
  TLightDescription description;
  description.Enabled = false;
  description.LightType = TLightType::Spot;
  description.Color = 0xFF3366CC;
  description.SpotCutOff = 60;
  description.SpotExponent = 2;
  description.Position = {1, 2, 3};
  description.Direction = {0, -1, 0};

  const TKarvonaShaderLight light = TKarvonaShaderLight::Create(description);
  EXPECT_EQ(light.LightType, 2);
  EXPECT_EQ(light.Enabled, 0);
  EXPECT_FALSE(light.IsEnabled());
  // The cutoff is given in degrees and stored as a cosine: 60 degrees becomes 0.5, compared with a
  // tolerance because the cosine is computed.
  EXPECT_NEAR(light.SpotCosCutoff, 0.5f, 1e-6f);
  EXPECT_EQ(light.Scattering.X, 0.1f);
  EXPECT_EQ(light.Scattering.Y, 0.0034f);
  EXPECT_EQ(light.Scattering.Z, 1.0f);
  EXPECT_EQ(light.Scattering.W, 0.84f);
  EXPECT_EQ(light.Position.W, 1);
  EXPECT_EQ(light.Direction.W, 1);
  EXPECT_EQ(light.Ambient, TAlphaColorF(0, 0, 0, 1));
  EXPECT_EQ(light.Specular, TAlphaColorF(1, 1, 1, 1));
  EXPECT_EQ(light.ConstantAttenuation, 1);
  EXPECT_EQ(light.Intensity, 1);
  // Padding is zero, so the record can be uploaded as it stands.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&light);
  // Covers the twelve bytes from 4 to 15, which follow the 4-byte value at the start of the
  // record.
  EXPECT_EQ(std::vector<uint8_t>(bytes + 4, bytes + 16), std::vector<uint8_t>(12, 0));

  const TLightDescription back = light.ToLightDescription();
  EXPECT_FALSE(back.Enabled);
  EXPECT_EQ(back.LightType, TLightType::Spot);
  EXPECT_EQ(back.Color, description.Color);
  // The angle has to come back as exactly 60, although its cosine above is only checked to within
  // a millionth.
  EXPECT_EQ(back.SpotCutOff, 60);
  EXPECT_EQ(back.SpotExponent, 2);
  EXPECT_EQ(back.Position, description.Position);
  EXPECT_EQ(back.Direction, description.Direction);
}

TEST(TKarvonaShaderMaterial, DefaultsAtTheirOffsets)
{
  const TKarvonaShaderMaterial m = TKarvonaShaderMaterial::Create();
  const auto* bytes = reinterpret_cast<const uint8_t*>(&m);
  // Copying the bytes out reads a float at any offset without breaking the aliasing rules, as a
  // pointer cast would.
  auto floatAt = [&](size_t offset) {
    float v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  };
  auto intAt = [&](size_t offset) {
    int32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  };
  // Offset 12 is the fourth float of a colour that starts at 0, since 3 * 4 = 12.
  EXPECT_EQ(floatAt(12), 1.0f);    // _Emissive.a
  EXPECT_EQ(floatAt(16), 0.5f);    // _Ambient.r
  EXPECT_EQ(floatAt(48), 0.75f);   // _Specular.r
  EXPECT_EQ(floatAt(88), 1.0f);    // _ToneMapExp
  EXPECT_EQ(intAt(92), 0);         // padding
  EXPECT_EQ(floatAt(96), 0.1f);    // _Displacement.x
  EXPECT_EQ(floatAt(112), 1.0f);   // _Features.x
  EXPECT_EQ(floatAt(128), 32.0f);  // _Shininess
  EXPECT_EQ(intAt(132), 1);        // _Textures
  EXPECT_EQ(intAt(136), 0);
  EXPECT_EQ(intAt(140), 0);
  for (int i = 0; i < MaxShaderMaterialTextures; ++i)
  {
    // The texture slots start at byte 144 and are 32 bytes apart, so slot 1 begins at 176 and its
    // two floats of 1.0 lie at 192 and 196.
    const size_t slot = 144 + 32 * static_cast<size_t>(i);
    EXPECT_EQ(floatAt(slot), 0.0f) << i;
    EXPECT_EQ(floatAt(slot + 16), 1.0f) << i;
    EXPECT_EQ(floatAt(slot + 20), 1.0f) << i;
    EXPECT_EQ(intAt(slot + 24), 0) << i;
  }
}

TEST(TBlendSetting, Constructors)
{
  EXPECT_EQ(TBlendSetting::Create(), TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne,
                                                           TBlendFactor::bfOneMinusSrcColor, TBlendFactor::bfOne,
                                                           TBlendFactor::bfOneMinusSrcAlpha));
  EXPECT_EQ(TBlendSetting::CreateForFMX(),
            TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne, TBlendFactor::bfOneMinusSrcAlpha));
  // Switching blending off leaves the factors at their defaults instead of clearing them.
  const TBlendSetting off = TBlendSetting::Create(false);
  EXPECT_FALSE(off.Enabled);
  EXPECT_EQ(off.ColorDest, TBlendFactor::bfOneMinusSrcColor);
  // The short form takes one function and one pair of factors and uses them for colour and alpha
  // alike, which the checks on the alpha fields confirm.
  const TBlendSetting sub = TBlendSetting::Create(true, TBlendEquationFunc::befSubtract, TBlendFactor::bfSrcAlpha,
                                                  TBlendFactor::bfZero);
  EXPECT_EQ(sub.AlphaFunc, TBlendEquationFunc::befSubtract);
  EXPECT_EQ(sub.AlphaSource, TBlendFactor::bfSrcAlpha);
  EXPECT_EQ(sub.AlphaDest, TBlendFactor::bfZero);
}

TEST(ContextErrorRoutines, ContextExceptionLogsTellsTheHandlerThenRaises)
{
  TLogCapture log;
  TRecordingHandler handler;
  TObject sender;
  // A try block is used instead of EXPECT_THROW because the message of the caught exception is
  // checked too.
  try
  {
    RaiseContextException(&sender, "cannot begin rendering scene for %s: %d", {"TX", 1282});
    FAIL() << "no exception";
  }
  catch (const EContext3DException& e)
  {
    EXPECT_EQ(e.Message(), "cannot begin rendering scene for TX: 1282");
  }
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"[Context Exception]: cannot begin rendering scene for TX: 1282"});
  ASSERT_EQ(handler.Calls.size(), 1u);
  EXPECT_EQ(handler.Calls[0].Sender, &sender);
  // The kind tells the handler which routine reported: 0 for a context exception, 1 for shader
  // compilation, 2 for initialization.
  EXPECT_EQ(handler.Calls[0].Kind, 0);
  // The handler gets the text with the bracketed prefix, exactly as logged, whereas the exception
  // carries the message alone.
  EXPECT_EQ(handler.Calls[0].Text, log.Lines()[0]);
}

TEST(ContextErrorRoutines, InitializationExceptionUsesTheBaseClassAndKind2)
{
  TLogCapture log;
  TRecordingHandler handler;
  try
  {
    RaiseInitializationException(nullptr, "Failed to initialize context: %s", {"no display"});
    FAIL() << "no exception";
  }
  catch (const EContext3DException&)
  {
    // This clause has to come before the one for Exception, which would also accept the derived
    // class and let the wrong type pass.
    FAIL() << "the base exception class is expected";
  }
  catch (const Exception& e)
  {
    EXPECT_EQ(e.Message(), "Failed to initialize context: no display");
  }
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"[Initialization Exception]: Failed to initialize context: no display"});
  ASSERT_EQ(handler.Calls.size(), 1u);
  EXPECT_EQ(handler.Calls[0].Kind, 2);
}

TEST(ContextErrorRoutines, ShaderCompileReportPairsLogLinesWithSourceLines)
{
  const std::string source = "line one\r\nline two\nline three\rline four\r\nline five";
  struct Case
  {
    const char* log;
    const char* report;
  };
  // The source line number is the third field between colons: "ERROR: 0:3: 'x'" splits into ERROR,
  // 0 and 3. Every kept log line is framed by a break before it and two after it, and a source
  // line found for it follows with a tab.
  const Case cases[] = {
    // Line 3 of five is shown under its log line.
    {"ERROR: 0:3: 'x' : undeclared", "\r\nERROR: 0:3: 'x' : undeclared\r\n\r\n\tline three\r\n\r\n"},
    // Without colons, and beyond the source, only the log line.
    {"no colons here", "\r\nno colons here\r\n\r\n"},
    {"ERROR: 0:6: beyond", "\r\nERROR: 0:6: beyond\r\n\r\n"},
    // Line 0 shows the first line; empty log lines are dropped.
    {"ERROR: 0:0: top\n\nWARNING: 0:5: last\n",
     "\r\nERROR: 0:0: top\r\n\r\n\tline one\r\n\r\n\r\nWARNING: 0:5: last\r\n\r\n\tline five\r\n\r\n"},
    // Another compiler's "0:3(5): error" names no line in the third field.
    {"0:3(5): error: syntax error", "\r\n0:3(5): error: syntax error\r\n\r\n"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ShaderCompileReport(c.log, source), c.report) << c.log;
}

TEST(ContextErrorRoutines, ShaderCompileExceptionRaisesOnlyWhenBothFlagsAllow)
{
  const char* const format = "Cannot create Vertex-Shader for '%s':\r\n%s";
  // The format ends its first line with a break and the report opens with another, hence the two
  // in a row after the program name.
  const std::string expected = "Cannot create Vertex-Shader for 'TProg':\r\n\r\nERROR: 0:1: bad\r\n\r\n\tvoid\r\n\r\n";
  TRecordingHandler handler;
  {
    TLogCapture log;
    // With the argument false the call returns normally, but the failure is still logged.
    RaiseShaderCompileException(nullptr, false, format, "TProg", "ERROR: 0:1: bad", "void");
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"[Shader Compile Exception]: " + expected});
  }
  EXPECT_EQ(MessageOf([&] { RaiseShaderCompileException(nullptr, true, format, "TProg", "ERROR: 0:1: bad", "void"); }),
            expected);
  // Now the argument allows raising and the global flag forbids it, so this call must return as
  // well.
  RaiseShaderCompileErrors = false;
  RaiseShaderCompileException(nullptr, true, format, "TProg", "ERROR: 0:1: bad", "void");
  // Put back at once, since later tests share the flag.
  RaiseShaderCompileErrors = true;
  // All three calls reached the handler, including the two that did not raise.
  ASSERT_EQ(handler.Calls.size(), 3u);
  EXPECT_EQ(handler.Calls[2].Kind, 1);
}

// The error handler may clear or replace itself (its captures go with the
// old one) or raise in place of the report's own exception.
TEST(ContextErrorRoutines, TheErrorHandlerMayReplaceItselfOrRaise)
{
  struct EFromHandler
  {
  };
  for (bool raise : {false, true})
  {
    SCOPED_TRACE(raise ? "raises" : "clears itself");
    // The counter is shared with the test, so it can still be read after the handler and its
    // captures are gone.
    auto told = std::make_shared<int>(0);
    ContextErrorHandler = [told, raise](TObject*, uint8_t, const std::string&) {
      ContextErrorHandler = nullptr; // frees this handler's own captures
      // Reading the captures here is valid only if the reporting code runs a copy of the handler,
      // because the assignment above has just destroyed the stored one.
      ++*told;
      if (raise)
        throw EFromHandler();
    };
    if (raise)
      EXPECT_THROW(RaiseContextException(nullptr, "lost", {}), EFromHandler);
    else
      EXPECT_THROW(RaiseContextException(nullptr, "lost", {}), EContext3DException);
    EXPECT_EQ(*told, 1);
    // The handler removed itself in both rounds, so nothing is left to clean up.
    EXPECT_FALSE(ContextErrorHandler);
  }
}
