// TStringStream: a bytes stream that knows the encoding of its text.
#pragma once

#include "platform/rtl/MemoryStream.h"

#include <string>
#include <string_view>

class TEncoding;

class TStringStream : public TBytesStream
{
public:
  // Empty, UTF-8.
  TStringStream();
  // Holds text encoded with encoding (UTF-8 when not given; no byte-order
  // mark written), positioned at 0. A null encoding raises
  // EArgumentException.
  explicit TStringStream(std::string_view text);
  TStringStream(std::string_view text, TEncoding* encoding);

  TEncoding* Encoding() const { return FEncoding; }
  // The whole content decoded with Encoding(); a leading byte-order mark of
  // that encoding is not part of the text. The position plays no part.
  std::string DataString() const;

private:
  TEncoding* FEncoding;
};
