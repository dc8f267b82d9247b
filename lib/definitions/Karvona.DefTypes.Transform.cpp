#include "lib/definitions/Karvona.DefTypes.Transform.h"

#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>

namespace
{
// Reading recurses once per level of "Children" (and a mesh's "Meshes"); a
// parsed document is bounded by the parser's nesting limit, a tree built in
// code by this.
thread_local int ReadDepth = 0;

class TReadDepthGuard
{
public:
  TReadDepthGuard()
  {
    if (ReadDepth >= kJSONMaxDepth)
      throw Exception(Format("transform children nested deeper than %d levels", {kJSONMaxDepth}));
    ++ReadDepth;
  }
  ~TReadDepthGuard() { --ReadDepth; }
  TReadDepthGuard(const TReadDepthGuard&) = delete;
  TReadDepthGuard& operator=(const TReadDepthGuard&) = delete;
};
} // namespace

TTransformDef::TTransformDef(TCustomDef* owner)
{
  TTransformDef::DoSetOwner(owner);
}

TTransformDef::~TTransformDef() = default;

void TTransformDef::AssignOwnerObject(TCustomDef* value)
{
  // An owner whose chain leads back here would make every walk up the
  // owners (absolute transformation, model lookup) endless.
  for (const TCustomDef* def = value; def != nullptr;)
  {
    if (def == this)
      throw Exception(Format("\"%s\" cannot be the owner of \"%s\": its owners lead back to \"%s\"",
                             {value->Id(), Id(), Id()}));
    const auto* transform = dynamic_cast<const TTransformDef*>(def);
    def = transform ? transform->FOwner.Get() : nullptr;
  }
  FOwner = value;
}

void TTransformDef::DoSetOwner(TCustomDef* value)
{
  AssignOwnerObject(value);
  FOwnerId = value ? value->Id() : std::string();
}

TTransformDef* TTransformDef::GetOwner() const
{
  TCustomDef* ownerRef = FOwner.Get();
  if (ownerRef == nullptr)
    return nullptr;
  auto* owner = dynamic_cast<TTransformDef*>(ownerRef);
  if (owner == nullptr)
    throw EInvalidCast(Format("Invalid class typecast: %s is no TTransformDef", {ownerRef->ClassName()}));
  return owner;
}

void TTransformDef::SetOwner(TTransformDef* value)
{
  DoSetOwner(value);
}

void TTransformDef::SetOwnerRef(TCustomDef* value)
{
  DoSetOwner(value);
}

std::string TTransformDef::GetQualifiedComponentName() const
{
  std::string name = GetUniqueComponentName(nullptr, Id());
  if (FCopyCount > 0)
    name += "_Copy" + std::to_string(FCopyCount);
  return name;
}

TModelDef* TTransformDef::GetModel() const
{
  // Walks up without recursion: owner chains have no depth limit.
  for (TCustomDef* owner = FOwner.Get(); owner != nullptr;)
  {
    if (auto* model = dynamic_cast<TModelDef*>(owner))
      return model;
    const auto* transform = dynamic_cast<const TTransformDef*>(owner);
    if (transform == nullptr)
      return nullptr;
    owner = transform->FOwner.Get();
  }
  return nullptr;
}

int32_t TTransformDef::AddChild(std::unique_ptr<TTransformDef> transform)
{
  if (transform == nullptr)
    throw EArgumentException("TTransformDef.AddChild: no transform given");
  if (!FChildren)
    FChildren = std::make_unique<TChildren>();
  for (const auto& child : *FChildren)
    if (child.get() == transform.get())
    {
      // The list owns it already; a second owner would free it twice.
      (void)transform.release();
      return -1;
    }
  FChildren->push_back(std::move(transform));
  return static_cast<int32_t>(FChildren->size() - 1);
}

void TTransformDef::RemoveChild(TTransformDef* transform)
{
  ExtractChild(transform);
}

std::unique_ptr<TTransformDef> TTransformDef::ExtractChild(TTransformDef* transform)
{
  if (!FChildren)
    return nullptr;
  const auto found = std::find_if(FChildren->begin(), FChildren->end(),
                                  [transform](const auto& child) { return child.get() == transform; });
  if (found == FChildren->end())
    return nullptr;
  std::unique_ptr<TTransformDef> child = std::move(*found);
  FChildren->erase(found);
  return child;
}

bool TTransformDef::DeferFree()
{
  auto* owner = dynamic_cast<TTransformDef*>(FOwner.Get());
  if (owner == nullptr)
    return false;
  // Freed here, as the list's own: the walks of the list no longer meet it.
  return owner->ExtractChild(this) != nullptr;
}

void TTransformDef::ClearChildren()
{
  if (FChildren)
    FChildren->clear();
}

namespace
{
// FindChildById's walk, the engine's own (it runs no game's code, so it
// passes no switch and may run under a lock): depth first, a match ends only
// its own level, as a visitor's false does in Traverse.
void FindIn(const TTransformDef& node, const std::string& id, TTransformDef*& found)
{
  const TTransformDef::TChildren* children = node.Children();
  if (children == nullptr)
    return;
  for (const auto& child : *children)
  {
    // The id itself or "#" + id, without case; compared in place, since
    // every node of a large tree is compared.
    const std::string& childId = child->Id();
    if (SameText(childId, id) || (id.starts_with('#') && SameText(childId, std::string_view(id).substr(1))))
    {
      found = child.get();
      return;
    }
    FindIn(*child, id, found);
  }
}
} // namespace

TTransformDef* TTransformDef::FindChildById(const std::string& id, bool throwException)
{
  TTransformDef* found = nullptr;
  FindIn(*this, id, found);
  if (found == nullptr && throwException)
    throw Exception(Format("transform with id \"%s\" not found", {id}));
  return found;
}

TMatrix3D TTransformDef::GetAbsoluteTransformation() const
{
  // Owner × local, up to the root: the product grows to the left.
  TMatrix3D result = FTransform;
  for (const TTransformDef* owner = GetOwner(); owner != nullptr; owner = owner->GetOwner())
    result = owner->FTransform * result;
  return result;
}

TMatrix3D TTransformDef::EvaluateGlobalTransformation() const
{
  return FTransform;
}

void TTransformDef::Traverse(bool deepTraverse, const TTransformTraverseProc& proc)
{
  if (!proc)
    return;
  // The visitor is a game's code: it may remove, clear or add children, or
  // free this node. After each call the walk looks again: it descends only
  // into a child that is still here, and goes on after wherever that child
  // now is (or, where it left, with what took its place).
  const auto positionOf = [this](const TTransformDef* child, size_t hint) {
    if (!FChildren)
      return std::string::npos;
    if (hint < FChildren->size() && (*FChildren)[hint].get() == child)
      return hint;
    for (size_t i = 0; i < FChildren->size(); ++i)
      if ((*FChildren)[i].get() == child)
        return i;
    return std::string::npos;
  };
  for (size_t i = 0; FChildren && i < FChildren->size();)
  {
    TTransformDef* child = (*FChildren)[i].get();
    const auto [fired, goOn] = FireEventFor({this, child}, true, proc, this, static_cast<int32_t>(i), child);
    if (!fired.Survived(this))
      return;
    size_t at = fired.Survived(child) ? positionOf(child, i) : std::string::npos;
    if (at == std::string::npos)
    {
      if (!goOn)
        break;
      continue; // what followed the child that left now stands at i
    }
    if (!goOn)
      break;
    if (deepTraverse)
    {
      const TGuarded<TTransformDef> self(this), guardedChild(child);
      child->Traverse(true, proc);
      if (!self)
        return;
      at = guardedChild ? positionOf(child, at) : std::string::npos;
      if (at == std::string::npos)
        continue;
    }
    i = at + 1;
  }
}

std::unique_ptr<TJSONObject> TTransformDef::ToJSON() const
{
  auto json = TCustomDef::ToJSON();
  if (const TCustomDef* owner = FOwner.Get())
    json->AddPair("Owner", owner->Id());
  else
    json->AddPair("Owner", std::make_unique<TJSONNull>());
  FProperties.ToJSON(*json);
  json->AddPair("Transform", Matrix3DToStr(FTransform, nullptr, ' '));
  if (FChildren)
  {
    auto children = std::make_unique<TJSONArray>();
    for (const auto& child : *FChildren)
      children->Add(child->ToJSON());
    json->AddPair("Children", std::move(children));
  }
  return json;
}

void TTransformDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TCustomDef::FromJSON(model, value);
  if (FOwner.Get() == nullptr)
  {
    FOwnerId = ReadJSONString(value, "Owner", "");
    if (!FOwnerId.empty() && model != nullptr)
      AssignOwnerObject(model->FindDefById(FOwnerId));
  }
  else if (FOwnerId.empty())
    FOwnerId = FOwner.Get()->Id();

  FProperties.FromJSON(value);
  FTransform = ReadJSONMatrix3D(value, "Transform", FTransform);

  if (const TJSONArray* children = value.GetValue<TJSONArray>("Children"))
    ReadChildrenFromJSON(model, *children);
}

void TTransformDef::ReadChildrenFromJSON(TModelDef* model, const TJSONArray& children)
{
  TReadDepthGuard depth;
  for (const TJSONChild& element : children)
  {
    const TJSONObject& object = element->As<TJSONObject>();
    std::unique_ptr<TTransformDef> child = CreateTransformChild(ReadJSONString(object, "Type", ""), this);
    child->FromJSON(model, object);
    AddChild(std::move(child));
  }
}
