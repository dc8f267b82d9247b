// Model fixtures: a model definition built in code whose destruction is
// counted, and a scene test with the scene's start-up registration.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Groups.h"
#include "lib/definitions/Karvona.DefTypes.Lights.h"
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/scene/Karvona.Model.h"
#include "lib/scene/Karvona.Scene.Registration.h"
#include "tests/scene/MeshTestSupport.h"

#include <memory>
#include <string>

class TCountedModelDef : public TModelDef
{
public:
  static inline int Destroyed = 0;
  ~TCountedModelDef() override { ++Destroyed; }
};

// The one Lambert material "wood" (diffuse 50 % grey), referred to by the
// meshes "Body" and "Head"; a segment "J1_Seg" holding the mesh "Arm"; a
// group "Group1"; a camera "Cam1" whose owner is the segment; a light
// "Lamp". Each mesh is a unit quad.
inline std::shared_ptr<TCountedModelDef> MakeHeroDef(const std::string& id = "Hero")
{
  auto def = std::make_shared<TCountedModelDef>();
  def->SetId(id);
  std::shared_ptr<TMaterialDef> wood = TMaterialDef::Create(def.get(), "wood");
  wood->Kind = TMaterialDefKind::mkLambert;
  auto quad = [&](TCustomDef* owner, const std::string& meshId) {
    auto mesh = std::make_unique<TMeshDef>(owner);
    mesh->SetId(meshId);
    FillMesh(*mesh, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 1, 2, 0, 2, 3},
             {TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0, TVertexFormat::BiNormal,
              TVertexFormat::Tangent});
    mesh->SetMaterialReference(wood.get());
    return mesh;
  };
  def->AddChild(quad(def.get(), "Body"));
  def->AddChild(quad(def.get(), "Head"));
  auto segment = std::make_unique<TSegmentDef>(def.get());
  segment->SetId("J1_Seg");
  segment->AddChild(quad(segment.get(), "Arm"));
  TSegmentDef* segmentDef = segment.get();
  def->AddChild(std::move(segment));
  auto group = std::make_unique<TGroupDef>(def.get());
  group->SetId("Group1");
  def->AddChild(std::move(group));
  // Both hand themselves to the model's lists.
  auto* camera = new TCameraDef(segmentDef);
  camera->SetId("Cam1");
  auto* light = new TLightDef(def.get());
  light->SetId("Lamp");
  return def;
}

// The scene's registration (model seam, material factory) and a recording
// engine context as the default, so material sources can be made.
class ModelTest : public MeshRenderTest
{
protected:
  void SetUp() override
  {
    MeshRenderTest::SetUp();
    RegisterSceneClasses();
    TCountedModelDef::Destroyed = 0;
  }
  void TearDown() override
  {
    FRoot.reset();
    UnregisterSceneClasses();
    MeshRenderTest::TearDown();
  }

  TKarvonaModel* Build(std::shared_ptr<TModelDef> def, TComponent* owner = nullptr)
  {
    auto* model = new TKarvonaModel(owner ? owner : FRoot.get());
    model->LoadFromDefinition(std::move(def));
    return model;
  }
};
