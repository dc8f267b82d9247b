/*
 * Keeps an image's pixels in a store made and released through TCanvas, and edits, resamples,
 * loads and saves them. Loading, copying and resampling build the new store first and then pass it
 * to AdoptStore, which frees the old one, so a raise on the way leaves the old picture in place.
 * SetSize works the other way round: it releases first and ends at 0 x 0 when the new store cannot
 * be made. Public edits call DoChange as their last step. A bitmap without pixels has a null
 * handle, which the pixel operations test first.
 */
#include "platform/fmx/Bitmap.h"

#include "platform/fmx/BitmapCodecs.h"
#include "platform/fmx/FireEvent.h"
#include "platform/rtl/FileStream.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

EBitmapLoadingFailed::EBitmapLoadingFailed(const std::string& fileName, const std::string& reason)
    : Exception(fileName.empty() ? "Loading bitmap failed: " + reason
                                 : "Loading bitmap \"" + fileName + "\" failed: " + reason)
{
}

// ---- TBitmapData ---------------------------------------------------------

uint8_t* TBitmapData::GetScanline(int y) const
{
  if (y < 0 || y >= Height)
    throw EArgumentOutOfRangeException("Scanline " + std::to_string(y) + " is out of range");
  return Data + size_t(y) * size_t(Pitch);
}

// Checks x only, since GetScanline checks y. After Unmap the width is 0, so every x raises.
TAlphaColor TBitmapData::GetPixel(int x, int y) const
{
  if (x < 0 || x >= Width)
    throw EArgumentOutOfRangeException("Pixel x " + std::to_string(x) + " is out of range");
  TAlphaColor color;
  std::memcpy(&color, GetScanline(y) + size_t(x) * 4, 4);
  return color;
}

void TBitmapData::SetPixel(int x, int y, TAlphaColor color)
{
  if (x < 0 || x >= Width)
    throw EArgumentOutOfRangeException("Pixel x " + std::to_string(x) + " is out of range");
  std::memcpy(GetScanline(y) + size_t(x) * 4, &color, 4);
}

// ---- TBitmap -------------------------------------------------------------

TBitmap::TBitmap(int width, int height)
{
  // No change event from a constructor: no handler can be set yet, and a
  // raise here would leave the store to no destructor.
  ResizeStore(width, height);
}

TBitmap::~TBitmap()
{
  TCanvas::FinalizeBitmap(FHandle);
}

void TBitmap::InitializeBitmapHandle(TPixelFormat pixelFormat)
{
  FPixelFormat = pixelFormat;
  TCanvas::FinalizeBitmap(FHandle);
  // Cleared before the next call, which may raise: the destructor would otherwise release the
  // freed store a second time.
  FHandle = nullptr;
  FHandle = TCanvas::InitializeBitmap(FWidth, FHeight, FBitmapScale, pixelFormat);
}

void TBitmap::FinalizeBitmapHandle()
{
  TCanvas::FinalizeBitmap(FHandle);
  FHandle = nullptr;
}

void TBitmap::DoChange()
{
  // The bitmap is not touched after its handler, which may free it. A part
  // stands for its owner; a game's own bitmap is watched itself, where the
  // switch can tell one made by new from one held by value or shared (the
  // sanitizer build): elsewhere the switch is offered none.
  const bool own = KARVONA_CALLOUT_LOCK_CHECK && FOwner == nullptr && !FPrivate;
  const TWatched sender = own ? TWatched(this) : TWatched::OwnerOfPart(FOwner);
  (void)FireEvent({sender}, OnChange, *this);
}

void TBitmap::SetSize(int width, int height)
{
  if (ResizeStore(width, height))
    DoChange();
}

bool TBitmap::ResizeStore(int width, int height)
{
  if (width == FWidth && height == FHeight)
    return false;
  // Checked before the release below, so a refused size leaves the old pixels and size as they
  // were.
  if (!TCanvas::SizeWithinLimits(width, height))
    throw EArgumentOutOfRangeException("Bitmap size " + std::to_string(width) + " x " +
                                       std::to_string(height) + " is out of range");
  FinalizeBitmapHandle();
  FWidth = width;
  FHeight = height;
  try
  {
    InitializeBitmapHandle(FPixelFormat);
  }
  catch (...)
  {
    FWidth = FHeight = 0;  // no store: keep the size consistent with it
    throw;
  }
  return true;
}

void TBitmap::SetBitmapScale(float scale)
{
  if (scale == FBitmapScale)
    return;
  FBitmapScale = scale;
  // The store carries its own copy of the scale. The pixels and the size stay the same.
  if (FHandle)
    FHandle->Scale = scale;
  DoChange();
}

void TBitmap::Clear(TAlphaColor color)
{
  if (!FHandle)
    return;
  uint8_t pixel[4];
  std::memcpy(pixel, &color, 4);
  uint8_t* p = FHandle->Pixels.get();
  // Widened before multiplying, so the product cannot overflow int. The loop takes the rows as
  // packed, with no padding between them.
  const int64_t count = int64_t(FWidth) * FHeight;
  for (int64_t i = 0; i < count; ++i, p += 4)
    std::memcpy(p, pixel, 4);
  DoChange();
}

bool TBitmap::Map(TMapAccess access, TBitmapData& data)
{
  if (!FHandle)
    return false;
  // The map points straight into the store, without a copy: writes take effect at once, and the
  // pointer dangles as soon as the store is replaced, as by SetSize, Resize or a load.
  data.Data = FHandle->Pixels.get();
  data.Pitch = FHandle->Pitch();
  data.Width = FWidth;
  data.Height = FHeight;
  data.PixelFormat = FPixelFormat;
  data.Access = access;
  return true;
}

void TBitmap::Unmap(TBitmapData& data)
{
  // Read before the reset below wipes it. As the reset clears Data, a second Unmap of the same map
  // fires nothing.
  const bool written = data.Data && data.Access != TMapAccess::Read;
  data = TBitmapData();
  if (written)
    DoChange();
}

// Takes ownership of the store and frees the old one. The store is stamped with the bitmap's scale
// and format, so a caller that changes those must do it before this call.
void TBitmap::AdoptStore(TBitmapHandle store)
{
  FinalizeBitmapHandle();
  FHandle = store;
  FWidth = store ? store->Width : 0;
  FHeight = store ? store->Height : 0;
  if (store)
  {
    store->Scale = FBitmapScale;
    store->PixelFormat = FPixelFormat;
  }
}

void TBitmap::Assign(const TBitmap& source)
{
  if (&source == this)
    return;
  CopyPixels(source);
  DoChange();
}

void TBitmap::CopyPixels(const TBitmap& source)
{
  // Made before anything here changes; the smart pointer frees it if a later step raises.
  TBitmapStorePtr copy(TCanvas::InitializeBitmap(source.FWidth, source.FHeight,
                                                 source.FBitmapScale, source.FPixelFormat));
  if (copy)
    std::memcpy(copy->Pixels.get(), source.FHandle->Pixels.get(), size_t(copy->ByteSize()));
  FBitmapScale = source.FBitmapScale;
  FPixelFormat = source.FPixelFormat;
  AdoptStore(copy.release());
  // AdoptStore sets 0 x 0 when there is no store, so the source's own width and height are put
  // back here.
  FWidth = source.FWidth;
  FHeight = source.FHeight;
}

void TBitmap::FlipVertical()
{
  if (!FHandle)
    return;
  const size_t pitch = size_t(FHandle->Pitch());
  std::vector<uint8_t> row(pitch);
  uint8_t* pixels = FHandle->Pixels.get();
  // The rows swap in pairs from the outside in. With 5 rows, 0 and 4 swap, then 1 and 3, and row 2
  // stays.
  for (int top = 0, bottom = FHeight - 1; top < bottom; ++top, --bottom)
  {
    std::memcpy(row.data(), pixels + size_t(top) * pitch, pitch);
    std::memcpy(pixels + size_t(top) * pitch, pixels + size_t(bottom) * pitch, pitch);
    std::memcpy(pixels + size_t(bottom) * pitch, row.data(), pitch);
  }
  DoChange();
}

void TBitmap::FlipHorizontal()
{
  if (!FHandle)
    return;
  // Reversed as whole 32-bit pixels, so the channel order inside each pixel is kept.
  uint32_t* pixels = reinterpret_cast<uint32_t*>(FHandle->Pixels.get());
  for (int y = 0; y < FHeight; ++y)
    std::reverse(pixels + size_t(y) * FWidth, pixels + size_t(y + 1) * FWidth);
  DoChange();
}

namespace {

// Source coordinate and weight of one destination column or row, sampling
// at pixel centres and clamping at the edges.
struct TTap
{
  // The two neighbouring source indices; F is the share of I1, and I0 gets 1 - F.
  int I0, I1;
  float F;
};

std::vector<TTap> BilinearTaps(int source, int target)
{
  std::vector<TTap> taps(static_cast<size_t>(target));
  const float ratio = float(source) / float(target);
  for (int i = 0; i < target; ++i)
  {
    // Going from 4 to 2 the ratio is 2, so target 0 lands on 0.5 and blends sources 0 and 1
    // equally. Going from 2 to 4, target 0 lands on -0.25 and is clamped to 0.
    float s = (float(i) + 0.5f) * ratio - 0.5f;
    s = std::clamp(s, 0.0f, float(source - 1));
    const int i0 = int(s);
    // The last source index has no right neighbour, so I1 repeats it instead of reading past the
    // edge.
    taps[size_t(i)] = {i0, std::min(i0 + 1, source - 1), s - float(i0)};
  }
  return taps;
}

}  // namespace

void TBitmap::Resize(int width, int height)
{
  if (width == FWidth && height == FHeight)
    return;
  // With nothing to sample, or an empty target, only the size changes. This also keeps
  // BilinearTaps from dividing by zero.
  if (!FHandle || width == 0 || height == 0)
  {
    SetSize(width, height);
    return;
  }
  TBitmapStorePtr target(TCanvas::InitializeBitmap(width, height, FBitmapScale, FPixelFormat));
  if (target)
  {
    const std::vector<TTap> xs = BilinearTaps(FWidth, width);
    const std::vector<TTap> ys = BilinearTaps(FHeight, height);
    const uint8_t* src = FHandle->Pixels.get();
    const size_t pitch = size_t(FHandle->Pitch());
    uint8_t* dst = target->Pixels.get();
    for (const TTap& ty : ys)
      for (const TTap& tx : xs)
      {
        const uint8_t* p[4] = {src + ty.I0 * pitch + size_t(tx.I0) * 4,
                               src + ty.I0 * pitch + size_t(tx.I1) * 4,
                               src + ty.I1 * pitch + size_t(tx.I0) * 4,
                               src + ty.I1 * pitch + size_t(tx.I1) * 4};
        // In the same order as the corners in p; the four weights add up to 1.
        const float w[4] = {(1 - tx.F) * (1 - ty.F), tx.F * (1 - ty.F), (1 - tx.F) * ty.F,
                            tx.F * ty.F};
        // Colours are weighted by alpha as well, so that the colour of
        // transparent pixels does not bleed into visible ones (the pixels
        // are straight, not premultiplied).
        float alpha = 0, colour[3] = {0, 0, 0}, plain[3] = {0, 0, 0};
        for (int k = 0; k < 4; ++k)
        {
          const float wa = w[k] * p[k][3];
          alpha += wa;
          for (int c = 0; c < 3; ++c)
          {
            colour[c] += wa * p[k][c];
            plain[c] += w[k] * p[k][c];
          }
        }
        // Equal parts of opaque red and fully transparent green give alpha 127.5 and red 127.5 *
        // 255 / 127.5 = 255 with no green: pure red at alpha 128. When all four are transparent,
        // the plain average avoids a division by zero.
        for (int c = 0; c < 3; ++c)
          dst[c] = uint8_t(std::lround(alpha > 0 ? colour[c] / alpha : plain[c]));
        dst[3] = uint8_t(std::lround(alpha));
        dst += 4;
      }
  }
  // Frees the store that src points into, so it must come after the loop.
  AdoptStore(target.release());
  DoChange();
}

void TBitmap::LoadFromMemory(const uint8_t* data, size_t size, const std::string& name)
{
  TBitmapStorePtr store = DecodeImage(data, size, name);
  // Set before AdoptStore, which copies the tag to the store; a tag from before the load is
  // dropped.
  FPixelFormat = TPixelFormat::BGRA;
  AdoptStore(store.release());
  DoChange();
}

namespace {

// The bytes from the stream's position to its end.
TBytes ReadRest(TStream& stream)
{
  // A position beyond the end counts as no bytes, which DecodeImage then refuses with "no data".
  const int64_t count = std::max<int64_t>(stream.Size() - stream.Position(), 0);
  TBytes bytes(static_cast<size_t>(count));
  if (count > 0)
    stream.ReadBuffer(bytes.data(), count);
  return bytes;
}

}  // namespace

void TBitmap::LoadFromFile(const std::string& fileName)
{
  TFileStream file(fileName, fmOpenRead);
  const TBytes bytes = ReadRest(file);
  LoadFromMemory(bytes.data(), bytes.size(), fileName);
}

void TBitmap::LoadFromStream(TStream& stream)
{
  const TBytes bytes = ReadRest(stream);
  LoadFromMemory(bytes.data(), bytes.size(), std::string());
}

namespace {

std::string LowerExtension(const std::string& fileName)
{
  const size_t slash = fileName.find_last_of("/\\");
  const size_t dot = fileName.rfind('.');
  // A dot before the last slash belongs to a folder: "shots.v2/picture" has no extension, while
  // "a/b.PNG" gives ".png".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return std::string();
  return LowerCase(std::string_view(fileName).substr(dot));
}

}  // namespace

void TBitmap::SaveToFile(const std::string& fileName) const
{
  const std::string ext = LowerExtension(fileName);
  if (ext != ".png" && ext != ".jpg" && ext != ".jpeg" && ext != ".bmp")
    throw EArgumentException("Cannot save bitmap \"" + fileName +
                             "\": unsupported file extension \"" + ext + "\"");
  if (!FHandle)
    throw EInvalidOperation("Cannot save an empty bitmap to \"" + fileName + "\"");
  // Encode first, so that a failure leaves an existing file untouched.
  const TBytes bytes = ext == ".png"  ? EncodePng(*FHandle)
                       : ext == ".bmp" ? EncodeBmp(*FHandle)
                                       : EncodeJpeg(*FHandle, 90);
  TFileStream file(fileName, fmCreate);
  file.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

void TBitmap::SaveToStream(TStream& stream) const
{
  if (!FHandle)
    throw EInvalidOperation("Cannot save an empty bitmap");
  // Encoded in full before the first write, so a failed encoding puts nothing in the stream.
  const TBytes bytes = EncodePng(*FHandle);
  stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
}

TCanvas* TBitmap::Canvas() const
{
  // Get gives null once the lent canvas is gone, and the bitmap's own canvas takes over.
  if (TCanvas* lent = FCanvas.Get())
    return lent;
  if (!FOwnCanvas)
    FOwnCanvas = std::make_unique<TOwnCanvas>(const_cast<TBitmap*>(this));
  return FOwnCanvas.get();
}
