// TProperties: free named values of transforms, behaviours and extensions,
// written as the JSON array "Properties" of {"Name", "Value"} objects.
#pragma once

#include "platform/rtl/Dictionary.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/Value.h"

#include <cstdint>
#include <string>

// Keys compare exactly; entries enumerate in insertion order and replacing a
// value keeps its place.
class TProperties : public TDictionary<std::string, TValue>
{
public:
  // The dictionary's own size plus 44 bytes per entry.
  int64_t GetSize() const;
  // Appends "Properties", also when there are no entries.
  void ToJSON(TJSONObject& json) const;
  // Replaces the entries with those of "Properties". Elements that are no
  // objects, lack a string "Name" or lack "Value" are passed over; names are
  // trimmed. A name met twice raises EListError, keeping the entries before.
  void FromJSON(const TJSONObject& value);
};
