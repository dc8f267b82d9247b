// The exception hierarchy of the run-time layer. Every error the engine raises
// derives from Exception and carries its message as UTF-8 text.
#pragma once

#include <exception>
#include <string>

class Exception : public std::exception
{
public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}

  const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string message) { FMessage = std::move(message); }
  const char* what() const noexcept override { return FMessage.c_str(); }

private:
  std::string FMessage;
};

// Declares an exception class that only adds a distinct type.
#define KARVONA_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base                    \
  {                                           \
  public:                                     \
    using Base::Base;                         \
  }

// Silent abort: callers stop an operation without reporting an error.
class EAbort : public Exception
{
public:
  EAbort() : Exception("Operation aborted") {}
  using Exception::Exception;
};

KARVONA_DECLARE_EXCEPTION(EConvertError, Exception);
KARVONA_DECLARE_EXCEPTION(EInvalidCast, Exception);
KARVONA_DECLARE_EXCEPTION(EInvalidOp, Exception);
KARVONA_DECLARE_EXCEPTION(EInvalidOperation, Exception);
KARVONA_DECLARE_EXCEPTION(EListError, Exception);
KARVONA_DECLARE_EXCEPTION(ERangeError, Exception);
KARVONA_DECLARE_EXCEPTION(EArgumentException, Exception);
KARVONA_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
KARVONA_DECLARE_EXCEPTION(EAssertionFailed, Exception);
KARVONA_DECLARE_EXCEPTION(EStreamError, Exception);
KARVONA_DECLARE_EXCEPTION(EReadError, EStreamError);
KARVONA_DECLARE_EXCEPTION(EWriteError, EStreamError);
KARVONA_DECLARE_EXCEPTION(EFilerError, EStreamError);
KARVONA_DECLARE_EXCEPTION(EFOpenError, EStreamError);
KARVONA_DECLARE_EXCEPTION(EFCreateError, EStreamError);
KARVONA_DECLARE_EXCEPTION(EZLibError, Exception);
KARVONA_DECLARE_EXCEPTION(EZCompressionError, EZLibError);
KARVONA_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);
KARVONA_DECLARE_EXCEPTION(EComponentError, Exception);
KARVONA_DECLARE_EXCEPTION(EEncodingError, Exception);
