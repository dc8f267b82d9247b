// Segments (nodes that stand for another node of the same model) and groups
// (nodes with authoring information).
#pragma once

#include "lib/definitions/Karvona.DefTypes.Transform.h"
#include "platform/rtl/DateTime.h"

#include <string>

class TSegmentDef : public TTransformDef
{
  KARVONA_DEF_CLASS(TSegmentDef, TTransformDef)

public:
  explicit TSegmentDef(TCustomDef* owner = nullptr) : TTransformDef(owner) {}

  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Looks "Reference" up in the model's tree at once; a node read later is
  // not found (there is no late resolution).
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

  std::string ReferenceId;
  TTransformDef* Reference = nullptr; // not owned
};

class TGroupDef : public TTransformDef
{
  KARVONA_DEF_CLASS(TGroupDef, TTransformDef)

public:
  explicit TGroupDef(TCustomDef* owner = nullptr) : TTransformDef(owner) {}

  // Only the fields that have a value; "Timestamp" as "yyyy-mm-dd hh:nn:ss".
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Missing texts clear their fields; a timestamp that does not parse is 0.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

  std::string Author;
  TDateTime Timestamp = 0; // 0: none
  std::string Version;
  std::string License;
  std::string Link;
  std::string Descr;
};
