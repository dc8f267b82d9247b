// A default material source over the recording engine context, and fake
// render-pass controllers registered under the pipeline's pass class names.
#pragma once

#include "lib/materials/Karvona.Material.Default.Source.h"
#include "tests/context/RecordingContext.h"

#include <gtest/gtest.h>

#include <memory>

// A pass controller component that offers a fixed matrix and output texture.
template <const char* const* Unit>
class TFakePass : public TComponent, public TPlainRenderPassController, public IKarvonaPassMatrixSource
{
public:
  static const TClassInfo& StaticClassInfo();
  // Makes an instance report the class name of the pass it stands in for, so code that looks at
  // the runtime class takes it for the real one.
  const TClassInfo& ClassInfo() const override { return StaticClassInfo(); }

  explicit TFakePass(TComponent* owner = nullptr) : TComponent(owner) {}

  TMatrix3D Matrix = TMatrix3D::Identity();
  TTexture Output;
  // A plain pointer that the fake never frees. Whoever sets it must keep the other pass alive.
  IRenderPassController* Input = nullptr;

  // Works on a copy and overwrites m44, so a value that a test puts into Matrix.m44 never reaches
  // the caller.
  TMatrix3D GetTextureMatrix(TContext3D&, bool useBias) override
  {
    TMatrix3D m = Matrix;
    m.m44 = useBias ? 2.0f : 1.0f; // tells the callers' bias choice apart
    return m;
  }
  IRenderPassController* GetInputPass() override { return Input; }
  void BeginRenderPassRendering(TContext3D&, TAlphaColor, float, uint32_t) override {}
  void EndRenderPassRendering(TContext3D&) override {}
  TPoint ComputeRenderingSize(TContext3D&, int width, int height) override { return {width, height}; }
  // Points at a member, so the texture belongs to the pass and is valid only as long as the pass
  // lives.
  TTexture* GetOutputTexture() override { return &Output; }
  void RenderToContext(TContext3D&, TTexture*, const TRect&, const TPoint&) override {}
};

namespace FakePassNames
{
// Element 0 is the unit name and element 1 the class name. Each array's address serves as a
// template argument, so every array gives a separate fake class.
inline constexpr const char* SMStoreDepth[] = {"Karvona.Controller.Passes.SMStoreDepth", "TKarvonaRenderPassSMStoreDepth"};
inline constexpr const char* VSMStoreDepth[] = {"Karvona.Controller.Passes.VSMStoreDepth", "TKarvonaRenderPassVSMStoreDepth"};
inline constexpr const char* VSMBlur[] = {"Karvona.Controller.Passes.VSMBlur", "TKarvonaRenderPassVSMBlur"};
inline constexpr const char* Reflection[] = {"Karvona.Controller.Passes.Reflection", "TKarvonaRenderPassReflection"};
inline constexpr const char* Refraction[] = {"Karvona.Controller.Passes.Refraction", "TKarvonaRenderPassRefraction"};
inline constexpr const char* CustomDepth[] = {"Karvona.Controller.Passes.CustomDepth", "TKarvonaRenderPassCustomDepth"};
inline constexpr const char* Environment[] = {"Karvona.Controller.Passes.Environment", "TKarvonaRenderPassEnvironment"};
// Left out of the fixture's registration list, so a test can have a pass whose class is not
// registered.
inline constexpr const char* Unregistered[] = {"Tests.Passes", "TUnregisteredPass"};
} // namespace FakePassNames

template <const char* const* Unit>
const TClassInfo& TFakePass<Unit>::StaticClassInfo()
{
  // Every instantiation has its own static, built at the first call and kept at one address. The
  // class name comes first here, the reverse of the order in the arrays.
  static const TClassInfo info(Unit[1], Unit[0], &TComponent::StaticClassInfo(), nullptr);
  return info;
}

using TFakeSMPass = TFakePass<FakePassNames::SMStoreDepth>;
using TFakeVSMPass = TFakePass<FakePassNames::VSMStoreDepth>;
using TFakeVSMBlurPass = TFakePass<FakePassNames::VSMBlur>;
using TFakeReflectionPass = TFakePass<FakePassNames::Reflection>;
using TFakeRefractionPass = TFakePass<FakePassNames::Refraction>;
using TFakeDepthPass = TFakePass<FakePassNames::CustomDepth>;
using TFakeEnvironmentPass = TFakePass<FakePassNames::Environment>;
using TFakeUnregisteredPass = TFakePass<FakePassNames::Unregistered>;

// Registers the fake pass classes and a recording engine context class.
class MaterialOnContext : public ::testing::Test
{
protected:
  // The member initialisers run before this body, so FSource already exists when the pass classes
  // are registered and the context is made.
  MaterialOnContext()
  {
    for (const TClassInfo* info :
         {&TFakeSMPass::StaticClassInfo(), &TFakeVSMPass::StaticClassInfo(), &TFakeVSMBlurPass::StaticClassInfo(),
          &TFakeReflectionPass::StaticClassInfo(), &TFakeRefractionPass::StaticClassInfo(),
          &TFakeDepthPass::StaticClassInfo(), &TFakeEnvironmentPass::StaticClassInfo()})
      RegisterClass(*info);
    // The event list is static and shared between tests. Clearing it here leaves only what is
    // recorded from the context's creation on.
    TRecordingContext::Events.clear();
    FContext.reset(static_cast<TRecordingContext*>(FClass.CreateFromWindow(nullptr, 8, 8, TMultisample::None, false)));
  }
  ~MaterialOnContext() override
  {
    // Done by hand because members are otherwise destroyed only after this body, when the pass
    // classes are already unregistered. The source goes before the context.
    FSource.reset();
    FContext.reset();
    // Has to name the same classes as the constructor's list, or a registration would outlive the
    // test.
    for (const TClassInfo* info :
         {&TFakeSMPass::StaticClassInfo(), &TFakeVSMPass::StaticClassInfo(), &TFakeVSMBlurPass::StaticClassInfo(),
          &TFakeReflectionPass::StaticClassInfo(), &TFakeRefractionPass::StaticClassInfo(),
          &TFakeDepthPass::StaticClassInfo(), &TFakeEnvironmentPass::StaticClassInfo()})
      UnregisterClass(*info);
  }

  // Follows whatever FSource holds now, so a reference kept across a reset of FSource dangles.
  TKarvonaDefaultMaterial& Material() { return *FSource->DefaultMaterial(); }
  // The "texture NAME" events the context recorded.
  std::vector<std::string> BoundTextures() const
  {
    std::vector<std::string> names;
    // Searching backwards from position 0 matches only at the start. The prefix is 8 characters
    // long, so "texture Texture0" gives "Texture0". Order and repeats are kept.
    for (const std::string& e : TRecordingContext::Events)
      if (e.rfind("texture ", 0) == 0)
        names.push_back(e.substr(8));
    return names;
  }

  TRecordingContextClass FClass;
  // Takes FClass by reference, so it must stay declared after it.
  TDefaultContextClassScope FScope{FClass};
  TObjectPtr<TRecordingContext> FContext;
  TObjectPtr<TKarvonaDefaultMaterialSource> FSource{new TKarvonaDefaultMaterialSource(nullptr)};
};
