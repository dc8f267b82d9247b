/*
 * Stores animation tracks as lists of timed keys and computes values between them.
 * ComputeInterpolatedKey lets FindKeys choose the two keys around a time and passes their values
 * to Blend, which the typed classes define: straight lines for points, slerp for vectors and
 * quaternions, separate parts for transforms. The search relies on ascending key times; keys stay
 * in the order they were added and are not sorted here. NormalizeKeyTimeValues turns absolute
 * times into fractions of the duration. In JSON the key values are texts, made and read by
 * ValueToText and TextToValue.
 */
#include "lib/definitions/Karvona.DefTypes.Interpolators.h"

#include "lib/definitions/Karvona.DefTypes.Animation.h"
#include "lib/definitions/Karvona.DefTypes.Utils.h"
#include "lib/utils/Karvona.Utils.Math.h"
#include "lib/utils/Karvona.Utils.Quaternions.h"
#include "platform/fmx/Animation.h"
#include "platform/rtl/Exceptions.h"

#include <algorithm>
#include <cmath>

namespace
{
// The limit for interpolation ordinals read from JSON. It is derived from Bounce, so an enumerator
// placed after Bounce has to take its place here.
constexpr int32_t InterpolationTypeCount = static_cast<int32_t>(TInterpolationType::Bounce) + 1;

// The unit quaternion of a rotation, in the slerp's own record.
TQuaternion NormalizedQuaternion(const TQuaternion3D& q)
{
  return QuaternionNormalize({q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart});
}

// The rotation of a transform with its scale taken out of the rows, so that
// a scaled key still gives its own rotation.
TQuaternion RotationOf(const TMatrix3D& m, const TPoint3D& scale)
{
  TMatrix3D rotation = m;
  const float factors[3] = {scale.X, scale.Y, scale.Z};
  // Each row is divided by its own scale: with scale 2, the row (0, 2, 0) becomes (0, 1, 0). A row
  // whose scale is practically zero stays as it is, which avoids a division by zero.
  for (int row = 0; row < 3; ++row)
    if (factors[row] > 1e-30f)
      for (int col = 0; col < 3; ++col)
        rotation(row, col) /= factors[row];
  return QuaternionFromMatrix(rotation);
}
} // namespace

// While a stage lists this interpolator, the stage holds it, so it has to be taken off through the
// stage. False means that no stage lists it. Nothing may touch a member after RemoveInterpolator,
// since the object may be gone by then.
bool TCustomInterpolatorDef::DeferFree()
{
  if (FStage == nullptr ||
      std::none_of(FStage->Interpolators().begin(), FStage->Interpolators().end(),
                   [this](const auto& each) { return each.get() == this; }))
    return false;
  FStage->RemoveInterpolator(this);
  return true;
}

std::unique_ptr<TJSONObject> TCustomInterpolatorDef::ToJSON() const
{
  auto json = TCustomDef::ToJSON();
  json->AddPair("Type", ClassName());
  // FromJSON reads neither "Type" nor "Stage"; they have to be evaluated by whoever creates the
  // interpolator.
  if (FStage != nullptr)
    json->AddPair("Stage", FStage->Id());
  else
    json->AddPair("Stage", std::make_unique<TJSONNull>());
  json->AddPair("Duration", static_cast<double>(FDuration));
  json->AddPair("Loop", FLoop);
  json->AddPair("Path", FPath);
  return json;
}

void TCustomInterpolatorDef::FromJSON(TModelDef* model, const TJSONObject& value)
{
  // Checked before any field changes, so a bad path leaves the interpolator as it was. A JSON
  // number also counts as a TJSONString, hence the extra test that turns it away.
  const TJSONString* path = value.GetValue<TJSONString>("Path");
  if (path == nullptr || path->Is<TJSONNumber>())
    throw Exception("failed to load interpolator path - property path value not found");
  TCustomDef::FromJSON(model, value);
  FDuration = static_cast<float>(ReadJSONFloat(value, "Duration", 1.0));
  FLoop = ReadJSONBoolean(value, "Loop", false);
  FPath = path->Value();
}

// Appends without sorting, so callers add keys in ascending time. Every key is its own heap
// object: the returned pointer stays valid when FKeys grows.
template <class T>
typename TInterpolatorDef<T>::TKey* TInterpolatorDef<T>::AddKey(float key, const T& value,
                                                                 TInterpolationType interpolation)
{
  return FKeys.emplace_back(std::make_unique<TKey>(key, value, interpolation)).get();
}

template <class T>
typename TInterpolatorDef<T>::TKey* TInterpolatorDef<T>::AddEmptyKey()
{
  return FKeys.emplace_back(std::make_unique<TKey>()).get();
}

// Adds one key per time. When there are fewer values than times the last value repeats: times 0,
// 1, 2 with values A, B give A, B, B. Missing kinds become Linear, and surplus values or kinds are
// ignored.
template <class T>
void TInterpolatorDef<T>::AddKeys(const std::vector<float>& keyTimes, const std::vector<T>& keyValues,
                                  const TAnimationKeyInterpolationDynArray& kinds)
{
  if (keyValues.empty() && !keyTimes.empty())
    throw Exception("failed to add multiple interpolator keys - array length differs");
  for (size_t i = 0; i < keyTimes.size(); ++i)
  {
    const TInterpolationType kind = i < kinds.size() ? kinds[i] : TInterpolationType::Linear;
    AddKey(keyTimes[i], keyValues[std::min(i, keyValues.size() - 1)], kind);
  }
}

// Scales the times so that the last key lies at 1 and keeps the former last time as the duration:
// 0, 2, 4 become 0, 0.5, 1 with duration 4. Run it once, after all keys are added; a second run
// finds the last time at 1 and sets the duration to 1.
template <class T>
void TInterpolatorDef<T>::NormalizeKeyTimeValues()
{
  if (FKeys.empty())
    return;
  if (FKeys.size() == 1)
  {
    // FindKeys needs a pair, so a lone key is repeated at time 1 and its value holds up to there.
    // Passing a reference to the first key's value is fine, because growing FKeys moves only the
    // pointers.
    AddKey(1.0f, FKeys[0]->Value, FKeys[0]->Interpolation);
    if (Duration() <= 0)
      SetDuration(1.0f);
    return;
  }
  const float last = FKeys.back()->Key;
  SetDuration(last);
  // A last time of zero or less cannot be a divisor, and one within 1e-6 of 1 needs no scaling.
  // The duration has been set in both cases.
  if (last <= 0 || std::fabs(last - 1.0f) <= 1e-6f)
    return;
  // last is a copy, so it keeps its value when the loop reaches the final key, which becomes
  // exactly 1.
  for (const auto& key : FKeys)
    key->Key = static_cast<float>(static_cast<double>(key->Key) / static_cast<double>(last));
}

template <class T>
bool TInterpolatorDef<T>::FindKeys(float delta, const TKey*& keyStart, const TKey*& keyStop) const
{
  keyStart = nullptr;
  keyStop = nullptr;
  // Written as i + 1 < size because size - 1 would wrap around for an empty list.
  for (size_t i = 0; i + 1 < FKeys.size(); ++i)
    if (FKeys[i]->Key <= delta && delta <= FKeys[i + 1]->Key)
    {
      keyStart = FKeys[i].get();
      keyStop = FKeys[i + 1].get();
      return true;
    }
  return false;
}

template <class T>
bool TInterpolatorDef<T>::ComputeInterpolatedKey(float delta, float& key, TInterpolationType& interpolation,
                                                 T& value) const
{
  const TKey* start;
  const TKey* stop;
  if (!FindKeys(delta, start, stop))
    return false;
  key = delta;
  interpolation = TInterpolationType::Linear;
  const float span = stop->Key - start->Key;
  // Two keys may share one time; f is then 0 and the earlier key's value is used.
  const float f = span > 0 ? (delta - start->Key) / span : 0.0f;
  value = Blend(start->Value, stop->Value, f);
  return true;
}

template <class T>
int64_t TInterpolatorDef<T>::GetSize() const
{
  int64_t size = TCustomDef::GetSize() + static_cast<int64_t>(sizeof(FKeys));
  for (const auto& key : FKeys)
    size += key->GetSize();
  return size;
}

template <class T>
std::unique_ptr<TJSONObject> TInterpolatorDef<T>::ToJSON() const
{
  auto json = TCustomInterpolatorDef::ToJSON();
  auto keys = std::make_unique<TJSONArray>();
  for (const auto& key : FKeys)
  {
    auto item = std::make_unique<TJSONObject>();
    item->AddPair("Key", static_cast<double>(key->Key));
    // Stored as a number, so reordering the enumerators would change the meaning of saved files.
    item->AddPair("Interpolation", static_cast<int>(key->Interpolation));
    item->AddPair("Value", ValueToText(key->Value));
    keys->Add(std::move(item));
  }
  json->AddPair("Keys", std::move(keys));
  return json;
}

template <class T>
void TInterpolatorDef<T>::FromJSON(TModelDef* model, const TJSONObject& value)
{
  // Keys are collected here first, so an exception from a bad key or from the base class leaves
  // FKeys unchanged. They are then appended to the keys already present, not put in their place.
  TKeys read;
  if (const auto* keys = value.GetValue<TJSONArray>("Keys"))
    for (const TJSONChild& element : *keys)
    {
      // Array elements that are not objects are skipped, whereas an object lacking its time, value
      // or interpolation raises.
      const auto* object = element->TryAs<TJSONObject>();
      if (object == nullptr)
        continue;
      const auto* time = object->GetValue<TJSONNumber>("Key");
      const TJSONValue* text = object->GetValue("Value");
      if (time == nullptr || text == nullptr)
        throw Exception("failed to load interpolator key - key value not found");
      if (!JSONValueIsClass<TJSONNumber>(*object, "Interpolation"))
        throw Exception("failed to load interpolator key - key interpolation method not found");
      auto& key = read.emplace_back(std::make_unique<TKey>());
      key->Key = static_cast<float>(ReadJSONFloat(*object, "Key", 0));
      key->Interpolation =
        static_cast<TInterpolationType>(ReadJSONOrdinal(*object, "Interpolation", 0, InterpolationTypeCount));
      key->Value = TextToValue(text->Value());
    }
  TCustomInterpolatorDef::FromJSON(model, value);
  for (auto& key : read)
    FKeys.push_back(std::move(key));
}

// The member templates are defined in this file only, so every value type used elsewhere needs an
// instantiation here, after the definitions; without it the program does not link.
template class TInterpolatorDef<TPoint3D>;
template class TInterpolatorDef<TVector3D>;
template class TInterpolatorDef<TQuaternion3D>;
template class TInterpolatorDef<TMatrix3D>;
template class TInterpolatorDef<std::vector<TPoint3D>>;

TPoint3D TPoint3DInterpolatorDef::Blend(const TPoint3D& a, const TPoint3D& b, float f) const
{
  return a + (b - a) * f;
}

std::string TPoint3DInterpolatorDef::ValueToText(const TPoint3D& value) const
{
  return Point3DToStr(value, ' ');
}

TPoint3D TPoint3DInterpolatorDef::TextToValue(std::string_view text) const
{
  return StrToPoint3D(text);
}

TVector3D TVector3DInterpolatorDef::Blend(const TVector3D& a, const TVector3D& b, float f) const
{
  return QuaternionToVector(QuaternionSlerp(f, VectorToQuaternion(a), VectorToQuaternion(b)));
}

std::string TVector3DInterpolatorDef::ValueToText(const TVector3D& value) const
{
  return Vector3DToStr(value, ' ');
}

TVector3D TVector3DInterpolatorDef::TextToValue(std::string_view text) const
{
  return StrToVector3D(text);
}

TQuaternion3D TQuaternion3DInterpolatorDef::Blend(const TQuaternion3D& a, const TQuaternion3D& b, float f) const
{
  // The keys are taken as they are, normalised: a round trip through the
  // rotation matrix would hand back their conjugates.
  return QuaternionToQuaternion3D(QuaternionSlerp(f, NormalizedQuaternion(a), NormalizedQuaternion(b)));
}

std::string TQuaternion3DInterpolatorDef::ValueToText(const TQuaternion3D& value) const
{
  return Quaternion3DToStr(value, ' ');
}

TQuaternion3D TQuaternion3DInterpolatorDef::TextToValue(std::string_view text) const
{
  return StrToQuaternion3D(text);
}

// Scale, rotation and translation are blended separately. Mixing the matrices entry by entry would
// distort the shape: halfway between 0 and 180 degrees about an axis, the two rows across that
// axis would cancel to zero.
TMatrix3D TTransformationInterpolatorDef::Blend(const TMatrix3D& a, const TMatrix3D& b, float f) const
{
  const TPoint3D scaleA = GetMatrixScale(a);
  const TPoint3D scaleB = GetMatrixScale(b);
  const TPoint3D translationA = GetMatrixTranslation(a);
  const TPoint3D translationB = GetMatrixTranslation(b);
  const TQuaternion rotation = QuaternionSlerp(f, RotationOf(a, scaleA), RotationOf(b, scaleB));
  // QuaternionFromMatrix reads the matrix in the transposed convention, so
  // the platform's matrix of its quaternion is transposed back.
  const TMatrix3D rotationMatrix = static_cast<TMatrix3D>(QuaternionToQuaternion3D(rotation)).Transpose();
  // Scaling stands on the left and multiplies the rows, the counterpart of RotationOf dividing
  // them. Translation comes last, so it is neither scaled nor rotated.
  return TMatrix3D::CreateScaling(scaleA + (scaleB - scaleA) * f) * rotationMatrix *
         TMatrix3D::CreateTranslation(translationA + (translationB - translationA) * f);
}

std::string TTransformationInterpolatorDef::ValueToText(const TMatrix3D& value) const
{
  return Matrix3DToStr(value, nullptr, ' ');
}

TMatrix3D TTransformationInterpolatorDef::TextToValue(std::string_view text) const
{
  return StrToMatrix3D(text);
}

bool TMeshInterpolatorDef::ComputeInterpolatedKey(float, float&, TInterpolationType&, std::vector<TPoint3D>&) const
{
  throw Exception("TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
}

std::vector<TPoint3D> TMeshInterpolatorDef::Blend(const std::vector<TPoint3D>&, const std::vector<TPoint3D>&,
                                                  float) const
{
  throw Exception("TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
}

// All points of one key form a single text, which TextToValue splits into points again.
std::string TMeshInterpolatorDef::ValueToText(const std::vector<TPoint3D>& value) const
{
  return Point3DArrayToStr(value, ' ');
}

std::vector<TPoint3D> TMeshInterpolatorDef::TextToValue(std::string_view text) const
{
  return StrToPoint3DArray(text);
}
