/*
 * Guards the sample image files in the source tree: the first test compares each with the bytes
 * its encoder makes now, the second loads each from disk. Both walk the list from ImagingFixtures.
 */
#include "ImagingFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
// A file that cannot be opened gives an empty vector, so a missing fixture shows up as a mismatch.
std::vector<uint8_t> ReadFile(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
} // namespace

// KARVONA_WRITE_IMAGING_FIXTURES=1 rewrites the files from the encoders.
TEST(ImagingFixtures, CheckedInFilesAreWhatTheEncodersWrite)
{
  // Any value switches writing on, even 0 or an empty one.
  const bool write = std::getenv("KARVONA_WRITE_IMAGING_FIXTURES") != nullptr;
  for (const TImagingFixture& fixture : ImagingFixtures())
  {
    const std::vector<uint8_t> bytes = fixture.Make();
    const std::string path = ImagingFixturePath(fixture.Name);
    if (write)
    {
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      // The temporary stream closes at the end of this statement, so the comparison below reads
      // the finished file.
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    EXPECT_EQ(ReadFile(path), bytes) << fixture.Name;
  }
}

TEST(ImagingFixtures, EveryFileLoadsByItsExtension)
{
  for (const TImagingFixture& fixture : ImagingFixtures())
  {
    const std::string name = fixture.Name;
    std::unique_ptr<TImageFileFormat> format;
    // Any name without the .dds ending goes to the Targa reader.
    if (name.ends_with(".dds"))
      format = std::make_unique<TDDSFileFormat>();
    else
      format = std::make_unique<TTargaFileFormat>();
    TDynImageDataArray images;
    ASSERT_TRUE(format->LoadFromFile(ImagingFixturePath(fixture.Name), images)) << name;
    EXPECT_TRUE(AreImagesValid(images)) << name;
  }
}
