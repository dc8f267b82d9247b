/*
 * Converts the KMF header between a struct and its 32 bytes in a stream. WriteTo puts each number
 * at a fixed offset through PutLE and ReadFrom takes it back through GetLE, so neither the host's
 * byte order nor the struct's padding reaches the data.
 */
#include "lib/formats/kmf/Karvona.KMF.Types.h"

#include "platform/rtl/DateTime.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Stream.h"

#include <bit>
#include <cstring>

namespace
{

constexpr char kExporterText[] = "Karvona3D ";

template <class T>
void PutLE(uint8_t* at, T value)
{
  using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  // The shifts need an unsigned integer, so a double travels as its 64-bit pattern. Version 4
  // becomes the bytes 04 00 00 00.
  const U bits = std::bit_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i)
    at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

template <class T>
T GetLE(const uint8_t* at)
{
  using U = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  U bits = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    bits |= static_cast<U>(at[i]) << (8 * i);
  return std::bit_cast<T>(bits);
}

}  // namespace

TKarvonaKMFHeader TKarvonaKMFHeader::Create(bool zipped, TKarvonaKMFFormat format)
{
  TKarvonaKMFHeader header;
  // Copies exactly ten characters, which leaves out the text's terminator.
  std::memcpy(header.Exporter.data(), kExporterText, header.Exporter.size());
  header.Version = kVersion;
  header.Timestamp = Now();
  header.Format = static_cast<int32_t>(format);
  if (zipped)
    header.Options = {TKarvonaKMFOption::Zipped};
  return header;
}

TKarvonaKMFHeader TKarvonaKMFHeader::ReadFrom(TStream& stream)
{
  uint8_t bytes[kSize];
  int64_t got = 0;
  // Read may deliver fewer bytes than asked for, so the loop goes on until all 32 are there.
  while (got < kSize)
  {
    const int64_t n = stream.Read(bytes + got, kSize - got);
    if (n <= 0)
      throw Exception("invalid KMF header");
    got += n;
  }
  TKarvonaKMFHeader header;
  std::memcpy(header.Exporter.data(), bytes, header.Exporter.size());
  header.Version = GetLE<uint32_t>(bytes + 12);
  header.Timestamp = GetLE<double>(bytes + 16);
  header.Format = GetLE<int32_t>(bytes + 24);
  header.Options = TKarvonaKMFOptions::FromValue(bytes[28]);
  return header;
}

void TKarvonaKMFHeader::WriteTo(TStream& stream) const
{
  // Zeroing first fills the gaps at offsets 10 and 29.
  uint8_t bytes[kSize] = {};
  std::memcpy(bytes, Exporter.data(), Exporter.size());
  PutLE(bytes + 12, Version);
  PutLE(bytes + 16, Timestamp);
  PutLE(bytes + 24, Format);
  bytes[28] = static_cast<uint8_t>(Options.Value());
  stream.WriteBuffer(bytes, kSize);
}
