// Zip: 64 deflated entries of 1 MiB stored into an archive and extracted
// again, against raw deflate, and raw inflate plus crc32, of the same bytes.
// Bytes per second count uncompressed bytes.
#include "lib/formats/startup/Karvona.Formats.Registration.h"
#include "lib/assets/Karvona.Utils.Zip.h"
#include "platform/rtl/MemoryStream.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

constexpr int kEntries = 64;
// With 64 entries of 1048576 bytes, one iteration stands for 67108864 uncompressed bytes in all
// four benchmarks.
constexpr size_t kEntrySize = 1 << 20;

// Text-like data that deflates to about a third.
const std::vector<TBytes>& Entries()
{
  static const std::vector<TBytes> entries = [] {
    static const char* const words[] = {"vertex ", "normal ", "texture ", "matrix ", "joint ", "0.125 ", "-3.5 ",
                                        "material ", "mesh\n", "1024 ", "animation ", "key "};
    // The seed is fixed and the state runs on from entry to entry, so the data is the same in each
    // run while the entries continue one sequence instead of restarting it.
    uint32_t state = 7;
    std::vector<TBytes> result(kEntries);
    for (TBytes& entry : result)
    {
      // The filling stops at the first size that reaches kEntrySize. The longest word has 10
      // characters, so it overshoots by at most 9 and the 16 spare bytes prevent a reallocation.
      entry.reserve(kEntrySize + 16);
      while (entry.size() < kEntrySize)
      {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the word is chosen from
        // the upper 16. The first state, 1025555898, gives 15648, and modulo 12 that is 0: "vertex
        // ".
        const char* word = words[(state >> 16) % 12];
        entry.insert(entry.end(), word, word + std::char_traits<char>::length(word));
      }
      // Cuts the overshoot, possibly within a word. RawInflate's output buffer and the byte counts
      // need exactly kEntrySize.
      entry.resize(kEntrySize);
    }
    return result;
  }();
  return entries;
}

TBytes Archive()
{
  RegisterKarvonaFormats();
  TBytesStream stream;
  TKarvonaZipFile zip;
  zip.Open(stream, TZipMode::zmWrite);
  for (int i = 0; i < kEntries; ++i)
    zip.Add(Entries()[i], "entry" + std::to_string(i) + ".txt");
  // Must come before the bytes are taken: a zip ends with its central directory, which can be
  // complete only after the last entry.
  zip.Close();
  return stream.Bytes();
}

std::vector<TBytes> RawDeflated()
{
  std::vector<TBytes> result;
  for (const TBytes& entry : Entries())
  {
    z_stream z{};
    // Negative window bits select raw deflate, without zlib's header and checksum, which is the
    // form a zip entry holds.
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound is the worst case for this stream's settings, so a single deflate call with
    // Z_FINISH has room to complete.
    TBytes out(deflateBound(&z, entry.size()));
    z.next_in = const_cast<Bytef*>(entry.data());
    z.avail_in = static_cast<uInt>(entry.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // Drops the unused part of the bound, because the vector's size later serves as the input
    // length for inflate.
    out.resize(z.total_out);
    deflateEnd(&z);
    result.push_back(std::move(out));
  }
  return result;
}

void ZipAdd(benchmark::State& state)
{
  RegisterKarvonaFormats();
  for (auto _ : state)
  {
    TBytesStream stream;
    TKarvonaZipFile zip;
    zip.Open(stream, TZipMode::zmWrite);
    for (int i = 0; i < kEntries; ++i)
      zip.Add(Entries()[i], "entry" + std::to_string(i) + ".txt");
    zip.Close();
    benchmark::DoNotOptimize(stream.Memory());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kEntries * kEntrySize);
}

void RawDeflate(benchmark::State& state)
{
  for (auto _ : state)
    benchmark::DoNotOptimize(RawDeflated());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kEntries * kEntrySize);
}

void ZipExtract(benchmark::State& state)
{
  // Built before the timed loop, so that compression does not count towards extraction.
  const TBytes archive = Archive();
  for (auto _ : state)
  {
    TBytesStream stream(archive);
    TKarvonaZipFile zip;
    zip.Open(stream, TZipMode::zmRead);
    // Declared outside the inner loop, so the same buffer object serves all 64 entries of an
    // iteration.
    TBytes bytes;
    for (int i = 0; i < kEntries; ++i)
    {
      zip.Read(i, bytes);
      benchmark::DoNotOptimize(bytes.data());
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kEntries * kEntrySize);
}

void RawInflate(benchmark::State& state)
{
  const std::vector<TBytes> deflated = RawDeflated();
  // One buffer for all entries; its fixed size works because each entry inflates to exactly
  // kEntrySize.
  TBytes out(kEntrySize);
  for (auto _ : state)
  {
    for (const TBytes& entry : deflated)
    {
      z_stream z{};
      inflateInit2(&z, -15);
      z.next_in = const_cast<Bytef*>(entry.data());
      z.avail_in = static_cast<uInt>(entry.size());
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      inflate(&z, Z_FINISH);
      inflateEnd(&z);
      // The checksum covers the whole output, and handing it to DoNotOptimize keeps the compiler
      // from dropping it.
      benchmark::DoNotOptimize(crc32(0, out.data(), static_cast<uInt>(out.size())));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kEntries * kEntrySize);
}

}  // namespace

BENCHMARK(ZipAdd)->Unit(benchmark::kMillisecond);
BENCHMARK(RawDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(ZipExtract)->Unit(benchmark::kMillisecond);
BENCHMARK(RawInflate)->Unit(benchmark::kMillisecond);

