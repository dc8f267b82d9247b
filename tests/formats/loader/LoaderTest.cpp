/*
 * Checks the loader registry and the shrinking of textures to a size limit. The registry test
 * hands two stub loaders over and compares the addresses it noted before ownership moved. The
 * limit tests work first on bitmaps in memory, then on image files in a temporary folder, whose
 * sizes SizeOf reads back from disk.
 */
#include "lib/formats/loader/Karvona.Loader.h"

#include "tests/assets/ZipTestSupport.h"

#include "platform/fmx/Bitmap.h"

#include <gtest/gtest.h>

namespace
{

// Loads nothing: the registry test needs just an object whose address can be compared.
class TStubLoader : public TKarvonaLoader
{
public:
  std::shared_ptr<TModelDef> LoadModelDefFromStream(TStream&, const TKarvonaLoadOptions&) override { return nullptr; }
};

TSize SizeOf(const std::string& fileName)
{
  TBitmap bitmap;
  bitmap.LoadFromFile(fileName);
  return {bitmap.Width(), bitmap.Height()};
}

void WriteImage(const std::string& fileName, int width, int height)
{
  TBitmap bitmap(width, height);
  bitmap.Clear(0xFF336699);
  bitmap.SaveToFile(fileName);
}

}  // namespace

TEST(LoaderRegistry, FindsLoadersByLowerCaseExtension)
{
  // The registry is the process's: extensions of this test's own, next to
  // whatever the program registered before.
  auto owned = std::make_unique<TStubLoader>();
  // Taken before the move, because owned is null once the registry has the loader.
  TKarvonaLoader* loader = owned.get();
  TKarvonaLoader::RegisterLoader(".RegA", std::move(owned));
  EXPECT_EQ(TKarvonaLoader::GetLoaderByExtension(".rega"), loader);
  EXPECT_EQ(TKarvonaLoader::GetLoaderByExtension(".REGA"), loader);
  // The leading dot is part of the key, so the bare letters find nothing.
  EXPECT_EQ(TKarvonaLoader::GetLoaderByExtension("rega"), nullptr);
  EXPECT_EQ(TKarvonaLoader::GetLoaderByExtension(""), nullptr);

  // Differs from the first registration in case alone, so it is a duplicate, and the loader
  // already there keeps the key.
  EXPECT_THROW(TKarvonaLoader::RegisterLoader(".rega", std::make_unique<TStubLoader>()), EListError);
  EXPECT_EQ(TKarvonaLoader::GetLoaderByExtension(".rega"), loader);

  // The listing names each loader once, under its lower-case key.
  auto other = std::make_unique<TStubLoader>();
  TKarvonaLoader* second = other.get();
  TKarvonaLoader::RegisterLoader(".RegB", std::move(other));
  std::vector<std::pair<std::string, TKarvonaLoader*>> listed;
  // Filtered by address, since other loaders may be registered too.
  for (const auto& [ext, registered] : TKarvonaLoader::GetLoaderRegistry())
    if (registered.get() == loader || registered.get() == second)
      listed.emplace_back(ext, registered.get());
  EXPECT_EQ(listed, (std::vector<std::pair<std::string, TKarvonaLoader*>>{{".rega", loader}, {".regb", second}}));
}

TEST(LoaderTextureLimits, ShrinksBitmapsByOneRatio)
{
  struct TCase
  {
    TSize Size;
    TPoint Limits;
    TSize Expected;
  };
  // The smaller of the two limit-to-size ratios scales both sides: 256 x 2048 gives min(512 / 256,
  // 512 / 2048) = 1/4, hence 64 x 512.
  const TCase cases[] = {
    {{2048, 1024}, {512, 512}, {512, 256}},
    {{256, 2048}, {512, 512}, {64, 512}},
    {{1024, 2048}, {512, 512}, {256, 512}},  // both sides within the limits
    {{1500, 900}, {500, 300}, {500, 300}},   // an exact fit is not floored short
    {{3000, 2}, {512, 512}, {512, 1}},       // never below one pixel
    {{512, 512}, {512, 512}, {512, 512}},
    {{100, 700}, {1024, 1024}, {100, 700}},
  };
  for (const TCase& c : cases)
  {
    TBitmap bitmap(c.Size.cx, c.Size.cy);
    const bool changed = !(c.Size == c.Expected);
    EXPECT_EQ(TKarvonaLoader::LimitTextureSize(&bitmap, c.Limits), changed) << c.Size.cx << "x" << c.Size.cy;
    EXPECT_EQ(bitmap.Width(), c.Expected.cx) << c.Size.cx << "x" << c.Size.cy;
    EXPECT_EQ(bitmap.Height(), c.Expected.cy) << c.Size.cx << "x" << c.Size.cy;
  }
  // A null or default-constructed bitmap counts as unchanged and does not raise.
  EXPECT_FALSE(TKarvonaLoader::LimitTextureSize(static_cast<TBitmap*>(nullptr), TPoint{1, 1}));
  TBitmap empty;
  EXPECT_FALSE(TKarvonaLoader::LimitTextureSize(&empty, TPoint{1, 1}));
}

TEST(LoaderTextureLimits, RewritesOnlyImagesThatChange)
{
  ziptest::TempFolder dir;
  std::filesystem::create_directories(dir / "sub/deeper");
  WriteImage(dir / "big.PNG", 64, 32);
  WriteImage(dir / "sub/deeper/tall.jpeg", 8, 64);
  WriteImage(dir / "sub/small.jpg", 16, 16);
  std::ofstream(dir / "sub/notes.txt") << "not an image";  // loading it would raise
  // This image sits exactly at the 16 x 16 limit, so an equal time after the walk shows it was not
  // saved again.
  const auto untouched = std::filesystem::last_write_time(dir / "sub/small.jpg");

  EXPECT_TRUE(TKarvonaLoader::LimitTextureSize(dir / "big.PNG", TPoint{16, 16}));
  EXPECT_EQ(SizeOf(dir / "big.PNG"), (TSize{16, 8}));
  // The file is now 16 x 8 and fits, so a second call reports no change.
  EXPECT_FALSE(TKarvonaLoader::LimitTextureSize(dir / "big.PNG", TPoint{16, 16}));

  // The walk must reach two folders down, where 8 x 64 shrinks by 1/4 to 2 x 16.
  TKarvonaLoader::LimitTextureSizes(dir.Path(), TPoint{16, 16});
  EXPECT_EQ(SizeOf(dir / "sub/deeper/tall.jpeg"), (TSize{2, 16}));
  EXPECT_EQ(std::filesystem::last_write_time(dir / "sub/small.jpg"), untouched);
  // No temporary file is left beside the images.
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
    files += entry.is_regular_file();
  // Three images and the text file.
  EXPECT_EQ(files, 4);
}
