// make_demo_assets <folder>: writes the demo's c.dae, c-run.dae, wood.jpg
// and candycane.jpg into the folder. The output depends on nothing but this
// program: the same bytes on every run.
#include "ColladaText.h"
#include "Textures.h"

#include "platform/fmx/BitmapCodecs.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{

void WriteFile(const std::filesystem::path& path, const void* data, size_t size)
{
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  file.close();
  if (!file)
    throw std::runtime_error("cannot write " + path.string());
}

void WriteText(const std::filesystem::path& path, const std::string& text)
{
  WriteFile(path, text.data(), text.size());
}

// Baseline, 8-bit RGB, quality 90, through the platform's encoder.
void WriteJpeg(const std::filesystem::path& path, const std::vector<uint8_t>& rgb)
{
  TBitmapStorePtr store(TCanvas::InitializeBitmap(TextureSize, TextureSize, 1.0f, TPixelFormat::BGRA));
  for (size_t i = 0; i < rgb.size() / 3; ++i)
  {
    uint8_t* bgra = store->Pixels.get() + i * 4;
    bgra[0] = rgb[i * 3 + 2];
    bgra[1] = rgb[i * 3 + 1];
    bgra[2] = rgb[i * 3];
    bgra[3] = 255;
  }
  const TBytes jpeg = EncodeJpeg(*store, 90);
  WriteFile(path, jpeg.data(), jpeg.size());
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2)
  {
    std::fprintf(stderr, "usage: make_demo_assets <folder>\n");
    return 2;
  }
  try
  {
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    WriteText(folder / "c.dae", CharacterDocument());
    WriteText(folder / "c-run.dae", RunCycleDocument());
    WriteJpeg(folder / "wood.jpg", WoodPixels());
    WriteJpeg(folder / "candycane.jpg", CandyCanePixels());
  }
  catch (const std::exception& e)
  {
    std::fprintf(stderr, "make_demo_assets: %s\n", e.what());
    return 1;
  }
  return 0;
}
