// Our decoders against ImageMagick's on the files our encoders wrote.
#include "ImagingFixtures.h"
#include "tests/support/RunCommand.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace
{
// ImageMagick's own program; a stand-in earlier on the PATH is not it.
constexpr const char* MagickConvert = "/usr/bin/convert";

std::vector<uint8_t> MagickRgba(const std::string& path)
{
  const std::string command = std::string(MagickConvert) + " '" + path + "[0]' rgba:- 2>/dev/null";
  const std::string output = RunCommand(command).Output;
  return std::vector<uint8_t>(output.begin(), output.end());
}

// The first image of a file as RGBA bytes, through our decoder.
std::vector<uint8_t> OurRgba(const std::string& path)
{
  std::unique_ptr<TImageFileFormat> format;
  if (path.ends_with(".dds"))
    format = std::make_unique<TDDSFileFormat>();
  else
    format = std::make_unique<TTargaFileFormat>();
  TDynImageDataArray images;
  EXPECT_TRUE(format->LoadFromFile(path, images)) << path;
  if (images.empty())
    return {};
  TImageData image;
  CloneImageData(images[0], image);
  ConvertImageData(image, ImageFormat::A8R8G8B8);
  std::vector<uint8_t> rgba = BytesOf(image);
  for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    std::swap(rgba[i], rgba[i + 2]);
  return rgba;
}
} // namespace

TEST(ImagingOracle, FilesWrittenHereDecodeAsImageMagickDecodesThem)
{
  if (!std::filesystem::exists(MagickConvert))
    GTEST_SKIP() << "ImageMagick (package imagemagick) is not installed";
  for (const TImagingFixture& fixture : ImagingFixtures())
  {
    const std::string path = ImagingFixturePath(fixture.Name);
    const std::vector<uint8_t> ours = OurRgba(path);
    const std::vector<uint8_t> theirs = MagickRgba(path);
    ASSERT_EQ(ours.size(), theirs.size()) << fixture.Name;
    // Block decoders round their interpolated colours differently.
    const int tolerance = fixture.Compressed ? 2 : 0;
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i)
    {
      // The colour of a fully transparent pixel is not part of the image.
      const size_t alpha = i / 4 * 4 + 3;
      if (ours[alpha] == 0 && theirs[alpha] == 0)
        continue;
      worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
    }
    EXPECT_LE(worst, tolerance) << fixture.Name;
  }
}
