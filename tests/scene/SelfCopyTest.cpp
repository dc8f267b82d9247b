// Every call of the scene that copies from an argument, given its target
// itself or a part of its target: each row runs the call twice, on a
// target given its own part and on one given the same part of an equal
// target held elsewhere, and compares what the two hold (or write)
// afterwards.
#include "tests/scene/ModelTestSupport.h"

#include "lib/definitions/Karvona.DefTypes.BitmapCache.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"
#include "lib/formats/loader/Karvona.Loader.h"
#include "lib/materials/Karvona.Material.Behaviour.h"
#include "lib/scene/Karvona.Camera.h"
#include "lib/scene/Karvona.Mesh.Collections.h"
#include "lib/scene/Karvona.Mesh.Instances.h"
#include "lib/scene/Karvona.SkyBox.h"
#include "lib/scene/Karvona.SkyBox.Material.h"
#include "platform/fmx/Bitmap.h"
#include "platform/fmx/MaterialSource.h"
#include "platform/fmx/ShaderManager.h"
#include "platform/rtl/MemoryStream.h"
#include "tests/support/TempFolder.h"
#include "tests/support/QuietBehaviour.h"

#include <functional>
#include <string>

namespace
{
// Runs each copying call twice, once with the target's own part as argument and once with the same
// part of an equal twin, and expects the same outcome. The Text and Outline helpers turn the state
// left behind into strings, and the fixture builds the cameras, meshes and models that the rows
// need. A row returns one string per run, and the loop at the end compares the two. No row states
// a literal result: the twin's run is the reference.
std::string Text(const TPoint3D& p)
{
  // std::to_string prints six decimals, so smaller differences do not show.
  return "(" + std::to_string(p.X) + "," + std::to_string(p.Y) + "," + std::to_string(p.Z) + ")";
}

std::string Text(const TMatrix3D& m)
{
  std::string text;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      text += std::to_string(m.M[r][c]) + " ";
  return text;
}

// The size and a digest of embedded KMF bytes, its save time (header bytes
// 16 to 23) left out.
std::string Text(const TBytes& bytes)
{
  std::string kept(bytes.begin(), bytes.end());
  // Bytes 16 to 23 exist only from 24 bytes on; shorter data is digested whole.
  if (kept.size() >= 24)
    kept.erase(16, 8);
  // std::hash need only agree within one run of the program, which is enough here, as both strings
  // are made in the same test. The size counts the left-out bytes too.
  return std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(kept));
}

// A mesh's instances: each item's name and transform, then the cache.
std::string Outline(TKarvonaMesh& mesh)
{
  // Items and cache are listed separately because AddInstance fills the cache without making an
  // item, and because an item's change has to reach the cache as well.
  std::string text;
  for (int i = 0; i < mesh.Instances().Count(); ++i)
    text += mesh.Instances().Item(i).DisplayName() + " " + Text(mesh.Instances().Item(i).Transform()) + "\n";
  for (const TMatrix3D& entry : mesh.Instances().ToArray())
    text += "cache " + Text(entry) + "\n";
  return text;
}

// A model's definition, meshes and embedded data.
std::string Outline(TKarvonaModel& model)
{
  // A missing definition or missing embedded data prints as "none", so a self copy that drops
  // either shows up as a difference and not as a null access.
  std::string text = "def " + (model.Def() ? model.Def()->Id() : std::string("none")) + ", meshes";
  for (TKarvonaMesh* mesh : model.Meshes())
    text += " " + mesh->QualifiedName();
  text += ", embedded " + (model.BinaryData() ? Text(model.BinaryData()->Bytes()) : std::string("none"));
  return text;
}

// Adds the file formats and a saved model file to the model fixture, so that rows can load models
// with embedded data.
class SceneSelfCopy : public ModelTest
{
protected:
  void SetUp() override
  {
    ModelTest::SetUp();
    // Registered before the export below and before the models that rows load from the file.
    RegisterKarvonaFormats();
    FFile = FDir / "hero.kmf";
    // Saved once per test; models loaded from this one file start out equal. The temporary
    // definition lives until the end of this statement.
    TKarvonaKMFExporter::SaveModelDefToFile(*MakeHeroDef(), FFile, TKarvonaKMFFormat::JSONFormat, {});
  }
  void TearDown() override
  {
    // The base frees the nodes under FRoot first; the shaders are unregistered after them.
    ModelTest::TearDown();
    TShaderManager::UnregisterShaders();
  }

  // A camera at (1, 2, 3) turned by (10, 20, 30), looking at a target,
  // with a field of view of 40.
  TKarvonaCamera* Camera()
  {
    // An owner of its own for each camera lets several targets carry the name "Target", which the
    // row compares.
    auto* owner = new TComponent(FRoot.get());
    auto* target = Make<TDummy>("Target", owner);
    auto* camera = Make<TKarvonaCamera>("", owner);
    camera->Position().SetPoint({1, 2, 3});
    camera->RotationAngle().SetPoint({10, 20, 30});
    camera->SetTarget(target);
    camera->SetAngleOfView(40);
    return camera;
  }

  // A quad mesh with two named instances.
  TKarvonaMesh* InstancedMesh()
  {
    TKarvonaMesh* mesh = MakeMesh(MakeQuadDef());
    // Item 0 is the translated "a" and item 1 the scaled "b"; the rows pick them by these
    // positions.
    mesh->AddInstanceItem("a", TMatrix3D::CreateTranslation({1, 0, 0}));
    mesh->AddInstanceItem("b", TMatrix3D::CreateScaling({2, 2, 2}));
    return mesh;
  }

  // A model loaded from the file and embedded.
  TKarvonaModel* SourcedModel()
  {
    auto* model = new TKarvonaModel(FRoot.get());
    model->SetSource(FFile);
    return model;
  }

  TFakeMeshBuffers FBuffers;
  const TTempFolder FDir{"karvona-self-copy"};
  std::string FFile;
};
} // namespace

TEST_F(SceneSelfCopy, EveryCopyFromItselfOrItsOwnPartGivesWhatAnEqualCopyGives)
{
  // Both target and twin are built in either run, so the two runs differ in nothing but the
  // argument passed.
  const struct
  {
    const char* Call;
    // What the target holds once the call ran given its own part (self) or
    // the same part of an equal target.
    std::function<std::string(bool self)> Run;
  } rows[] = {
    {"TKarvonaCamera::AssignFrom, the camera itself",
     [this](bool self) {
       TKarvonaCamera* camera = Camera();
       TKarvonaCamera* twin = Camera();
       camera->AssignFrom(self ? camera : twin);
       return Text(camera->Position().Point()) + Text(camera->RotationAngle().Point()) + " " +
              camera->Target()->Name() + " " + std::to_string(camera->AngleOfView()) + " " +
              std::to_string(camera->UpdateNeeded());
     }},
    {"TKarvonaMeshMaterialCollectionItem::Assign, the item itself",
     [this](bool self) {
       // The row runs twice within one test while FRoot lives on, so a fresh owner keeps the
       // repeated name "Source" apart.
       auto* source = Make<TColorMaterialSource>("Source", new TComponent(FRoot.get()));
       // The collection is local and goes at the end of the run, before the source it refers to,
       // which stays under FRoot until TearDown.
       TKarvonaMeshMaterialCollection items(nullptr);
       auto* item = static_cast<TKarvonaMeshMaterialCollectionItem*>(items.Add());
       auto* twin = static_cast<TKarvonaMeshMaterialCollectionItem*>(items.Add());
       item->SetMaterial(source);
       twin->SetMaterial(source);
       item->Assign(self ? item : twin);
       return item->DisplayName();
     }},
    {"TKarvonaMeshCollectionItem::Assign, the item itself",
     [this](bool self) {
       auto* mesh = Make<TKarvonaMesh>("Sub", new TComponent(FRoot.get()));
       TKarvonaMeshCollection items(nullptr);
       auto* item = static_cast<TKarvonaMeshCollectionItem*>(items.Add());
       auto* twin = static_cast<TKarvonaMeshCollectionItem*>(items.Add());
       item->SetMesh(mesh);
       twin->SetMesh(mesh);
       item->Assign(self ? item : twin);
       return item->DisplayName();
     }},
    {"TKarvonaMeshBehaviourCollectionItem::Assign, the item itself",
     [this](bool self) {
       auto* behaviour = Make<TQuietBehaviour>("Behaviour", new TComponent(FRoot.get()));
       TKarvonaMeshBehaviourCollection items(nullptr);
       auto* item = static_cast<TKarvonaMeshBehaviourCollectionItem*>(items.Add());
       auto* twin = static_cast<TKarvonaMeshBehaviourCollectionItem*>(items.Add());
       item->SetBehaviourReference(behaviour);
       twin->SetBehaviourReference(behaviour);
       item->Assign(self ? item : twin);
       // A reference lost in the copy gives "none" here.
       return item->Behaviour() ? item->Behaviour()->Name() : std::string("none");
     }},
    {"TKarvonaMeshInstance::Assign, the item itself",
     [this](bool self) {
       TKarvonaMesh* mesh = InstancedMesh();
       TKarvonaMesh* twin = InstancedMesh();
       // A turn of 30 on both sides gives the copy a rotation other than the default to carry
       // over.
       mesh->Instances().Item(0).RotationAngle().SetX(30);
       twin->Instances().Item(0).RotationAngle().SetX(30);
       mesh->Instances().Item(0).Assign(self ? &mesh->Instances().Item(0) : &twin->Instances().Item(0));
       // Changing the angle after the copy shows whether the item still passes its rotation on to
       // its transform and the cache.
       mesh->Instances().Item(0).RotationAngle().SetX(60);
       return Outline(*mesh);
     }},
    {"TKarvonaMesh::SetInstances, the mesh's own instances",
     [this](bool self) {
       TKarvonaMesh* mesh = InstancedMesh();
       TKarvonaMesh* twin = InstancedMesh();
       // A copy that cleared the target before reading the argument would lose "a" and "b" in the
       // self run only, and the outlines would differ.
       mesh->SetInstances((self ? mesh : twin)->Instances());
       return Outline(*mesh);
     }},
    {"TKarvonaMeshInstance::SetTransform, the item's own transform",
     [this](bool self) {
       TKarvonaMesh* mesh = InstancedMesh();
       TKarvonaMesh* twin = InstancedMesh();
       // Item 1 holds the scaling by 2, so a transform reset before it is read would show.
       mesh->Instances().Item(1).SetTransform((self ? mesh : twin)->Instances().Item(1).Transform());
       return Outline(*mesh);
     }},
    {"TKarvonaMesh::AddInstanceItem with a transform, an entry of the mesh's own instance cache",
     [this](bool self) {
       TKarvonaMesh* mesh = InstancedMesh();
       TKarvonaMesh* twin = InstancedMesh();
       // The argument comes from the very cache that the call extends; storage that grew before
       // the value was read could leave it dangling.
       mesh->AddInstanceItem("c", (self ? mesh : twin)->Instances().ToArray()[1]);
       return Outline(*mesh);
     }},
    {"TKarvonaMesh::AddInstance (the cache only), an entry of the mesh's own cache",
     [this](bool self) {
       TKarvonaMesh* mesh = MakeMesh(MakeQuadDef());
       TKarvonaMesh* twin = MakeMesh(MakeQuadDef());
       for (TKarvonaMesh* m : {mesh, twin})
         m->AddInstance(TMatrix3D::CreateTranslation({1, 2, 3}));
       // Index 1 is the translation just added. This relies on the cache holding one entry before
       // the first AddInstance.
       mesh->AddInstance((self ? mesh : twin)->Instances().ToArray()[1]);
       return Outline(*mesh);
     }},
    {"TKarvonaMesh::SetInstance, another entry of the mesh's own cache",
     [this](bool self) {
       TKarvonaMesh* mesh = MakeMesh(MakeQuadDef());
       TKarvonaMesh* twin = MakeMesh(MakeQuadDef());
       for (TKarvonaMesh* m : {mesh, twin})
       {
         m->AddInstance(TMatrix3D::CreateTranslation({1, 2, 3}));
         m->AddInstance(TMatrix3D::CreateScaling({2, 2, 2}));
       }
       // Entry 1, the translation, replaces entry 2, the scaling; the outline lists the whole
       // cache, so a change to another entry would show too.
       mesh->SetInstance(2, (self ? mesh : twin)->Instances().ToArray()[1]);
       return Outline(*mesh);
     }},
    {"TKarvonaTransform::SetTransformMatrix, the node's own matrix",
     [this](bool self) {
       TKarvonaMesh* mesh = MakeMesh(MakeQuadDef());
       TKarvonaMesh* twin = MakeMesh(MakeQuadDef());
       for (TKarvonaMesh* m : {mesh, twin})
       {
         // Position, rotation and scale all differ from their defaults, so that setting the matrix
         // has something to recover for each.
         m->Position().SetPoint({1, 2, 3});
         m->RotationAngle().SetPoint({10, 20, 30});
         m->Scale().SetPoint({2, 2, 2});
       }
       mesh->SetTransformMatrix((self ? mesh : twin)->TransformMatrix());
       // The scale is compared only through the matrix; position and angles are also read back on
       // their own.
       return Text(mesh->TransformMatrix()) + Text(mesh->Position().Point()) + Text(mesh->RotationAngle().Point());
     }},
    {"TKarvonaMesh::SetCoordinates, the mesh's own coordinates",
     [this](bool self) {
       TKarvonaMesh* mesh = MakeMesh(MakeQuadDef());
       TKarvonaMesh* twin = MakeMesh(MakeQuadDef());
       // The same four points go to both meshes, one for each corner of the quad, in place of the
       // quad's own.
       twin->SetCoordinates({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}});
       mesh->SetCoordinates({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}});
       mesh->SetCoordinates((self ? mesh : twin)->GetCoordinates());
       std::string text;
       for (const TPoint3D& p : mesh->GetCoordinates())
         text += Text(p);
       return text;
     }},
    {"TKarvonaMesh::LoadFromOwnedDefinition, the mesh's own definition",
     [this](bool self) {
       TKarvonaMesh* mesh = MakeMesh(MakeQuadDef("Quad"));
       TKarvonaMesh* twin = MakeMesh(MakeQuadDef("Quad"));
       // The cast shares ownership, so the definition outlives the call even if the mesh lets go
       // of it first. It would give null for a definition that is not a TMeshDef.
       mesh->LoadFromOwnedDefinition(std::dynamic_pointer_cast<TMeshDef>((self ? mesh : twin)->OwnedDef()));
       return mesh->Def()->Id() + " " + std::to_string(mesh->GetCoordinates().size());
     }},
    {"TKarvonaModel::LoadFromDefinition, the model's own definition",
     [this](bool self) {
       TKarvonaModel* model = Build(MakeHeroDef());
       TKarvonaModel* twin = Build(MakeHeroDef());
       // The model is handed the definition it already shows, so it must not lose it while
       // clearing its old content.
       model->LoadFromDefinition((self ? model : twin)->ModelDef());
       return Outline(*model);
     }},
    {"TKarvonaModel::SetSource, the model's own source text",
     [this](bool self) {
       TKarvonaModel* model = SourcedModel();
       TKarvonaModel* twin = SourcedModel();
       // Source and twin name the same file, so the reload has to give the same meshes and
       // embedded bytes.
       model->SetSource((self ? model : twin)->Source());
       return Outline(*model);
     }},
    {"TKarvonaModel::SetBinaryData, the model's own embedded data",
     [this](bool self) {
       TKarvonaModel* model = SourcedModel();
       TKarvonaModel* twin = SourcedModel();
       // Target and argument are one stream in the self run; emptying it before copying would
       // leave no data to compare.
       model->SetBinaryData((self ? model : twin)->BinaryData());
       return Outline(*model);
     }},
    {"TKarvonaModel::ReadEmbeddedData, the model's own embedded data",
     [this](bool self) {
       TKarvonaModel* model = SourcedModel();
       TKarvonaModel* twin = SourcedModel();
       // The stream being read belongs to the model that the reading fills.
       model->ReadEmbeddedData(*(self ? model : twin)->BinaryData(), nullptr);
       return Outline(*model);
     }},
    {"TKarvonaModel::WriteEmbeddedData, into the model's own embedded data",
     [this](bool self) {
       TKarvonaModel* model = SourcedModel();
       TKarvonaModel* twin = SourcedModel();
       // This reference is used again after the call, so the stream object must outlive the write,
       // also where it is the model's own.
       TBytesStream& written = *(self ? model : twin)->BinaryData();
       model->WriteEmbeddedData(written);
       // The position is part of the result, as the write must leave the stream at the same place
       // in both runs.
       return Text(written.Bytes()) + " at " + std::to_string(written.Position()) + "; " + Outline(*model);
     }},
    {"TKarvonaModel::LoadFromStream, the model's own embedded data",
     [this](bool self) {
       TKarvonaModel* model = SourcedModel();
       TKarvonaModel* twin = SourcedModel();
       TKarvonaLoadOptions options(FFile, ".kmf", nullptr, nullptr);
       TBytesStream& data = *(self ? model : twin)->BinaryData();
       // Rewound so that the load starts at the first byte, wherever earlier use left the
       // position.
       data.SetPosition(0);
       model->LoadFromStream(data, options);
       return Outline(*model);
     }},
    {"TKarvonaSkyBox::SetTexture, the face's own bitmap",
     [this](bool self) {
       auto* sky = Make<TKarvonaSkyBox>();
       auto* twin = Make<TKarvonaSkyBox>();
       for (TKarvonaSkyBox* s : {sky, twin})
       {
         s->FrontSide().SetSize(4, 4);
         s->FrontSide().Clear(0xFF336699);
       }
       sky->SetFrontSide((self ? sky : twin)->FrontSide());
       TBitmapData data;
       TAlphaColor pixel = 0;
       if (sky->FrontSide().Map(TMapAccess::Read, data))
       {
         // (3, 3) is the last pixel of the 4 x 4 face, so a copy that stopped early would show. If
         // Map fails, pixel stays 0 and Unmap is skipped.
         pixel = data.GetPixel(3, 3);
         sky->FrontSide().Unmap(data);
       }
       return std::to_string(sky->FrontSide().Width()) + " " + std::to_string(pixel);
     }},
    {"TKarvonaSkyBoxMaterialSource::SetCubeMap, its own cube map",
     [this](bool self) {
       auto* source = Make<TKarvonaSkyBoxMaterialSource>();
       auto* twin = Make<TKarvonaSkyBoxMaterialSource>();
       for (TKarvonaSkyBoxMaterialSource* s : {source, twin})
         s->CubeMap().SetSize(2, 2);
       source->SetCubeMap((self ? source : twin)->CubeMap());
       // Only the size is compared: 2x2 is expected to survive in both runs.
       return std::to_string(source->CubeMap().Width()) + "x" + std::to_string(source->CubeMap().Height());
     }},
    {"TKarvonaSkyBoxMaterial::SetShaderData, its own data",
     [this](bool self) {
       auto* sky = Make<TKarvonaSkyBox>();
       auto* twin = Make<TKarvonaSkyBox>();
       for (TKarvonaSkyBox* s : {sky, twin})
         s->SetStarColor(0xFF102030);
       TKarvonaSkyBoxMaterial& material = sky->MaterialSourceOfSky().SkyBoxMaterial();
       material.SetShaderData((self ? sky : twin)->MaterialSourceOfSky().SkyBoxMaterial().ShaderData());
       // The colour is read back through the sky box, not from the material that took the data.
       return std::to_string(sky->StarColor());
     }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Call);
    // A run builds its own objects, so the second does not see what the first changed. EXPECT_EQ
    // lets the remaining rows run after a mismatch, with the trace naming the call.
    const std::string self = row.Run(true);
    const std::string copy = row.Run(false);
    EXPECT_EQ(self, copy);
  }
}
