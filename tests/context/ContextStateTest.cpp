// The program cache and the uniform paths of the engine context, over a
// program class that links nothing.
#include "lib/context/Karvona.Context.h"
#include "lib/context/Karvona.Context.Shader.h"
#include "platform/fmx/RecordDescriptor.h"
#include "tests/context/FakeFrameBuffer.h"
#include "tests/context/RecordingContext.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

namespace
{
class TFakeProgram : public TShaderProgram
{
public:
  explicit TFakeProgram(const TContext3DClass* contextClass) : TShaderProgram(contextClass) {}
  bool Available() const override { return true; }
  void Use() override {}

protected:
  // Takes over the handles of the first and last shader only. The three in between are ignored,
  // and nothing is compiled or linked.
  void LinkProgram(TContextShader* vs, TContextShader*, TContextShader*, TContextShader*, TContextShader* ps) override
  {
    FVS = vs->Handle();
    FPS = ps->Handle();
  }
  void ReleaseUniformBuffer(TUniformBufferStruct&) override {}
};

class TFakeProgramClass : public TShaderProgramClass
{
public:
  uintptr_t BuildShader(uint32_t, const std::vector<uint8_t>&, bool) const override { return 0; }
  void ActivateDefault() const override {}

protected:
  // Lets the program cache create fakes, so the tests need no graphics driver.
  std::unique_ptr<TShaderProgram> NewProgram(const TContext3DClass* contextClass) const override
  {
    return std::make_unique<TFakeProgram>(contextClass);
  }
};

struct TInner
{
  float X = 0;
};
// One integer followed by two nested records makes 4 + 2 * 4 = 12 bytes, which is the step from
// one array element to the next.
struct TOuter
{
  int32_t F = 0;
  TInner T[2];
};
struct TNamed
{
  std::string Name;
};

class ContextState : public ::testing::Test
{
protected:
  void SetUp() override
  {
    DefaultShaderProgramClass = &FPrograms;
    // The event list is static, so entries of an earlier test would still be there.
    TRecordingContext::Events.clear();
    // The cast relies on FClass creating a TRecordingContext. The object pointer takes over the
    // new context.
    FContext.reset(static_cast<TRecordingContext*>(FClass.CreateFromWindow(nullptr, 8, 8, TMultisample::None, false)));
    for (int i = 0; i < 3; ++i)
    {
      FShaders.push_back(std::make_unique<TContextShader>("s" + std::to_string(i), VertexShaderKind));
      // Gives the shaders the distinct handles 10, 11 and 12.
      FShaders.back()->SetHandle(static_cast<TContextShaderHandle>(10 + i));
    }
  }
  void TearDown() override
  {
    // The program cache is static and outlives the fixture. It is emptied while FPrograms, the
    // class that made the programs, is still alive and registered.
    TKarvonaContext::FreePrograms();
    DefaultShaderProgramClass = nullptr;
  }

  TFakeProgramClass FPrograms;
  TRecordingContextClass FClass;
  // Must follow FClass, which it refers to. Members are destroyed in reverse order, so the context
  // goes first, then the registration, then the class.
  TDefaultContextClassScope FScope{FClass};
  TObjectPtr<TRecordingContext> FContext;
  std::vector<std::unique_ptr<TContextShader>> FShaders;
};
} // namespace

TEST_F(ContextState, ProgramsAreFoundByVertexAndPixelShader)
{
  TContextShader* vs = FShaders[0].get();
  TContextShader* ps = FShaders[1].get();
  TShaderProgram* first = TKarvonaContext::FindOrCreateProgram(vs, nullptr, nullptr, nullptr, ps);
  // The second shader differs here, yet no new program is made, because only the first and last
  // argument take part in the lookup.
  TShaderProgram* second = TKarvonaContext::FindOrCreateProgram(vs, FShaders[2].get(), nullptr, nullptr, ps);
  EXPECT_EQ(first, second);
  EXPECT_EQ(TKarvonaContext::ProgramCount(), 1);
  EXPECT_EQ(FContext->GetProgram(vs, ps), first);

  TKarvonaContext::UseProgram(vs, nullptr, nullptr, nullptr, ps);
  EXPECT_EQ(TKarvonaContext::GetCurrentProgram(), first);
  // This shader never gets a handle. Using it must leave both the current program and the cache as
  // they were.
  TContextShader unhandled("u", VertexShaderKind);
  TKarvonaContext::UseProgram(&unhandled, nullptr, nullptr, nullptr, ps);
  EXPECT_EQ(TKarvonaContext::GetCurrentProgram(), first);
  EXPECT_EQ(TKarvonaContext::ProgramCount(), 1);

  // Removing the current program clears it.
  FContext->RemoveProgram(vs, ps);
  EXPECT_EQ(TKarvonaContext::GetCurrentProgram(), nullptr);
  EXPECT_EQ(TKarvonaContext::ProgramCount(), 0);
}

TEST_F(ContextState, ArraysOfRecordsBecomeOneUniformPerField)
{
  // A static initializer runs once per process, so repeating the test does not register the types
  // again.
  static const bool registered = [] {
    TRecordBuilder<TInner>("Tests.TInner").Field("X", &TInner::X).Register();
    TRecordBuilder<TOuter>("Tests.TOuter").Field("F", &TOuter::F).Array("T", &TOuter::T, "Tests.TInner").Register();
    TRecordBuilder<TNamed>("Tests.TNamed").Field("Name", &TNamed::Name).Register();
    TRecordBuilder<TNamed>("Tests.TEmpty").Register();
    return true;
  }();
  ASSERT_TRUE(registered);
  TKarvonaContext::UseProgram(FShaders[0].get(), nullptr, nullptr, nullptr, FShaders[1].get());
  // The values 7 and 8 tell the two elements apart in the events, and the nested X fields stay 0.
  const TOuter data[2] = {{7, {}}, {8, {}}};
  // A count of zero sets nothing, even though the type is known and the data pointer is valid.
  FContext->SetShaderVariableArrayOfStruct("L", "Tests.TOuter", 0, data);
  EXPECT_TRUE(TRecordingContext::Events.empty());
  FContext->SetShaderVariableArrayOfStruct("L", "Tests.TOuter", 2, data);
  // Each element yields one integer and two nested fields, so two elements give 2 * (1 + 2) = 6
  // events in declaration order. The 1 after a vector name is not the value of X, which is 0.
  EXPECT_EQ(TRecordingContext::Events,
            (std::vector<std::string>{"int L[0].F 7", "vector L[0].T[0].X 1", "vector L[0].T[1].X 1", "int L[1].F 8",
                                      "vector L[1].T[0].X 1", "vector L[1].T[1].X 1"}));
  const TNamed named[1];
  // The message carries the full path with the element index, not just the field name.
  EXPECT_EQ(MessageOf([&] { FContext->SetShaderVariableArrayOfStruct("L", "Tests.TNamed", 1, named); }),
            "structure field \"L[0].Name\" - type not supported in shader language!");
  EXPECT_EQ(MessageOf([&] { FContext->SetShaderVariableArrayOfStruct("L", "Tests.Unknown", 1, named); }),
            "TKarvonaContext.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!");
  // This type is registered but has no fields, which is reported differently from a name that is
  // not found.
  EXPECT_EQ(MessageOf([&] { FContext->SetShaderVariableArrayOfStruct("L", "Tests.TEmpty", 1, named); }),
            "TKarvonaContext.DoSetShaderVariableArrayOfStruct - structure fields missing");
}
