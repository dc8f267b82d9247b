// The fixed parts of the three zip records, each described once: one field
// list per record serves both its reader and its writer, so no offset is
// spelled out anywhere. Names, extra fields and comments that follow a
// record are the caller's.
#pragma once

#include "lib/assets/Karvona.Utils.Zip.h"

#include <cstdint>

// Local file header: signature, then the fields from the required version to
// the extra length.
constexpr uint32_t kZipLocalHeaderSignature = 0x04034B50;
constexpr int64_t kZipLocalHeaderSize = 30;
// Central directory entry: signature, the made-by version, the local
// header's fields, then comment length, disk, attributes and offset.
constexpr uint32_t kZipCentralHeaderSignature = 0x02014B50;
constexpr int64_t kZipCentralHeaderSize = 46;
// End of central directory record.
constexpr uint32_t kZipEndRecordSignature = 0x06054B50;
constexpr int64_t kZipEndRecordSize = 22;

struct TZipEndRecord
{
  uint16_t DiskNumber = 0;
  uint16_t DirectoryDisk = 0;
  uint16_t DiskEntries = 0;
  uint16_t TotalEntries = 0;
  uint32_t DirectorySize = 0;
  uint32_t DirectoryOffset = 0;
  uint16_t CommentLength = 0;
};

// Each reader takes exactly the record's size in bytes from p and returns
// false, leaving the record unchanged, when the signature differs. Each
// writer appends exactly the record's size.
bool ReadZipLocalHeader(const uint8_t* p, TZipHeader& header);
void WriteZipLocalHeader(TBytes& out, const TZipHeader& header);
bool ReadZipCentralHeader(const uint8_t* p, TZipHeader& header);
void WriteZipCentralHeader(TBytes& out, const TZipHeader& header);
bool ReadZipEndRecord(const uint8_t* p, TZipEndRecord& record);
void WriteZipEndRecord(TBytes& out, const TZipEndRecord& record);

// Little-endian fields inside other structures (extra fields).
uint16_t ZipGet16(const uint8_t* p);
uint32_t ZipGet32(const uint8_t* p);
