// TDateTime: days since 1899-12-30, the fraction being the time of day.
// Before that day the value is negative and the fraction still counts
// forward from midnight: -1.25 is 1899-12-29 06:00.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

using TDateTime = double;

// Days from 1899-12-30 to 1970-01-01.
constexpr TDateTime UnixDateDelta = 25569;

// Calendar parts. Encoding raises EConvertError for a date or time that does
// not exist (month 13, February 30, hour 24, year 0 ...). Decoding rounds to
// the nearest millisecond and raises EConvertError for a value outside the
// years 1 .. 9999 (NaN included).
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& msec);

// The local date and time, read from the current clock.
TDateTime Now();

// A clock returns the local date and time. Tests install their own; an empty
// function restores the system clock. Returns the clock it replaces (empty
// for the system clock).
using TClockFunction = std::function<TDateTime()>;
TClockFunction SetClockFunction(TClockFunction clock);

// Installs a clock for the lifetime of the object and restores the previous
// one afterwards.
class TClockOverride
{
public:
  explicit TClockOverride(TClockFunction clock) : FPrevious(SetClockFunction(std::move(clock))) {}
  ~TClockOverride() { SetClockFunction(std::move(FPrevious)); }
  TClockOverride(const TClockOverride&) = delete;
  TClockOverride& operator=(const TClockOverride&) = delete;

private:
  TClockFunction FPrevious;
};

// Whole seconds since 1970-01-01, rounded to the nearest second. No time zone
// is applied: the value is taken as it stands. Raises EConvertError outside
// the years 1 .. 9999.
int64_t DateTimeToUnix(TDateTime value);
// Raises EConvertError when the result would lie outside the years 1 .. 9999.
TDateTime UnixToDateTime(int64_t seconds);

// DOS date-time as zip archives store it: date in the high 16 bits (day,
// month << 5, (year - 1980) << 9), time in the low 16 bits (seconds / 2,
// minute << 5, hour << 11). A value outside the years 1980 .. 2107 gives 0.
uint32_t DateTimeToFileDate(TDateTime value);
// False when any packed part is out of range (0 among them: it has month 0).
bool TryFileDateToDateTime(uint32_t fileDate, TDateTime& value);
// Raises EConvertError where the Try form gives false.
TDateTime FileDateToDateTime(uint32_t fileDate);

// Formats with a pattern of these letters (case-insensitive); any other
// character is copied as it stands:
//   yyyy four-digit year, yy two-digit year; m/mm month; d/dd day;
//   h/hh hour; n/nn minute (m/mm right after an hour also means minute);
//   s/ss second; z/zzz millisecond; AM/PM switches to 12-hour time and
//   writes "AM" or "PM" in the letter case of the pattern.
// A doubled letter pads to two digits (zzz to three).
std::string FormatDateTime(const std::string& pattern, TDateTime value);

// "M/d/yyyy h:nn:ss AM/PM"; the time is left out at exact midnight.
std::string DateTimeToStr(TDateTime value);

// Reads exactly the form "yyyy-mm-dd hh:nn:ss" that the engine writes; any
// other text, or a date or time that does not exist, is refused.
bool TryStrToDateTime(const std::string& text, TDateTime& value);
// Raises EConvertError where the Try form gives false.
TDateTime StrToDateTime(const std::string& text);
