// Writing model files: the text buffer that collects a model's JSON body.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class TEncoding;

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
