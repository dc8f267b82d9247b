// Every call of the imaging library that copies from an argument, given a
// part of its target: a rectangle of the same image, the image itself, the
// image's own pixel memory as the file to load or the block to save into.
// Each row runs the call on the target given its own part, and on an equal
// target given the same part of an equal image held apart, and compares
// what the target holds (or the call writes) afterwards.
#include "ImagingTestSupport.h"

#include "lib/imaging/Karvona.Imaging.Formats.h"
#include "lib/imaging/Karvona.Imaging.TGA.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace F = ImageFormat;

namespace
{
// A 4 x 4 gray image whose row y holds 10 * (y + 1) plus its column.
TImageData Rows()
{
  std::vector<uint8_t> bytes;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      bytes.push_back(uint8_t(10 * (y + 1) + x));
  return MakeImage(4, 4, F::Gray8, bytes);
}

// A 16 x 16 colour image in runs of one colour per row: small as a
// run-length file, so the file fits in the image's own pixels.
TImageData Runs()
{
  TImageData image = MakeImage(16, 16, F::A8R8G8B8);
  for (int32_t i = 0; i < image.Size; ++i)
    image.Bits[size_t(i)] = uint8_t(i / 64 * 40 + i % 4);
  return image;
}

// Rows first to first + count - 1 of a 4-wide Gray8 image, as a record of
// its own whose pixels are that part of the image's.
TImageData RowsOf(const TImageData& image, int32_t first, int32_t count)
{
  TImageData part = image;
  part.Height = count;
  part.Size = 4 * count;
  part.Bits = std::shared_ptr<uint8_t[]>(image.Bits, image.Bits.get() + 4 * first);
  return part;
}

std::string Text(const TImageData& image)
{
  std::string text = std::to_string(image.Width) + "x" + std::to_string(image.Height) + " " +
                     ImageFormatName(image.Format) + ":";
  for (uint8_t byte : BytesOf(image))
    text += " " + std::to_string(byte);
  return text;
}

std::vector<uint8_t> TgaFile(const TImageData& image)
{
  TTargaFileFormat tga;
  std::vector<uint8_t> file(4096);
  int32_t size = int32_t(file.size());
  EXPECT_TRUE(tga.SaveToMemory(file.data(), size, {image}));
  file.resize(size_t(size));
  return file;
}

struct TRow
{
  const char* Call;
  // What the target holds (or the call wrote) once the call ran given its
  // own part (self), or the same part of an equal image held apart.
  std::function<std::string(bool self)> Run;
};

// copy(from, image) within Rows(), from the image itself or an equal one.
template <class TCopy>
TRow WithinRow(const char* call, TCopy copy)
{
  return {call, [copy](bool self) {
            TImageData image = Rows();
            const TImageData apart = Rows();
            copy(self ? image : apart, image);
            return Text(image);
          }};
}

TRow CompatibleRow(const char* call, TImageData (*make)())
{
  return {call, [make](bool self) {
            TImageData image = make();
            TTargaFileFormat tga;
            bool mustBeFreed = false;
            TImageData apart;
            const bool made = tga.MakeCompatible(image, self ? image : apart, mustBeFreed);
            return std::to_string(made) + std::to_string(mustBeFreed) + " " + Text(self ? image : apart);
          }};
}
} // namespace

TEST(ImagingSelfCopy, EachCallGivesWhatACopyFromAnEqualImageGives)
{
  const TRow rows[] = {
    WithinRow("CopyImageRect, one row down in the same image",
              [](const TImageData& from, TImageData& image) { CopyImageRect(from, 0, 0, 4, 3, image, 0, 1); }),
    {"CopyImageRect, from a record sharing the image's pixels",
     [](bool self) {
       TImageData image = Rows();
       const TImageData sharing = image;
       const TImageData apart = Rows();
       CopyImageRect(self ? sharing : apart, 0, 0, 4, 3, image, 0, 1);
       return Text(image);
     }},
    WithinRow("StretchImageRect nearest, an overlapping rectangle of the same image",
              [](const TImageData& from, TImageData& image) {
                StretchImageRect(from, 0, 0, 2, 2, image, 1, 1, 3, 3, 0);
              }),
    WithinRow("StretchImageRect filtered, an overlapping rectangle of the same image",
              [](const TImageData& from, TImageData& image) {
                StretchImageRect(from, 0, 0, 3, 3, image, 0, 1, 4, 3, 2);
              }),
    // A record whose pixels overlap only a part of the other's, starting
    // after it or before it: read from a copy all the same.
    {"CopyImageRect, from a record whose pixels are the image's last rows",
     [](bool self) {
       TImageData image = Rows();
       const TImageData apart = Rows();
       TImageData from;
       CloneImageData(RowsOf(apart, 1, 3), from);
       CopyImageRect(self ? RowsOf(image, 1, 3) : from, 0, 0, 4, 2, image, 0, 2);
       return Text(image);
     }},
    {"CopyImageRect, into a record whose pixels are the source's last rows",
     [](bool self) {
       TImageData whole = Rows();
       TImageData image = RowsOf(whole, 1, 3);
       const TImageData apart = Rows();
       CopyImageRect(self ? whole : apart, 0, 0, 4, 3, image, 0, 0);
       return Text(image);
     }},
    CompatibleRow("MakeCompatible, the image itself, a format the writer takes", Rows),
    CompatibleRow("MakeCompatible, the image itself, a format the writer converts",
                  [] { return MakeImage(2, 2, F::A16R16G16B16, std::vector<uint8_t>(32, 0x80)); }),
    // Of a format with no record, nothing is made: the image given as its
    // own target stays as it was.
    {"MakeCompatible, the image itself, a format with no record",
     [](bool self) {
       TImageData image = Rows();
       image.Format = 2;
       TTargaFileFormat tga;
       bool mustBeFreed = false;
       TImageData apart;
       const bool made = tga.MakeCompatible(image, self ? image : apart, mustBeFreed);
       return std::to_string(made) + " " + Text(image);
     }},
    {"LoadFromMemory, the file held in the image's own pixels",
     [](bool self) {
       const std::vector<uint8_t> file = TgaFile(Rows());
       TDynImageDataArray images{MakeImage(16, 16, F::Gray8, file)};
       TTargaFileFormat tga;
       const bool loaded =
         tga.LoadFromMemory(self ? images[0].Bits.get() : file.data(), int32_t(file.size()), images);
       return std::to_string(loaded) + " " + (images.empty() ? std::string("none") : Text(images[0]));
     }},
    {"SaveToMemory, into the image's own pixels",
     [](bool self) {
       TDynImageDataArray images{Runs()};
       std::vector<uint8_t> apart(size_t(images[0].Size));
       uint8_t* block = self ? images[0].Bits.get() : apart.data();
       int32_t size = images[0].Size;
       TTargaFileFormat tga;
       tga.UseRLE = -1;
       const bool saved = tga.SaveToMemory(block, size, images);
       return std::to_string(saved) + " " + std::to_string(size) + " " +
              Text(MakeImage(16, 16, F::A8R8G8B8, {block, block + size}));
     }},
    {"SaveToMemory, into a block that begins before the image's pixels and ends inside them",
     [](bool self) {
       // The pixels at 64 of one block; the file is written from 56 on, so
       // its header lands on the first pixels.
       const TImageData runs = Runs();
       const auto memory = std::make_shared<uint8_t[]>(size_t(64 + runs.Size));
       TDynImageDataArray images{runs};
       images[0].Bits = std::shared_ptr<uint8_t[]>(memory, memory.get() + 64);
       std::memcpy(images[0].Bits.get(), runs.Bits.get(), size_t(runs.Size));
       std::vector<uint8_t> apart(size_t(runs.Size));
       uint8_t* block = self ? memory.get() + 56 : apart.data();
       int32_t size = runs.Size;
       TTargaFileFormat tga;
       tga.UseRLE = -1;
       const bool saved = tga.SaveToMemory(block, size, images);
       return std::to_string(saved) + " " + std::to_string(size) + " " +
              Text(MakeImage(16, 16, F::A8R8G8B8, {block, block + size}));
     }},
  };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.Call);
    const std::string apart = row.Run(false);
    EXPECT_EQ(row.Run(true), apart);
  }
}
