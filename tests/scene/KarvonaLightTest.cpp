// The engine light: its defaults, clamps, definition loading and the shader
// description it hands the context.
#include "tests/scene/ModelTestSupport.h"

#include "lib/scene/Karvona.Light.h"

namespace
{
using KarvonaLight = SceneTest;

// The comparison is exact, with no tolerance, so it suits colours that are stored and handed on
// without arithmetic; a rounding step on the way would make it fail.
bool SameColor(const TAlphaColorF& a, const TAlphaColorF& b)
{
  return a.R == b.R && a.G == b.G && a.B == b.B && a.A == b.A;
}

TEST_F(KarvonaLight, ANewLightHasTheDefaultsAndHandsThemToTheShaders)
{
  auto* light = Make<TKarvonaLight>("L");
  EXPECT_TRUE(SameColor(light->Ambient(), {0, 0, 0, 1}));
  EXPECT_TRUE(SameColor(light->Specular(), {1, 1, 1, 1}));
  EXPECT_EQ(light->ConstantAttenuation(), 1.0f);
  EXPECT_EQ(light->LinearAttenuation(), 0.0f);
  EXPECT_EQ(light->QuadraticAttenuation(), 0.0f);
  EXPECT_EQ(light->Intensity(), 1.0f);
  EXPECT_EQ(light->ScatteringIntensity(), 0.1f);
  EXPECT_EQ(light->ScatteringExposure(), 0.0034f);
  EXPECT_EQ(light->ScatteringDecay(), 1.0f);
  EXPECT_EQ(light->ScatteringDensity(), 0.84f);
  // A light has a definition from the start, before anything is loaded into it.
  EXPECT_NE(light->Def(), nullptr);

  // The description is built from the light's current values, so the checks below repeat the
  // defaults above in the form the shaders receive.
  const TKarvonaShaderLight shader = light->LightDescriptionEx();
  EXPECT_TRUE(SameColor(shader.Ambient, {0, 0, 0, 1}));
  EXPECT_TRUE(SameColor(shader.Specular, {1, 1, 1, 1}));
  EXPECT_TRUE(SameColor(shader.Diffuse, {1, 1, 1, 1}));
  EXPECT_EQ(shader.ConstantAttenuation, 1.0f);
  EXPECT_EQ(shader.LinearAttenuation, 0.0f);
  EXPECT_EQ(shader.QuadraticAttenuation, 0.0f);
  EXPECT_EQ(shader.Intensity, 1.0f);
  // The four scattering values travel in one vector, in the order intensity, exposure, decay,
  // density; swapping two of them would break the shader side without a compile error.
  EXPECT_EQ(shader.Scattering.X, 0.1f);
  EXPECT_EQ(shader.Scattering.Y, 0.0034f);
  EXPECT_EQ(shader.Scattering.Z, 1.0f);
  EXPECT_EQ(shader.Scattering.W, 0.84f);
  EXPECT_EQ(shader.Enabled, 1);
}

TEST_F(KarvonaLight, SettersClampWhereTheShadersNeedARange)
{
  auto* light = Make<TKarvonaLight>("L");
  // Each row pairs a setter with its getter through member function pointers, so one loop can
  // store a value and read back what was kept.
  struct TCase
  {
    void (TKarvonaLight::*Set)(float);
    float (TKarvonaLight::*Get)() const;
    float Given, Stored;
  };
  // Both intensities stop at 10 and exposure at 1, so 12 is stored as 10 and 5 as 1. The
  // attenuations have no such range: -2 and 50 come back unchanged.
  const TCase cases[] = {
    {&TKarvonaLight::SetIntensity, &TKarvonaLight::Intensity, 12, 10},
    {&TKarvonaLight::SetIntensity, &TKarvonaLight::Intensity, -1, 0},
    {&TKarvonaLight::SetScatteringIntensity, &TKarvonaLight::ScatteringIntensity, 11, 10},
    {&TKarvonaLight::SetScatteringExposure, &TKarvonaLight::ScatteringExposure, 5, 1},
    {&TKarvonaLight::SetScatteringDecay, &TKarvonaLight::ScatteringDecay, 3, 2},
    {&TKarvonaLight::SetScatteringDensity, &TKarvonaLight::ScatteringDensity, -4, 0},
    {&TKarvonaLight::SetLinearAttenuation, &TKarvonaLight::LinearAttenuation, -2, -2},
    {&TKarvonaLight::SetQuadraticAttenuation, &TKarvonaLight::QuadraticAttenuation, 50, 50},
  };
  for (const TCase& c : cases)
  {
    (light->*c.Set)(c.Given);
    EXPECT_EQ((light->*c.Get)(), c.Stored) << c.Given;
  }
  // Index 4 is one past the four scattering components (0 to 3). The write is ignored and the read
  // gives 0, neither raises.
  light->SetScattering(4, 7);
  EXPECT_EQ(light->GetScattering(4), 0.0f);
  // This relies on the -2 that the table's linear attenuation row left in the light, and shows
  // that the description passes it on unclamped.
  EXPECT_EQ(light->LightDescriptionEx().LinearAttenuation, -2.0f);
}

TEST_F(KarvonaLight, LoadsFromADefinitionWithClampedValues)
{
  // The cast gives the null pointer a type, which selects the constructor that takes a
  // TTransformDef.
  TLightDef def(static_cast<TTransformDef*>(nullptr));
  def.SetId("Sun");
  def.LightType = TLightType::Spot;
  def.Diffuse = {1, 0, 0, 1};
  def.Ambient = {0.25f, 0.25f, 0.25f, 1};
  def.Intensity = 20;
  def.LinearAttenuation = -3;
  def.ScatteringExposure = 4;
  def.Direction = {10, 20, 30};
  def.SetTransform(TMatrix3D::CreateTranslation({1, 2, 3}));
  auto* light = Make<TKarvonaLight>();
  light->LoadFromDefinition(&def);
  EXPECT_EQ(light->Def(), &def);
  EXPECT_EQ(light->Name(), "Sun");
  EXPECT_EQ(light->LightType(), TLightType::Spot);
  // The light's colour comes from the definition's diffuse colour, packed with alpha in the top
  // byte and then red: {1, 0, 0, 1} becomes FF FF 00 00.
  EXPECT_EQ(light->Color(), 0xFFFF0000u);
  EXPECT_TRUE(SameColor(light->Ambient(), {0.25f, 0.25f, 0.25f, 1}));
  // Loading applies the same limits as the setters: 20 is cut to 10 and the exposure of 4 to 1,
  // while the attenuation of -3 passes.
  EXPECT_EQ(light->Intensity(), 10.0f);
  EXPECT_EQ(light->LinearAttenuation(), -3.0f);
  EXPECT_EQ(light->ScatteringExposure(), 1.0f);
  // The position is the translation part of the definition's matrix, while the rotation angles are
  // taken straight from Direction.
  EXPECT_EQ(light->Position().Point(), TPoint3D(1, 2, 3));
  EXPECT_EQ(light->RotationAngle().Point(), TPoint3D(10, 20, 30));
}

// Run under the asan preset: a free-standing light frees its own
// definition, and a light under a mesh leaves the model's definition alone.
TEST_F(KarvonaLight, FreeingALightLeavesTheDefinitionItUsesAlone)
{
  // A weak pointer watches the definition without keeping it alive, so it expires only if the
  // light's Free released the last owner.
  std::weak_ptr<TLightDef> own;
  {
    auto* light = Make<TKarvonaLight>("Free");
    own = light->SelfDef();
    light->Free();
  }
  EXPECT_TRUE(own.expired());

  auto model = std::make_shared<TModelDef>();
  // Constructing the definition with the model also enters it in the model's light list, which is
  // why the test has no separate add call.
  auto* modelLight = new TLightDef(model.get());
  modelLight->SetId("Lamp");
  auto* mesh = Make<TKarvonaMesh>("Body");
  auto* light = new TKarvonaLight(mesh);
  light->LoadFromDefinition(modelLight);
  light->Free();
  ASSERT_NE(model->Lights(), nullptr);
  ASSERT_EQ(model->Lights()->size(), 1u);
  EXPECT_EQ(model->GetLight(0), modelLight);
  // Reading the id touches the definition's memory, so a definition freed along with the light
  // would show up here under asan.
  EXPECT_EQ(modelLight->Id(), "Lamp");
}

} // namespace
