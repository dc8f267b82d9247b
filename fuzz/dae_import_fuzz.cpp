// The COLLADA import through the loader registry, as the engine loads a
// ".dae" file: zip or document, the whole walk with lights, cameras and
// animations, without a package. Referenced ".dae" files are not opened.
#include "fuzz/FuzzTarget.h"

#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/formats/Karvona.Formats.Registration.h"
#include "lib/formats/Karvona.Loader.h"
#include "lib/formats/Karvona.Utils.Zip.h"
#include "lib/formats/dae/Karvona.DAE.Model.h"

#include "platform/fmx/VertexData.h"
#include "platform/rtl/MemoryStream.h"

namespace
{

// Definitions of the tree that hold triangles, and joints.
void Count(const TTransformDef& node, size_t& meshes, size_t& joints)
{
  if (const auto* mesh = dynamic_cast<const TMeshDef*>(&node))
    if (mesh->IndexSource() && mesh->IndexSource()->Length() > 0)
      ++meshes;
  if (dynamic_cast<const TJointDef*>(&node))
    ++joints;
  if (const auto* children = node.Children())
    for (const auto& child : *children)
      Count(*child, meshes, joints);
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
  size_t meshes = 0;
  size_t joints = 0;
  Count(*model, meshes, joints);
  const size_t animations = model->Animations() ? model->Animations()->size() : 0;
  return "meshes=" + std::to_string(meshes) + " joints=" + std::to_string(joints) +
         " animations=" + std::to_string(animations);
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
