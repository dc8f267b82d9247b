// Helpers shared by the zip tests: a temporary folder, whole files, and
// archives built in memory by the archive class itself.
#pragma once

#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/assets/Karvona.Utils.Zip.h"
#include "platform/rtl/MemoryStream.h"
#include "tests/support/RunCommand.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace ziptest
{

namespace fs = std::filesystem;

// Fixes the name given to the base class, so a test can declare a folder without arguments.
class TempFolder : public TTempFolder
{
public:
  TempFolder() : TTempFolder("karvona-zip") {}
};

inline TBytes Bytes(const std::string& text)
{
  return TBytes(text.begin(), text.end());
}

// A file that cannot be opened gives empty bytes, not an error, so a caller that expects an empty
// file cannot tell the two apart.
inline TBytes ReadFile(const std::string& fileName)
{
  std::ifstream in(fileName, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file. The stream closes on return, so the content is there for a tool
// started next.
inline void WriteFile(const std::string& fileName, const TBytes& bytes)
{
  std::ofstream out(fileName, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The default method lets a test give just a name and data, as in {"a.txt", Bytes("alpha")}.
struct TEntry
{
  std::string Name;
  TBytes Data;
  TZipCompression Method = zcDeflate;
};

// An archive of the entries, as bytes.
inline TBytes MakeArchive(const std::vector<TEntry>& entries, const std::string& comment = "")
{
  // Declared before the archive, so the stream is destroyed after the archive that writes to it.
  TBytesStream stream;
  TKarvonaZipFile zip;
  zip.Open(stream, TZipMode::zmWrite);
  for (const TEntry& e : entries)
    zip.Add(e.Data, e.Name, e.Method);
  if (!comment.empty())
    zip.SetComment(comment);
  // The archive has to be finished before its bytes are taken from the stream.
  zip.Close();
  return stream.Bytes();
}

// Position of the last occurrence of a 4-byte signature.
inline size_t FindLast(const TBytes& bytes, uint32_t signature)
{
  // Stepping down from 0 wraps the unsigned position to size_t(-1), which ends the loop after
  // offset 0 has been tried.
  for (size_t p = bytes.size() - 4; p != size_t(-1); --p)
    if ((bytes[p] | bytes[p + 1] << 8 | bytes[p + 2] << 16 | uint32_t(bytes[p + 3]) << 24) == signature)
      return p;
  return std::string::npos;
}

// Position of the n-th occurrence (from 0) of a 4-byte signature.
inline size_t FindNth(const TBytes& bytes, uint32_t signature, int n)
{
  // The count goes down only on a match, since && skips n-- otherwise. With n = 1 the first match
  // lowers it to 0 and the second is returned.
  for (size_t p = 0; p + 4 <= bytes.size(); ++p)
    if ((bytes[p] | bytes[p + 1] << 8 | bytes[p + 2] << 16 | uint32_t(bytes[p + 3]) << 24) == signature && n-- == 0)
      return p;
  return std::string::npos;
}

// Overwrites four bytes in place, lowest first: 0x01020304 becomes 04 03 02 01. The bytes must
// already exist, as nothing grows the buffer.
inline void Put32(TBytes& bytes, size_t at, uint32_t v)
{
  for (int i = 0; i < 4; ++i)
    bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void Put16(TBytes& bytes, size_t at, uint16_t v)
{
  bytes[at] = static_cast<uint8_t>(v);
  bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline uint32_t Get32(const TBytes& bytes, size_t at)
{
  // The top byte is widened to unsigned before its shift, because 0x80 or more shifted by 24 would
  // not fit an int.
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
}

// Stored lowest byte first, so 0x04034B50 appears in an archive as 50 4B 03 04, the letters "PK"
// and then 3 and 4.
constexpr uint32_t kLocalSig = 0x04034B50;
constexpr uint32_t kCentralSig = 0x02014B50;
constexpr uint32_t kEndSig = 0x06054B50;

// Runs a shell command; its exit code.
inline bool HaveTool(const std::string& tool)
{
  // The shell's own lookup exits with 0 only if it finds the tool, so tests can skip instead of
  // failing where it is missing.
  return RunCommand("command -v " + tool + " >/dev/null 2>&1").ExitStatus == 0;
}

class ZipTest : public ::testing::Test
{
protected:
  // Runs before each test, so the registration is repeated within one process. A derived fixture
  // with its own SetUp has to call this one.
  void SetUp() override { RegisterKarvonaFormats(); }
};

}  // namespace ziptest
