// Tree comparison for the round trips of the JSON and BSON targets.
#pragma once

#include "fuzz/FuzzTarget.h"

#include "platform/rtl/Json.h"

#include <algorithm>
#include <string>

struct TJsonTreeFacts
{
  int64_t Values = 0;
  int Depth = 0;
};

// Raises a finding where the two trees differ. Numbers compare by their text,
// or with byValue by the double they read as (BSON stores every number as
// a double, so 5 comes back as 5.0). Parsed trees are at most 512 levels
// deep, so the recursion is bounded.
inline void CheckSameJson(const TJSONValue& a, const TJSONValue& b, bool byValue, TJsonTreeFacts& facts,
                          int depth = 1)
{
  facts.Values += 1;
  facts.Depth = std::max(facts.Depth, depth);
  if (a.Kind() != b.Kind())
    FuzzFinding("round trip changed a value's kind: " + a.ToJSON() + " became " + b.ToJSON());
  switch (a.Kind())
  {
    case TJSONKind::Object:
    {
      const auto& x = a.As<TJSONObject>();
      const auto& y = b.As<TJSONObject>();
      if (x.Count() != y.Count())
        FuzzFinding("round trip changed an object's pair count");
      for (int i = 0; i < x.Count(); ++i)
      {
        if (x.Pairs(i).JsonString() != y.Pairs(i).JsonString())
          FuzzFinding("round trip changed the key \"" + x.Pairs(i).JsonString() + "\"");
        CheckSameJson(x.Pairs(i).JsonValue(), y.Pairs(i).JsonValue(), byValue, facts, depth + 1);
      }
      return;
    }
    case TJSONKind::Array:
    {
      const auto& x = a.As<TJSONArray>();
      const auto& y = b.As<TJSONArray>();
      if (x.Count() != y.Count())
        FuzzFinding("round trip changed an array's length");
      for (int i = 0; i < x.Count(); ++i)
        CheckSameJson(x.Items(i), y.Items(i), byValue, facts, depth + 1);
      return;
    }
    case TJSONKind::Number:
    {
      const auto& x = a.As<TJSONNumber>();
      const auto& y = b.As<TJSONNumber>();
      const bool same = !byValue || !x.IsFinite() || !y.IsFinite() ? x.Value() == y.Value()
                                                                     : x.AsDouble() == y.AsDouble();
      if (!same)
        FuzzFinding("round trip changed the number " + x.Value() + " into " + y.Value());
      return;
    }
    default:
      if (a.Value() != b.Value())
        FuzzFinding("round trip changed the text \"" + a.Value() + "\" into \"" + b.Value() + "\"");
      return;
  }
}

inline const char* JsonKindName(TJSONKind kind)
{
  switch (kind)
  {
    case TJSONKind::Object: return "object";
    case TJSONKind::Array: return "array";
    case TJSONKind::String: return "string";
    case TJSONKind::Number: return "number";
    case TJSONKind::True: return "true";
    case TJSONKind::False: return "false";
    case TJSONKind::Null: return "null";
  }
  return "?";
}
