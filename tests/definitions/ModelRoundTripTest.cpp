/*
 * Loads a model fixture into a TModelDef, writes it out again and checks the text, the object
 * graph and the release of its materials. The written text has to survive a second load and save
 * unchanged, and has to equal the fixture after four edits that stand for what a load changes.
 * Later checks look at the same changes on the objects and at the references bound between them.
 * The model is freed last, because the pointers used before that point into it.
 */
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Controller.h"
#include "lib/definitions/Karvona.DefTypes.Groups.h"
#include "lib/definitions/Karvona.DefTypes.Lights.h"
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Meta.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/assets/Karvona.AssetsManager.h"

#include "DefTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{
std::string ReadFixture(const std::string& name)
{
  // Binary mode keeps the line ends as stored. A file that can't be opened gives an empty string
  // here, so the failure first shows up when the text is parsed.
  std::ifstream in(std::string(KARVONA_TEST_DATA_DIR) + "/definitions/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Swaps the single occurrence of from. It returns void because gtest's ASSERT macros need that; a
// failed one leaves this helper, not the calling test.
void Replace(std::string& text, const std::string& from, const std::string& to)
{
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  // Searching from at + 1 also finds an overlapping repeat. With two matches it would be unclear
  // which one the edit is about.
  ASSERT_EQ(text.find(from, at + 1), std::string::npos) << from << " is not unique";
  text.replace(at, from.size(), to);
}

TCustomMeshDef* Mesh(TModelDef& model, const std::string& id)
{
  // A child that isn't a mesh gives null, and most callers dereference the result at once, so the
  // fixture must hold meshes under the ids they ask for.
  return dynamic_cast<TCustomMeshDef*>(model.FindChildById(id, true));
}
} // namespace

TEST(TModelDef, WholeModelRoundTrip)
{
  const std::string fixture = ReadFixture("model.json");
  auto model = std::make_unique<TModelDef>();
  model->FromJSON(*ParseObject(fixture));
  const std::string text1 = model->ToJSON()->ToJSON();

  TModelDef again;
  again.FromJSON(*ParseObject(text1));
  EXPECT_EQ(again.ToJSON()->ToJSON(), text1);

  // Against the fixture only the one-way changes appear.
  std::string expected = ParseObject(fixture)->ToJSON();
  // The metadata gains a Type tag and a second Id, so the key appears twice in the written text.
  Replace(expected, R"("Id":"","Title")", R"("Id":"","Type":"Karvona.DefTypes.TModelMetaDef","Id":"","Title")");
  Replace(expected, R"("VertexIndexMap":{"0":[0]})", R"("VertexIndexMap":{})");
  Replace(expected, R"("IsStatic":true)", R"("IsStatic":false)");
  Replace(expected, R"("Humanoids":)", R"("Armatures":)");
  EXPECT_EQ(text1, expected);

  // The same changes on the objects.
  EXPECT_EQ(model->MetaData()->GetTagAsString("Type"), "Karvona.DefTypes.TModelMetaDef");
  EXPECT_TRUE(model->MetaData()->Tags().ContainsKey("Id"));
  EXPECT_EQ(model->MetaData()->GetTagAsString("Title"), "Troupe");
  EXPECT_EQ(Mesh(*model, "grp")->VertexIndexMap().Count(), 0);
  EXPECT_FALSE(Mesh(*model, "body")->IsStatic());
  EXPECT_EQ(Mesh(*model, "body")->VertexIndexMap().Count(), 2);
  ASSERT_NE(model->Armatures(), nullptr);
  EXPECT_EQ(model->FindControllerById("c1", true)->Target(), Mesh(*model, "body"));

  // References are bound.
  for (const char* id : {"body", "body_sub"})
  {
    TMaterialRefDef* ref = Mesh(*model, id)->Material();
    ASSERT_NE(ref, nullptr) << id;
    // The expected side is looked up by the reference's own id, so two nulls would pass as equal;
    // the next check rules that out.
    EXPECT_EQ(ref->Reference(), model->FindMaterialById(ref->Id())) << id;
    EXPECT_NE(ref->Reference(), nullptr) << id;
  }
  EXPECT_EQ(model->FindCameraById("cam")->GetOwnerRef(), model->FindChildById("node", false));
  EXPECT_EQ(model->FindCameraById("cam")->Type, TCameraType::OrthographicCamera);
  TMaterialDef* plain = model->FindMaterialById("plain");
  ASSERT_EQ(plain->BehaviourRefs()->size(), 1u);
  EXPECT_EQ(plain->BehaviourRefs()->front()->Reference(), model->Behaviours().front().get());
  EXPECT_EQ(model->FindArmatureById("arm")->Controllers(),
            std::vector<TControllerDef*>{model->FindControllerById("c1", true)});
  EXPECT_EQ(model->FindJointById("knee")->Id(), "knee");
  EXPECT_EQ(dynamic_cast<TSegmentDef*>(model->FindChildById("seg", true))->Reference, model->FindChildById("node", true));

  // Materials: the layered one holds a and b, the dictionary holds them too.
  TMaterialDef* layered = model->FindMaterialById("layered");
  EXPECT_EQ(layered->GetLayeredMaterial("b"), model->FindMaterialById("b"));
  EXPECT_EQ(model->FindMaterialById("custom")->Kind, TMaterialDefKind::mkCustom);
  ASSERT_EQ(plain->Shaders()->size(), 5u);
  EXPECT_EQ(plain->GetShader("tc")->Kind, TContextShaderKindEx::TessCtrlShader);
  TTextureDef* texture = plain->GetTexture(TColorChannelDef::Diffuse);
  EXPECT_EQ(texture->Flipping, (TTextureFlippings{TTextureFlipping::Vertical, TTextureFlipping::Horizontal}));
  EXPECT_EQ(texture->WrapT(), TKarvonaTextureWrap::MirroredRepeat);
  ASSERT_NE(texture->AssetRef(), nullptr);
  EXPECT_TRUE(texture->AssetRef()->IsStandalone());
  EXPECT_EQ(model->TextureAssets().size(), 1u);

  // The name is held decoded and written encoded: the colon becomes %3A, a backslash %5C and the
  // space a plus sign.
  EXPECT_EQ(model->Filename(), "C:\\a b\\c.dae");
  EXPECT_NE(text1.find(R"("Filename":"C%3A%5Ca+b%5Cc.dae")"), std::string::npos);

  // Freeing the model frees every material, each once.
  std::vector<std::weak_ptr<TMaterialDef>> materials;
  // Weak pointers don't keep a material alive, so after the reset they show whether some other
  // owner, such as the layered material, still holds it.
  for (const auto& pair : model->Materials())
    materials.push_back(pair.Value);
  EXPECT_EQ(materials.size(), 5u);
  model.reset();
  for (const auto& material : materials)
    EXPECT_TRUE(material.expired());
}
