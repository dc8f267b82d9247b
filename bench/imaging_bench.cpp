// Decoding DDS and TGA files from memory into BGRA pixels, against
// ImageMagick's MagickCore (BlobToImage, BGRA export) on the same bytes and,
// for TGA, stb_image (stbi_load_from_memory, 4 channels). Throughput is MB/s
// of decoded BGRA pixels.
#include "lib/imaging/Karvona.Imaging.DDS.h"
#include "lib/imaging/Karvona.Imaging.TGA.h"
#include "lib/imaging/Karvona.Imaging.h"

#include "platform/rtl/MemoryStream.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#if KARVONA_BENCH_MAGICK
#include <magick/MagickCore.h>
#endif
#if KARVONA_BENCH_STB
#include <stb/stb_image.h>
#endif

namespace
{
namespace F = ImageFormat;
// At this size one image decodes to 1024 * 1024 * 4 = 4194304 BGRA bytes.
constexpr int32_t Side = 1024;

// A picture with smooth gradients, flat patches (runs for RLE) and some
// per-pixel noise, so no codec sees only its best case.
TImageData Picture(int32_t side)
{
  // Bits is addressed below as tightly packed rows of four bytes per pixel, which holds for
  // A8R8G8B8. Another format here would need a different stride.
  TImageData image;
  CreateImageData(side, side, F::A8R8G8B8, image);
  uint32_t noise = 12345;
  for (int32_t y = 0; y < side; ++y)
    for (int32_t x = 0; x < side; ++x)
    {
      // The casts widen to size_t before multiplying, so a large side cannot overflow int. Pixel x
      // = 1, y = 2 at side 1024 starts at byte (2048 + 1) * 4 = 8196.
      uint8_t* p = image.Bits.get() + (size_t(y) * size_t(side) + size_t(x)) * 4;
      noise = noise * 1103515245 + 12345;
      // Tiles of 64 x 64 pixels are flat where tile column plus row divides by 3: (0, 0) and (1,
      // 2) are flat, (1, 0) is not.
      const bool flat = ((x / 64) + (y / 64)) % 3 == 0;
      // The jitter of 0 to 7 comes from bits 16 to 18, because the low bits of such a generator
      // repeat after short periods.
      const uint8_t jitter = flat ? 0 : uint8_t((noise >> 16) & 7);
      p[0] = uint8_t(flat ? 40 : x / 4 + jitter);
      p[1] = uint8_t(flat ? 160 : y / 4 + jitter);
      p[2] = uint8_t(flat ? 90 : (x + y) / 8 + jitter);
      p[3] = uint8_t(flat ? 255 : 128 + x / 8);
    }
  return image;
}

// Saves the images through the format's own writer and returns a copy of the bytes, since the
// stream that owns the memory ends with this call.
std::vector<uint8_t> Encode(TImageFileFormat& format, const TDynImageDataArray& images)
{
  TMemoryStream stream;
  format.SaveToStream(stream, images);
  const uint8_t* p = static_cast<const uint8_t*>(stream.Memory());
  return {p, p + stream.Size()};
}

// Builds the images of a DDS file, either the full-size picture alone or every level down to 1 x
// 1. From 1024 that makes 11 images, as halving 1 gives 0 and ends the loop.
TDynImageDataArray Chain(TImageFormat format, bool fullChain)
{
  TDynImageDataArray images;
  TImageData level = Picture(Side);
  for (int32_t size = Side; size >= 1; size /= 2)
  {
    // Only the clone is converted. The level itself stays uncompressed, so each smaller one is
    // scaled from clean pixels and not from DXT output.
    TImageData converted;
    CloneImageData(level, converted);
    ConvertImageData(converted, format);
    images.push_back(converted);
    if (!fullChain)
      break;
    ResizeImageData(level, std::max(1, size / 2), std::max(1, size / 2), 1);
  }
  return images;
}

struct TBenchFile
{
  std::vector<uint8_t> Bytes;
  int64_t DecodedBytes = 0; // BGRA bytes of every image
  const char* Magick;       // ImageMagick's coder name
};

// Makes each file on first request and keeps it, so every decoder reads the same bytes. The name
// alone selects the content: the suffix picks the container, the rest the pixel format and chain.
// References stay valid as files are added, because std::map does not move its elements.
const TBenchFile& File(const std::string& name)
{
  static std::map<std::string, TBenchFile> files;
  auto found = files.find(name);
  if (found != files.end())
    return found->second;
  TBenchFile file;
  TDynImageDataArray images;
  if (name.ends_with(".tga"))
  {
    TTargaFileFormat tga;
    tga.UseRLE = name == "argb_rle.tga" ? -1 : 0;
    images = {Picture(Side)};
    if (name == "rgb_raw.tga")
      ConvertImageData(images[0], F::R8G8B8);
    file.Bytes = Encode(tga, images);
    file.Magick = "TGA";
  }
  else
  {
    const bool chain = name.find("chain") != std::string::npos;
    const TImageFormat format = name.starts_with("dxt1") ? F::DXT1 : name.starts_with("dxt5") ? F::DXT5 : F::A8R8G8B8;
    images = Chain(format, chain);
    TDDSFileFormat dds;
    file.Bytes = Encode(dds, images);
    file.Magick = "DDS";
  }
  // Four bytes are counted per pixel whatever the file stores, so rgb_raw.tga is rated by its BGRA
  // output and not by its three-byte pixels.
  for (const TImageData& image : images)
    file.DecodedBytes += int64_t(image.Width) * image.Height * 4;
  return files.emplace(name, std::move(file)).first->second;
}

void Ours(benchmark::State& state, const std::string& name)
{
  const TBenchFile& file = File(name);
  std::unique_ptr<TImageFileFormat> format;
  if (name.ends_with(".tga"))
    format = std::make_unique<TTargaFileFormat>();
  else
    format = std::make_unique<TDDSFileFormat>();
  for (auto _ : state)
  {
    // Declared inside the loop, so allocating and freeing the images is part of the measured time.
    TDynImageDataArray images;
    if (!format->LoadFromMemory(file.Bytes.data(), int32_t(file.Bytes.size()), images))
      state.SkipWithError("load failed");
    for (TImageData& image : images)
      ConvertImageData(image, F::A8R8G8B8);
    benchmark::DoNotOptimize(images.data());
  }
  state.SetBytesProcessed(state.iterations() * file.DecodedBytes);
}

#if KARVONA_BENCH_MAGICK
void Magick(benchmark::State& state, const std::string& name)
{
  const TBenchFile& file = File(name);
  // A function-local static runs MagickCoreGenesis once, however often the benchmark function is
  // entered.
  static const bool started = [] {
    MagickCoreGenesis(nullptr, MagickFalse);
    return true;
  }();
  (void)started;
  std::vector<uint8_t> pixels;
  int64_t decoded = 0;
  for (auto _ : state)
  {
    ExceptionInfo* exception = AcquireExceptionInfo();
    ImageInfo* info = AcquireImageInfo();
    // Names the coder outright, as TGA has no signature at its start to be recognised by.
    std::strcpy(info->magick, file.Magick);
    Image* images = BlobToImage(info, file.Bytes.data(), file.Bytes.size(), exception);
    if (!images)
      state.SkipWithError("MagickCore could not read the file");
    // Reset on each pass, so after the loop it holds the bytes of one iteration, ready to be
    // multiplied by the iteration count.
    decoded = 0;
    for (Image* image = images; image; image = GetNextImageInList(image))
    {
      pixels.resize(image->columns * image->rows * 4);
      ExportImagePixels(image, 0, 0, image->columns, image->rows, "BGRA", CharPixel, pixels.data(), exception);
      decoded += int64_t(pixels.size());
    }
    benchmark::DoNotOptimize(pixels.data());
    if (images)
      DestroyImageList(images);
    DestroyImageInfo(info);
    DestroyExceptionInfo(exception);
  }
  state.SetBytesProcessed(state.iterations() * decoded);
}
#endif

#if KARVONA_BENCH_STB
void Stb(benchmark::State& state, const std::string& name)
{
  const TBenchFile& file = File(name);
  for (auto _ : state)
  {
    int w = 0, h = 0, n = 0;
    stbi_uc* pixels = stbi_load_from_memory(file.Bytes.data(), int(file.Bytes.size()), &w, &h, &n, 4);
    if (!pixels)
      state.SkipWithError("stb_image could not read the file");
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  state.SetBytesProcessed(state.iterations() * file.DecodedBytes);
}
#endif

// File() reads its settings out of these names, so a new entry must follow the same pattern.
const char* const Files[] = {"dxt1.dds", "dxt5.dds", "argb.dds", "dxt1_chain.dds", "dxt5_chain.dds",
                             "argb_chain.dds", "rgb_raw.tga", "argb_rle.tga"};

int Register()
{
  for (const char* name : Files)
  {
    benchmark::RegisterBenchmark((std::string("Karvona/") + name).c_str(), Ours, std::string(name));
#if KARVONA_BENCH_MAGICK
    benchmark::RegisterBenchmark((std::string("MagickCore/") + name).c_str(), Magick, std::string(name));
#endif
#if KARVONA_BENCH_STB
    // stb_image has no DDS reader, so it is entered for the TGA files only.
    if (std::string(name).ends_with(".tga"))
      benchmark::RegisterBenchmark((std::string("stb_image/") + name).c_str(), Stb, std::string(name));
#endif
  }
  return 0;
}
// Initialising this constant runs Register() during static initialisation, before main looks for
// benchmarks to run.
const int Registered = Register();
} // namespace
