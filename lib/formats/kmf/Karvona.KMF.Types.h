// The KMF model file: a 32-byte header, then the model's JSON object as one
// BSON document or as UTF-8 JSON text, optionally zlib-compressed.
//
//   offset 0  10 bytes  "Karvona3D " (no terminator)
//          10  2        zero
//          12  4        version, 4
//          16  8        time of writing, days since 1899-12-30 (double)
//          24  4        format: 0 BSON, 1 JSON (signed)
//          28  1        options, bit n for the option of ordinal n
//          29  3        zero
//
// All numbers little-endian.
#pragma once

#include "platform/rtl/EnumSet.h"

#include <array>
#include <cstdint>

class TStream;

enum class TKarvonaKMFFormat : int32_t { BSONFormat = 0, JSONFormat = 1 };

enum class TKarvonaKMFOption : uint8_t { None, Zipped, Beautified, FastestCompression, MaxCompression };
using TKarvonaKMFOptions = TEnumSet<TKarvonaKMFOption>;

struct TKarvonaKMFHeader
{
  static constexpr int kSize = 32;
  static constexpr uint32_t kVersion = 4;

  std::array<char, 10> Exporter{};
  uint32_t Version = 0;
  double Timestamp = 0;
  // Kept as read: a value other than the two formats is refused only when
  // the body is decoded.
  int32_t Format = 0;
  TKarvonaKMFOptions Options;

  // The header of a new file: exporter text, version, now and the format;
  // Options is [Zipped] when zipped, else left empty.
  static TKarvonaKMFHeader Create(bool zipped, TKarvonaKMFFormat format);

  // The 32 bytes at the stream's position; fewer raise Exception
  // "invalid KMF header".
  static TKarvonaKMFHeader ReadFrom(TStream& stream);
  void WriteTo(TStream& stream) const;
};
