#include "lib/utils/Karvona.Utils.Duplication.h"

#include "lib/utils/Karvona.Control.Helpers.h"
#include "platform/fmx/FieldTable.h"
#include "platform/fmx/FmxObject.h"
#include "platform/fmx/MaterialSource.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Log.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>

TKarvonaDuplicator::TKarvonaDuplicator() : OnDuplicate(&TKarvonaDuplicator::DefaultDuplicateHandler) {}

TComponent* TKarvonaDuplicator::Duplicate(TComponent* obj, TComponent* owner, TDuplicationFlags flags)
{
  if (!owner)
    throw EArgumentException("TKarvonaDuplicator.Duplicate(): owner not assigned");
  if (flags.Contains(TDuplicationFlag::dfIgnoreMaterials))
  {
    const TClassInfo* materials = &TMaterialSource::StaticClassInfo();
    if (std::find(FIgnoreClasses.begin(), FIgnoreClasses.end(), materials) == FIgnoreClasses.end())
      FIgnoreClasses.push_back(materials);
  }

  const TGuarded<TKarvonaDuplicator> self(this);
  TComponent* result = RawDuplicate(obj, owner);
  if (!self)
    return nullptr;
  const TGuarded<TComponent> copy(result);
  DropFreed();
  RunLateResolve();

  // Re-parenting tells the controls, whose handlers may free more.
  std::vector<std::pair<TObject*, TObject*>> parents;
  for (const auto& [child, sourceParent] : FResolveParent)
    parents.emplace_back(child, sourceParent);
  for (const auto& [child, sourceParent] : parents)
  {
    if (!self)
      return nullptr;
    if (!Alive(child))
      continue;
    auto* copiedParent = dynamic_cast<TFmxObject*>(FindCopy(sourceParent));
    auto* fmxChild = static_cast<TFmxObject*>(child);
    if (copiedParent)
      fmxChild->SetParent(copiedParent);
    else
      Log.d(Format("<WARNING> failed to resolve parent object - duplicated object not found for %s.%s",
                   {fmxChild->ClassName(), fmxChild->Name()}));
  }
  return self ? copy.Get() : nullptr;
}

void TKarvonaDuplicator::Keep(TObject* object)
{
  auto* component = dynamic_cast<TComponent*>(object);
  if (component == nullptr)
    return;
  const auto kept = FKept.find(component);
  if (kept != FKept.end() && kept->second)
    return;
  // A new object at the address of one a handler freed: what named the
  // freed one goes first, or it would read as the new one.
  if (kept != FKept.end())
    DropFreed();
  FKept[component] = TGuarded<TComponent>(component);
}

bool TKarvonaDuplicator::Alive(const TObject* object) const
{
  const auto kept = FKept.find(object);
  return kept == FKept.end() || kept->second.Get() != nullptr;
}

void TKarvonaDuplicator::DropFreed()
{
  std::vector<TObject*> gone;
  for (const auto& [source, copy] : FObjectMap)
    if (!Alive(source) || !Alive(copy))
      gone.push_back(source);
  for (TObject* source : gone)
    FObjectMap.Remove(source);
  gone.clear();
  for (const auto& [copy, parent] : FResolveParent)
    if (!Alive(copy) || !Alive(parent))
      gone.push_back(copy);
  for (TObject* copy : gone)
    FResolveParent.Remove(copy);
  std::erase_if(FLateResolve, [this](const TKarvonaLateResolveEntry& e) { return !Alive(e.Source) || !Alive(e.Ref); });
  std::erase_if(FCopies, [this](const TObject* copy) { return !Alive(copy); });
  std::erase_if(FKept, [](const auto& kept) { return kept.second.Get() == nullptr; });
}

bool TKarvonaDuplicator::ClassIgnored(const TClassInfo& componentClass) const
{
  return std::any_of(FIgnoreClasses.begin(), FIgnoreClasses.end(),
                     [&](const TClassInfo* ignored) { return componentClass.InheritsFrom(*ignored); });
}

void TKarvonaDuplicator::AddObjectMap(TObject* source, TObject* clone)
{
  Keep(source);
  Keep(clone);
  FObjectMap.Add(source, clone);
  RunLateResolve();
}

void TKarvonaDuplicator::AddLateResolve(TObject* source, const TFieldEntry* field, TObject* clone)
{
  Keep(source);
  Keep(clone);
  FLateResolve.push_back({source, field, clone});
}

TObject* TKarvonaDuplicator::FindCopy(TObject* source) const
{
  TObject* copy = nullptr;
  return source && Alive(source) && FObjectMap.TryGetValue(source, copy) && Alive(copy) ? copy : nullptr;
}

void TKarvonaDuplicator::RunLateResolve()
{
  for (size_t i = 0; i < FLateResolve.size();)
  {
    const TKarvonaLateResolveEntry entry = FLateResolve[i];
    if (!Alive(entry.Ref) || !Alive(entry.Source))
    {
      FLateResolve.erase(FLateResolve.begin() + static_cast<std::ptrdiff_t>(i));
      continue; // the copy waiting, or what it waited for, was freed
    }
    TObject* copy = FindCopy(entry.Source);
    if (!copy)
    {
      ++i;
      continue;
    }
    if (entry.Field->Get(*entry.Ref) != copy)
      entry.Field->Set(*entry.Ref, copy);
    FLateResolve.erase(FLateResolve.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void TKarvonaDuplicator::DefaultDuplicateHandler(TComponent* source, TComponent* clone,
                                                 TKarvonaDuplicator* duplicator)
{
  if (auto* duplicatable = dynamic_cast<IDuplicatable*>(clone))
    duplicatable->DoDuplicate(source, duplicator);
}

TComponent* TKarvonaDuplicator::RawDuplicate(TComponent* source, TComponent* owner)
{
  // The log's sink is a game's code: what a warning names may go there.
  if (ClassIgnored(source->ClassInfo()))
  {
    // Shared, not copied: fields that point at it keep pointing at it.
    if (!FObjectMap.ContainsKey(source))
      AddObjectMap(source, source);
    const TGuarded<TComponent> shared(source);
    Log.d(Format("<WARNING> [RawDuplicate] Class ignored for duplication %s", {source->ClassName()}));
    return shared.Get();
  }
  if (auto* copied = static_cast<TComponent*>(FindCopy(source)))
  {
    const TGuarded<TComponent> kept(copied);
    Log.d(Format("<WARNING> [RawDuplicate] Component already duplicated %s.%s",
                 {source->ClassName(), source->Name()}));
    return kept.Get();
  }

  auto* copy = static_cast<TComponent*>(source->ClassInfo().Create(owner));
  AddObjectMap(source, copy);
  FCopies.insert(copy);
  const TGuarded<TKarvonaDuplicator> self(this);
  if (!CopyFields(copy, source))
  {
    if (!self || !Alive(copy))
      return nullptr;
    // The source went: the copy keeps what was copied, under a usable name.
    if (copy->Owner() == owner)
      ReinsertCopy(copy, owner);
    return copy;
  }
  ReinsertCopy(copy, owner);

  if (auto* fmxSource = dynamic_cast<TFmxObject*>(source); fmxSource && fmxSource->Parent())
  {
    if (auto* copiedParent = dynamic_cast<TFmxObject*>(FindCopy(fmxSource->Parent())))
      static_cast<TFmxObject*>(copy)->SetParent(copiedParent);
    else
    {
      Keep(fmxSource->Parent());
      FResolveParent.Add(copy, fmxSource->Parent());
    }
  }

  if (!DuplicateChildren(source, copy))
    return self && Alive(copy) ? copy : nullptr;
  const TFired fired = FireEvent({this, source, copy}, OnDuplicate, source, copy, this);
  if (!fired.Survived(this))
    return nullptr;
  return fired.Survived(copy) ? copy : nullptr;
}

void TKarvonaDuplicator::ReinsertCopy(TComponent* copy, TComponent* owner)
{
  // The copied name may clash in the new owner (copies made into the owner of
  // their source); the copy then takes a generated name instead of failing.
  owner->RemoveComponent(copy);
  if (!copy->Name().empty() && owner->FindComponent(copy->Name()))
  {
    std::string name;
    for (int attempt = 0; attempt <= 10 && name.empty(); ++attempt)
    {
      std::string candidate = GenerateComponentName(copy->ClassInfo());
      if (IsUsableComponentName(owner, candidate))
        name = std::move(candidate);
    }
    // Without a usable name the copy keeps none rather than failing.
    copy->SetName(name);
  }
  owner->InsertComponent(copy);
}

bool TKarvonaDuplicator::DuplicateChildren(TComponent* source, TComponent* clone)
{
  // A copy made into the copied tree itself is owned there by now; it is
  // never copied again, so copying into one's own subtree ends.
  std::vector<TGuarded<TComponent>> children;
  for (int i = 0; i < source->ComponentCount(); ++i)
    if (!FCopies.contains(source->Components(i)))
      children.emplace_back(source->Components(i));
  // The handlers of the children's copies may free any of these.
  const TGuarded<TKarvonaDuplicator> self(this);
  const TGuarded<TComponent> from(source);
  const TGuarded<TComponent> into(clone);
  for (const TGuarded<TComponent>& guarded : children)
  {
    TComponent* child = guarded;
    if (child == nullptr)
      continue;
    if (MapSubComponent(clone, source, child))
    {
      if (auto* adopted = static_cast<TComponent*>(FindCopy(child)))
        (void)DuplicateChildren(child, adopted); // looked at again below
      else
        Log.d(Format("<WARNING> [DuplicateChildren] Child component already duplicated %s.%s",
                     {child->ClassName(), child->Name()}));
    }
    else
      (void)RawDuplicate(child, clone); // looked at again below
    if (!self || !from || !into)
      return false;
  }
  return true;
}

bool TKarvonaDuplicator::MapSubComponent(TObject* clone, TObject* source, TComponent* child)
{
  // A sub-object the copy's constructor already made (an animation manager,
  // say) stands for the source's one.
  for (const TFieldEntry* field : FieldTable(clone->ClassInfo()))
  {
    if (field->Kind != TFieldKind::Object || field->Get(*source) != child)
      continue;
    TObject* own = field->Get(*clone);
    if (!own || own == child)
      continue;
    if (FObjectMap.ContainsKey(child))
      return false;
    AddObjectMap(child, own);
    return true;
  }
  return false;
}

bool TKarvonaDuplicator::IsReferenceField(const TFieldEntry& field)
{
  return field.Has(ffReference);
}

bool TKarvonaDuplicator::CopyFields(TObject* clone, TObject* source)
{
  // An assigned part's handler (a position's OnChange) may free the copy,
  // the source, their owners or this duplicator.
  const TGuarded<TKarvonaDuplicator> self(this);
  for (const TFieldEntry* field : FieldTable(clone->ClassInfo()))
  {
    switch (field->Kind)
    {
    case TFieldKind::Value:
      field->Copy(*clone, *source);
      break;
    case TFieldKind::DynArray:
      // The log's sink is a game's code, as an assigned part's handler is.
      Log.d(Format("<NOTICE> DynArray field ignored %s.%s", {clone->ClassName(), field->Name}));
      if (!self || !Alive(clone) || !Alive(source))
        return false;
      break;
    case TFieldKind::Object:
    {
      if (field->Name == "FOwner" || field->Name == "FParent")
        break;
      TObject* sourceValue = field->Get(*source);
      if (field->Name == "FDef")
      {
        // Definitions are shared by a node and its copies, never copied.
        if (field->Set)
          field->Set(*clone, sourceValue);
        break;
      }
      if (TObject* copy = FindCopy(sourceValue))
      {
        if (field->Set)
          field->Set(*clone, copy);
        break;
      }
      TObject* cloneValue = field->Get(*clone);
      if (!IsReferenceField(*field) && cloneValue && cloneValue != sourceValue && sourceValue &&
          !ClassIgnored(*field->DeclaredClass) && !field->Has(ffContainer) && field->Has(ffAssignable))
      {
        static_cast<TPersistent*>(cloneValue)->Assign(static_cast<TPersistent*>(sourceValue));
        if (!self || !Alive(clone) || !Alive(source))
          return false;
        break;
      }
      // Containers stay as the copy's constructor made them (classes rebuild
      // them when they finish the copy); a pointer field waits for the copy
      // of what it points at, keeping its constructor value until then.
      if (sourceValue && field->Set && !field->Has(ffContainer))
        AddLateResolve(sourceValue, field, clone);
      break;
    }
    }
  }
  return true;
}
