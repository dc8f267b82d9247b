/*
 * Checks the fixed-size zip records at byte level, without opening an archive. A sample header or
 * end record is written to a buffer, its length and its first and last fields are compared with
 * the constants, and the reader must then give back the same values. The readers take a bare
 * pointer without a length, so the caller has to supply a buffer large enough for the record. A
 * wrong signature must make a reader return false and leave its output as it was.
 */
#include "lib/assets/Karvona.Utils.ZipRecords.h"

#include <gtest/gtest.h>

namespace
{
TZipHeader SampleHeader()
{
  // The values all differ, so two swapped fields show up. The sizes also have four different bytes
  // each, such as 0x01020304, which exposes a wrong byte order.
  TZipHeader h;
  h.MadeByVersion = 0x031E;
  h.RequiredVersion = 20;
  h.Flag = 0x0808;
  h.CompressionMethod = 8;
  h.ModifiedDateTime = 0x5A8B6C21;
  h.CRC32 = 0xCBF43926;
  h.CompressedSize = 0x01020304;
  h.UncompressedSize = 0x0A0B0C0D;
  h.FileNameLength = 7;
  h.ExtraFieldLength = 9;
  h.FileCommentLength = 3;
  h.DiskNumberStart = 1;
  h.InternalAttributes = 0x0101;
  h.ExternalAttributes = 0x81A40000;
  h.LocalHeaderOffset = 0x00112233;
  return h;
}

// Compares just the fields that a local header and a central entry both hold. Those of the central
// entry alone are checked by its own block.
void ExpectSharedFields(const TZipHeader& read, const TZipHeader& written)
{
  EXPECT_EQ(read.RequiredVersion, written.RequiredVersion);
  EXPECT_EQ(read.Flag, written.Flag);
  EXPECT_EQ(read.CompressionMethod, written.CompressionMethod);
  EXPECT_EQ(read.ModifiedDateTime, written.ModifiedDateTime);
  EXPECT_EQ(read.CRC32, written.CRC32);
  EXPECT_EQ(read.CompressedSize, written.CompressedSize);
  EXPECT_EQ(read.UncompressedSize, written.UncompressedSize);
  EXPECT_EQ(read.FileNameLength, written.FileNameLength);
  EXPECT_EQ(read.ExtraFieldLength, written.ExtraFieldLength);
}
} // namespace

// Each writer emits exactly its size constant, starting with the signature,
// and its reader takes the fields back from a buffer of exactly that size.
TEST(ZipRecords, SizesMatchTheirReadersAndWriters)
{
  const TZipHeader header = SampleHeader();
  {
    TBytes out;
    WriteZipLocalHeader(out, header);
    ASSERT_EQ(static_cast<int64_t>(out.size()), kZipLocalHeaderSize);
    EXPECT_EQ(ZipGet32(out.data()), kZipLocalHeaderSignature);
    // The extra field length fills the last two bytes. With the signature at the start and the
    // total size checked, both ends of the layout are pinned down.
    EXPECT_EQ(ZipGet16(out.data() + kZipLocalHeaderSize - 2), header.ExtraFieldLength) << "last field last";
    TZipHeader read;
    ASSERT_TRUE(ReadZipLocalHeader(out.data(), read));
    ExpectSharedFields(read, header);
    // The local reader has nothing to fill this field from, so it keeps the default of a fresh
    // header.
    EXPECT_EQ(read.MadeByVersion, 0) << "a local header has no made-by version";
  }
  {
    TBytes out;
    WriteZipCentralHeader(out, header);
    ASSERT_EQ(static_cast<int64_t>(out.size()), kZipCentralHeaderSize);
    EXPECT_EQ(ZipGet32(out.data()), kZipCentralHeaderSignature);
    // The local header offset is four bytes wide, hence the step back by 4 rather than 2.
    EXPECT_EQ(ZipGet32(out.data() + kZipCentralHeaderSize - 4), header.LocalHeaderOffset) << "last field last";
    TZipHeader read;
    ASSERT_TRUE(ReadZipCentralHeader(out.data(), read));
    ExpectSharedFields(read, header);
    EXPECT_EQ(read.MadeByVersion, header.MadeByVersion);
    EXPECT_EQ(read.FileCommentLength, header.FileCommentLength);
    EXPECT_EQ(read.DiskNumberStart, header.DiskNumberStart);
    EXPECT_EQ(read.InternalAttributes, header.InternalAttributes);
    EXPECT_EQ(read.ExternalAttributes, header.ExternalAttributes);
    EXPECT_EQ(read.LocalHeaderOffset, header.LocalHeaderOffset);
  }
  {
    // The entry counts differ, 3 on this disk and 4 in total, so a reader that mixes them up
    // fails.
    const TZipEndRecord end{1, 2, 3, 4, 0x11223344, 0x55667788, 0x99AA};
    TBytes out;
    WriteZipEndRecord(out, end);
    ASSERT_EQ(static_cast<int64_t>(out.size()), kZipEndRecordSize);
    EXPECT_EQ(ZipGet32(out.data()), kZipEndRecordSignature);
    EXPECT_EQ(ZipGet16(out.data() + kZipEndRecordSize - 2), end.CommentLength) << "last field last";
    TZipEndRecord read;
    ASSERT_TRUE(ReadZipEndRecord(out.data(), read));
    EXPECT_EQ(read.DiskNumber, 1);
    EXPECT_EQ(read.DirectoryDisk, 2);
    EXPECT_EQ(read.DiskEntries, 3);
    EXPECT_EQ(read.TotalEntries, 4);
    EXPECT_EQ(read.DirectorySize, end.DirectorySize);
    EXPECT_EQ(read.DirectoryOffset, end.DirectoryOffset);
    EXPECT_EQ(read.CommentLength, end.CommentLength);
  }
}

TEST(ZipRecords, WrongSignatureReadsNothing)
{
  TBytes out;
  // A central entry is the longest of the three records, so the other two readers stay within this
  // buffer even though it is not theirs.
  WriteZipCentralHeader(out, SampleHeader());
  TZipHeader header;
  EXPECT_FALSE(ReadZipLocalHeader(out.data(), header)) << "a central entry is no local header";
  EXPECT_EQ(header.CRC32, 0u);
  TZipEndRecord end;
  EXPECT_FALSE(ReadZipEndRecord(out.data(), end));
  EXPECT_EQ(end.TotalEntries, 0);
}
