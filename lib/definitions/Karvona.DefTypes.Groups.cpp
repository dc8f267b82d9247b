/*
 * Reads and writes the JSON of segments and groups on top of what TTransformDef handles. A segment
 * is saved as the Id of the node it stands for and looks that node up again while it is read. A
 * group saves its authoring fields only where they hold something.
 */
#include "lib/definitions/Karvona.DefTypes.Groups.h"

#include "lib/definitions/Karvona.DefTypes.Model.h"

namespace
{
constexpr const char* TimestampPattern = "yyyy-mm-dd hh:nn:ss";
}

std::unique_ptr<TJSONObject> TSegmentDef::ToJSON() const
{
  auto json = TTransformDef::ToJSON();
  // Saves the stored Id, not that of the Reference pointer; code that changes Reference has to
  // change ReferenceId as well.
  json->AddPair("Reference", ReferenceId);
  return json;
}

void TSegmentDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TTransformDef::FromJSON(model, value);
  ReferenceId = ReadJSONString(value, "Reference", "");
  if (ReferenceId.empty())
    return;
  // A null model, or an Id the tree does not hold, leaves Reference null.
  TTransformDef* tree = model;
  Reference = tree ? tree->FindChildById(ReferenceId, false) : nullptr;
}

std::unique_ptr<TJSONObject> TGroupDef::ToJSON() const
{
  auto json = TTransformDef::ToJSON();
  if (!Author.empty())
    json->AddPair("Author", Author);
  // Zero stands for no timestamp, so zero and negative values are not written.
  if (Timestamp > 0)
    json->AddPair("Timestamp", FormatDateTime(TimestampPattern, Timestamp));
  if (!Version.empty())
    json->AddPair("Version", Version);
  if (!License.empty())
    json->AddPair("License", License);
  if (!Link.empty())
    json->AddPair("Link", Link);
  if (!Descr.empty())
    json->AddPair("Descr", Descr);
  return json;
}

void TGroupDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  TTransformDef::FromJSON(model, value);
  Author = ReadJSONString(value, "Author", "");
  Version = ReadJSONString(value, "Version", "");
  License = ReadJSONString(value, "License", "");
  Link = ReadJSONString(value, "Link", "");
  Descr = ReadJSONString(value, "Descr", "");
  // A missing key goes through the parser as the zero date. An empty text skips the parser, and
  // Timestamp keeps its value.
  const std::string timestamp = ReadJSONString(value, "Timestamp", "0000-00-00 00:00:00");
  if (!timestamp.empty() && !TryStrToDateTime(timestamp, Timestamp))
    Timestamp = 0;
}
