/*
 * Converts between FAT's packed date and time fields and FileTime, which counts 100-nanosecond
 * ticks from 1601-01-01. Both directions go through a day count: DaysFromCivil turns a date into
 * days, CivilFromDays turns days back, and the rest of the day is handled as seconds. No time zone
 * is applied to the FAT fields, and HostNow likewise yields local time.
 */
#include "platform/fatfs/fat_time.h"

#include <ctime>

namespace sorbek::platform::fatfs {

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kTicksPerDay = kTicksPerSecond * 86400;

// Days from 1601-01-01 (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, which puts the leap day at its end: 1 March has day-of-year 0
  // and 1 January 306.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468 + 134774;  // 1970 -> 1601
}

void CivilFromDays(int64_t z, int* y, unsigned* m, unsigned* d) {
  z += 719468 - 134774;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (*m <= 2));
}

}  // namespace

FileTime FromFatTime(uint16_t date, uint16_t time, uint8_t centis) {
  // Zero stands for no date. An impossible month or a day of 0 gives the same result.
  if (date == 0) return 0;
  unsigned month = (date >> 5) & 15, day = date & 31;
  if (month < 1 || month > 12 || day < 1) return 0;
  int64_t days = DaysFromCivil(1980 + (date >> 9), month, day);
  uint64_t secs = uint64_t(time >> 11) * 3600 + uint64_t((time >> 5) & 63) * 60 + (time & 31) * 2;
  return uint64_t(days) * kTicksPerDay + secs * kTicksPerSecond +
         uint64_t(centis > 199 ? 0 : centis) * 100000;
}

void ToFatTime(FileTime t, uint16_t* date, uint16_t* time, uint8_t* centis) {
  const FileTime lo = FromFatTime((0 << 9) | (1 << 5) | 1, 0);
  const FileTime hi = FromFatTime((127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29, 199);
  // Times outside the range are pulled to its nearer end first, so the year less 1980 fits its
  // seven bits.
  if (t < lo) t = lo;
  if (t > hi) t = hi;
  int64_t days = static_cast<int64_t>(t / kTicksPerDay);
  uint64_t rest = t % kTicksPerDay;
  int y;
  unsigned m, d;
  CivilFromDays(days, &y, &m, &d);
  unsigned secs = static_cast<unsigned>(rest / kTicksPerSecond);
  unsigned hundredths = static_cast<unsigned>((rest % kTicksPerSecond) / 100000);
  if (date) *date = static_cast<uint16_t>(((y - 1980) << 9) | (m << 5) | d);
  if (time)
    *time = static_cast<uint16_t>(((secs / 3600) << 11) | (((secs / 60) % 60) << 5) |
                                  ((secs % 60) / 2));
  // The time field counts two-second steps, and the odd second goes here. For 13.57 s the field
  // holds 6 and centis 157.
  if (centis) *centis = static_cast<uint8_t>((secs % 2) * 100 + hundredths);
}

FileTime HostNow() {
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  localtime_r(&ts.tv_sec, &tm);
  int64_t days = DaysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                               static_cast<unsigned>(tm.tm_mday));
  uint64_t secs = uint64_t(tm.tm_hour) * 3600 + uint64_t(tm.tm_min) * 60 + uint64_t(tm.tm_sec);
  return uint64_t(days) * kTicksPerDay + secs * kTicksPerSecond + uint64_t(ts.tv_nsec) / 100;
}

}  // namespace sorbek::platform::fatfs
