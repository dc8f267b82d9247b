// Number text, formatting and small string helpers. Every conversion follows
// fixed "en-US" rules (or explicit settings), never the machine's locale.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

// The separators number text is written and read with. A default-constructed
// value holds the "en-US" rules.
struct TFormatSettings
{
  char DecimalSeparator = '.';
  char ThousandSeparator = ','; // '\0': no digit grouping

  // "en-US" without digit grouping, as GLSL literals need.
  static TFormatSettings Ungrouped();
};

// The process default used by every overload without explicit settings.
extern TFormatSettings FormatSettings;

// One argument of Format: an integer, a floating value, a string or a pointer.
// String arguments are viewed, not copied; they must outlive the call, as
// temporaries of the calling expression do.
class TFormatArg
{
public:
  enum class TKind { Signed, Unsigned, Float, String, Pointer };

  TFormatArg(int v) : FKind(TKind::Signed), FBits(32), FSigned(v) {}
  TFormatArg(long v) : FKind(TKind::Signed), FBits(8 * sizeof v), FSigned(v) {}
  TFormatArg(long long v) : FKind(TKind::Signed), FBits(64), FSigned(v) {}
  TFormatArg(unsigned v) : FKind(TKind::Unsigned), FBits(32), FUnsigned(v) {}
  TFormatArg(unsigned long v) : FKind(TKind::Unsigned), FBits(8 * sizeof v), FUnsigned(v) {}
  TFormatArg(unsigned long long v) : FKind(TKind::Unsigned), FBits(64), FUnsigned(v) {}
  TFormatArg(double v) : FKind(TKind::Float), FFloat(v) {}
  TFormatArg(const char* v) : FKind(TKind::String), FString(v ? v : "") {}
  TFormatArg(const std::string& v) : FKind(TKind::String), FString(v) {}
  TFormatArg(std::string_view v) : FKind(TKind::String), FString(v) {}
  TFormatArg(const void* v) : FKind(TKind::Pointer), FPointer(v) {}
  TFormatArg(std::nullptr_t) : FKind(TKind::Pointer), FPointer(nullptr) {}
  // A Boolean matches no format type; refuse it at compile time.
  TFormatArg(bool) = delete;

  TKind Kind() const { return FKind; }
  int Bits() const { return FBits; }
  int64_t Signed() const { return FSigned; }
  uint64_t Unsigned() const { return FUnsigned; }
  double Float() const { return FFloat; }
  std::string_view String() const { return FString; }
  const void* Pointer() const { return FPointer; }

private:
  TKind FKind;
  int FBits = 64;
  union
  {
    int64_t FSigned = 0;
    uint64_t FUnsigned;
    double FFloat;
    const void* FPointer;
  };
  std::string_view FString;
};

// Formats "%[index:][-][width][.precision]type" with the types
//   d (signed), u (unsigned), x (upper-case hex): integers; precision is the
//     least number of digits, padded with zeros;
//   f (fixed), n (fixed with thousands), e (scientific), g (general):
//     floating values, or integers taken as floating; precision defaults to
//     2 for f and n, 15 for e and g;
//   s: strings; precision is the most characters taken;
//   p: pointers, as 16 upper-case hex digits;
// and "%%" for a percent sign. A missing or mismatched argument, or a bad
// specifier, raises EConvertError.
std::string Format(std::string_view format, std::initializer_list<TFormatArg> args);
std::string Format(std::string_view format, std::initializer_list<TFormatArg> args,
                   const TFormatSettings& settings);

// General form: at most 15 significant digits, no trailing zeros, fixed
// notation for 1E-4 <= |v| < 1E15, else d[.ddd]E[-]n; "NaN", "INF", "-INF".
std::string FloatToStr(double value);
std::string FloatToStr(double value, const TFormatSettings& settings);
std::string FloatToStr(float value);
std::string FloatToStr(float value, const TFormatSettings& settings);

// Patterns of '0' (digit always written), '#' (digit written when needed),
// one '.' and ',' in the integer part (thousands grouping), such as "0.00"
// or "#,##0.0". Exact ties round away from zero. Other characters raise
// EConvertError.
std::string FormatFloat(std::string_view pattern, double value);
std::string FormatFloat(std::string_view pattern, double value, const TFormatSettings& settings);

std::string IntToStr(int64_t value);
// Upper-case hex of the value's two's-complement bits, at least digits long.
std::string IntToHex(int32_t value, int digits);
std::string IntToHex(uint32_t value, int digits);
std::string IntToHex(int64_t value, int digits);
std::string IntToHex(uint64_t value, int digits);

// Number text may be surrounded by characters <= ' '. Integers are decimal
// with an optional sign, or hex after "$" or "0x"; hex text may give the full
// unsigned bit pattern ("$FFFFFFFF" is -1 for StrToInt). Floating text takes
// the settings' decimal separator, no grouping, an optional exponent, and
// "NaN", "INF", "-INF". Bad or out-of-range text raises EConvertError.
int32_t StrToInt(std::string_view text);
int64_t StrToInt64(std::string_view text);
double StrToFloat(std::string_view text);
double StrToFloat(std::string_view text, const TFormatSettings& settings);
bool TryStrToInt(std::string_view text, int32_t& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
bool TryStrToFloat(std::string_view text, double& value);
bool TryStrToFloat(std::string_view text, double& value, const TFormatSettings& settings);
int32_t StrToIntDef(std::string_view text, int32_t fallback);
int64_t StrToInt64Def(std::string_view text, int64_t fallback);
double StrToFloatDef(std::string_view text, double fallback);
double StrToFloatDef(std::string_view text, double fallback, const TFormatSettings& settings);

// Nearest integer, halves to even. NaN or a value outside the 64-bit range
// raises EInvalidOp.
int64_t Round(double value);

// The value of one hexadecimal digit of either case, or -1.
int HexDigitValue(char c);

// ASCII case handling; other bytes (UTF-8 sequences included) are unchanged.
constexpr char LowerAsciiChar(char c) noexcept
{
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
// <0, 0 or >0, comparing the upper-cased bytes.
int CompareText(std::string_view a, std::string_view b);

// Remove characters <= ' ' at either or both ends.
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// Pseudo-random numbers from the state RandSeed: the same seed gives the
// same sequence. Randomize seeds it from the clock and the system's entropy.
extern std::atomic<uint64_t> RandSeed;
void Randomize();
// An integer in [0, range); 0 when range <= 0.
int64_t Random(int64_t range);
// A value in [0, 1).
double Random();
