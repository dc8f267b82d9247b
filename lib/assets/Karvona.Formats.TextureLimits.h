// Texture limits of the model load running on the calling thread, and the
// shrinking of bitmaps to such limits. They sit below the definitions and
// the loader registry so that texture assets, which decode while a model
// loads, honour the load's limits without depending on the loader: the
// loader sets the limits when it becomes the thread's current loader.
#pragma once

#include "platform/math/Rects.h"

class TBitmap;

// (0, 0) when no load runs on the calling thread or the load sets no limits.
TPoint CurrentLoadTextureLimits();
void SetCurrentLoadTextureLimits(TPoint limits);

// Shrinks the bitmap to fit the limits (X the largest width, Y the largest
// height), keeping its aspect ratio; each side stays at least one pixel.
// True when the bitmap changed.
bool LimitTextureSize(TBitmap* bitmap, TPoint limits);
