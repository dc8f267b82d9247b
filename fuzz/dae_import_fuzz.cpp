// The COLLADA import through the loader registry, as the engine loads a
// ".dae" file: zip or document, the whole walk with lights, cameras and
// animations, without a package. Referenced ".dae" files are not opened.
#include "fuzz/FuzzTarget.h"

#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/formats/loader/Karvona.Loader.h"
#include "lib/assets/Karvona.Utils.Zip.h"
#include "lib/formats/dae/Karvona.DAE.Model.h"

#include "platform/fmx/VertexData.h"
#include "platform/rtl/MemoryStream.h"

namespace
{

// Definitions of the tree that hold triangles.
size_t CountMeshes(const TTransformDef& node)
{
  size_t meshes = 0;
  if (const auto* mesh = dynamic_cast<const TMeshDef*>(&node))
    if (mesh->IndexSource() && mesh->IndexSource()->Length() > 0)
      ++meshes;
  if (const auto* children = node.Children())
    for (const auto& child : *children)
      meshes += CountMeshes(*child);
  return meshes;
}

std::string Read(const uint8_t* data, size_t size)
{
  RegisterKarvonaFormats();
  RegisterDefTypesClasses();
  TKarvonaLoader::UnsetCurrentThreadLoader();
  TKarvonaZipFile::SetMaxReadSize(64 << 20);
  TBytesStream stream(TBytes(data, data + size));
  const std::shared_ptr<TModelDef> model =
      TKarvonaLoader::LoadUndefinedModelDefFromStream(stream, TKarvonaLoadOptions("fuzz.dae", nullptr, nullptr));
  if (TKarvonaLoader::GetCurrentLoaderThreadInfo().Loader)
    FuzzFinding("the thread's loader stays set after a load");
  // Joints hang below the armatures, not in the node tree.
  size_t joints = 0;
  if (const auto* armatures = model->Armatures())
    for (const auto& armature : *armatures)
      if (const TJointDef* root = armature->Root())
        joints += 1 + static_cast<size_t>(root->JointsCount());
  size_t animations = 0;
  size_t stages = 0;
  if (const auto* list = model->Animations())
    for (const auto& animation : *list)
    {
      ++animations;
      stages += animation->Stages().size();
    }
  return "meshes=" + std::to_string(CountMeshes(*model)) + " joints=" + std::to_string(joints) +
         " animations=" + std::to_string(animations) + " stages=" + std::to_string(stages);
}

}  // namespace

// The import and the XML layer report bad documents with Exception and its
// classes (EDOMParseError, EZipException, EDAEError, EConvertError ...);
// standard library exceptions are faults of the import.
const TFuzzTarget kFuzzTarget{
    .Extensions = ".dae",
    .MaxLength = 256 * 1024,
    .Read = Read,
    .IsExpectedFailure = FuzzFailureOf<Exception>,
};
