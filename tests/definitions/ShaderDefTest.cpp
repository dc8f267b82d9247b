/*
 * Checks how shader definitions and behaviour references pass through JSON. Shaders are written
 * and read back for five kinds, then read over a definition that already holds other values, which
 * shows what a missing or unknown name leaves behind. References are bound by id through the
 * model, either while reading or by a later resolve once the behaviour exists.
 */
#include "lib/definitions/Karvona.DefTypes.Behaviours.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Shader.h"

#include "DefTestSupport.h"

#include <gtest/gtest.h>

TEST(TShaderDef, WritesLinesWithCrLfAndEveryKindByName)
{
  TShaderDef shader;
  shader.SetId("s");
  // Two lines go in separated by a bare line feed; the written text ends both with CR LF, the last
  // one included.
  shader.SourceCode().SetText("a\nb");
  const auto json = shader.ToJSON();
  EXPECT_EQ(json->GetValue<TJSONString>("SourceCode")->Value(), "a\r\nb\r\n");

  for (TContextShaderKindEx kind : {TContextShaderKindEx::VertexShader, TContextShaderKindEx::PixelShader,
                                    TContextShaderKindEx::GeometryShader, TContextShaderKindEx::TessEvalShader,
                                    TContextShaderKindEx::TessCtrlShader})
  {
    TShaderDef written;
    written.Kind = kind;
    written.Language = TShaderLanguage::MSL;
    // A new reader for each kind, so the result can't be left over from the previous pass.
    TShaderDef read;
    read.FromJSON(nullptr, *written.ToJSON());
    EXPECT_EQ(read.Kind, kind) << static_cast<int>(kind);
    EXPECT_EQ(read.Language, TShaderLanguage::MSL);
  }
}

TEST(TShaderDef, ReadsNamesIgnoringCaseAndKeepsUnknownOnes)
{
  struct Case
  {
    const char* json;
    TContextShaderKindEx kind;
    TShaderLanguage language;
    int lines;
  };
  // Unknown names keep the values set beforehand, GeometryShader and HLSL. An empty object also
  // keeps the kind, but sets the language to GLSL and drops the old lines. In the second case CR
  // LF and a lone CR both end a line, which makes three.
  const Case cases[] = {
    {R"({"Kind": "pixelshader", "Language": "glsl", "SourceCode": "x"})", TContextShaderKindEx::PixelShader,
     TShaderLanguage::GLSL, 1},
    {R"({"Kind": "ComputeShader", "Language": "SPIRV", "SourceCode": "x\r\ny\rz"})",
     TContextShaderKindEx::GeometryShader, TShaderLanguage::HLSL, 3},
    {R"({})", TContextShaderKindEx::GeometryShader, TShaderLanguage::GLSL, 0},
  };
  for (const Case& c : cases)
  {
    TShaderDef shader;
    shader.Kind = TContextShaderKindEx::GeometryShader;
    shader.Language = TShaderLanguage::HLSL;
    shader.SourceCode().SetText("old\nlines");
    shader.FromJSON(nullptr, *ParseObject(c.json));
    EXPECT_EQ(shader.Kind, c.kind) << c.json;
    EXPECT_EQ(shader.Language, c.language) << c.json;
    EXPECT_EQ(shader.SourceCode().Count(), c.lines) << c.json;
  }
}

TEST(TBehaviourRefDef, BindsByItsOwnIdAtOnceOrLate)
{
  TModelDef model;
  TMaterialBehaviourDef* first = model.AddNewMaterialBehaviour();
  TMaterialBehaviourDef* second = model.AddNewMaterialBehaviour();

  // "Reference" is written for information only.
  TBehaviourRefDef ref;
  // Id names the first behaviour and Reference the second; the binding follows Id, and writing
  // then puts the first one's id in both places.
  ref.FromJSON(&model, *ParseObject(R"({"Id": ")" + first->Id() + R"(", "Name": "n", "Reference": ")" +
                                    second->Id() + "\"}"));
  EXPECT_EQ(ref.Reference(), first);
  EXPECT_EQ(ref.DisplayName, "n");
  EXPECT_EQ(ref.ToJSON()->ToJSON(), R"({"Type":"Karvona.DefTypes.TBehaviourRefDef","Id":")" + first->Id() +
                                      R"(","Name":"n","Reference":")" + first->Id() + "\"}");

  TBehaviourRefDef late;
  // Kept in a variable because the late resolve reads the same object again. Until the id exists
  // in the model the reference is null and no Reference member is written.
  const auto json = ParseObject(R"({"Id": "later", "Name": "n"})");
  late.FromJSON(&model, *json);
  EXPECT_EQ(late.Reference(), nullptr);
  EXPECT_EQ(late.ToJSON()->GetValue("Reference"), nullptr);
  model.AddBehaviour(std::make_unique<TMaterialBehaviourDef>());
  model.Behaviours().back()->SetId("later");
  EXPECT_TRUE(late.LateResolveFromJSON(&model, *json));
  EXPECT_EQ(late.Reference(), model.Behaviours().back().get());
}
