// The class registrations of the definitions and the child-type table of the
// transform tree.
#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Armature.h"
#include "lib/definitions/Karvona.DefTypes.Behaviours.h"
#include "lib/definitions/Karvona.DefTypes.Controller.h"
#include "lib/definitions/Karvona.DefTypes.Groups.h"
#include "lib/definitions/Karvona.DefTypes.Lights.h"
#include "lib/definitions/Karvona.DefTypes.Material.h"
#include "lib/definitions/Karvona.DefTypes.Mesh.h"
#include "lib/definitions/Karvona.DefTypes.Meta.h"
#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Shader.h"
#include "lib/definitions/Karvona.DefTypes.Skin.h"
#include "lib/definitions/Karvona.DefTypes.Texture.h"
#include "lib/definitions/Karvona.DefTypes.Transform.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <mutex>

namespace
{
// The only types a child element may name; anything else is a mesh.
constexpr std::string_view ChildTypes[] = {
  "Karvona.DefTypes.TTransformDef", "Karvona.DefTypes.TSegmentDef",     "Karvona.DefTypes.TArmatureDef",
  "Karvona.DefTypes.TJointDef",     "Karvona.DefTypes.TSkinDef",        "Karvona.DefTypes.TMeshDef",
  "Karvona.DefTypes.TVertexGroupDef", "Karvona.DefTypes.TLightDef",     "Karvona.DefTypes.TCameraDef",
};
// This name must also be in the registration list below, or every unknown type name would end in
// the exception of CreateTransformChild.
constexpr std::string_view FallbackChildType = "Karvona.DefTypes.TMeshDef";
} // namespace

// Can be called from anywhere and as often as needed: later calls return at once, and a thread
// that arrives during the first call waits until the whole list is registered. If a registration
// throws, call_once leaves the flag unset and the next call starts the list again.
void RegisterDefTypesClasses()
{
  static std::once_flag once;
  std::call_once(once, [] {
    for (const TClassInfo* info :
         {&TCustomDef::StaticClassInfo(), &TTransformDef::StaticClassInfo(), &TSegmentDef::StaticClassInfo(),
          &TGroupDef::StaticClassInfo(), &TArmatureDef::StaticClassInfo(), &TJointDef::StaticClassInfo(),
          &TSkinDef::StaticClassInfo(), &TLightDef::StaticClassInfo(), &TCameraDef::StaticClassInfo(),
          &TMetaDef::StaticClassInfo(), &TModelMetaDef::StaticClassInfo(), &TBehaviourDef::StaticClassInfo(),
          &TMaterialBehaviourDef::StaticClassInfo(), &TExtensionDef::StaticClassInfo(),
          &TMeshInstanceDef::StaticClassInfo(), &TMeshDef::StaticClassInfo(), &TVertexGroupDef::StaticClassInfo(),
          &TModelDef::StaticClassInfo(), &TMaterialDef::StaticClassInfo(), &TTextureDef::StaticClassInfo(),
          &TSamplerDef::StaticClassInfo(), &TShaderDef::StaticClassInfo(), &TBehaviourRefDef::StaticClassInfo(),
          &TMaterialRefDef::StaticClassInfo(), &TControllerDef::StaticClassInfo(), &TAnimationDef::StaticClassInfo()})
      RegisterClass(*info);
  });
}

// Creates the node for a child element and gives it its owner. The name has to match the table
// exactly, unit prefix included: "Karvona.DefTypes.TJointDef" gives a joint, while plain
// "TJointDef", an empty name or the registered but unlisted "Karvona.DefTypes.TGroupDef" gives a
// mesh.
std::unique_ptr<TTransformDef> CreateTransformChild(std::string_view typeName, TCustomDef* owner)
{
  RegisterDefTypesClasses();
  std::string_view className = FallbackChildType;
  for (std::string_view known : ChildTypes)
    if (known == typeName)
      className = known;
  // className refers to one of the constants above, not to typeName, so the message below names
  // the fallback class when the requested name was unknown.
  const TClassInfo* info = FindClass(std::string(className));
  // Create needs a factory and the cast below needs a descendant of TTransformDef, so both are
  // checked before an object exists.
  if (info == nullptr || !info->InheritsFrom(TTransformDef::StaticClassInfo()) || info->Factory() == nullptr)
    throw Exception(Format("no transform definition class \"%s\" is registered", {className}));
  std::unique_ptr<TObject> created(info->Create());
  auto* child = dynamic_cast<TTransformDef*>(created.get());
  // The result takes the pointer before created lets go of it. Nothing between the two steps can
  // throw, so the object has an owner throughout and is deleted once.
  std::unique_ptr<TTransformDef> result(child);
  created.release();
  result->DoSetOwner(owner);
  return result;
}
