#include "lib/assets/Karvona.AssetsManager.Archives.h"
#include "lib/assets/Karvona.AssetsManager.h"
#include "lib/assets/Karvona.Utils.Zip.h"
#include "lib/utils/game/Karvona.Utils.Dialogue.System.h"
#include "lib/utils/game/Karvona.Utils.Inventory.h"
#include "lib/utils/game/Karvona.Utils.SkillSystem.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/Paths.h"
#include "platform/rtl/TextFormat.h"

#include <algorithm>

TKarvonaStreamAsset::TKarvonaStreamAsset(TKarvonaAssetsGroup* group)
  : TKarvonaAsset(group), FStream(std::make_shared<TMemoryStream>())
{
}

TKarvonaStreamAsset::~TKarvonaStreamAsset() = default;

void TKarvonaStreamAsset::ImportFromStream(const std::string& fileName, TStream* stream, TAssetImportFlags)
{
  if (fileName.empty())
    throw EKarvonaAssetsException("AssetsManager.AudioAsset - filename empty");
  SetFilename(ExtractFileName(fileName));
  std::string ext = ExtractFileExt(fileName);
  if (ext.size() < 2 || ext[0] != '.')
    throw EKarvonaAssetsException("AssetsManager.AudioAsset exception - invalid file extension");
  ext = LowerCase(ext);
  SetExtension(ext);
  if (!TKarvonaAssetClass::ByInfo(ClassInfo()).IsExtensionSupported(ext))
    throw EKarvonaAssetsException(Format("AssetsManager.AudioAsset - unsupported file format \"%s\"", {ext}));
  // Read before the data is replaced: the stream may be the asset's own.
  TMemoryStream given;
  if (stream != nullptr)
    given.CopyFrom(*stream, stream->Size() - stream->Position());
  given.SetPosition(0);
  // Re-importing shorter data must not keep the old tail.
  FStream->SetSize(0);
  FStream->CopyFrom(given, given.Size());
  if (Package() != nullptr && Package()->Manager() != nullptr)
  {
    TKarvonaArchiveReference& archive = Package()->GetArchive();
    archive.Batch([&] { WriteToArchive(archive, Group()->GetArchivePath()); });
  }
}

int64_t TKarvonaStreamAsset::GetSize() const
{
  return TKarvonaAsset::GetSize() + FStream->Size();
}

void TKarvonaStreamAsset::WriteToArchive(TKarvonaArchiveReference& archive, const std::string& groupFolder)
{
  Store([&] {
    TKarvonaAsset::WriteToArchive(archive, groupFolder);
    const std::string path = groupFolder + "/" + GUIDToString(Id()) + "/" + ExtractFileName(Filename());
    // The compression handler may free the asset (its manager freed): the
    // data stays until the add has read it, and the archive then raises.
    const std::shared_ptr<TStream> data = FStream;
    data->SetPosition(0);
    archive.DeleteFile(path);
    archive.AddFromStream(*data, path);
    data->SetPosition(0);
    return true;
  });
}

void TKarvonaStreamAsset::ReadFromArchive(TKarvonaArchiveReference& archive, const std::string& folder)
{
  TZipHeader header;
  // The decompression handler may free the asset (its package removed, its
  // manager freed): the data stays until the read has written it.
  const std::shared_ptr<TStream> data = FStream;
  data->SetSize(0);
  archive.ReadToStream(folder + "/" + ExtractFileName(Filename()), data.get(), header);
}

namespace
{
// Reads the object once from the whole stream; a failing read raises and
// holds nothing, so a later call tries again.
template <class T> T* ReadGameObject(std::shared_ptr<T>& held, TStream& stream)
{
  if (!held && stream.Size() > 0)
  {
    auto object = std::shared_ptr<T>(new T(nullptr));
    stream.SetPosition(0);
    object->LoadFromStream(stream);
    held = std::move(object);
  }
  return held.get();
}
} // namespace

TKarvonaDialogueSystem* TKarvonaDialogueAsset::DialogueSystem()
{
  return ReadGameObject(FDialogueSystem, Stream());
}

TKarvonaInventory* TKarvonaInventoryAsset::Inventory()
{
  return ReadGameObject(FInventory, Stream());
}

TKarvonaSkillSystem* TKarvonaSkillsAsset::SkillSystem()
{
  return ReadGameObject(FSkillSystem, Stream());
}
