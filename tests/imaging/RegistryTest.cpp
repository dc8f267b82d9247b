/*
 * Covers what the file formats share: registration, loading and saving through streams, files and
 * memory, the table of options, and matching names against masks. Options are numbers bound to
 * variables, some of them members of format objects, so constructing or destroying such an object
 * changes which variable an id reaches. That table is shared by the tests in the process, so a
 * test that changes an option must put it back. Failed loads are checked for their message, the
 * stream position and the emptied image array.
 */
#include "ImagingTestSupport.h"

#include "lib/imaging/Karvona.Imaging.DDS.h"
#include "lib/imaging/Karvona.Imaging.TGA.h"
#include "lib/imaging/Karvona.Imaging.Utility.h"

#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/Paths.h"

#include "tests/support/ExceptionMessage.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace F = ImageFormat;

namespace
{
} // namespace

TEST(ImagingRegistry, StartUpRegistersBothFormatsAndTheModuleOptions)
{
  ASSERT_NE(RegisteredImageFileFormat<TDDSFileFormat>(), nullptr);
  ASSERT_NE(RegisteredImageFileFormat<TTargaFileFormat>(), nullptr);
  EXPECT_EQ(GetImagingOption(ImagingOption::ColorReductionMask), 255);
  EXPECT_EQ(GetImagingOption(ImagingOption::LoadOverrideFormat), 0);
  EXPECT_EQ(GetImagingOption(ImagingOption::MipMapFilter), 1);
  EXPECT_EQ(RegisteredImageFileFormat<TDDSFileFormat>()->Extensions()[0], "dds");
}

TEST(ImagingRegistry, WrongFormatRaisesAndKeepsTheStreamPosition)
{
  TDDSFileFormat dds;
  TMemoryStream stream;
  // Two bytes in front put the image at offset 2, so a position restored to the start of the
  // stream would be noticed.
  stream.Write("xy", 2);
  ASSERT_TRUE(dds.SaveToStream(stream, {MakeImage(2, 2, F::A8R8G8B8)}));
  stream.SetPosition(2);
  TTargaFileFormat tga;
  // Filled beforehand, to show that a failed load empties the array and does not leave old images
  // in it.
  TDynImageDataArray images = {MakeImage(1, 1, F::Gray8)};
  const std::string message = MessageOf([&] { tga.LoadFromStream(stream, images); });
  const std::string address = Format("%p", {static_cast<const void*>(&stream)});
  EXPECT_EQ(message, "Error while loading images from stream " + address +
                         " (file format: tga). Exception Message: Stream " + address +
                         " does not contain valid image in \"Truevision Targa Image\" format.");
  EXPECT_EQ(stream.Position(), 2);
  EXPECT_TRUE(images.empty());
}

TEST(ImagingRegistry, FalseLoadKeepsTheStreamPositionToo)
{
  // A DDS header with a pixel format outside the table: not an error, no images.
  TDDSFileFormat dds;
  TMemoryStream stream;
  ASSERT_TRUE(dds.SaveToStream(stream, {MakeImage(1, 1, F::A8R8G8B8)}));
  uint8_t* bytes = static_cast<uint8_t*>(stream.Memory());
  // Offset 80 is the flags field of the pixel format, after the 4-byte signature; the code itself
  // follows at 84.
  bytes[80] = 0x4; // four-character code
  std::memcpy(bytes + 84, "DX10", 4);
  stream.SetPosition(0);
  TDynImageDataArray images;
  EXPECT_FALSE(dds.LoadFromStream(stream, images));
  EXPECT_EQ(stream.Position(), 0);
  EXPECT_TRUE(images.empty());
}

TEST(ImagingRegistry, SingleImageFormatsSaveOneFilePerImage)
{
  const TTempFolder temp;
  const std::string folder = temp.Path();
  TTargaFileFormat tga;
  const TDynImageDataArray images = {MakeImage(1, 1, F::Gray8, {1}), MakeImage(1, 1, F::Gray8, {2}),
                                     MakeImage(1, 1, F::Gray8, {3})};
  // Three images for a format that holds one: the name gets a three-digit number from 000, and
  // out.tga itself is not written. With true as the last argument, further down, the first image
  // alone goes to the exact name.
  ASSERT_TRUE(tga.SaveToFile(folder + "/out.tga", images));
  for (const char* name : {"out000.tga", "out001.tga", "out002.tga"})
    EXPECT_TRUE(FileExists(folder + "/" + name)) << name;
  EXPECT_FALSE(FileExists(folder + "/out.tga"));
  ASSERT_TRUE(tga.SaveToFile(folder + "/out.tga", images, true));
  TDynImageDataArray loaded;
  ASSERT_TRUE(tga.LoadFromFile(folder + "/out.tga", loaded));
  EXPECT_EQ(BytesOf(loaded[0]), std::vector<uint8_t>{1});
  ASSERT_TRUE(tga.LoadFromFile(folder + "/out002.tga", loaded));
  EXPECT_EQ(BytesOf(loaded[0]), std::vector<uint8_t>{3});
  // Streams take the files back to back.
  TMemoryStream stream;
  ASSERT_TRUE(tga.SaveToStream(stream, images));
  // An 18-byte header and one gray pixel per file.
  EXPECT_EQ(stream.Size(), 3 * (18 + 1));
  EXPECT_EQ(MessageOf([&] { tga.LoadFromFile(folder + "/missing.tga", loaded); })
                .rfind("Error while loading images from file \"" + folder + "/missing.tga\" (file format: tga).", 0),
            0u);
}

TEST(ImagingRegistry, SaveToMemoryFailsWhenTheBlockIsTooSmall)
{
  TTargaFileFormat tga;
  std::vector<uint8_t> block(30);
  // The size goes in as the room available and comes out as the bytes written: 18 of header and 4
  // pixels, 22. Set to 20 it is too small, even though the vector behind it has 30.
  int32_t size = 30;
  ASSERT_TRUE(tga.SaveToMemory(block.data(), size, {MakeImage(2, 2, F::Gray8)}));
  EXPECT_EQ(size, 22);
  size = 20;
  EXPECT_EQ(MessageOf([&] { tga.SaveToMemory(block.data(), size, {MakeImage(2, 2, F::Gray8)}); })
                .rfind("Error while saving images to memory ", 0),
            0u);
}

TEST(ImagingRegistry, LoadOverrideConvertsEveryImage)
{
  TDDSFileFormat dds;
  TMemoryStream stream;
  ASSERT_TRUE(dds.SaveToStream(stream, {MakeImage(4, 4, F::DXT1)}));
  ASSERT_TRUE(ImagingOptionStack().Push());
  SetImagingOption(ImagingOption::LoadOverrideFormat, int32_t(F::A8R8G8B8));
  TDynImageDataArray images;
  stream.SetPosition(0);
  const bool loaded = dds.LoadFromStream(stream, images);
  // Popped before the load's result is asserted, as a failed assertion leaves the test and would
  // keep the override in force for later ones.
  ASSERT_TRUE(ImagingOptionStack().Pop());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(images[0].Format, F::A8R8G8B8);
  EXPECT_EQ(GetImagingOption(ImagingOption::LoadOverrideFormat), 0);
}

TEST(ImagingRegistry, OptionTableAndStack)
{
  EXPECT_EQ(GetImagingOption(500), -2147483647);
  EXPECT_EQ(GetImagingOption(-1), -2147483647);
  // Static, because the table keeps the address and reads the value through it.
  static int32_t value = 7;
  EXPECT_FALSE(RegisterImagingOption(-1, &value));
  ASSERT_TRUE(RegisterImagingOption(500, &value));
  // Registering id 500 grows the table to 500 + 256 slots.
  EXPECT_EQ(ImagingOptionSlots(), 756);
  EXPECT_EQ(GetImagingOption(500), 7);
  // Unbound again, so that id 500 does not stay in the shared table.
  UnbindImagingOptions(&value);
  // A stack of its own, separate from ImagingOptionStack; it holds eight levels, and a ninth push
  // or pop reports false.
  TOptionStack stack;
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(stack.Push()) << i;
  EXPECT_FALSE(stack.Push());
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(stack.Pop()) << i;
  EXPECT_FALSE(stack.Pop());
}

TEST(ImagingRegistry, OptionsFollowTheNewestObjectAndSurviveIt)
{
  TTargaFileFormat* registered = RegisteredImageFileFormat<TTargaFileFormat>();
  {
    // Constructing a second object moves the format's options to it, so the set below reaches mine
    // and leaves the registered instance alone.
    TTargaFileFormat mine;
    SetImagingOption(ImagingOption::TargaRLE, 1);
    EXPECT_EQ(mine.UseRLE, 1);
    EXPECT_EQ(registered->UseRLE, 0);
  }
  // The freed object's ids went back to the registered instance.
  SetImagingOption(ImagingOption::TargaRLE, 0);
  EXPECT_EQ(ImagingOptionVariable(ImagingOption::TargaRLE), &registered->UseRLE);
}

TEST(ImagingRegistry, FileNamesMatchTheMasks)
{
  TDDSFileFormat dds;
  // Case is ignored, and the folder is cut off with either kind of slash.
  EXPECT_TRUE(dds.TestFileName("C:\\data\\IMAGE.DDS"));
  EXPECT_TRUE(dds.TestFileName("/data/x.dds"));
  EXPECT_FALSE(dds.TestFileName("dds.tga"));
  struct Case
  {
    const char* Name;
    const char* Mask;
    bool Match;
  };
  // A trailing ? may match nothing, as in *.d?s? against a.dds, but one followed by more mask
  // needs a character. An empty mask matches like *. The last argument makes the comparison
  // case-sensitive.
  for (const Case& c : {Case{"a.dds", "*.d?s?", true}, Case{"a.dds", "", true}, Case{"a.dds", "*", true},
                        Case{"abc", "a*c", true}, Case{"abc", "a*d", false}, Case{"ab", "a?c", false},
                        Case{"A.DDS", "*.dds", true}})
    EXPECT_EQ(MatchWildcard(c.Name, c.Mask, false), c.Match) << c.Name << " " << c.Mask;
  EXPECT_FALSE(MatchWildcard("A.DDS", "*.dds", true));
}
