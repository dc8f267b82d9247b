/*
 * Turns the named values into a JSON array and back, with TCustomDef converting each value. Both
 * directions follow entry order, so it survives a round trip.
 */
#include "lib/definitions/Karvona.DefTypes.Properties.h"

#include "lib/definitions/Karvona.DefTypes.Base.h"
#include "platform/rtl/TextFormat.h"

int64_t TProperties::GetSize() const
{
  // Three entries add 132 bytes, however long their names or values.
  return static_cast<int64_t>(sizeof(TProperties)) + 44 * static_cast<int64_t>(Count());
}

void TProperties::ToJSON(TJSONObject& json) const
{
  auto array = std::make_unique<TJSONArray>();
  for (const TPair& pair : *this)
  {
    auto entry = std::make_unique<TJSONObject>();
    entry->AddPair("Name", pair.Key);
    entry->AddPair("Value", TCustomDef::RttiValueToJSON(pair.Value));
    array->Add(std::move(entry));
  }
  json.AddPair("Properties", std::move(array));
}

void TProperties::FromJSON(const TJSONObject& value)
{
  // Cleared before the lookup, so a missing array leaves no entries.
  Clear();
  const TJSONArray* array = value.GetValue<TJSONArray>("Properties");
  if (array == nullptr)
    return;
  for (const TJSONChild& element : *array)
  {
    const TJSONObject* entry = element->TryAs<TJSONObject>();
    if (entry == nullptr)
      continue;
    const TJSONString* name = entry->GetValue<TJSONString>("Name");
    const TJSONValue* item = entry->GetValue("Value");
    if (name == nullptr || item == nullptr)
      continue;
    // Trimming can make names collide: "a" and " a" are written separately but raise EListError
    // here.
    Add(Trim(name->Value()), TCustomDef::JSONToRttiValue(*item));
  }
}
