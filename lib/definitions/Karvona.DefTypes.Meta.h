// Descriptive tags: TMetaDef holds free name-to-value tags, TModelMetaDef
// names those that describe a model.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Base.h"
#include "platform/rtl/Dictionary.h"

#include <cstdint>
#include <string>

class TMetaDef : public TCustomDef
{
  KARVONA_DEF_CLASS(TMetaDef, TCustomDef)

public:
  TMetaDef() = default;

  void Clear() { FTags.Clear(); }
  // The empty value for a missing tag.
  TValue GetTag(const std::string& index) const;
  // Adds the tag or replaces its value in place. Only strings, 32- and
  // 64-bit integers, floating values and Booleans are tags; anything else
  // raises Exception and leaves the tags unchanged.
  void SetTag(const std::string& index, const TValue& value);

  // A missing tag gives "", 0, 0.0 or false; a tag of another kind raises
  // EInvalidCast.
  std::string GetTagAsString(const std::string& index) const;
  int64_t GetTagAsInt(const std::string& index) const;
  double GetTagAsFloat(const std::string& index) const;
  bool GetTagAsBool(const std::string& index) const;
  void SetTagAsString(const std::string& index, const std::string& value);
  void SetTagAsInt(const std::string& index, int64_t value);
  void SetTagAsFloat(const std::string& index, double value);
  void SetTagAsBool(const std::string& index, bool value);

  const TDictionary<std::string, TValue>& Tags() const { return FTags; }

  // "Type", "Id", then one pair per tag in insertion order.
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Every pair becomes a tag ("Type" and "Id" too): numbers with ".", ","
  // or an exponent as floats, others as 64-bit integers; Booleans; strings.
  // Null, arrays and objects are passed over.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

private:
  TDictionary<std::string, TValue> FTags;
};

class TModelMetaDef : public TMetaDef
{
  KARVONA_DEF_CLASS(TModelMetaDef, TMetaDef)

public:
  std::string Title() const { return GetTagAsString("Title"); }
  void SetTitle(const std::string& value) { SetTagAsString("Title", value); }
  std::string Descr() const { return GetTagAsString("Descr"); }
  void SetDescr(const std::string& value) { SetTagAsString("Descr", value); }
  std::string Author() const { return GetTagAsString("Author"); }
  void SetAuthor(const std::string& value) { SetTagAsString("Author", value); }
  std::string License() const { return GetTagAsString("License"); }
  void SetLicense(const std::string& value) { SetTagAsString("License", value); }
  int64_t Polygons() const { return GetTagAsInt("Polygons"); }
  void SetPolygons(int64_t value) { SetTagAsInt("Polygons", value); }
  int64_t Vertices() const { return GetTagAsInt("Vertices"); }
  void SetVertices(int64_t value) { SetTagAsInt("Vertices", value); }
  bool MobileSuitable() const { return GetTagAsBool("MobileSuitable"); }
  void SetMobileSuitable(bool value) { SetTagAsBool("MobileSuitable", value); }
};
