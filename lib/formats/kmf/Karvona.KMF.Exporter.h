// Writing model files: the KMF exporter and the text buffer that collects a
// model's JSON body.
#pragma once

#include "lib/formats/loader/Karvona.Exporter.h"
#include "lib/formats/kmf/Karvona.KMF.Types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TEncoding;
class TJSONObject;

// A byte buffer holding text in one encoding, grown in whole blocks of
// 4096 bytes, at least by the size it then holds, so that collecting a
// large text costs few copies.
class TLargeStringBuilder
{
public:
  // The encoding is not owned; the engine's encodings live for the whole
  // process.
  explicit TLargeStringBuilder(TEncoding* encoding);

  // Appends text (UTF-8) in the builder's encoding.
  void Append(std::string_view text);
  void Clear();
  // The text held, decoded back to UTF-8.
  std::string ToString() const;

  // The encoded bytes held.
  const uint8_t* Bytes() const noexcept { return FBuffer.get(); }
  int64_t Length() const noexcept { return FPosition; }
  int64_t Capacity() const noexcept { return FCapacity; }

private:
  static constexpr int64_t kBlockSize = 4096;

  void Put(const void* data, int64_t count);

  std::unique_ptr<uint8_t[]> FBuffer;
  int64_t FPosition = 0;
  int64_t FCapacity = 0;
  TEncoding* FEncoding;
};

// Writes KMF files. A new exporter writes JSON, beautified, not zipped;
// its header, with the time of its creation, heads every file it writes.
// JSON bodies are pure ASCII (characters above U+007F as \uXXXX).
class TKarvonaKMFExporter : public TKarvonaExporter
{
public:
  TKarvonaKMFExporter();

  // The header and the body of the model's JSON object.
  void SaveToStream(TModelDef& model, TStream& stream) override;
  // The same into a temporary file beside fileName that replaces it only
  // when complete: a failed save keeps the old file. A file that cannot be
  // replaced raises EFCreateError.
  void SaveToFile(TModelDef& model, const std::string& fileName) override;
  // SaveToFile of an exporter with exactly that format and those options.
  static void SaveModelDefToFile(TModelDef& model, const std::string& fileName, TKarvonaKMFFormat format,
                                 TKarvonaKMFOptions options);

  // The header and the body of the object.
  void SaveJSONToStream(const TJSONObject& json, TStream& stream);

  TKarvonaKMFFormat Format() const noexcept { return static_cast<TKarvonaKMFFormat>(FHeader.Format); }
  void SetFormat(TKarvonaKMFFormat format) noexcept { FHeader.Format = static_cast<int32_t>(format); }
  TKarvonaKMFOptions Options() const noexcept { return FHeader.Options; }
  void SetOptions(TKarvonaKMFOptions options) noexcept { FHeader.Options = options; }
  bool Zipped() const noexcept { return FHeader.Options.Contains(TKarvonaKMFOption::Zipped); }
  void SetZipped(bool value) noexcept { SetOption(TKarvonaKMFOption::Zipped, value); }
  bool Beautified() const noexcept { return FHeader.Options.Contains(TKarvonaKMFOption::Beautified); }
  void SetBeautified(bool value) noexcept { SetOption(TKarvonaKMFOption::Beautified, value); }

private:
  void SetOption(TKarvonaKMFOption option, bool value) noexcept;
  void WriteBody(const TJSONObject& json, TStream& target);

  TLargeStringBuilder FBuffer;
  TKarvonaKMFHeader FHeader;
};
