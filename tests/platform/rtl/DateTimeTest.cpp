/*
 * Tests the date-time functions, where a value is a floating-point count of days from 1899-12-30
 * and its fraction is the time of day. Known values go through encoding, decoding, formatting,
 * parsing, Unix seconds and packed DOS stamps, with impossible input checked beside the valid
 * limits. The supported calendar runs from year 1 to year 9999. The last tests replace the clock
 * and the process time zone, and both are put back before the test ends.
 */
#include "platform/rtl/DateTime.h"

#include "platform/rtl/Exceptions.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace
{

std::string Hex8(uint32_t value)
{
  // Eight hexadecimal digits and the terminating zero.
  char text[9];
  std::snprintf(text, sizeof(text), "%08X", value);
  return text;
}

// Comparing text with milliseconds hides the tiny rounding errors of the day fraction.
std::string Stamp(TDateTime value) { return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", value); }

} // namespace

TEST(DateTime, KnownTextsAndNumbers)
{
  // The DOS leap day packs as date 44 << 9 | 2 << 5 | 29 = 0x585D, counting years from 1980, and
  // time 13 << 11 | 45 << 5 | 15 = 0x6DAF, with the seconds halved. Dates before 1980 do not fit
  // and give 0.
  const struct
  {
    const char* what;
    std::string actual;
    std::string expected;
  } cases[] = {
    {"FormatDateTime", FormatDateTime("yyyy-mm-dd hh:nn:ss", 45000.5), "2023-03-15 12:00:00"},
    {"parse back", Stamp(StrToDateTime("2023-03-15 12:00:00")), Stamp(45000.5)},
    {"DateTimeToStr noon", DateTimeToStr(45000.5), "3/15/2023 12:00:00 PM"},
    {"DateTimeToStr midnight", DateTimeToStr(45000), "3/15/2023"},
    {"DateTimeToUnix epoch", std::to_string(DateTimeToUnix(25569)), "0"},
    {"DOS leap day", Hex8(DateTimeToFileDate(EncodeDateTime(2024, 2, 29, 13, 45, 30, 0))), "585D6DAF"},
    {"DOS first day", Hex8(DateTimeToFileDate(EncodeDate(1980, 1, 1))), "00210000"},
    {"DOS 1979 first", Hex8(DateTimeToFileDate(EncodeDate(1979, 1, 1))), "00000000"},
    {"DOS 1979 mid", Hex8(DateTimeToFileDate(EncodeDateTime(1979, 7, 4, 12, 30, 0, 0))), "00000000"},
    {"DOS 1979 last", Hex8(DateTimeToFileDate(EncodeDateTime(1979, 12, 31, 23, 59, 59, 999))), "00000000"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.actual, c.expected) << c.what;
  // Exact comparison works because a fraction of one half has an exact binary form.
  EXPECT_EQ(StrToDateTime("2023-03-15 12:00:00"), 45000.5);
}

TEST(DateTime, EncodesAndDecodesAcrossTheCalendar)
{
  const struct
  {
    int y, mo, d, h, mi, s, ms;
    // Before day 0 the whole part counts days backwards while the fraction still runs forward from
    // midnight. So -1.25 is one day back plus a quarter day, 1899-12-29 06:00, and not 18:00 two
    // days back.
    TDateTime value;
  } cases[] = {
    {1899, 12, 30, 0, 0, 0, 0, 0.0},
    {1970, 1, 1, 0, 0, 0, 0, 25569.0},
    {2023, 3, 15, 12, 0, 0, 0, 45000.5},
    {2000, 2, 29, 18, 0, 0, 0, 36585.75},
    {1900, 3, 1, 0, 0, 0, 0, 61.0}, // 1900 is no leap year
    {1899, 12, 29, 6, 0, 0, 0, -1.25},
    {1899, 12, 28, 18, 0, 0, 0, -2.75},
    {1, 1, 1, 0, 0, 0, 0, -693593.0},
    {9999, 12, 31, 0, 0, 0, 0, 2958465.0},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.value);
    EXPECT_DOUBLE_EQ(EncodeDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), c.value);
    int y, mo, d, h, mi, s, ms;
    DecodeDateTime(c.value, y, mo, d, h, mi, s, ms);
    EXPECT_EQ((std::array{y, mo, d, h, mi, s, ms}), (std::array{c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms}));
  }

  // Every millisecond field survives, also the last one of the last day.
  const TDateTime last = EncodeDateTime(9999, 12, 31, 23, 59, 59, 999);
  // Near day 2958465 neighbouring doubles lie about 0.04 ms apart, which is still fine enough to
  // tell milliseconds apart.
  EXPECT_EQ(Stamp(last), "9999-12-31 23:59:59.999");
  EXPECT_EQ(Stamp(EncodeDate(2021, 6, 15) + EncodeTime(10, 20, 30, 250)), "2021-06-15 10:20:30.250");
}

TEST(DateTime, RefusesDatesAndTimesThatDoNotExist)
{
  // 2100 is divisible by 100 but not by 400, so it has no February 29. Year 0 and year 10000 lie
  // just outside the calendar.
  const int dates[][3] = {{2023, 2, 29}, {2100, 2, 29}, {2023, 4, 31}, {2023, 13, 1}, {2023, 0, 1},
                          {2023, 1, 0},  {0, 1, 1},     {10000, 1, 1}, {-5, 1, 1}};
  for (const auto& d : dates)
  {
    EXPECT_THROW(EncodeDate(d[0], d[1], d[2]), EConvertError) << d[0] << "-" << d[1] << "-" << d[2];
    EXPECT_THROW(EncodeDateTime(d[0], d[1], d[2], 0, 0, 0, 0), EConvertError);
  }
  const int times[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const auto& t : times)
  {
    EXPECT_THROW(EncodeTime(t[0], t[1], t[2], t[3]), EConvertError) << t[0] << ":" << t[1] << ":" << t[2];
    EXPECT_THROW(EncodeDateTime(2023, 1, 1, t[0], t[1], t[2], t[3]), EConvertError);
  }
}

TEST(DateTime, DecodingRoundsToTheMillisecondAndRefusesValuesOutsideTheCalendar)
{
  // Half a millisecond before midnight belongs to the next day.
  EXPECT_EQ(Stamp(45000.0 + (86400000.0 - 0.4) / 86400000.0), "2023-03-16 00:00:00.000");
  EXPECT_EQ(Stamp(45000.0 + 0.4 / 86400000.0), "2023-03-15 00:00:00.000");

  int y, m, d;
  // The last two values are one day past 9999-12-31 and one day before 0001-01-01. NaN needs care
  // in a range check, because every ordered comparison with it is false.
  for (TDateTime bad : {std::nan(""), std::numeric_limits<double>::infinity(), 1e10, -1e10, 2958466.0, -693594.0})
  {
    EXPECT_THROW(DecodeDate(bad, y, m, d), EConvertError) << bad;
    EXPECT_THROW(FormatDateTime("yyyy", bad), EConvertError) << bad;
    EXPECT_THROW(DateTimeToUnix(bad), EConvertError) << bad;
    // The DOS conversion reports failure through its result 0 where the other functions raise.
    EXPECT_EQ(DateTimeToFileDate(bad), 0u) << bad;
  }
}

TEST(DateTime, FormatsPatternLetters)
{
  // Every field except the year has a single digit, so the output shows which patterns pad with
  // zeros.
  const TDateTime value = EncodeDateTime(2005, 7, 4, 9, 5, 3, 7);
  const struct
  {
    const char* pattern;
    const char* expected;
  } cases[] = {
    {"yyyy-mm-dd hh:nn:ss", "2005-07-04 09:05:03"},
    {"YYYY-MM-DD HH:NN:SS", "2005-07-04 09:05:03"},
    {"yy/m/d h:n:s", "05/7/4 9:5:3"},
    {"hh:mm", "09:05"}, // m right after an hour is the minute
    {"d.m.yyyy", "4.7.2005"},
    {"ss.zzz z", "03.007 7"},
    {"h:nn am/pm", "9:05 am"},
    {"[yyyy]", "[2005]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatDateTime(c.pattern, value), c.expected) << c.pattern;

  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", 0), "1899-12-30 00:00:00");
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd", EncodeDate(12, 1, 2)), "0012-01-02");
}

TEST(DateTime, DateTimeToStrUsesTwelveHourTimeAndOmitsMidnight)
{
  // The time is left out only at exact midnight: one millisecond later it is printed, though the
  // text still reads 12:00:00. Hours 0 and 12 both appear as 12.
  const struct
  {
    TDateTime value;
    const char* expected;
  } cases[] = {
    {EncodeDateTime(2023, 3, 15, 0, 30, 0, 0), "3/15/2023 12:30:00 AM"},
    {EncodeDateTime(2023, 3, 15, 11, 59, 59, 0), "3/15/2023 11:59:59 AM"},
    {EncodeDateTime(2023, 3, 15, 13, 5, 9, 0), "3/15/2023 1:05:09 PM"},
    {EncodeDateTime(2023, 12, 1, 23, 0, 0, 0), "12/1/2023 11:00:00 PM"},
    {EncodeDateTime(2023, 3, 15, 0, 0, 0, 1), "3/15/2023 12:00:00 AM"},
    {0, "12/30/1899"},
    {-1.25, "12/29/1899 6:00:00 AM"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DateTimeToStr(c.value), c.expected) << c.value;
}

TEST(DateTime, StrictParseAcceptsOnlyTheWrittenForm)
{
  for (const char* good : {"2023-03-15 12:00:00", "0001-01-01 00:00:00", "9999-12-31 23:59:59", "2024-02-29 13:45:30"})
  {
    TDateTime value = -1;
    ASSERT_TRUE(TryStrToDateTime(good, value)) << good;
    // Formatting the result gives the input again, which shows that no field was shifted or
    // swapped.
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", value), good);
  }

  // Each entry breaks the form in one way, such as a missing part, an extra space, another
  // separator or a field out of range.
  const char* bad[] = {
    "",
    "0000-00-00 00:00:00", // the default of a missing timestamp
    "2023-03-15",
    "2023-03-15 12:00",
    "2023-03-15T12:00:00",
    "2023-3-15 12:00:00",
    " 2023-03-15 12:00:00",
    "2023-03-15 12:00:00 ",
    "2023-03-15 12:00:00.000",
    "2023/03/15 12:00:00",
    "+023-03-15 12:00:00",
    "2023-03-15 12:00:0x",
    "2023-02-29 12:00:00",
    "2023-03-15 24:00:00",
    "2023-03-15 12:60:00",
    "2023-03-15 12:00:60",
    "3/15/2023 12:00:00 PM",
  };
  for (const char* text : bad)
  {
    // A marker value that must survive, since a failed parse leaves the output untouched.
    TDateTime value = 7;
    EXPECT_FALSE(TryStrToDateTime(text, value)) << text;
    EXPECT_EQ(value, 7) << text;
    EXPECT_THROW(StrToDateTime(text), EConvertError) << text;
  }
}

TEST(DateTime, UnixSecondsRoundToTheNearestSecond)
{
  const double second = 1.0 / 86400;
  // (45000.5 - 25569) * 86400 gives 1678881600. Dates before day 0 cannot be multiplied directly:
  // -1.25 means one day back and six hours forward, so -86400 + 21600 = -64800 seconds from day 0,
  // not -108000.
  const struct
  {
    TDateTime value;
    int64_t seconds;
  } cases[] = {
    {45000.5, 1678881600},
    {25569 + 1.4 * second, 1},
    {25569 + 1.6 * second, 2},
    {25569 - 1.6 * second, -2},
    {0, -2209161600},
    {-1.25, -2209161600 - 64800}, // 1899-12-29 06:00
    {EncodeDate(1, 1, 1), -62135596800},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(DateTimeToUnix(c.value), c.seconds) << c.value;
    EXPECT_EQ(DateTimeToUnix(UnixToDateTime(c.seconds)), c.seconds) << c.seconds;
  }
  EXPECT_EQ(UnixToDateTime(1678881600), 45000.5);
  EXPECT_EQ(UnixToDateTime(-2209161600 - 64800), -1.25);
  EXPECT_EQ(Stamp(UnixToDateTime(-1)), "1969-12-31 23:59:59.000");

  // One second before 0001-01-01 00:00:00, the earliest time that converts.
  EXPECT_THROW(UnixToDateTime(-62135596801), EConvertError);
  EXPECT_THROW(UnixToDateTime(253402300800), EConvertError); // 10000-01-01
  EXPECT_THROW(UnixToDateTime(std::numeric_limits<int64_t>::min()), EConvertError);
}

TEST(DateTime, DosDateTimesDecodeAndRefuseImpossibleParts)
{
  EXPECT_EQ(Stamp(FileDateToDateTime(0x585D6DAF)), "2024-02-29 13:45:30.000");
  EXPECT_EQ(Stamp(FileDateToDateTime(0x00210000)), "1980-01-01 00:00:00.000");
  // Two-second resolution: odd seconds and milliseconds are dropped.
  EXPECT_EQ(DateTimeToFileDate(EncodeDateTime(2024, 2, 29, 13, 45, 31, 900)), 0x585D6DAFu);

  // Seven bits hold the years since 1980, so 1980 + 127 = 2107 is the last one. The final second
  // is even because odd ones cannot be stored.
  const TDateTime lastDos = EncodeDateTime(2107, 12, 31, 23, 59, 58, 0);
  EXPECT_EQ(Stamp(FileDateToDateTime(DateTimeToFileDate(lastDos))), Stamp(lastDos));
  EXPECT_EQ(DateTimeToFileDate(EncodeDate(2108, 1, 1)), 0u);

  const uint32_t date = 0x585Du << 16; // 2024-02-29
  // From the top, the fields are year, month from bit 21, day from bit 16, hour from bit 11,
  // minute from bit 5 and halved seconds. Most have room for impossible values: a seconds field of
  // 30 means 60.
  const uint32_t bad[] = {
    0,                                   // month 0
    (44u << 25 | 13u << 21 | 1u << 16),  // month 13
    (44u << 25 | 2u << 21 | 0u << 16),   // day 0
    (44u << 25 | 2u << 21 | 30u << 16),  // February 30
    (43u << 25 | 2u << 21 | 29u << 16),  // 2023 has no February 29
    date | 24u << 11,                    // hour 24
    date | 60u << 5,                     // minute 60
    date | 30u,                          // second 60
    date | 31u,                          // second 62
  };
  for (uint32_t value : bad)
  {
    TDateTime out = 7;
    EXPECT_FALSE(TryFileDateToDateTime(value, out)) << Hex8(value);
    EXPECT_EQ(out, 7);
    EXPECT_THROW(FileDateToDateTime(value), EConvertError) << Hex8(value);
  }
}

TEST(DateTime, NowReadsTheReplaceableClock)
{
  {
    TClockOverride outer([] { return 45000.5; });
    EXPECT_EQ(Now(), 45000.5);
    {
      // Overrides nest: when the inner one goes out of scope, the outer clock is back in force,
      // not the system clock.
      TClockOverride inner([] { return 12.25; });
      EXPECT_EQ(Now(), 12.25);
    }
    EXPECT_EQ(Now(), 45000.5);
  }
  // Back on the system clock.
  EXPECT_GT(Now(), EncodeDate(2020, 1, 1));
}

TEST(DateTime, NowIsLocalTime)
{
  const char* savedTz = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned. The pointer itself is
  // later tested only for null, to tell an unset variable from an empty one.
  const std::string saved = savedTz ? savedTz : "";
  setenv("TZ", "XYZ-5:30", 1); // five and a half hours east of UTC, no daylight saving
  // Makes the C library read the changed TZ variable.
  tzset();
  // Two UTC readings bracket the local one, so no pause between the calls
  // can fail the check; a second either way is rounding.
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  // DateTimeToUnix applies no time zone, so this number is ahead of UTC by the zone's offset.
  const int64_t local = DateTimeToUnix(Now());
  const int64_t after = static_cast<int64_t>(std::time(nullptr));
  if (savedTz)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  // The old zone is in force again before the checks, so later tests do not inherit this one.
  tzset();
  const int64_t utc = local - (5 * 3600 + 30 * 60);
  EXPECT_GE(utc, before - 1);
  EXPECT_LE(utc, after + 1);
}
