/*
 * Keeps encoded bytes in the base stream beside the encoding that DataString uses to turn them
 * back into text.
 */
#include "platform/rtl/StringStream.h"

#include "platform/rtl/Encoding.h"
#include "platform/rtl/Exceptions.h"

TStringStream::TStringStream() : FEncoding(TEncoding::UTF8()) {}

TStringStream::TStringStream(std::string_view text) : TStringStream(text, TEncoding::UTF8()) {}

TStringStream::TStringStream(std::string_view text, TEncoding* encoding)
  : TBytesStream(encoding ? encoding->GetBytes(text) : TBytes()), FEncoding(encoding)
{
  // The base is built before this body runs, so the initializer list must handle null itself.
  if (encoding == nullptr)
    throw EArgumentException("TStringStream: encoding must not be null");
}

std::string TStringStream::DataString() const
{
  TEncoding* encoding = FEncoding;
  const size_t skip = TEncoding::GetBufferEncoding(FData, encoding);
  return FEncoding->GetString(FData.data() + skip, FData.size() - skip);
}
