// The two calls the loaders make into the scene-graph model component,
// which lives above this library. The component installs them once at
// start-up; tests install a double. Without them, building a model raises
// EKarvonaLoaderException.
#pragma once

#include <memory>

class TComponent;
class TKarvonaModel;
class TModelDef;

struct TKarvonaModelSeam
{
  // A new, empty model owned by owner (by the caller without one).
  TKarvonaModel* (*Create)(TComponent* owner) = nullptr;
  // Clears the model and builds it from def, which it keeps.
  void (*LoadFromDefinition)(TKarvonaModel& model, std::shared_ptr<TModelDef> def) = nullptr;
  // The model as the component that animation caching is given.
  TComponent* (*AsComponent)(TKarvonaModel& model) = nullptr;
};

// Replaces the installed calls; returns the previous ones.
TKarvonaModelSeam SetKarvonaModelSeam(const TKarvonaModelSeam& seam);
const TKarvonaModelSeam& KarvonaModelSeam();
