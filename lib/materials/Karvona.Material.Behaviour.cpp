/*
 * Links behaviours to a default material through collection items. SetBehaviour runs the old
 * behaviour's remove steps and the new one's create steps on the material's two shader builders
 * and fires their events. Later calls register the behaviour's uniform block with a program,
 * forward shader updates and apply the behaviour at each draw. The item owns the block memory,
 * together with a lifetime that has to end before that memory is freed. Handlers may free the item
 * or its material, so a watch is checked before members are used again.
 */
#include "lib/materials/Karvona.Material.Behaviour.h"

#include "lib/context/Karvona.Context.Shader.h"
#include "lib/definitions/Karvona.DefTypes.Behaviours.h"
#include "lib/materials/Karvona.Material.Default.Source.h"
#include "lib/materials/Karvona.Material.Default.h"
#include "lib/materials/Karvona.Material.ItemWatch.h"
#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Guid.h"

#include <cstdlib>

// The block starts zeroed; a size of zero or less gives null.
void* AllocateBehaviourBlock(int32_t size) { return size > 0 ? std::calloc(1, static_cast<size_t>(size)) : nullptr; }
void FreeBehaviourBlock(void* block) { std::free(block); }

// --- behaviour ------------------------------------------------------------

TKarvonaMaterialBehaviour::TKarvonaMaterialBehaviour(TComponent* owner)
  : TFmxObject(owner), FUniqueID(GUIDToString(TGUID::NewGuid()))
{
}

TKarvonaMaterialBehaviour::~TKarvonaMaterialBehaviour() = default;

void TKarvonaMaterialBehaviour::SetDef(TMaterialBehaviourDef* value) { FDef = value; }

// Counts as initialised at once, so a behaviour without start values needs no override.
void TKarvonaMaterialBehaviour::DoOnInitializeUniformBuffer(TMaterial&, bool& initialized) { initialized = true; }

void TKarvonaMaterialBehaviour::LoadFromDefinition(TCustomDef* def)
{
  // A null def fails the cast as well and raises the same error.
  auto* behaviourDef = dynamic_cast<TMaterialBehaviourDef*>(def);
  if (behaviourDef == nullptr)
    throw EInvalidCast("Invalid class typecast");
  // Replaces the GUID made by the constructor. FDef is not touched here; SetDef sets it
  // separately.
  FUniqueID = behaviourDef->Id();
}

void TKarvonaMaterialBehaviour::StoreToDefinition(TCustomDef* def) const
{
  auto* behaviourDef = dynamic_cast<TMaterialBehaviourDef*>(def);
  if (behaviourDef == nullptr)
    throw EInvalidCast("Invalid class typecast");
  behaviourDef->SetId(FUniqueID);
}

// --- item -----------------------------------------------------------------

TKarvonaMaterialBehaviourItem::~TKarvonaMaterialBehaviourItem() { SetUBO(nullptr, 0); }

TMaterial* TKarvonaMaterialBehaviourItem::CollectionMaterial() const
{
  auto* collection = dynamic_cast<TKarvonaMaterialBehaviourCollection*>(Collection());
  return collection ? collection->Material() : nullptr;
}

void TKarvonaMaterialBehaviourItem::SetBehaviour(TKarvonaMaterialBehaviour* value)
{
  TMaterial* owner = CollectionMaterial();
  if (owner == nullptr)
    return;
  auto* material = dynamic_cast<TKarvonaDefaultMaterial*>(owner);
  if (material == nullptr)
    throw EInvalidCast("Invalid class typecast");
  auto& collection = *static_cast<TKarvonaMaterialBehaviourCollection*>(Collection());
  const TCollectionItemWatch self(collection, *this);
  TKarvonaNodeBuilder& vs = *material->VertexShaderNode();
  TKarvonaNodeBuilder& fs = *material->FragmentShaderNode();
  // Setting the same behaviour again skips both branches and only has the shader program rebuilt.
  if (TKarvonaMaterialBehaviour* old = FBehaviour; old && old != value)
  {
    old->DoOnRemoveShader(vs, TContextShaderKind::VertexShader);
    old->DoOnRemoveShader(fs, TContextShaderKind::PixelShader);
    // Cleared before OnDetached fires, so a behaviour found here afterwards was set by the
    // handler.
    FBehaviour.Reset();
    const TFired detached = FireEvent({&collection, value}, old->OnDetached, material);
    if (!self.Alive() || FBehaviour)
      return; // the handler freed the item or its material, or set a behaviour itself
    // A value freed by the handler is treated as null: nothing is attached, but the shaders are
    // still rebuilt without the old behaviour.
    if (!detached.Survived(value))
      value = nullptr;
  }
  if (value != nullptr && FBehaviour != value)
  {
    // Stored before the create steps and OnAttached, so code they call already reads it through
    // Behaviour().
    FBehaviour = value;
    value->DoOnCreateShader(vs, TContextShaderKind::VertexShader);
    value->DoOnCreateShader(fs, TContextShaderKind::PixelShader);
    const TFired attached = FireEvent({&collection}, value->OnAttached, material);
    if (!attached || !self.Alive())
      return;
  }
  material->UpdateShaderProgram();
}

TPersistent* TKarvonaMaterialBehaviourCollection::GetOwner() const
{
  const auto* material = dynamic_cast<const TKarvonaDefaultMaterial*>(FMaterial);
  return material != nullptr ? material->Source() : nullptr;
}

void TKarvonaMaterialBehaviourItem::SetUBO(void* ubo, int32_t size)
{
  // The lifetime ends before the memory goes, so programs that learnt the block are cut off first.
  // ubo must not be the block already held, as that one is freed here.
  FUBOLifetime.reset();
  if (FUBO && FUBOSize > 0)
    FreeBehaviourBlock(FUBO);
  FUBO = ubo;
  FUBOSize = size;
  if (FUBO != nullptr)
    FUBOLifetime = std::make_unique<TLifetime>();
}

void TKarvonaMaterialBehaviourItem::OnRegisterUniformBuffer(TMaterial&, TContext3D&, TShaderProgram* program)
{
  // Example: a first block of 64 bytes is kept. A second of 64 bytes is freed at once and the
  // first is registered again. One of 128 bytes replaces the first, which is freed.
  if (FBehaviour == nullptr)
    return;
  std::string name;
  void* ubo = nullptr;
  int32_t size = 0;
  if (!FBehaviour->DoOnRegisterUniformBuffer(name, ubo, size))
    return;
  // Programs that learnt the block keep pointing at the memory they were
  // given: keep the first block and drop later hand-outs of the same size.
  if (FUBO && FUBOSize == size)
    FreeBehaviourBlock(ubo);
  else
    SetUBO(ubo, size);
  // Without a program the block is still kept; only the registration is skipped.
  if (program == nullptr)
    return;
  const auto registerBlock = [&] {
    return FUBOLifetime ? program->RegisterUniformBuffer(name, FUBO, FUBOSize, *FUBOLifetime)
                        : program->RegisterUniformBuffer(name, FUBO, FUBOSize);
  };
  TUniformBufferStruct* entry = registerBlock();
  if (entry && entry->CurrentData() != FUBO)
  {
    // The program holds a block from before a resize, or one freed with a
    // detached item: register anew.
    program->UnregisterUniformBufferByName(name);
    registerBlock();
  }
}

void TKarvonaMaterialBehaviourItem::OnUpdateShader(TKarvonaNodeBuilder& builder, TContextShaderKind kind)
{
  if (FBehaviour)
    FBehaviour->DoOnUpdateShader(builder, kind);
}

void TKarvonaMaterialBehaviourItem::Apply(TMaterial& material, TContext3D& context)
{
  TKarvonaMaterialBehaviour* behaviour = FBehaviour;
  if (behaviour == nullptr)
    return;
  // The flag belongs to the behaviour, so items sharing one run the step once between them. A step
  // that leaves the flag false is asked again at the next draw.
  if (!behaviour->FInitialized)
  {
    // The behaviour's own step may free it, this item or the material.
    const TCollectionItemWatch self(*static_cast<TKarvonaMaterialBehaviourCollection*>(Collection()), *this);
    behaviour->DoOnInitializeUniformBuffer(material, behaviour->FInitialized);
    // The local pointer may dangle by now; the guarded FBehaviour reads null if the behaviour was
    // freed.
    if (!self.Alive() || FBehaviour != behaviour)
      return;
  }
  behaviour->Apply(material, context, *this);
}

void TKarvonaMaterialBehaviourItem::Notification(TComponent*, TOperation)
{
}

void TKarvonaMaterialBehaviourItem::AssignTo(TPersistent* dest) const
{
  auto* item = dynamic_cast<TKarvonaMaterialBehaviourItem*>(dest);
  if (item == nullptr)
  {
    TCollectionItem::AssignTo(dest);
    return;
  }
  // Copies the name and the link alone. The block stays with this item, as two owners would free
  // it twice, and no create steps or events run for dest.
  item->FName = FName;
  item->FBehaviour = FBehaviour;
}

void TKarvonaMaterialBehaviourCollection::Notification(TComponent* component, TOperation operation)
{
  for (int i = 0; i < Count(); ++i)
    Items(i)->Notification(component, operation);
}
