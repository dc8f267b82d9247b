// A skinned COLLADA import with a segment named after one of its joints: the
// segment's mesh rides on the joint while the imported animation plays on
// the manual clock.
#include "tests/animation/StripFixture.h"
#include "tests/formats/dae/DAETestSupport.h"

#include "lib/definitions/Karvona.DefTypes.Groups.h"
#include "lib/scene/Karvona.Model.h"
#include "platform/fmx/Timer.h"

namespace
{
// Joint A at the origin, its child B at (1, 0, 0); a triangle skinned to
// them; one 1 s animation that turns B a quarter about Z by 0.5 s and holds.
const std::string SkinnedDocument = Collada(R"(
<library_geometries><geometry id="strip"><mesh>
  <source id="strip-pos"><float_array id="strip-pos-a" count="9">0 0 0 2 0 0 2 0.5 0</float_array>
    <technique_common><accessor source="#strip-pos-a" count="3" stride="3">
      <param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/>
    </accessor></technique_common></source>
  <vertices id="strip-vtx"><input semantic="POSITION" source="#strip-pos"/></vertices>
  <triangles count="1"><input semantic="VERTEX" source="#strip-vtx" offset="0"/><p>0 1 2</p></triangles>
</mesh></geometry></library_geometries>
<library_controllers><controller id="skin"><skin source="#strip">
  <bind_shape_matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</bind_shape_matrix>
  <source id="skin-joints"><Name_array id="skin-joints-a" count="2">A B</Name_array>
    <technique_common><accessor source="#skin-joints-a" count="2"><param name="JOINT" type="name"/></accessor>
    </technique_common></source>
  <source id="skin-ibm"><float_array id="skin-ibm-a" count="32">
    1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1  1 0 0 -1 0 1 0 0 0 0 1 0 0 0 0 1</float_array>
    <technique_common><accessor source="#skin-ibm-a" count="2" stride="16"><param name="TRANSFORM" type="float4x4"/>
    </accessor></technique_common></source>
  <source id="skin-weights"><float_array id="skin-weights-a" count="1">1</float_array>
    <technique_common><accessor source="#skin-weights-a" count="1"><param name="WEIGHT" type="float"/></accessor>
    </technique_common></source>
  <joints><input semantic="JOINT" source="#skin-joints"/><input semantic="INV_BIND_MATRIX" source="#skin-ibm"/></joints>
  <vertex_weights count="3">
    <input semantic="JOINT" source="#skin-joints" offset="0"/><input semantic="WEIGHT" source="#skin-weights" offset="1"/>
    <vcount>1 1 1</vcount><v>0 0 1 0 1 0</v>
  </vertex_weights>
</skin></controller></library_controllers>
<library_visual_scenes><visual_scene id="scene">
  <node id="nA" sid="A" name="A" type="JOINT">
    <node id="nB" sid="B" name="B" type="JOINT"><matrix sid="transform">1 0 0 1 0 1 0 0 0 0 1 0 0 0 0 1</matrix></node>
  </node>
  <node id="body"><instance_controller url="#skin"><skeleton>#nA</skeleton></instance_controller></node>
</visual_scene></library_visual_scenes>
<library_animations><animation id="turn">
  <source id="turn-in"><float_array id="turn-in-a" count="3">0 0.5 1</float_array>
    <technique_common><accessor source="#turn-in-a" count="3" stride="1"><param name="TIME" type="float"/></accessor>
    </technique_common></source>
  <source id="turn-out"><float_array id="turn-out-a" count="48">
    1 0 0 1 0 1 0 0 0 0 1 0 0 0 0 1  0 -1 0 1 1 0 0 0 0 0 1 0 0 0 0 1  0 -1 0 1 1 0 0 0 0 0 1 0 0 0 0 1</float_array>
    <technique_common><accessor source="#turn-out-a" count="3" stride="16"><param name="TRANSFORM" type="float4x4"/>
    </accessor></technique_common></source>
  <sampler id="turn-s"><input semantic="INPUT" source="#turn-in"/><input semantic="OUTPUT" source="#turn-out"/></sampler>
  <channel source="#turn-s" target="nB/transform"/>
</animation></library_animations>)");
} // namespace

// Follows the point (1, 0, 0) of the mesh Hat through the import, the building of the controls and
// two animation steps. Hat has no animation of its own, so its movement can only come from joint
// B, which has to be its parent.
TEST(SegmentImport, ASegmentNamedAfterAnImportedJointMovesWithIt)
{
  RegisterAnimationClasses();
  RegisterMeshNodeFactory();
  auto clock = std::make_shared<TManualClock>();
  // The timer service is shared by the whole process and holds the clock until it is given another
  // one, hence the reset at the end of the test.
  TTimerService::Instance().SetClock(clock);

  std::shared_ptr<TModelDef> def = LoadDocument(SkinnedDocument);
  ASSERT_NE(def->Animations(), nullptr);
  // The document has a single animation, so the manager's current one further down can only be the
  // turn of B.
  ASSERT_EQ(def->Animations()->size(), 1u);
  // The importer flattens its nodes into meshes; a segment comes with a
  // definition that names it, as a stored model does.
  auto segment = std::make_unique<TSegmentDef>(def.get());
  // The joint's name B followed by _Seg is what ties the segment to the joint; no pointer to the
  // joint is set.
  segment->SetId("B_Seg");
  auto hat = std::make_unique<TMeshDef>(segment.get());
  hat->SetId("Hat");
  // The second vertex, (1, 0, 0), is the point that the checks below follow.
  FillMesh(*hat, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2});
  segment->AddChild(std::move(hat));
  // Ownership moves from the hat to the segment to the definition, so neither local pointer may be
  // used after its move. The segment has to be in place before LoadFromDefinition builds the
  // controls from the definition.
  def->AddChild(std::move(segment));

  TScoped<TRootObject> root(nullptr);
  auto* model = new TKarvonaModel(&root);
  model->SetParent(&root);
  model->LoadFromDefinition(def);

  auto* armature = dynamic_cast<TKarvonaArmature*>(model->GetFirstArmature());
  ASSERT_NE(armature, nullptr);
  ASSERT_EQ(armature->Meshes().size(), 1u) << "the strip is skinned";
  // The segment gets no control of its own. Its mesh hangs directly on the joint, as the check of
  // Hat's parent confirms.
  EXPECT_EQ(model->FindControlByDeepSearch("B_Seg"), nullptr);
  auto* b = dynamic_cast<TKarvonaJoint*>(model->FindControlByDeepSearch("B"));
  auto* mesh = dynamic_cast<TKarvonaMesh*>(model->FindControlByDeepSearch("Hat"));
  ASSERT_NE(b, nullptr);
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->Parent(), b);
  // A sits at the origin and B is moved by (1, 0, 0), so the local point (1, 0, 0) ends up at (2,
  // 0, 0).
  ExpectNear(mesh->LocalToAbsolute({1, 0, 0}), {2, 0, 0}, "before playing");

  // The animation timer's steps read the manual clock.
  clock->SetNow(100);
  TAnimationTimer::Instance();
  ASSERT_TRUE(TKarvonaAnimationManager::ForceStep(0));
  TKarvonaAnimationManager* manager = FindAnimationManager(model);
  ASSERT_NE(manager, nullptr);
  // Loading the model has already made the imported animation current, so the test starts it
  // without choosing it by name.
  ASSERT_NE(manager->Current(), nullptr);
  manager->Current()->Start();
  clock->SetNow(100.25);
  ASSERT_TRUE(TKarvonaAnimationManager::ForceStep(0));
  // Halfway between two keys the matrices blend entry by entry.
  ExpectNear(mesh->LocalToAbsolute({1, 0, 0}), {1.5f, 0.5f, 0}, "halfway to the quarter turn at 0.25 s");
  clock->SetNow(100.75);
  ASSERT_TRUE(TKarvonaAnimationManager::ForceStep(0));
  // The keys at 0.5 s and 1 s hold the same matrix, so blending between them changes nothing. The
  // turn takes (1, 0, 0) to (0, 1, 0), and B's offset makes it (1, 1, 0).
  ExpectNear(mesh->LocalToAbsolute({1, 0, 0}), {1, 1, 0}, "a quarter turn from 0.5 s on");

  TTimerService::Instance().SetClock(nullptr);
}
