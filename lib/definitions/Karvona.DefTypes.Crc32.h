// The standard CRC-32 (zlib's crc32 started from 0), computed with carry-less
// multiplication where the processor has it. The vertex hash runs once per
// polygon corner of every imported mesh over a short fixed record, where
// folding 16 bytes per step is several times faster than a table walk.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t Crc32Of(const uint8_t* data, size_t size);

// Crc32Of(data + lead, size), where the caller has zeroed the lead bytes
// before: with lead + size a multiple of 16 (lead at most 12) the folding
// needs no byte-wise tail. Other shapes fall back to Crc32Of.
uint32_t Crc32OfZeroLed(const uint8_t* data, size_t lead, size_t size);
