// JSON arrays of definitions: writing a list of definitions as one array
// pair, and visiting the objects of an array pair.
#pragma once

#include "platform/rtl/Json.h"

#include <memory>

// Appends key: [item.ToJSON(), ...]; nothing for a null list.
template <class List>
void AppendArray(TJSONObject& json, const char* key, const List* list)
{
  if (list == nullptr)
    return;
  auto array = std::make_unique<TJSONArray>();
  for (const auto& item : *list)
    array->Add(item->ToJSON());
  json.AddPair(key, std::move(array));
}

// Calls each with every element of an array, each an object; nothing for a
// null value. Elements of the wrong kind raise EInvalidCast.
template <class Each>
void ForEachObject(const TJSONValue* found, Each each)
{
  if (found == nullptr)
    return;
  for (const TJSONChild& element : found->As<TJSONArray>())
    each(element->As<TJSONObject>());
}

template <class Each>
void ForEachObject(const TJSONObject& value, const char* key, Each each)
{
  ForEachObject(value.GetValue(key), each);
}
