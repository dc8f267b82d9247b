// The base class of the image file formats with its load and save flow, the
// registry of format instances and the numbered imaging options.
#pragma once

#include "lib/imaging/Karvona.Imaging.IO.h"
#include "lib/imaging/Karvona.Imaging.Types.h"

#include "platform/rtl/StringList.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TStream;

// Image format ids 0..231.
using TImageFormats = std::bitset<232>;

class TImageFileFormat
{
public:
  TImageFileFormat();
  virtual ~TImageFileFormat() = default;
  TImageFileFormat(const TImageFileFormat&) = delete;
  TImageFileFormat& operator=(const TImageFileFormat&) = delete;

  const std::string& Name() const { return FName; }
  bool CanLoad() const { return FCanLoad; }
  bool CanSave() const { return FCanSave; }
  bool IsMultiImageFormat() const { return FIsMultiImageFormat; }
  const TStringList& Extensions() const { return FExtensions; }
  const TStringList& Masks() const { return FMasks; }
  TImageFormats SupportedFormats() const { return GetSupportedFormats(); }

  // Every load replaces the array's images; a failed or raising load leaves
  // it empty. LoadFromStream leaves the stream where it was unless it
  // succeeds.
  bool LoadFromFile(const std::string& fileName, TDynImageDataArray& images, bool onlyFirstLevel = false);
  bool LoadFromStream(TStream& stream, TDynImageDataArray& images, bool onlyFirstLevel = false);
  bool LoadFromMemory(const void* data, int32_t size, TDynImageDataArray& images, bool onlyFirstLevel = false);
  bool SaveToFile(const std::string& fileName, const TDynImageDataArray& images, bool onlyFirstLevel = false);
  bool SaveToStream(TStream& stream, const TDynImageDataArray& images, bool onlyFirstLevel = false);
  // size: the block's size in, the bytes written out. A block too small for
  // the file fails the save.
  bool SaveToMemory(void* data, int32_t& size, const TDynImageDataArray& images, bool onlyFirstLevel = false);

  // An image the encoder accepts: the image itself (sharing its blocks) or a
  // converted clone (mustBeFreed).
  bool MakeCompatible(const TImageData& image, TImageData& compatible, bool& mustBeFreed);
  bool TestFileName(const std::string& fileName) const;
  virtual bool SupportsImage(const TImageData& image) const;
  // Whether the source holds this format; the source's position is kept.
  virtual bool TestFormat(TImagingHandle handle);
  virtual void CheckOptionsValidity() {}

protected:
  virtual TImageFormats GetSupportedFormats() const { return FSupportedFormats; }
  virtual bool ReadImages(TImagingHandle handle, TDynImageDataArray& images, bool onlyFirstLevel);
  virtual bool WriteImages(TImagingHandle handle, const TDynImageDataArray& images, int32_t index);
  virtual void ConvertForSaving(TImageData& image, const TImageFormatInfo& info) const;

  void SetMasks(std::string_view masks);
  bool BeforeLoad(TImagingHandle handle, TDynImageDataArray& images, bool onlyFirstLevel);
  bool AfterLoad(TDynImageDataArray& images, bool loadResult);
  bool BeforeSave(TImagingHandle handle, const TDynImageDataArray& images, int32_t& index);

  // Writes exactly count bytes through the current set or raises, so that a
  // short write never passes as a saved file.
  static void WriteExactly(const TImageIOFunctions& io, TImagingHandle handle, const void* data, int64_t count);

  std::string FName = "Unknown and unsupported format";
  bool FCanLoad = false;
  bool FCanSave = false;
  bool FIsMultiImageFormat = false;
  TImageFormats FSupportedFormats;
  int32_t FFirstIdx = 0;
  int32_t FLastIdx = 0;

private:
  // The body of the three loads and saves once the source is open.
  bool LoadImages(TImagingHandle handle, TDynImageDataArray& images, bool onlyFirstLevel);
  bool SaveImages(TImagingHandle handle, const TDynImageDataArray& images, int32_t index);
  // The format's first extension, named in load and save errors; empty when it has none.
  std::string FirstExtension() const;

  TStringList FExtensions;
  TStringList FMasks;
};

using TImageFileFormatFactory = std::unique_ptr<TImageFileFormat> (*)();

// The registry: instances made by the factories, owned by the module and
// filled at start-up with the DDS and TGA formats.
void RegisterImageFileFormat(TImageFileFormatFactory factory);
const std::vector<std::unique_ptr<TImageFileFormat>>& ImageFileFormats();

// The registered instance of a class, or null.
template <class TFormat>
TFormat* RegisteredImageFileFormat()
{
  for (const auto& format : ImageFileFormats())
    if (auto* found = dynamic_cast<TFormat*>(format.get()))
      return found;
  return nullptr;
}

// Numbered options: ids bound to int32 variables.
constexpr int32_t InvalidImagingOption = -2147483647;
namespace ImagingOption
{
constexpr int32_t TargaRLE = 13;
constexpr int32_t DDSLoadedCubeMap = 14;
constexpr int32_t DDSLoadedVolume = 15;
constexpr int32_t DDSLoadedMipMapCount = 16;
constexpr int32_t DDSLoadedDepth = 17;
constexpr int32_t DDSSaveCubeMap = 18;
constexpr int32_t DDSSaveVolume = 19;
constexpr int32_t DDSSaveMipMapCount = 20;
constexpr int32_t DDSSaveDepth = 21;
constexpr int32_t ColorReductionMask = 128;
constexpr int32_t LoadOverrideFormat = 129;
constexpr int32_t SaveOverrideFormat = 130;
constexpr int32_t MipMapFilter = 131;
} // namespace ImagingOption

bool RegisterImagingOption(int32_t id, int32_t* variable);
int32_t GetImagingOption(int32_t id);
bool SetImagingOption(int32_t id, int32_t value);
// The variable an id is bound to, or null.
int32_t* ImagingOptionVariable(int32_t id);
int32_t ImagingOptionSlots();
// Unbinds every id bound to the variable.
void UnbindImagingOptions(const int32_t* variable);

// Saves and restores every bound option's value; eight levels deep.
class TOptionStack
{
public:
  bool Push();
  bool Pop();

private:
  std::vector<std::vector<int32_t>> FStack = std::vector<std::vector<int32_t>>(8);
  int32_t FPosition = -1;
};
TOptionStack& ImagingOptionStack();

// The start-up of the image codecs (registry, options 128-131, the DDS and
// TGA formats); runs once, on first use of any of them.
void EnsureImagingInitialized();
