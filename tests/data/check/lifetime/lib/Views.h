// Views and owning wrappers that still point at what they do not own.
#pragma once

#include "lib/Holder.h"

#include <functional>
#include <memory>
#include <span>
#include <vector>

struct TPlainDeleter
{
  void operator()(TPlain* plain) const { delete plain; }
};

struct TViews
{
  std::span<TPlain> FSpan;
  std::reference_wrapper<TPlain> FWrapped;
  std::vector<std::reference_wrapper<const TPlain>> FWrappedList;
  std::unique_ptr<std::vector<TPlain*>> FOwnedList;
  std::unique_ptr<TPlain, TPlainDeleter> FOwnedWithDeleter;
  std::shared_ptr<const TPlain> FShared;
};
