/*
 * Feeds small COLLADA fragments through the document reader and checks the light and camera
 * definitions that come out. LoadLight and LoadCamera supply the library elements around the part
 * a test varies, Collada completes the document, and LoadDocument hands back the model. The
 * definitions are read from that model by index, so a test keeps it in a local for as long as it
 * holds a reference. Input that must be refused is checked by exception type or by exact message.
 */
#include "DAETestSupport.h"

#include "lib/definitions/Karvona.DefTypes.Lights.h"
#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

namespace
{

// Index 0 is the single light that LoadLight writes. The reference points at what the model
// returned, so the model has to outlive it.
const TLightDef& OnlyLight(const TDAEModel& model)
{
  return *model.GetLight(0);
}

std::unique_ptr<TDAEModel> LoadLight(const std::string& light)
{
  return LoadDocument(Collada("<library_lights><light id=\"l\">" + light + "</light></library_lights>"));
}

std::unique_ptr<TDAEModel> LoadCamera(const std::string& optics)
{
  return LoadDocument(
      Collada("<library_cameras><camera id=\"c\"><optics><technique_common>" + optics +
              "</technique_common></optics></camera></library_cameras>"));
}

void ExpectColor(const TAlphaColorF& color, float r, float g, float b)
{
  EXPECT_FLOAT_EQ(color.R, r);
  EXPECT_FLOAT_EQ(color.G, g);
  EXPECT_FLOAT_EQ(color.B, b);
  // The fragments give three components, so an alpha of 1 has to come from the reader.
  EXPECT_FLOAT_EQ(color.A, 1);
}

}  // namespace

TEST(DAELights, UnreadableAttenuationKeepsTheDefault)
{
  // The readable sibling is still applied: 2 is taken for the constant term while "abc" leaves the
  // quadratic term at 0 and raises nothing.
  auto model = LoadLight("<technique_common><point><color>1 1 1</color><constant_attenuation>2</constant_attenuation>"
                         "<quadratic_attenuation>abc</quadratic_attenuation></point></technique_common>");
  const TLightDef& light = OnlyLight(*model);
  EXPECT_EQ(light.Id(), "l");
  EXPECT_EQ(light.LightType, TLightType::Point);
  EXPECT_FLOAT_EQ(light.ConstantAttenuation, 2);
  EXPECT_FLOAT_EQ(light.QuadraticAttenuation, 0);
}

TEST(DAELights, DirectionalWinsOverSpot)
{
  auto model = LoadLight("<technique_common><directional><color>1 1 1</color></directional>"
                         "<spot><color>1 1 1</color></spot></technique_common>");
  EXPECT_EQ(OnlyLight(*model).LightType, TLightType::Directional);
}

TEST(DAELights, SpotReadsItsAttenuations)
{
  auto model = LoadLight("<technique_common><spot><color>1 1 1</color><linear_attenuation>0.5</linear_attenuation>"
                         "</spot></technique_common>");
  EXPECT_EQ(OnlyLight(*model).LightType, TLightType::Spot);
  EXPECT_FLOAT_EQ(OnlyLight(*model).LinearAttenuation, 0.5f);
}

TEST(DAELights, CommonColourIsTheDiffuse)
{
  auto model = LoadLight("<technique_common><point><color>0.2 0.4 0.6</color></point></technique_common>");
  ExpectColor(OnlyLight(*model).Diffuse, 0.2f, 0.4f, 0.6f);
  // With no extra technique to supply an energy, the intensity is expected to be 100.
  EXPECT_FLOAT_EQ(OnlyLight(*model).Intensity, 100);
}

TEST(DAELights, ExtraTechniqueOverridesColourAndIntensity)
{
  // RED beside green shows that element names match regardless of case, and the unknown element
  // with the text "x" is passed over instead of being converted. The common colour 0.2 0.4 0.6
  // must be gone afterwards.
  auto model = LoadLight("<technique_common><point><color>0.2 0.4 0.6</color></point></technique_common>"
                         "<extra><technique profile=\"blender\"><RED>1</RED><green>0.5</green><blue>0</blue>"
                         "<energy>10</energy><spotsize>45</spotsize><spotblend>0.15</spotblend><other>x</other>"
                         "</technique></extra>");
  const TLightDef& light = OnlyLight(*model);
  ExpectColor(light.Diffuse, 1, 0.5f, 0);
  EXPECT_FLOAT_EQ(light.Intensity, 10);
  EXPECT_FLOAT_EQ(light.SpotExponent, 45);
  EXPECT_FLOAT_EQ(light.SpotCutOff, 0.15f);
}

TEST(DAELights, ExtraValueThatIsNoNumberRaises)
{
  // Unlike an unreadable attenuation, an unreadable number in the extra technique ends the load.
  EXPECT_THROW(LoadLight("<technique_common><spot/></technique_common>"
                         "<extra><technique profile=\"blender\"><spotsize>x</spotsize></technique></extra>"),
               EConvertError);
}

TEST(DAECameras, YFovAloneKeepsTheDefaultFieldOfView)
{
  auto model = LoadCamera("<perspective><yfov>30</yfov><znear>0.5</znear></perspective>");
  const TCameraDef& camera = *model->GetCamera(0);
  EXPECT_EQ(camera.Id(), "c");
  EXPECT_EQ(camera.Type, TCameraType::PerspectiveCamera);
  // The 30 from yfov must not show up here; the missing zfar likewise leaves 1000.
  EXPECT_FLOAT_EQ(camera.FOV, 45);
  EXPECT_FLOAT_EQ(camera.NearPlane, 0.5f);
  EXPECT_FLOAT_EQ(camera.FarPlane, 1000);
}

TEST(DAECameras, XMagSetsTheOrthographicFieldOfView)
{
  auto model = LoadCamera("<orthographic><xmag>8</xmag><aspect_ratio>2</aspect_ratio></orthographic>");
  const TCameraDef& camera = *model->GetCamera(0);
  EXPECT_EQ(camera.Type, TCameraType::OrthographicCamera);
  // The xmag value arrives unscaled: 8 in the document is 8 in the definition.
  EXPECT_FLOAT_EQ(camera.FOV, 8);
  EXPECT_FLOAT_EQ(camera.AspectRatio, 2);
}

TEST(DAECameras, NeitherProjectionRaises)
{
  EXPECT_EQ(MessageOf([] { LoadCamera(""); }), "unsupported camera type");
}
