// Saving a package of 200 texture assets: the asset manager, where every
// entry write re-opens the archive and rewrites its directory, against
// libzip writing the same entries (manifests and PNG files) in one pass.
#include "lib/assets/Karvona.AssetsManager.Archives.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "platform/fmx/Bitmap.h"
#include "platform/rtl/MemoryStream.h"

#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace
{

// Measures saving the same generated PNG files in two ways and reports the size of each archive
// beside its time. Both benchmarks take their input from Textures(), which encodes the images once
// and keeps them until the process exits. Each iteration writes a complete archive to the
// temporary directory, and the file is removed when the run ends.
constexpr int kTextures = 200;

struct TTexture
{
  std::string Name;
  TBytes Png;
};

const std::vector<TTexture>& Textures()
{
  static const std::vector<TTexture> textures = [] {
    std::vector<TTexture> result;
    for (int i = 0; i < kTextures; ++i)
    {
      TBitmap bitmap(32, 32);
      // The multiplication wraps at 32 bits and the shift leaves 24 bits of colour under an opaque
      // alpha, so neighbouring indices get very different colours: 0 gives 0xFF000000 and 1 gives
      // 0xFF9E3779.
      bitmap.Clear(0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8));
      TBytesStream png;
      bitmap.SaveToStream(png);
      result.push_back({"tex" + std::to_string(i) + ".png", TBytes(png.Bytes().begin(), png.Bytes().begin() + png.Size())});
    }
    return result;
  }();
  return textures;
}

std::string TempName(const char* name)
{
  return (std::filesystem::temp_directory_path() / name).string();
}

void BM_PackageSave(benchmark::State& state)
{
  RegisterKarvonaFormats();
  Textures(); // made before timing, on both sides
  const std::string target = TempName("karvona-package-bench.pack");
  int64_t bytes = 0;
  for (auto _ : state)
  {
    // A new manager per iteration keeps assets from the previous save out of this one; making and
    // destroying it is part of the time.
    TKarvonaAssetsManager manager;
    TKarvonaAssetsPackage* package = manager.AddEmptyPackage("bench");
    for (const TTexture& t : Textures())
    {
      TBytesStream png(t.Png);
      package->GetAssetFromStream(1, t.Name, &png); // stored as it is imported
    }
    package->SaveToFile(target);
    bytes = static_cast<int64_t>(std::filesystem::file_size(target));
  }
  state.counters["archive_bytes"] = static_cast<double>(bytes);
  std::remove(target.c_str());
}

void BM_LibzipOnePass(benchmark::State& state)
{
  Textures();
  const std::string target = TempName("karvona-package-bench-libzip.zip");
  const std::string manifest =
    "{\"Type\":\"Karvona.AssetsManager.TKarvonaTextureAsset\",\"Id\":\"{00000000-0000-0000-0000-000000000000}\","
    "\"Version\":\"1.3\",\"Filename\":\"tex.png\",\"Extension\":\"\",\"OriginalFilename\":\"tex.png\",\"path\":\"x\"}";
  int64_t bytes = 0;
  for (auto _ : state)
  {
    std::remove(target.c_str());
    int error = 0;
    zip_t* zip = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    const auto add = [&](const std::string& name, const void* data, size_t size) {
      // The final 0 leaves the memory with the caller. libzip reads it only in zip_close, so the
      // data must live until then, as the manifest and the static textures do.
      zip_source_t* source = zip_source_buffer(zip, data, size, 0);
      const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_OVERWRITE);
      zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0);
    };
    // Ten small group entries and two entries per texture make 410 in all.
    for (int i = 0; i < 10; ++i)
      add("G" + std::to_string(i) + "/group.json", manifest.data(), 120);
    int i = 0;
    for (const TTexture& t : Textures())
    {
      const std::string folder = "TEXTURE/{" + std::to_string(i++) + "}/";
      add(folder + "asset.json", manifest.data(), manifest.size());
      add(folder + t.Name, t.Png.data(), t.Png.size());
    }
    // Compression and writing happen here, so the file has its final size only after this call.
    zip_close(zip);
    bytes = static_cast<int64_t>(std::filesystem::file_size(target));
  }
  state.counters["archive_bytes"] = static_cast<double>(bytes);
  std::remove(target.c_str());
}

}  // namespace

// A fixed count of three replaces the library's own search for an iteration count, which would
// repeat these slow saves more often.
BENCHMARK(BM_PackageSave)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LibzipOnePass)->Unit(benchmark::kMillisecond)->Iterations(3);
