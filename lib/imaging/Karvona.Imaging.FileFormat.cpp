/*
 * Holds the process-wide imaging state (format objects, option table, option stack) and the load
 * and save flow the formats share. A load or save takes the imaging lock, selects file, stream or
 * memory functions, opens a handle and passes it to LoadImages or SaveImages, which put checks and
 * conversions around the format's own ReadImages or WriteImages. The lock is held throughout
 * because the selected functions and the format's index range are shared state. It has to be
 * re-entrant, as locked functions call one another.
 */
#include "lib/imaging/Karvona.Imaging.FileFormat.h"

#include "lib/imaging/Karvona.Imaging.Formats.h"
#include "lib/imaging/Karvona.Imaging.Registration.h"
#include "lib/imaging/Karvona.Imaging.Utility.h"
#include "lib/imaging/Karvona.Imaging.h"

#include "platform/rtl/Paths.h"
#include "platform/rtl/Stream.h"
#include "platform/rtl/Threads.h"

#include <algorithm>
#include <cstring>

// ---------------------------------------------------------------------------
// Options, registry and start-up

namespace
{
// Options maps an id to the address of a variable owned elsewhere, null when unbound. An owner
// must unbind or rebind before its variable goes away, or the slot would point at freed memory.
struct TImagingModule
{
  std::vector<int32_t*> Options = std::vector<int32_t*>(256, nullptr);
  std::vector<std::unique_ptr<TImageFileFormat>> Formats;
  TOptionStack Stack;
  int32_t LoadOverrideFormat = 0;
  int32_t SaveOverrideFormat = 0;
  int32_t MipMapFilter = 1;
  bool Initialized = false;

  // Unbind first: a format object's destructor re-binds its ids to the
  // registered instance, which must not happen while they are going.
  ~TImagingModule()
  {
    std::fill(Options.begin(), Options.end(), nullptr);
    // Formats go one by one, the last registered first.
    while (!Formats.empty())
      Formats.pop_back();
  }
};

// Built on first use, so calls from static initializers in other files work in whatever order
// those run.
TImagingModule& Module()
{
  static TImagingModule module;
  return module;
}
} // namespace

void EnsureImagingInitialized()
{
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  TImagingModule& m = Module();
  if (m.Initialized)
    return;
  // Set first: the format constructors below come back here.
  m.Initialized = true;
  ImageFormatTable();
  RegisterImagingOption(ImagingOption::ColorReductionMask, &ImagingColorReductionMask());
  RegisterImagingOption(ImagingOption::LoadOverrideFormat, &m.LoadOverrideFormat);
  RegisterImagingOption(ImagingOption::SaveOverrideFormat, &m.SaveOverrideFormat);
  RegisterImagingOption(ImagingOption::MipMapFilter, &m.MipMapFilter);
  RegisterImagingFileFormats();
}

void RegisterImageFileFormat(TImageFileFormatFactory factory)
{
  KARVONA_IMAGING_ASSERT(factory != nullptr);
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  EnsureImagingInitialized();
  std::unique_ptr<TImageFileFormat> format = factory();
  // The object joins the list once it is fully made, so a factory that throws leaves the list
  // unchanged.
  Module().Formats.push_back(std::move(format));
}

// Returns the live list, not a copy: a later registration can invalidate iterators into it.
const std::vector<std::unique_ptr<TImageFileFormat>>& ImageFileFormats()
{
  EnsureImagingInitialized();
  return Module().Formats;
}

bool RegisterImagingOption(int32_t id, int32_t* variable)
{
  KARVONA_IMAGING_ASSERT(variable != nullptr);
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  EnsureImagingInitialized();
  if (id < 0)
    return false;
  std::vector<int32_t*>& options = Module().Options;
  // Grows with room to spare, so neighbouring ids need no further resize: id 300 in a table of 256
  // slots makes it 556.
  if (size_t(id) >= options.size())
    options.resize(size_t(id) + 256, nullptr);
  options[size_t(id)] = variable;
  return true;
}

// The lock ends with this call, so code that reads or writes through the pointer holds the lock
// itself, as GetImagingOption and SetImagingOption do.
int32_t* ImagingOptionVariable(int32_t id)
{
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  EnsureImagingInitialized();
  const std::vector<int32_t*>& options = Module().Options;
  return id >= 0 && size_t(id) < options.size() ? options[size_t(id)] : nullptr;
}

int32_t GetImagingOption(int32_t id)
{
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  const int32_t* variable = ImagingOptionVariable(id);
  // An id that is negative, beyond the table or unbound gives InvalidImagingOption.
  return variable ? *variable : InvalidImagingOption;
}

bool SetImagingOption(int32_t id, int32_t value)
{
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  int32_t* variable = ImagingOptionVariable(id);
  if (variable)
    *variable = value;
  return variable != nullptr;
}

int32_t ImagingOptionSlots()
{
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  EnsureImagingInitialized();
  return int32_t(Module().Options.size());
}

void UnbindImagingOptions(const int32_t* variable)
{
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  // Goes through the whole table, as one variable may be bound to several ids.
  for (int32_t*& bound : Module().Options)
    if (bound == variable)
      bound = nullptr;
}

TOptionStack& ImagingOptionStack()
{
  EnsureImagingInitialized();
  return Module().Stack;
}

bool TOptionStack::Push()
{
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  // FPosition is the index of the top level, below 0 when the stack is empty. Levels 0 to 7 hold
  // at most eight snapshots, and a ninth Push is refused.
  if (FPosition >= 7)
    return false;
  ++FPosition;
  const std::vector<int32_t*>& options = Module().Options;
  // A level stores the values of the options, not their bindings; unbound slots are left at 0.
  std::vector<int32_t>& level = FStack[size_t(FPosition)];
  level.assign(options.size(), 0);
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i])
      level[i] = *options[i];
  return true;
}

bool TOptionStack::Pop()
{
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  if (FPosition < 0)
    return false;
  std::vector<int32_t*>& options = Module().Options;
  const std::vector<int32_t>& level = FStack[size_t(FPosition)];
  // Back to the table size at Push, which keeps level[i] in range. Bindings beyond that size made
  // since then are dropped: a table grown from 256 to 556 slots shrinks to 256 again.
  options.resize(level.size(), nullptr);
  for (size_t i = 0; i < options.size(); ++i)
    if (options[i])
      *options[i] = level[i];
  --FPosition;
  return true;
}

// ---------------------------------------------------------------------------
// TImageFileFormat

TImageFileFormat::TImageFileFormat()
{
  // Runs before a derived constructor's body, so the option table is ready when that binds its
  // fields.
  EnsureImagingInitialized();
}

bool TImageFileFormat::ReadImages(TImagingHandle, TDynImageDataArray&, bool)
{
  // Reached when a format allows loading without overriding this; the public loads catch it and
  // raise their own error naming the source.
  throw EImagingError(Format("Image Format \"%s\" does not support loading images.", {FName}));
}

bool TImageFileFormat::WriteImages(TImagingHandle, const TDynImageDataArray&, int32_t)
{
  throw EImagingError(Format("Image Format \"%s\" does not support saving images.", {FName}));
}

void TImageFileFormat::ConvertForSaving(TImageData&, const TImageFormatInfo&) const {}

bool TImageFileFormat::SupportsImage(const TImageData& image) const
{
  // The range test comes first, so the lookup never sees an id outside the set.
  return image.Format < 232 && GetSupportedFormats().test(image.Format);
}

bool TImageFileFormat::TestFormat(TImagingHandle)
{
  return false;
}

void TImageFileFormat::SetMasks(std::string_view masks)
{
  FExtensions.Clear();
  FMasks.Clear();
  size_t start = 0;
  while (start <= masks.size())
  {
    // For "*.tga, *.icb" the comma is at 5: "*.tga" is cut, start becomes 6, and Trim removes the
    // space before "*.icb". With no comma left, the end of the text is used and start moves past
    // it, which ends the loop.
    const size_t comma = std::min(masks.find(',', start), masks.size());
    const std::string mask = Trim(masks.substr(start, comma - start));
    if (!mask.empty())
    {
      FMasks.Add(mask);
      const std::string ext = ExtensionWithoutDot(mask);
      // A mask for all files has no extension of its own and must not turn up in FirstExtension.
      if (!ext.empty() && ext != "*")
        FExtensions.Add(ext);
    }
    start = comma + 1;
  }
  FMasks.SetDelimiter(';');
}

bool TImageFileFormat::TestFileName(const std::string& fileName) const
{
  // Masks are compared with the bare name, after either kind of slash, so directory names play no
  // part.
  const size_t slash = fileName.find_last_of("/\\");
  const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  for (const std::string& mask : FMasks)
    if (MatchWildcard(name, mask, false))
      return true;
  return false;
}

bool TImageFileFormat::BeforeLoad(TImagingHandle handle, TDynImageDataArray& images, bool)
{
  FreeImageDataArray(images);
  // A null handle gives false here, and LoadImages then skips ReadImages.
  return handle != nullptr;
}

bool TImageFileFormat::AfterLoad(TDynImageDataArray& images, bool loadResult)
{
  if (!loadResult)
  {
    // Images read before a failure are dropped, so a failed load never returns part of a file.
    FreeImageDataArray(images);
    return false;
  }
  const bool result = AreImagesValid(images);
  const int32_t target = GetImagingOption(ImagingOption::LoadOverrideFormat);
  // The override applies to valid images alone; 0 or an id that is no known format leaves them as
  // loaded.
  if (result && target != 0 && ImageFormatExists(TImageFormat(target)))
    for (TImageData& image : images)
      ConvertImageData(image, TImageFormat(target));
  return result;
}

bool TImageFileFormat::BeforeSave(TImagingHandle, const TDynImageDataArray& images, int32_t& index)
{
  CheckOptionsValidity();
  if (!FCanSave || images.empty())
    return false;
  const int32_t count = int32_t(images.size());
  if (!FIsMultiImageFormat)
  {
    // A single-image format cannot hold the whole array, so -1 and indexes past the end fall back
    // to the first image.
    if (index < 0 || index >= count)
      index = 0;
    return IsImageDataValid(images[size_t(index)]);
  }
  if (index >= count)
    index = 0;
  // A negative index asks for the whole array: 3 images give the range 0 to 2. An index of 1 gives
  // just 1 to 1, and WriteImages takes the range from these fields.
  if (index < 0)
  {
    index = 0;
    FFirstIdx = 0;
    FLastIdx = count - 1;
  }
  else
    FFirstIdx = FLastIdx = index;
  // Checks the whole range before WriteImages runs, so a broken image is found before output
  // begins.
  for (int32_t i = FFirstIdx; i <= FLastIdx; ++i)
    if (!IsImageDataValid(images[size_t(i)]))
      return false;
  return true;
}

bool TImageFileFormat::MakeCompatible(const TImageData& image, TImageData& compatible, bool& mustBeFreed)
{
  // Built apart: compatible may be the image itself.
  TImageData made;
  const auto convertForSaving = [this](TImageData& clone) {
    if (const TImageFormatInfo* info = FindImageFormatInfo(clone.Format))
      ConvertForSaving(clone, *info);
  };
  bool result;
  const int32_t target = GetImagingOption(ImagingOption::SaveOverrideFormat);
  if (target != 0 && ImageFormatExists(TImageFormat(target)))
  {
    // The override is tried first; when the format cannot store its result, ConvertForSaving picks
    // a replacement starting from the converted image.
    CloneImageData(image, made);
    ConvertImageData(made, TImageFormat(target));
    if (!SupportsImage(made))
      convertForSaving(made);
    result = SupportsImage(made);
  }
  else if (SupportsImage(image))
  {
    made = image;
    result = true;
  }
  else
  {
    CloneImageData(image, made);
    convertForSaving(made);
    result = SupportsImage(made);
  }
  // Failing on itself, the image stays as it was.
  mustBeFreed = false;
  if (result || &compatible != &image)
  {
    // Compared before the move below, which empties made. Differing pixel pointers mean the result
    // has pixels of its own.
    mustBeFreed = made.Bits != image.Bits;
    compatible = std::move(made);
  }
  return result;
}

void TImageFileFormat::WriteExactly(const TImageIOFunctions& io, TImagingHandle handle, const void* data,
                                    int64_t count)
{
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (count > 0)
  {
    // Write takes a 32-bit count, so large data goes in pieces of at most 1 GiB; 3 GiB takes three
    // calls.
    const int32_t chunk = int32_t(std::min<int64_t>(count, 1 << 30));
    if (io.Write(handle, bytes, chunk) != chunk)
      throw EImagingError("The target took fewer bytes than were written");
    bytes += chunk;
    count -= chunk;
  }
}


std::string TImageFileFormat::FirstExtension() const
{
  return FExtensions.Count() ? FExtensions[0] : std::string();
}

// The three loads share this flow; the handle is always closed.
bool TImageFileFormat::LoadFromFile(const std::string& fileName, TDynImageDataArray& images, bool onlyFirstLevel)
{
  if (!FCanLoad)
    return false;
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  try
  {
    SelectFileIO();
    // A copy of the selected functions, so the handle is closed by the same set that opened it.
    const TImageIOFunctions io = CurrentIO();
    TImagingHandle handle = io.OpenRead(&fileName);
    // The inner try closes the handle before the outer one frees the images and reports the file
    // name. OpenRead stays outside it, as a failed open leaves no handle to close.
    try
    {
      if (!TestFormat(handle))
        throw EImagingError(Format("File \"%s\" is not valid image in \"%s\" format.", {fileName, FName}));
      const bool result = LoadImages(handle, images, onlyFirstLevel);
      io.Close(handle);
      return result;
    }
    catch (...)
    {
      io.Close(handle);
      throw;
    }
  }
  catch (...)
  {
    FreeImageDataArray(images);
    RaiseImagingError("Error while loading images from file \"%s\" (file format: %s).",
                      {fileName, FirstExtension()});
  }
}

bool TImageFileFormat::LoadFromStream(TStream& stream, TDynImageDataArray& images, bool onlyFirstLevel)
{
  // Remembered before reading starts: a failed load puts the stream back here, so the caller can
  // try another format on the same bytes.
  const int64_t start = stream.Position();
  if (!FCanLoad)
    return false;
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  try
  {
    SelectStreamIO();
    const TImageIOFunctions io = CurrentIO();
    TImagingHandle handle = io.OpenRead(&stream);
    if (!TestFormat(handle))
      throw EImagingError(Format("Stream %p does not contain valid image in \"%s\" format.",
                                 {static_cast<const void*>(&stream), FName}));
    const bool result = LoadImages(handle, images, onlyFirstLevel);
    io.Close(handle);
    if (!result)
      stream.SetPosition(start);
    return result;
  }
  catch (...)
  {
    FreeImageDataArray(images);
    stream.SetPosition(start);
    RaiseImagingError("Error while loading images from stream %p (file format: %s).",
                      {static_cast<const void*>(&stream), FirstExtension()});
  }
}

bool TImageFileFormat::LoadFromMemory(const void* data, int32_t size, TDynImageDataArray& images,
                                      bool onlyFirstLevel)
{
  if (!FCanLoad)
    return false;
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  try
  {
    SelectMemoryIO();
    const TImageIOFunctions io = CurrentIO();
    // The handle type serves writing too, hence the cast; a load only reads. A negative size
    // counts as an empty block.
    TMemoryIOHandle memory{const_cast<void*>(data), 0, std::max(0, size)};
    TImagingHandle handle = io.OpenRead(&memory);
    if (!TestFormat(handle))
      throw EImagingError(Format("Memory %p (%d Bytes) does not contain valid image in \"%s\" format.",
                                 {data, size, FName}));
    const bool result = LoadImages(handle, images, onlyFirstLevel);
    io.Close(handle);
    return result;
  }
  catch (...)
  {
    FreeImageDataArray(images);
    RaiseImagingError("Error while loading images from memory %p (%d Bytes) (file format: %s).",
                      {data, size, FirstExtension()});
  }
}

bool TImageFileFormat::LoadImages(TImagingHandle handle, TDynImageDataArray& images, bool onlyFirstLevel)
{
  // Read into a new array: the source may be the pixels of the images given.
  TDynImageDataArray loaded;
  const bool result = BeforeLoad(handle, loaded, onlyFirstLevel) && ReadImages(handle, loaded, onlyFirstLevel);
  // Runs after a failure too, because it frees what was read so far. The caller's array is then
  // replaced by an empty one.
  const bool valid = AfterLoad(loaded, result);
  images = std::move(loaded);
  return valid;
}

bool TImageFileFormat::SaveImages(TImagingHandle handle, const TDynImageDataArray& images, int32_t index)
{
  // BeforeSave must come first: it corrects index and sets the range that WriteImages uses.
  return BeforeSave(handle, images, index) && WriteImages(handle, images, index);
}

bool TImageFileFormat::SaveToFile(const std::string& fileName, const TDynImageDataArray& images, bool onlyFirstLevel)
{
  if (!FCanSave || !AreImagesValid(images))
    return false;
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  try
  {
    SelectFileIO();
    const TImageIOFunctions io = CurrentIO();
    // Each file has its own handle, closed on success and on failure alike.
    auto saveOne = [&](const std::string& name, int32_t index) {
      TImagingHandle handle = io.OpenWrite(&name);
      try
      {
        const bool result = SaveImages(handle, images, index);
        io.Close(handle);
        return result;
      }
      catch (...)
      {
        io.Close(handle);
        throw;
      }
    };
    if (FIsMultiImageFormat || onlyFirstLevel || images.size() == 1)
      return saveOne(fileName, onlyFirstLevel ? 0 : -1);
    // One file per image: tex.tga gives tex000.tga, tex001.tga, ... The
    // number is formatted on its own, so a "%" in the name stays as it is.
    const std::string ext = ExtractFileExt(fileName);
    const std::string base = fileName.substr(0, fileName.size() - ext.size());
    // Stops at the first image that fails; files already written stay on disk.
    for (size_t i = 0; i < images.size(); ++i)
      if (!saveOne(base + Format("%.3d", {int(i)}) + ext, int32_t(i)))
        return false;
    return true;
  }
  catch (...)
  {
    RaiseImagingError("Error while saving images to file \"%s\" (file format: %s).",
                      {fileName, FirstExtension()});
  }
}

namespace
{
// Saves to an open stream or memory handle: all images one after another
// when the format holds one image only.
template <class TSave>
bool SaveSequence(bool multiImage, bool onlyFirstLevel, size_t count, TSave save)
{
  // -1 asks for the whole array, which BeforeSave turns into the full range, or into image 0 for a
  // single-image format.
  if (multiImage || onlyFirstLevel || count == 1)
    return save(onlyFirstLevel ? 0 : -1);
  for (size_t i = 0; i < count; ++i)
    if (!save(int32_t(i)))
      return false;
  return true;
}
} // namespace

bool TImageFileFormat::SaveToStream(TStream& stream, const TDynImageDataArray& images, bool onlyFirstLevel)
{
  const int64_t start = stream.Position();
  if (!FCanSave || !AreImagesValid(images))
    return false;
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  try
  {
    SelectStreamIO();
    const TImageIOFunctions io = CurrentIO();
    TImagingHandle handle = io.OpenWrite(&stream);
    const bool result = SaveSequence(FIsMultiImageFormat, onlyFirstLevel, images.size(),
                                     [&](int32_t index) { return SaveImages(handle, images, index); });
    io.Close(handle);
    return result;
  }
  catch (...)
  {
    // Only the position goes back; bytes already written are not removed.
    stream.SetPosition(start);
    RaiseImagingError("Error while saving images to stream %p (file format: %s).",
                      {static_cast<const void*>(&stream), FirstExtension()});
  }
}

bool TImageFileFormat::SaveToMemory(void* data, int32_t& size, const TDynImageDataArray& images,
                                    bool onlyFirstLevel)
{
  if (!FCanSave || !AreImagesValid(images))
    return false;
  TMonitorLock lock(ImagingLock(), "the imaging lock");
  try
  {
    SelectMemoryIO();
    const TImageIOFunctions io = CurrentIO();
    // A block holding pixels of the images is written once they were read.
    const int32_t capacity = std::max(0, size);
    const bool inPixels = std::any_of(images.begin(), images.end(), [&](const TImageData& image) {
      return ImagePixelsOverlap(image, data, capacity);
    });
    std::vector<uint8_t> scratch(inPixels ? size_t(capacity) : 0);
    TMemoryIOHandle memory{inPixels ? scratch.data() : data, 0, capacity};
    TImagingHandle handle = io.OpenWrite(&memory);
    const bool result = SaveSequence(FIsMultiImageFormat, onlyFirstLevel, images.size(),
                                     [&](int32_t index) { return SaveImages(handle, images, index); });
    io.Close(handle);
    // Copied after the last image was encoded, and only as many bytes as were written, so the rest
    // of the block stays untouched.
    if (inPixels)
      std::memcpy(data, scratch.data(), size_t(memory.Position));
    size = memory.Position;
    return result;
  }
  catch (...)
  {
    RaiseImagingError("Error while saving images to memory %p (%d Bytes) (file format: %s).",
                      {data, size, FirstExtension()});
  }
}
