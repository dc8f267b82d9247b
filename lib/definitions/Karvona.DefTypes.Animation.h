// Animations of a model and the caching of their frames. The frame data,
// stages and interpolators belong to the animation definitions proper; this
// is what the model and the load options use of them.
#pragma once

#include "lib/definitions/Karvona.DefTypes.Base.h"
#include "platform/fmx/Component.h"

#include <cstdint>
#include <initializer_list>
#include <mutex>

class TAnimationCaching;

enum class TAnimationBufferingState : uint8_t
{
  None,
  Started,
  Caching,
  Cached,
  Ready,
};

enum class TAnimationCachingFlag : uint8_t
{
  AllAttributes,
  Compressed,
  VertexPosition,
};

// The empty set means no caching.
class TAnimationCachingFlags
{
public:
  constexpr TAnimationCachingFlags() = default;
  constexpr TAnimationCachingFlags(std::initializer_list<TAnimationCachingFlag> members)
  {
    for (TAnimationCachingFlag m : members)
      FBits = static_cast<uint8_t>(FBits | Bit(m));
  }
  constexpr bool Contains(TAnimationCachingFlag m) const { return (FBits & Bit(m)) != 0; }
  constexpr bool IsEmpty() const { return FBits == 0; }
  constexpr bool operator==(const TAnimationCachingFlags&) const = default;

private:
  static constexpr uint8_t Bit(TAnimationCachingFlag m) { return static_cast<uint8_t>(1u << static_cast<unsigned>(m)); }
  uint8_t FBits = 0;
};

class TAnimationDef : public TCustomDef
{
  KARVONA_DEF_CLASS(TAnimationDef, TCustomDef)

public:
  // An animation of model; the model's list owns it once added.
  explicit TAnimationDef(TModelDef* model = nullptr) : FModel(model) {}

  TModelDef* Model() const { return FModel; }
  // None until the animation has been cached or its caching has begun.
  TAnimationBufferingState BufferingState() const { return FBufferingState; }
  TAnimationCachingFlags CachingFlags() const { return FCachingFlags; }

  // Under the animation's own lock: takes the caching's flags and lets it
  // compute the frames.
  void Cache(TAnimationCaching& caching);

private:
  friend class TAnimationCaching;
  TModelDef* FModel; // not owned
  TAnimationBufferingState FBufferingState = TAnimationBufferingState::None;
  TAnimationCachingFlags FCachingFlags;
  std::mutex FLock;
};

// Prepares the caching of a model definition's animations for a model
// component; the caller frees it when the animations are cached.
class TAnimationCaching : public TComponent
{
  KARVONA_CLASS(TAnimationCaching, TComponent, "Karvona.DefTypes.Cache")

public:
  TAnimationCaching(TModelDef* def, TAnimationCachingFlags flags, TComponent* model);

  TModelDef* Def() const { return FDef; }
  TAnimationCachingFlags Flags() const { return FFlags; }
  TComponent* Model() const { return FModel; }

  // Computes the frames of animation; until frames exist, marks it cached.
  virtual void ComputeFrames(TAnimationDef& animation);

private:
  TModelDef* FDef;     // not owned
  TAnimationCachingFlags FFlags;
  TComponent* FModel;  // not owned
};
