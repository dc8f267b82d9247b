/*
 * Converts between TDateTime values and calendar parts, Unix seconds, packed DOS dates and text.
 * Nearly everything passes through one middle form, a whole day number plus the milliseconds of
 * that day: TrySplit takes a value apart into it, Compose puts it back, and the TryEncode helpers
 * build it from checked parts. Those helpers report bad input with false, which public callers
 * pass on or raise as EConvertError, while DateTimeToFileDate gives 0. The replaceable clock
 * behind Now is shared between threads and is touched only under ClockLock.
 */
#include "platform/rtl/DateTime.h"

#include "platform/fmx/FireEvent.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TextFormat.h"
#include "platform/rtl/NamedLock.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <mutex>
#include <string_view>

namespace
{

constexpr int64_t MSecsPerDay = 86400000;
constexpr int64_t SecsPerDay = 86400;
// Day numbers of 0001-01-01 and 9999-12-31.
constexpr int64_t MinDay = -693593;
constexpr int64_t MaxDay = 2958465;

// Days since 1970-01-01 of a proleptic Gregorian date, and back
// (H. Hinnant's civil calendar algorithms).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d)
{
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end. 1970-01-01 becomes y 1969, era 4, yoe 369, doy 306 and doe 135080, and
  // 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // Five months from March, or from August, hold 153 days, and the division spreads them with the
  // right lengths: with March as 0, April starts at (153 + 2) / 5 = 31 and May at (306 + 2) / 5 =
  // 61.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day)
{
  z += 719468;
  // Integer division rounds toward zero, so a negative z is shifted first to round down: -1 gives
  // era -1 and doe 146096, keeping doe within 0 .. 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. On the last day of an era, doe 146096, this is
  // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would reach year 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month)
{
  static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : Days[month - 1];
}

bool TryEncodeDay(int year, int month, int day, int64_t& dayNumber)
{
  // The month is checked before DaysInMonth runs, because that function indexes its table with
  // month - 1. On false, dayNumber is left untouched.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    return false;
  dayNumber = DaysFromCivil(year, month, day) + static_cast<int64_t>(UnixDateDelta);
  return true;
}

bool TryEncodeMSecs(int hour, int minute, int second, int msec, int64_t& msecs)
{
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    return false;
  msecs = ((hour * 60LL + minute) * 60 + second) * 1000 + msec;
  return true;
}

// Day number and milliseconds of the day back into a TDateTime, keeping the
// fraction counting forward on negative days.
TDateTime Compose(int64_t dayNumber, int64_t msecs)
{
  const double time = static_cast<double>(msecs) / MSecsPerDay;
  const double day = static_cast<double>(dayNumber);
  // Before day 0 the time is subtracted, moving away from zero: day -1 at 21600000 ms (06:00)
  // gives -1 - 0.25 = -1.25.
  return dayNumber >= 0 ? day + time : day - time;
}

// A TDateTime split into day number and milliseconds of the day, rounded to
// the millisecond. False outside the years 1 .. 9999.
bool TrySplit(TDateTime value, int64_t& dayNumber, int64_t& msecs)
{
  // Written as a negated test so that NaN, which fails both comparisons, is refused too. It also
  // keeps the cast to int64_t below within range. The lower bound reaches almost a day under
  // MinDay because times on that day make the value smaller.
  if (!(value > MinDay - 1.0 && value < MaxDay + 1.0))
    return false;
  const double whole = std::trunc(value);
  dayNumber = static_cast<int64_t>(whole);
  msecs = std::llround(std::fabs(value - whole) * MSecsPerDay);
  // Rounding can fill the whole day: 1.9999999999 gives 86400000 ms, which becomes day 2 at
  // midnight. Stepping the day up is right for negative values as well, since -1.9999999999 is the
  // end of day -1 and becomes day 0.
  if (msecs >= MSecsPerDay)
  {
    msecs -= MSecsPerDay;
    ++dayNumber;
  }
  // Checked again after the carry, which can push the last instant of 9999-12-31 to MaxDay + 1.
  return dayNumber >= MinDay && dayNumber <= MaxDay;
}

void Split(TDateTime value, int64_t& dayNumber, int64_t& msecs)
{
  if (!TrySplit(value, dayNumber, msecs))
    throw EConvertError("Invalid date-time value " + std::to_string(value));
}

struct TParts
{
  int Year, Month, Day, Hour, Minute, Second, MSec;
};

TParts PartsOf(int64_t dayNumber, int64_t msecs)
{
  TParts p{};
  // The calendar routine counts from 1970-01-01, so the 1899-based day number is shifted first.
  CivilFromDays(dayNumber - static_cast<int64_t>(UnixDateDelta), p.Year, p.Month, p.Day);
  p.Hour = static_cast<int>(msecs / 3600000);
  p.Minute = static_cast<int>(msecs / 60000 % 60);
  p.Second = static_cast<int>(msecs / 1000 % 60);
  p.MSec = static_cast<int>(msecs % 1000);
  return p;
}

TParts Decode(TDateTime value)
{
  int64_t dayNumber, msecs;
  Split(value, dayNumber, msecs);
  return PartsOf(dayNumber, msecs);
}

TDateTime SystemClock()
{
  const auto now = std::chrono::system_clock::now();
  const auto msecs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Rounds down before 1970 too, so that the milliseconds left over stay within 0 .. 999: -1 ms
  // gives second -1 and 999 ms.
  const std::time_t seconds = static_cast<std::time_t>(msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        // A leap second shows as :59.
                        local.tm_sec > 59 ? 59 : local.tm_sec, static_cast<int>(msecs - seconds * 1000LL));
}

TNamedMutex& ClockLock()
{
  static TNamedMutex lock("the clock lock");
  return lock;
}

// The installed clock, empty while the system clock is in use. The reference must be used only
// with ClockLock held; being a local static, it is built on the first call.
TClockFunction& Clock()
{
  static TClockFunction clock;
  return clock;
}

void AppendNumber(std::string& out, int value, int width)
{
  const std::string digits = std::to_string(value);
  // Pads but never cuts: a value wider than width is written in full.
  if (static_cast<int>(digits.size()) < width)
    out.append(width - digits.size(), '0');
  out += digits;
}

bool MatchesAmPm(const std::string& pattern, size_t i)
{
  static constexpr char Token[] = "am/pm";
  // Needs i no greater than the pattern's size, or the unsigned subtraction wraps; the callers
  // keep i below it.
  if (pattern.size() - i < sizeof(Token) - 1)
    return false;
  for (size_t k = 0; k < sizeof(Token) - 1; ++k)
    if (LowerAsciiChar(pattern[i + k]) != Token[k])
      return false;
  return true;
}

} // namespace

TDateTime EncodeDate(int year, int month, int day)
{
  int64_t dayNumber;
  if (!TryEncodeDay(year, month, day, dayNumber))
    throw EConvertError("Invalid argument to date encode");
  return static_cast<double>(dayNumber);
}

TDateTime EncodeTime(int hour, int minute, int second, int msec)
{
  int64_t msecs;
  if (!TryEncodeMSecs(hour, minute, second, msec, msecs))
    throw EConvertError("Invalid argument to time encode");
  return static_cast<double>(msecs) / MSecsPerDay;
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec)
{
  int64_t dayNumber, msecs;
  if (!TryEncodeDay(year, month, day, dayNumber))
    throw EConvertError("Invalid argument to date encode");
  if (!TryEncodeMSecs(hour, minute, second, msec, msecs))
    throw EConvertError("Invalid argument to time encode");
  return Compose(dayNumber, msecs);
}

void DecodeDate(TDateTime value, int& year, int& month, int& day)
{
  const TParts p = Decode(value);
  year = p.Year;
  month = p.Month;
  day = p.Day;
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& msec)
{
  // Time and date decoding share the same rounding, so a value 0.4 ms before midnight reads as
  // 00:00 here and as the next day in DecodeDate.
  const TParts p = Decode(value);
  hour = p.Hour;
  minute = p.Minute;
  second = p.Second;
  msec = p.MSec;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& minute, int& second,
                    int& msec)
{
  const TParts p = Decode(value);
  year = p.Year;
  month = p.Month;
  day = p.Day;
  hour = p.Hour;
  minute = p.Minute;
  second = p.Second;
  msec = p.MSec;
}

TClockFunction SetClockFunction(TClockFunction clock)
{
  std::lock_guard guard(ClockLock());
  // After the swap the parameter holds the previous clock, which is what the caller gets back.
  std::swap(Clock(), clock);
  return clock;
}

TDateTime Now()
{
  TClockFunction clock;
  {
    std::lock_guard guard(ClockLock());
    // The clock is copied under the lock and called after its release, so a clock that itself
    // calls Now or SetClockFunction does not meet a lock held by this call.
    clock = Clock();
  }
  if (!clock)
    return SystemClock();
  return FireEventFor({}, TDateTime{}, clock).second;
}

int64_t DateTimeToUnix(TDateTime value)
{
  int64_t dayNumber, msecs;
  // Called for its range check alone; the two results are not used further.
  Split(value, dayNumber, msecs);
  // Seconds are rounded from the value itself, not from its milliseconds,
  // so that a value just below a half second never rounds up twice.
  const double whole = std::trunc(value);
  // Turns a negative value into a plain count of days, so the subtraction works across day 0:
  // -1.25 becomes -1 + 0.25 = -0.75, which is 18 hours before 1899-12-30.
  const double continuous = value >= 0 ? value : whole + std::fabs(value - whole);
  return std::llround((continuous - UnixDateDelta) * SecsPerDay);
}

TDateTime UnixToDateTime(int64_t seconds)
{
  constexpr int64_t Delta = static_cast<int64_t>(UnixDateDelta);
  // Checked before any arithmetic on the result. The upper bound is exclusive, so the last second
  // of 9999-12-31 is still accepted.
  if (seconds < (MinDay - Delta) * SecsPerDay || seconds >= (MaxDay + 1 - Delta) * SecsPerDay)
    throw EConvertError("Unix time " + std::to_string(seconds) + " is outside the years 1 to 9999");
  int64_t days = seconds / SecsPerDay;
  int64_t rest = seconds % SecsPerDay;
  // The remainder takes the sign of seconds, so it is moved into 0 .. 86399: -1 gives day -1 and
  // 86399, which is 1969-12-31 23:59:59.
  if (rest < 0)
  {
    rest += SecsPerDay;
    --days;
  }
  return Compose(days + Delta, rest * 1000);
}

uint32_t DateTimeToFileDate(TDateTime value)
{
  int64_t dayNumber, msecs;
  if (!TrySplit(value, dayNumber, msecs))
    return 0;
  const TParts p = PartsOf(dayNumber, msecs);
  // The year has seven bits, 0 .. 127 above 1980; any other year would spill out of the date half.
  if (p.Year < 1980 || p.Year > 2107)
    return 0;
  const uint32_t date = static_cast<uint32_t>(p.Day | p.Month << 5 | (p.Year - 1980) << 9);
  // Halving drops an odd second: 59 is stored as 29 and reads back as 58.
  const uint32_t time = static_cast<uint32_t>(p.Second / 2 | p.Minute << 5 | p.Hour << 11);
  return date << 16 | time;
}

bool TryFileDateToDateTime(uint32_t fileDate, TDateTime& value)
{
  const int year = static_cast<int>(fileDate >> 25) + 1980;
  const int month = static_cast<int>(fileDate >> 21 & 15);
  const int day = static_cast<int>(fileDate >> 16 & 31);
  const int hour = static_cast<int>(fileDate >> 11 & 31);
  const int minute = static_cast<int>(fileDate >> 5 & 63);
  // Five bits can hold 30 and 31, which give 60 and 62 seconds; TryEncodeMSecs refuses those, as
  // it does hours above 23 and minutes above 59.
  const int second = static_cast<int>(fileDate & 31) * 2;
  int64_t dayNumber, msecs;
  if (!TryEncodeDay(year, month, day, dayNumber) || !TryEncodeMSecs(hour, minute, second, 0, msecs))
    return false;
  value = Compose(dayNumber, msecs);
  return true;
}

TDateTime FileDateToDateTime(uint32_t fileDate)
{
  TDateTime value;
  if (!TryFileDateToDateTime(fileDate, value))
    throw EConvertError("Invalid DOS date-time " + std::to_string(fileDate));
  return value;
}

std::string FormatDateTime(const std::string& pattern, TDateTime value)
{
  const TParts p = Decode(value);
  // The whole pattern is searched first, because an hour usually stands before the AM/PM that
  // changes how it is written.
  bool twelveHour = false;
  for (size_t i = 0; i < pattern.size() && !twelveHour; ++i)
    twelveHour = MatchesAmPm(pattern, i);

  std::string out;
  // Set by an hour and cleared by any other letter field. Literals and AM/PM leave it alone, so in
  // "h:mm" the colon does not stop mm from meaning minutes.
  bool afterHour = false;
  size_t i = 0;
  while (i < pattern.size())
  {
    // Tested ahead of the field letters, or the m in "am/pm" would be taken for a month. The case
    // of the first letter decides the case of the output.
    if (MatchesAmPm(pattern, i))
    {
      const bool upper = pattern[i] == 'A';
      out += p.Hour < 12 ? (upper ? "AM" : "am") : (upper ? "PM" : "pm");
      i += 5;
      continue;
    }
    const char letter = LowerAsciiChar(pattern[i]);
    if (std::string_view("ymdhnsz").find(letter) == std::string_view::npos)
    {
      out += pattern[i++];
      continue;
    }
    size_t run = 1;
    while (i + run < pattern.size() && LowerAsciiChar(pattern[i + run]) == letter)
      ++run;
    i += run;
    const int width = run > 1 ? 2 : 1;
    switch (letter)
    {
    case 'y':
      // One or two letters give the last two digits, 2005 as "05"; three or more give the full
      // year.
      if (run > 2)
        AppendNumber(out, p.Year, 4);
      else
        AppendNumber(out, p.Year % 100, 2);
      break;
    case 'm':
      AppendNumber(out, afterHour ? p.Minute : p.Month, width);
      break;
    case 'd':
      AppendNumber(out, p.Day, width);
      break;
    case 'h':
      // In 12-hour time both 0 and 12 are written as 12, and 13 as 1.
      AppendNumber(out, twelveHour ? (p.Hour % 12 == 0 ? 12 : p.Hour % 12) : p.Hour, width);
      break;
    case 'n':
      AppendNumber(out, p.Minute, width);
      break;
    case 's':
      AppendNumber(out, p.Second, width);
      break;
    case 'z':
      AppendNumber(out, p.MSec, run > 1 ? 3 : 1);
      break;
    }
    afterHour = letter == 'h';
  }
  return out;
}

std::string DateTimeToStr(TDateTime value)
{
  int64_t dayNumber, msecs;
  Split(value, dayNumber, msecs);
  // Midnight is judged after rounding to the millisecond, just as FormatDateTime rounds. A time of
  // 500 ms is not midnight and prints as 12:00:00 AM.
  return FormatDateTime(msecs == 0 ? "m/d/yyyy" : "m/d/yyyy h:nn:ss AM/PM", value);
}

bool TryStrToDateTime(const std::string& text, TDateTime& value)
{
  // A 0 stands for any ASCII digit and every other character must match itself, so spaces around
  // the text or a missing leading zero are refused.
  static constexpr char Shape[] = "0000-00-00 00:00:00";
  if (text.size() != sizeof(Shape) - 1)
    return false;
  for (size_t i = 0; i < text.size(); ++i)
  {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (Shape[i] == '0' ? !digit : text[i] != Shape[i])
      return false;
  }
  // Relies on the loop above: the length is fixed and these positions hold digits, so it neither
  // reads past the end nor overflows.
  const auto number = [&](size_t at, size_t count) {
    int n = 0;
    for (size_t k = at; k < at + count; ++k)
      n = n * 10 + (text[k] - '0');
    return n;
  };
  int64_t dayNumber, msecs;
  if (!TryEncodeDay(number(0, 4), number(5, 2), number(8, 2), dayNumber) ||
      !TryEncodeMSecs(number(11, 2), number(14, 2), number(17, 2), 0, msecs))
    return false;
  value = Compose(dayNumber, msecs);
  return true;
}

TDateTime StrToDateTime(const std::string& text)
{
  TDateTime value;
  if (!TryStrToDateTime(text, value))
    throw EConvertError("'" + text + "' is not a valid date and time");
  return value;
}
