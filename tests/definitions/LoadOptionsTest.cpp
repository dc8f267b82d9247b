/*
 * Exercises the record that describes one import: its constructors, the choice of file extension,
 * and the lists of extra animations and named streams. The constructors must agree on the same
 * defaults, whichever optional arguments they take. Adding an animation also switches animation
 * import on, but only when the file exists.
 */
#include "lib/definitions/Karvona.DefTypes.LoadOptions.h"
#include "platform/rtl/MemoryStream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

TEST(TKarvonaLoadOptions, ANewRecordImportsEverythingWithoutCachingOrLimits)
{
  int calls = 0;
  const TKarvonaLoadOptions all[] = {
    TKarvonaLoadOptions("c.dae", nullptr, nullptr),
    TKarvonaLoadOptions("c.dae", ".kmf", nullptr, nullptr),
    TKarvonaLoadOptions("c.dae", TAnimationCachingFlags{TAnimationCachingFlag::Compressed}, nullptr, nullptr),
    TKarvonaLoadOptions("c.dae", {}, [&calls](TObject*) { ++calls; }, nullptr, nullptr),
  };
  for (const TKarvonaLoadOptions& options : all)
  {
    EXPECT_TRUE(options.ImportLights && options.ImportCameras && options.ImportAnimations);
    EXPECT_EQ(options.FileInfo.PathOrUID, "c.dae");
    EXPECT_EQ(options.TextureLimits, (TPoint{0, 0}));
    EXPECT_EQ(options.BitmapCache, nullptr);
    EXPECT_TRUE(options.Storage.empty());
    EXPECT_TRUE(options.AdditionalAnimations.empty());
  }
  EXPECT_TRUE(all[0].Caching.IsEmpty());
  EXPECT_FALSE(all[0].OnStatus);
  EXPECT_TRUE(all[2].Caching.Contains(TAnimationCachingFlag::Compressed));
  // The handler passed to the fourth constructor must be the one stored: firing it reports true
  // and raises the count to exactly 1.
  EXPECT_TRUE(FireEvent({}, all[3].OnStatus, nullptr));
  EXPECT_EQ(calls, 1);
}

TEST(TKarvonaLoadOptions, GetExtension)
{
  struct Case
  {
    const char* path;
    const char* ext;
    const char* expected;
  };
  // An explicit extension wins over the path's own, and letter case is kept. The dot in "dir.v2"
  // belongs to a folder, so neither separator style may let it count as an extension.
  for (const Case& c : {Case{"c.dae", "", ".dae"}, {"dir.v2/file", "", ""}, {"dir.v2\\file", "", ""},
                        {"C.DAE", "", ".DAE"}, {"c.dae", ".kmf", ".kmf"}})
    EXPECT_EQ(TKarvonaLoadOptions(c.path, c.ext, nullptr, nullptr).GetExtension(), c.expected) << c.path;
}

TEST(TKarvonaLoadOptions, AnimationsAndStorage)
{
  // The process id in the name keeps test runs at the same time from sharing the file.
  const std::string existing =
    (std::filesystem::temp_directory_path() / ("karvona-anim-" + std::to_string(::getpid()) + ".dae")).string();
  std::ofstream(existing) << "x";
  TKarvonaLoadOptions options("c.dae", nullptr, nullptr);
  options.ImportAnimations = false;
  // A missing file gives -1 and must leave the import switch off; the existing one returns index 0
  // and turns it on.
  EXPECT_EQ(options.AddAnimation(existing + ".missing"), -1);
  EXPECT_FALSE(options.ImportAnimations);
  EXPECT_TRUE(options.AdditionalAnimations.empty());
  EXPECT_EQ(options.AddAnimation(existing), 0);
  EXPECT_TRUE(options.ImportAnimations);
  std::filesystem::remove(existing);

  TMemoryStream first, second;
  EXPECT_EQ(options.AddStorage("s", nullptr), -1);
  EXPECT_EQ(options.AddStorage("s", &first), 0);
  // A repeated name is accepted and gets its own index, but a lookup returns the first stream
  // added. Names are case-sensitive, and a null stream is refused with -1.
  EXPECT_EQ(options.AddStorage("s", &second), 1);
  EXPECT_EQ(options.GetStorage("s"), &first);
  EXPECT_EQ(options.GetStorage("S"), nullptr);
}
