// Interpolator definitions: the keyed value tracks of an animation stage.
// Each track animates one property of the stage's node, named by a dotted
// path ("Position.Point", "Quaternion", ...). Five concrete classes fix the
// value type and supply its blend and its text form.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Base.h"
#include "platform/math/Quaternion.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The platform's easing kinds (platform/fmx/Animation.h); a key stores its
// kind, files its ordinal, and the value-initialised kind is Linear.
enum class TInterpolationType;
using TAnimationKeyInterpolationDynArray = std::vector<TInterpolationType>;

class TAnimationStageDef;

template <class T>
class TInterpolatorKeyDef
{
public:
  TInterpolatorKeyDef() = default;
  TInterpolatorKeyDef(float key, const T& value, TInterpolationType interpolation)
    : Key(key), Interpolation(interpolation), Value(value)
  {
  }
  TInterpolatorKeyDef(const TInterpolatorKeyDef&) = delete;
  TInterpolatorKeyDef& operator=(const TInterpolatorKeyDef&) = delete;

  int64_t GetSize() const { return static_cast<int64_t>(sizeof(*this)); }

  // After normalisation a fraction 0..1 of the track's duration.
  float Key = 0;
  TInterpolationType Interpolation{};
  T Value{};
};

// What every track has, whatever its value type: the owning stage, duration,
// looping and property path, and the JSON of those.
class TCustomInterpolatorDef : public TCustomDef
{
  KARVONA_DEF_CLASS(TCustomInterpolatorDef, TCustomDef)

public:
  // Duration 1.0, Loop true, no path.
  explicit TCustomInterpolatorDef(TAnimationStageDef* stage = nullptr) : FStage(stage) {}

  TAnimationStageDef* Stage() const { return FStage; }
  // An interpolator its stage holds leaves the stage's list as it goes,
  // freed by Free as by the list (a game's callback may free it).
  bool DeferFree() override;
  // Seconds; the longest track of a stage gives the stage's duration.
  float Duration() const { return FDuration; }
  void SetDuration(float value) { FDuration = value; }
  bool Loop() const { return FLoop; }
  void SetLoop(bool value) { FLoop = value; }
  const std::string& Path() const { return FPath; }
  void SetPath(std::string value) { FPath = std::move(value); }

  virtual int32_t KeyCount() const = 0;
  // Scales the key times into 0..1 and sets Duration to the last key time;
  // a single key gets a second one at 1.0.
  virtual void NormalizeKeyTimeValues() = 0;

  // "Type" (qualified), "Id", "Type" (plain class name), "Stage", "Duration",
  // "Loop", "Path"; the typed class appends "Keys".
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // "Duration" defaults to 1.0 and "Loop" to false; a missing "Path" raises
  // "failed to load interpolator path - property path value not found".
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

private:
  TAnimationStageDef* FStage; // not owned
  float FDuration = 1.0f;
  bool FLoop = true;
  std::string FPath;
};

template <class T>
class TInterpolatorDef : public TCustomInterpolatorDef
{
public:
  using TKey = TInterpolatorKeyDef<T>;
  using TKeys = std::vector<std::unique_ptr<TKey>>;

  explicit TInterpolatorDef(TAnimationStageDef* stage = nullptr) : TCustomInterpolatorDef(stage) {}

  // In time order as added; never sorted here.
  const TKeys& Keys() const { return FKeys; }
  int32_t KeyCount() const override { return static_cast<int32_t>(FKeys.size()); }

  TKey* AddKey(float key, const T& value, TInterpolationType interpolation);
  TKey* AddEmptyKey();
  // One key per time: the kind at the same index or Linear, the value at the
  // same index or the last value. No values for some times raises
  // "failed to add multiple interpolator keys - array length differs".
  void AddKeys(const std::vector<float>& keyTimes, const std::vector<T>& keyValues,
               const TAnimationKeyInterpolationDynArray& kinds);
  void NormalizeKeyTimeValues() override;

  // The first pair of neighbouring keys whose times enclose delta (both
  // bounds inclusive); false with fewer than two keys or none enclosing.
  bool FindKeys(float delta, const TKey*& keyStart, const TKey*& keyStop) const;
  // The value at track time delta between its enclosing keys, with key =
  // delta and interpolation Linear; false (outputs untouched) without
  // enclosing keys. Two keys of the same time give the start key's value.
  virtual bool ComputeInterpolatedKey(float delta, float& key, TInterpolationType& interpolation, T& value) const;

  int64_t GetSize() const override;
  std::unique_ptr<TJSONObject> ToJSON() const override;
  // Every object of "Keys" becomes a key: "Key" and "Interpolation" must be
  // numbers, "Value" must be present. Nothing changes when a key fails.
  void FromJSON(TModelDef* model, const TJSONObject& value) override;

protected:
  // The value a fraction f of the way from a to b.
  virtual T Blend(const T& a, const T& b, float f) const = 0;
  virtual std::string ValueToText(const T& value) const = 0;
  virtual T TextToValue(std::string_view text) const = 0;

private:
  TKeys FKeys;
};

// Points, blended linearly.
class TPoint3DInterpolatorDef : public TInterpolatorDef<TPoint3D>
{
  using TBase = TInterpolatorDef<TPoint3D>;
  KARVONA_DEF_CLASS(TPoint3DInterpolatorDef, TBase)

public:
  using TBase::TBase;

protected:
  TPoint3D Blend(const TPoint3D& a, const TPoint3D& b, float f) const override;
  std::string ValueToText(const TPoint3D& value) const override;
  TPoint3D TextToValue(std::string_view text) const override;
};

// Four components taken as a quaternion (X, Y, Z imaginary, W real) and
// slerped.
class TVector3DInterpolatorDef : public TInterpolatorDef<TVector3D>
{
  using TBase = TInterpolatorDef<TVector3D>;
  KARVONA_DEF_CLASS(TVector3DInterpolatorDef, TBase)

public:
  using TBase::TBase;

protected:
  TVector3D Blend(const TVector3D& a, const TVector3D& b, float f) const override;
  std::string ValueToText(const TVector3D& value) const override;
  TVector3D TextToValue(std::string_view text) const override;
};

// Rotations, normalised and slerped.
class TQuaternion3DInterpolatorDef : public TInterpolatorDef<TQuaternion3D>
{
  using TBase = TInterpolatorDef<TQuaternion3D>;
  KARVONA_DEF_CLASS(TQuaternion3DInterpolatorDef, TBase)

public:
  using TBase::TBase;

protected:
  TQuaternion3D Blend(const TQuaternion3D& a, const TQuaternion3D& b, float f) const override;
  std::string ValueToText(const TQuaternion3D& value) const override;
  TQuaternion3D TextToValue(std::string_view text) const override;
};

// Whole transforms: translation and scale blended linearly, rotation slerped.
class TTransformationInterpolatorDef : public TInterpolatorDef<TMatrix3D>
{
  using TBase = TInterpolatorDef<TMatrix3D>;
  KARVONA_DEF_CLASS(TTransformationInterpolatorDef, TBase)

public:
  using TBase::TBase;

protected:
  TMatrix3D Blend(const TMatrix3D& a, const TMatrix3D& b, float f) const override;
  std::string ValueToText(const TMatrix3D& value) const override;
  TMatrix3D TextToValue(std::string_view text) const override;
};

// Vertex positions per key; stored and written, not yet interpolated.
class TMeshInterpolatorDef : public TInterpolatorDef<std::vector<TPoint3D>>
{
  using TBase = TInterpolatorDef<std::vector<TPoint3D>>;
  KARVONA_DEF_CLASS(TMeshInterpolatorDef, TBase)

public:
  using TBase::TBase;

  // Always raises "TMeshInterpolatorDef.ComputeInterpolatedKey not
  // implemented yet".
  bool ComputeInterpolatedKey(float delta, float& key, TInterpolationType& interpolation,
                              std::vector<TPoint3D>& value) const override;

protected:
  std::vector<TPoint3D> Blend(const std::vector<TPoint3D>& a, const std::vector<TPoint3D>& b,
                              float f) const override;
  std::string ValueToText(const std::vector<TPoint3D>& value) const override;
  std::vector<TPoint3D> TextToValue(std::string_view text) const override;
};

extern template class TInterpolatorDef<TPoint3D>;
extern template class TInterpolatorDef<TVector3D>;
extern template class TInterpolatorDef<TQuaternion3D>;
extern template class TInterpolatorDef<TMatrix3D>;
extern template class TInterpolatorDef<std::vector<TPoint3D>>;
