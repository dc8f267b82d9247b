// TEncoding: conversion between the engine's UTF-8 strings and the byte
// forms files use. The instances are process-wide singletons, never freed.
#pragma once

#include "platform/rtl/Bytes.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t cp);
// The code points of UTF-8 text; each maximal ill-formed subsequence gives
// one U+FFFD.
std::u32string Utf8CodePoints(std::string_view text);

class TEncoding
{
public:
  virtual ~TEncoding() = default;

  static TEncoding* UTF8();
  // UTF-16 little-endian.
  static TEncoding* Unicode();
  static TEncoding* BigEndianUnicode();
  // The ANSI code page, fixed to Windows-1252 so results do not depend on the
  // machine.
  static TEncoding* ANSI();

  // Encodes UTF-8 text. Ill-formed UTF-8 becomes U+FFFD; a character the
  // encoding cannot represent becomes "?".
  virtual TBytes GetBytes(std::string_view text) const = 0;
  // Decodes to UTF-8. Ill-formed input becomes U+FFFD; no preamble is
  // skipped.
  virtual std::string GetString(const uint8_t* data, size_t count) const = 0;
  std::string GetString(const TBytes& bytes) const { return GetString(bytes.data(), bytes.size()); }
  // The byte-order mark written before text in this encoding (empty for
  // ANSI).
  virtual TBytes GetPreamble() const = 0;

  // With encoding null, picks the encoding from a UTF-8, UTF-16 LE or UTF-16
  // BE byte-order mark at the start of buffer, or defaultEncoding without
  // one. With encoding given, only checks for that encoding's preamble.
  // Returns the length of the byte-order mark found (0 without one).
  static size_t GetBufferEncoding(const TBytes& buffer, TEncoding*& encoding,
                                  TEncoding* defaultEncoding = UTF8());
};
