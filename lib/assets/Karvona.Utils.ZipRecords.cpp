/*
 * Converts zip records between little-endian bytes and structs. Each public reader or writer hands
 * a signature and a field list to ReadRecord or WriteRecord, which deal with the signature and
 * then run the list with a TFieldReader or TFieldWriter. The visitor takes two or four bytes
 * according to the member's type, so the order of the visits and the widths of the members
 * together are the stored layout.
 */
#include "lib/assets/Karvona.Utils.ZipRecords.h"

namespace
{

// Field visitors: the same field list reads into a record or writes it.
class TFieldReader
{
public:
  explicit TFieldReader(const uint8_t* p) : FPos(p) {}
  void operator()(uint16_t& v)
  {
    v = ZipGet16(FPos);
    FPos += 2;
  }
  // Overload resolution picks the width: a member's declared type decides how far FPos moves, so
  // changing it shifts every later field.
  void operator()(uint32_t& v)
  {
    v = ZipGet32(FPos);
    FPos += 4;
  }

private:
  const uint8_t* FPos;
};

class TFieldWriter
{
public:
  explicit TFieldWriter(TBytes& out) : FOut(out) {}
  void operator()(uint16_t v)
  {
    FOut.push_back(static_cast<uint8_t>(v));
    FOut.push_back(static_cast<uint8_t>(v >> 8));
  }
  void operator()(uint32_t v)
  {
    for (int i = 0; i < 4; ++i)
      FOut.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }

private:
  TBytes& FOut;
};

// The fields a local header shares with its central directory entry.
template <class THeader, class TVisit>
void SharedFields(THeader& h, TVisit&& visit)
{
  visit(h.RequiredVersion);
  visit(h.Flag);
  visit(h.CompressionMethod);
  visit(h.ModifiedDateTime);
  visit(h.CRC32);
  visit(h.CompressedSize);
  visit(h.UncompressedSize);
  visit(h.FileNameLength);
  visit(h.ExtraFieldLength);
}

template <class THeader, class TVisit>
void LocalFields(THeader& h, TVisit&& visit)
{
  SharedFields(h, visit);
}

// SharedFields gets the same visitor by reference, so the position carries on through it. Passed
// by value, a reader would take FileCommentLength from offset 6 again instead of 32.
template <class THeader, class TVisit>
void CentralFields(THeader& h, TVisit&& visit)
{
  visit(h.MadeByVersion);
  SharedFields(h, visit);
  visit(h.FileCommentLength);
  visit(h.DiskNumberStart);
  visit(h.InternalAttributes);
  visit(h.ExternalAttributes);
  visit(h.LocalHeaderOffset);
}

template <class TRecord, class TVisit>
void EndFields(TRecord& r, TVisit&& visit)
{
  visit(r.DiskNumber);
  visit(r.DirectoryDisk);
  visit(r.DiskEntries);
  visit(r.TotalEntries);
  visit(r.DirectorySize);
  visit(r.DirectoryOffset);
  visit(r.CommentLength);
}

// The signature is compared before any field is visited, which is what leaves the record untouched
// on a mismatch. Fields start at p + 4, just behind it.
template <class TRecord, class TFields>
bool ReadRecord(const uint8_t* p, uint32_t signature, TRecord& record, TFields fields)
{
  if (ZipGet32(p) != signature)
    return false;
  fields(record, TFieldReader(p + 4));
  return true;
}

template <class TRecord, class TFields>
void WriteRecord(TBytes& out, uint32_t signature, const TRecord& record, TFields fields)
{
  TFieldWriter writer(out);
  writer(signature);
  fields(record, writer);
}

} // namespace

// Low byte first: the bytes 0x50 0x4B give 0x4B50.
uint16_t ZipGet16(const uint8_t* p)
{
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t ZipGet32(const uint8_t* p)
{
  // Each byte is widened to unsigned before its shift; as a promoted int, a top byte of 0x80 or
  // more would be shifted into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

bool ReadZipLocalHeader(const uint8_t* p, TZipHeader& header)
{
  return ReadRecord(p, kZipLocalHeaderSignature, header, [](auto& h, auto v) { LocalFields(h, v); });
}

void WriteZipLocalHeader(TBytes& out, const TZipHeader& header)
{
  WriteRecord(out, kZipLocalHeaderSignature, header, [](auto& h, auto v) { LocalFields(h, v); });
}

bool ReadZipCentralHeader(const uint8_t* p, TZipHeader& header)
{
  return ReadRecord(p, kZipCentralHeaderSignature, header, [](auto& h, auto v) { CentralFields(h, v); });
}

void WriteZipCentralHeader(TBytes& out, const TZipHeader& header)
{
  WriteRecord(out, kZipCentralHeaderSignature, header, [](auto& h, auto v) { CentralFields(h, v); });
}

bool ReadZipEndRecord(const uint8_t* p, TZipEndRecord& record)
{
  return ReadRecord(p, kZipEndRecordSignature, record, [](auto& r, auto v) { EndFields(r, v); });
}

void WriteZipEndRecord(TBytes& out, const TZipEndRecord& record)
{
  WriteRecord(out, kZipEndRecordSignature, record, [](auto& r, auto v) { EndFields(r, v); });
}
