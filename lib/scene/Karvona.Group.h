// TKarvonaGroup: a grouping node with authoring information, read from and
// written to a group definition. It makes no children of its own.
#pragma once

#include "lib/scene/Karvona.Transform.h"
#include "platform/fmx/FireEvent.h"
#include "platform/rtl/DateTime.h"

#include <functional>
#include <string>

using TOnPrefabGroupEvent = TEvent<void(TObject* sender, TObject* prefab)>;

class TKarvonaGroup : public TKarvonaTransform
{
  KARVONA_CLASS(TKarvonaGroup, TKarvonaTransform, "Karvona.Group")

public:
  using TKarvonaTransform::TKarvonaTransform;

  const std::string& Author() const { return FAuthor; }
  void SetAuthor(const std::string& value) { FAuthor = value; }
  // "yyyy-mm-dd hh:nn:ss".
  std::string Timestamp() const;
  // Reads "yyyy-mm-dd hh:nn:ss" and the "en-US" form "M/d/yyyy h:nn:ss AM"
  // (time optional); any other text stores 0 (1899-12-30 00:00:00).
  void SetTimestamp(const std::string& value);
  TDateTime TimestampValue() const { return FTimestamp; }
  const std::string& Version() const { return FVersion; }
  void SetVersion(const std::string& value) { FVersion = value; }
  const std::string& License() const { return FLicense; }
  void SetLicense(const std::string& value) { FLicense = value; }
  const std::string& Link() const { return FLink; }
  void SetLink(const std::string& value) { FLink = value; }
  const std::string& Descr() const { return FDescr; }
  void SetDescr(const std::string& value) { FDescr = value; }

  // Not raised by the scene nodes themselves.
  TOnPrefabGroupEvent OnPrefabLoaded;
  TOnPrefabGroupEvent OnPrefabStored;

  // The transform step, then the six values of a TGroupDef.
  void LoadFromDefinition(TCustomDef* def) override;
  void StoreToDefinition(TCustomDef* def) override;
  void LoadChildrenFromDefinition(TTransformDef*) override {}

private:
  std::string FAuthor;
  TDateTime FTimestamp = 0;
  std::string FVersion;
  std::string FLicense;
  std::string FLink;
  std::string FDescr;
};

// The "en-US" default date and time text, "M/d/yyyy h:nn:ss AM" with the
// seconds and the time optional; false for anything else or a date or time
// that does not exist.
bool TryUsDateTimeToDateTime(const std::string& text, TDateTime& value);
