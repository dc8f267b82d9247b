/*
 * Writes a model's JSON object as a KMF stream: a header, then a body in BSON or JSON, compressed
 * or not. Saving to a file goes through SaveToStream, and that through SaveJSONToStream, which
 * chooses the target and has WriteBody fill it. JSON text is collected in FBuffer, which belongs
 * to the exporter, so two threads must not save with one exporter at the same time.
 */
#include "lib/formats/kmf/Karvona.KMF.Exporter.h"

#include "lib/definitions/Karvona.DefTypes.Model.h"
#include "lib/utils/Karvona.Utils.FileCommit.h"
#include "lib/formats/kmf/Karvona.BSON.Writer.h"
#include "lib/formats/kmf/Karvona.JSON.h"

#include "platform/rtl/Encoding.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FileStream.h"
#include "platform/rtl/Json.h"
#include "platform/rtl/MemoryStream.h"
#include "platform/rtl/ZLib.h"

#include <cstring>

TLargeStringBuilder::TLargeStringBuilder(TEncoding* encoding) : FEncoding(encoding)
{
  if (!encoding)
    throw EArgumentException("TLargeStringBuilder needs an encoding");
}

void TLargeStringBuilder::Put(const void* data, int64_t count)
{
  const int64_t needed = FPosition + count;
  // With 4000 of 4096 bytes used, 200 more need 4200, which rounds up to 8192, so the new capacity
  // is 12288.
  if (FCapacity < needed)
  {
    // Grow by the whole needed size rounded up to blocks, not just by the
    // missing part: the buffer at least doubles, so appends stay cheap.
    const int64_t capacity = FCapacity + (needed + kBlockSize - 1) / kBlockSize * kBlockSize;
    // Allocated before any member changes, so a failed allocation leaves the old text whole. The
    // new bytes are not initialised; only the first FPosition of them hold text.
    auto buffer = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity));
    if (FPosition > 0)
      std::memcpy(buffer.get(), FBuffer.get(), static_cast<size_t>(FPosition));
    // Before the old buffer goes: the data may be text it holds.
    if (count > 0)
      std::memcpy(buffer.get() + FPosition, data, static_cast<size_t>(count));
    FBuffer = std::move(buffer);
    FCapacity = capacity;
    FPosition = needed;
    return;
  }
  if (count > 0)
    std::memcpy(FBuffer.get() + FPosition, data, static_cast<size_t>(count));
  FPosition = needed;
}

void TLargeStringBuilder::Append(std::string_view text)
{
  // The engine's strings are UTF-8 already.
  if (FEncoding == TEncoding::UTF8())
  {
    Put(text.data(), static_cast<int64_t>(text.size()));
    return;
  }
  const TBytes bytes = FEncoding->GetBytes(text);
  Put(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TLargeStringBuilder::Clear()
{
  // The memory is given back, not kept for reuse, so the next append allocates again.
  FBuffer.reset();
  FPosition = 0;
  FCapacity = 0;
}

std::string TLargeStringBuilder::ToString() const
{
  if (FEncoding == TEncoding::UTF8())
    return std::string(reinterpret_cast<const char*>(FBuffer.get()), static_cast<size_t>(FPosition));
  return FEncoding->GetString(FBuffer.get(), static_cast<size_t>(FPosition));
}

// --- exporter ------------------------------------------------------------------

TKarvonaKMFExporter::TKarvonaKMFExporter()
  : FBuffer(TEncoding::UTF8()), FHeader(TKarvonaKMFHeader::Create(false, TKarvonaKMFFormat::JSONFormat))
{
  FHeader.Options = {TKarvonaKMFOption::Beautified};
}

void TKarvonaKMFExporter::SetOption(TKarvonaKMFOption option, bool value) noexcept
{
  if (value)
    FHeader.Options.Include(option);
  else
    FHeader.Options.Exclude(option);
}

void TKarvonaKMFExporter::WriteBody(const TJSONObject& json, TStream& target)
{
  switch (Format())
  {
    case TKarvonaKMFFormat::BSONFormat:
    {
      // The BSON writer seeks back to fill in sizes, which a compressing
      // target cannot do.
      TMemoryStream buffer;
      TKarvonaBSONWriter writer(buffer);
      writer.WriteJsonObject(json);
      // Sent only when the document is complete, so a failed conversion puts nothing of the body
      // into the target.
      target.WriteBuffer(buffer.Memory(), buffer.Size());
      return;
    }
    case TKarvonaKMFFormat::JSONFormat:
    {
      // Cleared before the body and not after it: the last JSON text stays in memory until the
      // next JSON save or the exporter's end.
      FBuffer.Clear();
      FBuffer.Append(Beautified() ? FormatJSONObject(json) : json.ToJSON(TJSONEscaping::Ascii));
      target.WriteBuffer(FBuffer.Bytes(), FBuffer.Length());
      return;
    }
  }
  // Any other format writes no body.
}

void TKarvonaKMFExporter::SaveJSONToStream(const TJSONObject& json, TStream& stream)
{
  // The header is never compressed, since the loader learns from its options whether to inflate
  // the rest.
  FHeader.WriteTo(stream);
  if (!Zipped())
  {
    WriteBody(json, stream);
    return;
  }
  TZCompressionLevel level = TZCompressionLevel::zcDefault;
  // FastestCompression wins when both options are set.
  if (FHeader.Options.Contains(TKarvonaKMFOption::FastestCompression))
    level = TZCompressionLevel::zcFastest;
  else if (FHeader.Options.Contains(TKarvonaKMFOption::MaxCompression))
    level = TZCompressionLevel::zcMax;
  TZCompressionStream zip(stream, level, 15);
  WriteBody(json, zip);
  // Must follow the last byte of the body, as it ends the compressed stream; an exception from
  // WriteBody skips it.
  zip.Finish();
}

void TKarvonaKMFExporter::SaveToStream(TModelDef& model, TStream& stream)
{
  SaveJSONToStream(*model.ToJSON(), stream);
}

void TKarvonaKMFExporter::SaveToFile(TModelDef& model, const std::string& fileName)
{
  TFileCommit commit(fileName);
  {
    // The inner block closes the file before Commit puts it in place. An exception while saving
    // leaves the function before Commit is called.
    TFileStream file(commit.TempName(), fmCreate);
    SaveToStream(model, file);
  }
  if (!commit.Commit())
    throw EFCreateError("Cannot replace file " + fileName);
}

void TKarvonaKMFExporter::SaveModelDefToFile(TModelDef& model, const std::string& fileName, TKarvonaKMFFormat format,
                                             TKarvonaKMFOptions options)
{
  TKarvonaKMFExporter exporter;
  exporter.SetFormat(format);
  // Replaces the whole set, the constructor's Beautified included: passing only Zipped with
  // JSONFormat gives compact text, compressed.
  exporter.SetOptions(options);
  exporter.SaveToFile(model, fileName);
}
