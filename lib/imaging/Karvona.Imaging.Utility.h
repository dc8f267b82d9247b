// Small helpers of the image codecs: level counts, rectangle clipping and
// file-mask matching.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// 0 when either side is not positive; else 1 plus the halvings until 1 x 1.
int32_t MipLevelCount(int32_t width, int32_t height);
// Slices of a volume over its levels: depth, depth / 2, ... (each at least 1).
int32_t VolumeSliceCount(int32_t depth, int32_t mipLevels);

// Clips a copy of a width x height rectangle at (srcX, srcY) of an image of
// srcImageWidth x srcImageHeight to (dstX, dstY) inside dstClip (left, top,
// right, bottom).
struct TClipRect
{
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};
void ClipCopyRect(int32_t& srcX, int32_t& srcY, int32_t& width, int32_t& height, int32_t& dstX, int32_t& dstY,
                  int32_t srcImageWidth, int32_t srcImageHeight, const TClipRect& dstClip);
void ClipStretchRect(int32_t& srcX, int32_t& srcY, int32_t& srcWidth, int32_t& srcHeight, int32_t srcImageWidth,
                     int32_t srcImageHeight, int32_t& dstX, int32_t& dstY, int32_t& dstWidth, int32_t& dstHeight,
                     const TClipRect& dstClip);

// "*" matches any run, "?" one character; an empty mask matches everything.
bool MatchWildcard(std::string_view name, std::string_view mask, bool caseSensitive);
// The extension without its dot, or "" when there is none (or only a dot).
std::string ExtensionWithoutDot(std::string_view fileName);
