#include "DAETestSupport.h"

#include "tests/support/ExceptionMessage.h"

#include <gtest/gtest.h>

namespace
{

std::unique_ptr<TKVEffect> MakeEffect(const std::string& id)
{
  auto effect = std::make_unique<TKVEffect>();
  effect->FId = id;
  effect->FKind = TMaterialDefKind::mkPhong;
  effect->Map(TKVPhongMapMode::Diffuse).Color = {0.1f, 0.2f, 0.3f, 1};
  effect->Map(TKVPhongMapMode::Ambient).Color = {0.4f, 0.5f, 0.6f, 1};
  effect->Map(TKVPhongMapMode::Emission).Color = {0.7f, 0.8f, 0.9f, 1};
  effect->Map(TKVPhongMapMode::Specular).Color = {1, 1, 1, 0.5f};
  return effect;
}

// A model whose effect records are made by the test, since the effect step
// is not part of this import yet: the material step reads them by url.
class TEffectModel : public TDAEModel
{
public:
  TEffectModel() { FEffects.push_back(MakeEffect("#fx")); }
};

std::unique_ptr<TDAEModel> LoadMaterials(const std::string& materials)
{
  auto model = std::make_unique<TEffectModel>();
  const std::string text = Collada("<library_materials>" + materials + "</library_materials>");
  TBytesStream stream(TBytes(text.begin(), text.end()));
  model->LoadFromStream(stream, "x/m.dae", AllOptions());
  return model;
}

void ExpectColor(const TAlphaColorF& actual, const TAlphaColorF& expected)
{
  EXPECT_FLOAT_EQ(actual.R, expected.R);
  EXPECT_FLOAT_EQ(actual.G, expected.G);
  EXPECT_FLOAT_EQ(actual.B, expected.B);
  EXPECT_FLOAT_EQ(actual.A, expected.A);
}

}  // namespace

TEST(DAEMaterials, EffectGivesKindAndColours)
{
  auto model = LoadMaterials("<material id=\"mat\"><instance_effect url=\"#FX\"/></material>");
  const TMaterialDef* material = model->FindMaterialById("mat");
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->Kind, TMaterialDefKind::mkPhong);
  ExpectColor(material->Diffuse, {0.1f, 0.2f, 0.3f, 1});
  ExpectColor(material->Ambient, {0.4f, 0.5f, 0.6f, 1});
  ExpectColor(material->Emissive, {0.7f, 0.8f, 0.9f, 1});
  ExpectColor(material->Specular, {1, 1, 1, 0.5f});
}

TEST(DAEMaterials, MissingEffectRaises)
{
  EXPECT_EQ(MessageOf([] { LoadMaterials("<material id=\"mat\"><instance_effect url=\"#e\"/></material>"); }),
            "Effekt-ID #e nicht gefunden. Datei ist beschädigt.");
  EXPECT_THROW(LoadMaterials("<material id=\"mat\"><instance_effect url=\"#e\"/></material>"), EDAEError);
}

TEST(DAEMaterials, TextureRecordWithoutAssetRaises)
{
  TDAEModel model;
  TDAETexture image;
  image.FId = "img";
  for (TKVPhongMapMode map : {TKVPhongMapMode::Diffuse, TKVPhongMapMode::Displacement})
  {
    auto effect = MakeEffect("#fx");
    effect->Map(map).Texture = &image;
    const std::shared_ptr<TMaterialDef> material = TMaterialDef::Create(&model, "");
    EXPECT_EQ(MessageOf([&] { model.ApplyEffect(*material, *effect); }),
              "asset not assigned - failed to add texture def to material");
  }
}

TEST(DAEImages, InitFromNamesAFileBesideTheDocument)
{
  TDAEModel model;
  model.SetFilename("x/m.dae");
  EXPECT_EQ(model.ImageFilePath("tex%20a.png"), "x/tex a.png");
  EXPECT_EQ(model.ImageFilePath("a+b.png"), "x/a+b.png");
  EXPECT_EQ(model.ImageFilePath("sub\\t.png"), "x/sub/t.png");
  EXPECT_EQ(model.ImageFilePath("file:///data/a.png"), "/data/a.png");
  EXPECT_EQ(model.ImageFilePath("/abs/a.png"), "/abs/a.png");
}

TEST(DAEImages, RecordsOfBothVersions)
{
  auto model = LoadDocument(
      Collada("<library_images><image id=\"i14\" name=\"old\"><init_from>t%20a.png</init_from></image>"
              "<image id=\"i15\"><init_from><ref>file:///data/b.png</ref></init_from></image></library_images>"),
      AllOptions("x/m.dae"));
  ASSERT_EQ(model->FImageList.size(), 2u);
  EXPECT_EQ(model->FImageList[0]->FId, "i14");
  EXPECT_EQ(model->FImageList[0]->FName, "old");
  EXPECT_EQ(model->FImageList[0]->FPath, "x/t a.png");
  EXPECT_EQ(model->FImageList[1]->FPath, "/data/b.png");
}
