// TKarvonaMesh: the renderable scene node. It draws one TMeshData, normally
// filled from the mesh definition it was loaded from (its Def), with its
// material source, as one instanced draw of its instance matrices. Models,
// primitives, vertex groups and skinned meshes are all meshes.
//
// Sub-meshes: a mesh keeps its direct sub-meshes (Meshes) in registration
// order, and its settings (wrap mode, static flag, culling, flat shading,
// two-sidedness, opacity, visibility, hit test, materials) propagate down
// that tree. A sub-mesh is registered when it is loaded, duplicated or
// parented to the mesh, and leaves the list when it is removed or freed.
//
// Split by concern: Karvona.Mesh.cpp (node, tree, definitions),
// Karvona.Mesh.Render.cpp (drawing, mesh matrix, boxes, ray tests),
// Karvona.Mesh.Instances (instance items and the matrix cache),
// Karvona.Mesh.Collections (the read-only collections, material operations
// and the vertex group).
#pragma once

#include "lib/scene/Karvona.Transform.h"
#include "platform/fmx/MaterialSource.h"
#include "platform/fmx/Types3D.h"
#include "platform/math/AlphaColor.h"
#include "platform/rtl/Dictionary.h"
#include "platform/rtl/Lifetime.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TContext3D;
class TControllerDef;
class TKarvonaMaterialBehaviour;
class TKarvonaMesh;
class TKarvonaMeshBehaviourCollection;
class TKarvonaMeshCollection;
class TKarvonaMeshInstance;
class TKarvonaMeshInstances;
class TKarvonaMeshMaterialCollection;
class TMaterialRefDef;
class TMeshBufferObject;
class TMeshData;
class TMeshDef;
class TModelDef;
class TVertexBuffer;
class TVertexJointsList;
struct TVertexData;

// What a mesh asks of the model it belongs to. The model component (a mesh
// itself) implements it; a mesh whose parent implements it belongs to that
// model.
class IKarvonaMeshModel
{
public:
  virtual ~IKarvonaMeshModel() = default;
  // Whether the model has an animation manager.
  virtual bool HasAnimationManager() = 0;
  // True when the manager has a current animation; frame is then that
  // animation's cached frame of def, null when none is cached.
  virtual bool GetCurrentCachedFrame(TCustomDef* def, TMeshBufferObject*& frame) = 0;
  // Debug drawing of the model's meshes as lines with this material source.
  virtual bool Wireframe() = 0;
  virtual TMaterialSource* WireframeMaterial() = 0;
};

// Makes or finds the material source of a mesh's material reference while
// the mesh loads (owner: the mesh; model: the definition's model); null for
// none. Installed by the materials' start-up; without one, meshes load
// without materials.
using TMeshMaterialFactory = TMaterialSource* (*)(TKarvonaControl* owner, TModelDef* model, TMaterialRefDef* ref);
// Returns the factory it replaces; null removes it.
TMeshMaterialFactory SetMeshMaterialFactory(TMeshMaterialFactory factory);

// Lets segments make meshes and vertex groups of their child definitions;
// part of the scene's start-up registration.
void RegisterMeshNodeFactory();

// Vertex data by vertex index, for SetVertices.
using TKarvonaVertexDataMap = TDictionary<uint32_t, TVertexData>;

class TKarvonaMesh : public TKarvonaTransform, public IMaterialSourceUser
{
  KARVONA_CLASS(TKarvonaMesh, TKarvonaTransform, "Karvona.Mesh")

public:
  // Wrap mode Original, normals colour opaque red, an empty vertex buffer in
  // the engine vertex format, no instance items.
  explicit TKarvonaMesh(TComponent* owner);
  ~TKarvonaMesh() override;

  // Takes ownership of def (shared with copies of this mesh), then loads it.
  void LoadFromOwnedDefinition(std::shared_ptr<TMeshDef> def);

  // --- Settings ------------------------------------------------------------
  TMeshWrapMode WrapMode() const { return FWrapMode; }
  // Stores the mode, sets it on every sub-mesh, repaints.
  virtual void SetWrapMode(TMeshWrapMode value);
  bool ShowNormals() const { return FShowNormals; }
  void SetShowNormals(bool value) { FShowNormals = value; }
  TAlphaColor GetNormalsColor() const { return FNormalsColor; }
  void SetNormalsColor(TAlphaColor value) { FNormalsColor = value; }
  bool FlatShading() const { return FFlatShading; }
  // Face normals (True) or smooth normals again (False) on the definition
  // and the mesh data, tangents after; then every sub-mesh.
  void SetFlatShading(bool value);
  const std::string& ReferencedName() const { return FReferencedName; }
  void SetReferencedName(const std::string& value) { FReferencedName = value; }
  void SetFrustumCullingCheck(bool value) override;
  // The platform flag, then every sub-mesh.
  virtual void SetTwoSide(bool value);
  // Above 1.0: opaque with opacity 1.0; otherwise translucent with opacity
  // value. Sub-meshes get value unchanged.
  virtual void SetOpacityValue(float value);
  virtual void SetVisibility(bool value);
  virtual void SetHitTestValue(bool value);

  // --- Material ------------------------------------------------------------
  virtual TMaterialSource* GetMaterialSource() const { return FMaterialSource; }
  // Watches the source (see MaterialSourceFreed) and repaints on changes.
  virtual void SetMaterialSource(TMaterialSource* value);
  // The source on this mesh and every sub-mesh, without the virtual setter.
  void ApplyMaterialSource(TMaterialSource* source);
  // SetMaterialSource on this mesh and every sub-mesh.
  void ApplyMaterialToAll(TMaterialSource* source);
  void MaterialChanged(TMaterialSource& source) override;
  void MaterialSourceFreed(TMaterialSource& source) override;

  // --- Geometry --------------------------------------------------------------
  virtual TMeshData* GetMeshData() const { return FData.get(); }
  // The mesh data a draw of this mesh reads (a vertex group's includes what
  // it borrows from), held by the draw: a handler it runs may free the mesh
  // or its lender, and the buffers being drawn stay until the draw ends.
  virtual std::vector<std::shared_ptr<const TMeshData>> DrawnData() const { return {FData}; }
  // The definition's static flag; False without a definition.
  virtual bool GetIsStatic() const;
  // Moves the geometry to the definition's GPU buffers (the mesh data is
  // emptied) or back; then every sub-mesh. Nothing without a definition.
  virtual void SetIsStatic(bool value);
  // One position per vertex of the mesh data.
  virtual std::vector<TPoint3D> GetCoordinates() const;
  // Position i goes to every mesh-data vertex the definition's vertex index
  // map lists for i, else to vertex i; an index outside the vertices raises
  // ERangeError, keeping the positions written before.
  virtual void SetCoordinates(const std::vector<TPoint3D>& value);
  // Always null: the vertices are written, never read, through this map.
  virtual const TKarvonaVertexDataMap* GetVertices() const { return nullptr; }
  // Each vertex's position; an index outside the vertices raises Exception
  // "failed to set vertices in mesh - invalid index".
  virtual void SetVertices(const TKarvonaVertexDataMap* value);
  // A new empty buffer in the engine vertex format.
  virtual std::unique_ptr<TVertexBuffer> CreateVertexBuffer() const;
  // Fills data from def (a mesh definition); nothing when either is null.
  virtual void ApplyDefToMeshData(TCustomDef* def, TMeshData* data);
  void ComputeTangentsAndBinormals();
  void ComputeAllNormalsAndTangents();
  // Tangents and binormals of data's triangles.
  static void SolveTangents(TMeshData& data);
  // SolveTangents on this mesh's data.
  void CalcTangents();

  // --- Tree ------------------------------------------------------------------
  // The model the mesh belongs to: the parent when it is a model, else the
  // parent mesh's model; cached.
  virtual TKarvonaControl* GetModel();
  void SetModel(TKarvonaControl* value);
  const std::vector<TKarvonaMesh*>& Meshes() const { return FMeshes; }
  virtual void RegisterInParentMesh();
  virtual void UnregisterFromParentMesh();

  // --- Skinning --------------------------------------------------------------
  TVertexJointsList* VertexJoints() const { return FVertexJoints.get(); }
  // Nothing when joints exist already.
  virtual void GenerateVertexJoints(TControllerDef* controller, const TMatrix3D& bindShapeMatrix);
  virtual bool VertexJointsExist() const { return FVertexJoints != nullptr; }
  virtual void ClearVertexJoints();

  // --- Rendering, matrices, boxes, rays (Karvona.Mesh.Render.cpp) ----------
  // Fits the geometry into Width, Height and Depth by the wrap mode; the
  // identity for Resize, an inverted box or any failure.
  virtual TMatrix3D GetMeshMatrix();
  // The box of the tree in the mesh's space (sub-mesh boxes untransformed).
  TBoundingBox GetBoundingBox() override;
  // The geometry's box without the mesh matrix, joined with the sub-meshes'.
  virtual TBoundingBox GetUnwrappedBoundingBox();
  // The nearest hit of the tree; a miss gives (0, 0, 0) and (0, -1, 0).
  virtual bool RayCastIntersect(const TPoint3D& rayPos, const TPoint3D& rayDir, TPoint3D& intersection,
                                TPoint3D& normal);
  bool RayCastIntersect(const TPoint3D& rayPos, const TPoint3D& rayDir, TPoint3D& intersection) override;
  // Installed as OnRender: box, normals and tangents, wireframe.
  virtual void RenderDebugGeometry(TObject* sender, TContext3D* context);

  // --- Instances (Karvona.Mesh.Instances.cpp) -------------------------------
  TKarvonaMeshInstances& Instances() const { return *FInstances; }
  void SetInstances(const TKarvonaMeshInstances& value);
  // A cache-only instance; its cache index.
  int AddInstance(const TMatrix3D& transform);
  // A named item; its item index (-1 once a mesh told of it freed it).
  int AddInstanceItem(const std::string& name, const TMatrix3D& transform);
  // Null once a mesh told of its joining freed it.
  TKarvonaMeshInstance* AddInstanceItem(const std::string& name);
  bool DeleteInstance(int index);
  void ClearInstances();
  // Cache entries; 0 is the mesh itself.
  TMatrix3D GetInstance(int index) const;
  void SetInstance(int index, const TMatrix3D& value);
  // Every sub-mesh's cache := instances × base, recursively.
  virtual void UpdateInstanceCaches(const TMatrix3D& baseTransform, const std::vector<TMatrix3D>& instances);

  // --- Collections and material operations (Karvona.Mesh.Collections.cpp) --
  TKarvonaMeshMaterialCollection& Materials() const { return *FMaterials; }
  TKarvonaMeshBehaviourCollection& Behaviours() const { return *FBehaviours; }
  TKarvonaMeshCollection& MeshCollection() const { return *FMeshCollection; }
  // Only for a render-pass controller; anything else changes nothing.
  void SetEnvironmentMapping(TComponent* renderPass, float reflections, float refractions);
  void UnsetEnvironmentMapping(TComponent* renderPass);
  void UnsetAllEnvironmentMappings();
  void SetPBRProperties(float reflections, float refractions, float aoBias, float roughness, float metalness);
  void AttachMaterialBehaviour(TKarvonaMaterialBehaviour* behaviour);
  void DetachMaterialBehaviour(TKarvonaMaterialBehaviour* behaviour);
  bool MaterialBehaviourAttached(TKarvonaMaterialBehaviour* behaviour);

  // --- Definitions and component life ----------------------------------------
  // Def, names, geometry (unless static), local matrix, children, material
  // (on the main thread), collections. Failures raise Exception
  // "TKarvonaMesh.LoadFromDefinition(): <cause>".
  void LoadFromDefinition(TCustomDef* def) override;
  // The transform's values, the instance list and the mesh's four keys.
  void StoreToDefinition(TCustomDef* def) override;
  void LoadChildrenFromDefinition(TTransformDef* def) override;
  void LoadPropertiesFromDefinition(TTransformDef* def) override;
  void DoDuplicate(TComponent* source, TKarvonaDuplicator* duplicator) override;
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

protected:
  void Render() override;
  bool TryGetReferencedName(std::string& name) const override;
  // A failure in these is raised again as Exception "TKarvonaMesh.<name>():
  // <cause>".
  void DoAddObject(TFmxObject* child) override;
  void DoInsertObject(int index, TFmxObject* child) override;
  void DoRemoveObject(TFmxObject* child) override;

  // Rebuild the three collections from the tree.
  void UpdateMaterialCollection();
  void UpdateBehaviourCollection();
  void UpdateMeshCollection();
  void UpdateCollections();

  // Calls proc on every direct sub-mesh, in order. proc may reach a game's
  // override that frees or moves meshes: the walk passes over a sub-mesh
  // that went and stops once this mesh went, and answers whether it lives.
  template <class Proc>
  bool ForEachSubMesh(Proc&& proc)
  {
    const TGuarded<TKarvonaMesh> self(this);
    for (const TGuarded<TKarvonaMesh>& mesh : GuardEach(FMeshes))
    {
      if (!self)
        return false;
      if (mesh)
        proc(*mesh);
    }
    return self.Get() != nullptr;
  }

private:
  // The definition as a mesh definition; null for none or another class.
  TMeshDef* MeshDef() const;
  // The source the material factory answers for def's reference, then the
  // reference's opacity and sides; stops where the factory freed this mesh
  // or released or replaced def.
  void LoadMaterialFromDefinition(TMeshDef& def);
  void AddSubMesh(TKarvonaMesh* mesh);
  void RemoveSubMesh(TKarvonaMesh* mesh);
  // The platform's insertion and the mesh's follow-up; a failure is raised
  // again with message, whose %s takes the cause.
  void InsertChild(const char* message, int index, TFmxObject* child);
  void WatchMaterialSource(TMaterialSource* value);
  // The design-time box of step 3 of Render.
  void RenderDesignBox(TContext3D& context);
  // Steps from the vertex source on.
  void RenderMesh(class TKarvonaContext& context);

  // A cache only: it needs no notice, and reads null once the model is
  // freed (however far up the tree it was found).
  TGuarded<TKarvonaControl> FModel;
  std::shared_ptr<TMeshData> FData; // shared only with a draw under way
  std::unique_ptr<TKarvonaMeshInstances> FInstances;
  TMeshWrapMode FWrapMode = TMeshWrapMode::Original;
  bool FShowNormals = false;
  TAlphaColor FNormalsColor = 0xFFFF0000;
  // Watched, not owned: the source tells its users when it goes, and the
  // guard covers a user taken off its list first (RemoveUser is public).
  TGuarded<TMaterialSource> FMaterialSource;
  std::string FReferencedName;
  std::unique_ptr<TVertexJointsList> FVertexJoints;
  std::vector<TKarvonaMesh*> FMeshes; // not owned
  bool FFlatShading = false;
  std::unique_ptr<TKarvonaMeshMaterialCollection> FMaterials;
  std::unique_ptr<TKarvonaMeshBehaviourCollection> FBehaviours;
  std::unique_ptr<TKarvonaMeshCollection> FMeshCollection;
};
