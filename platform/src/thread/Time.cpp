// Sleep, tick counts and the performance counter on the injectable clock; system and local times on the wall
// clock. FILETIME counts 100 ns since 1601-01-01 UTC.
#include <sched.h>
#include <time.h>

#include <condition_variable>
#include <mutex>

#include <win/clock.h>
#include <win/thread.h>

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

// Rounds toward minus infinity where C++ division truncates toward zero: -1 / 400 is 0,
// FloorDiv(-1, 400) is -1. The calendar code needs this for dates before its epoch.
int64_t FloorDiv(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years run from March here, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  int64_t era = FloorDiv(y, 400);
  unsigned yoe = unsigned(y - era * 400);
  // March is month 0. The -3 is converted to unsigned and wraps, which still gives the right sum.
  // (153 * n + 2) / 5 is the number of days before month n: 31 for April, 306 for January.
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1601-01-01 the era is 4 and doe 306, giving 584388 + 306 - 719468 = -134774.
  return era * 146097 + int64_t(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  int64_t era = FloorDiv(z, 146097);
  unsigned doe = unsigned(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: 146096 - 100 + 4 - 1 = 145999 gives year 399, where 146000 would give 400.
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = int64_t(yoe) + era * 400 + (*m <= 2);
}

bool IsLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(int64_t y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be 1 to 12, as it indexes the table unchecked.
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

uint64_t FromFileTime(const FILETIME* ft) {
  return (uint64_t(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
}

void ToFileTime(uint64_t ticks, FILETIME* ft) {
  ft->dwLowDateTime = DWORD(ticks);
  ft->dwHighDateTime = DWORD(ticks >> 32);
}

uint64_t NowFileTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return uint64_t((int64_t(ts.tv_sec) + kSecondsFrom1601To1970) * kTicksPerSecond + ts.tv_nsec / 100);
}

// The local zone's offset from UTC in seconds at the moment `unixSeconds`.
int64_t LocalOffset(int64_t unixSeconds) {
  time_t t = time_t(unixSeconds);
  tm local;
  // A moment the C library can't convert is treated as UTC.
  if (!localtime_r(&t, &local))
    return 0;
  return local.tm_gmtoff;
}

int64_t UnixSeconds(uint64_t ticks) {
  // The division is unsigned and the shift to 1970 comes after the cast, so times before 1970 come
  // out negative.
  return int64_t(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
}

}  // namespace

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  std::mutex m;
  std::condition_variable cv;  // nobody notifies it: the wait ends at the deadline
  std::unique_lock lock(m);
  // INFINITE has to be singled out: added as a number it would end the sleep after about 49.7
  // days.
  uint64_t deadline = dwMilliseconds == INFINITE ? UINT64_MAX : win::NowMs() + dwMilliseconds;
  win::WaitUntilMs(cv, lock, deadline, [] { return false; });
}

BOOL SwitchToThread() {
  sched_yield();
  return TRUE;
}

DWORD GetTickCount() {
  // Wraps to 0 every 2^32 ms, about 49.7 days; unsigned differences stay right across one wrap.
  return DWORD(win::NowMs());
}
ULONGLONG GetTickCount64() {
  return win::NowMs();
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (!lpPerformanceCount)
    return FALSE;
  // Units of 100 ns, to agree with the 10 MHz that QueryPerformanceFrequency reports.
  lpPerformanceCount->QuadPart = LONGLONG(win::GetClock().NowNs() / 100);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (!lpFrequency)
    return FALSE;
  lpFrequency->QuadPart = kTicksPerSecond;
  return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  ToFileTime(NowFileTime(), lpSystemTimeAsFileTime);
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  FILETIME ft;
  ToFileTime(NowFileTime(), &ft);
  FileTimeToSystemTime(&ft, lpSystemTime);
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  FILETIME ft, local;
  ToFileTime(NowFileTime(), &ft);
  FileTimeToLocalFileTime(&ft, &local);
  FileTimeToSystemTime(&local, lpSystemTime);
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  // The top bit is refused, so the tick count fits a signed 64-bit value.
  if (!lpFileTime || !lpSystemTime || (lpFileTime->dwHighDateTime & 0x80000000u)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t ticks = FromFileTime(lpFileTime);
  int64_t seconds = int64_t(ticks / kTicksPerSecond);
  int64_t days = seconds / 86400;  // since 1601-01-01, a Monday
  int64_t rest = seconds % 86400;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days + DaysFromCivil(1601, 1, 1), &year, &month, &day);
  lpSystemTime->wYear = WORD(year);
  lpSystemTime->wMonth = WORD(month);
  lpSystemTime->wDay = WORD(day);
  // Sunday is 0, so day 0, a Monday, must give 1.
  lpSystemTime->wDayOfWeek = WORD((days + 1) % 7);
  lpSystemTime->wHour = WORD(rest / 3600);
  lpSystemTime->wMinute = WORD(rest / 60 % 60);
  lpSystemTime->wSecond = WORD(rest % 60);
  lpSystemTime->wMilliseconds = WORD(ticks % kTicksPerSecond / 10000);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME lpFileTime) {
  // The order counts: the month is checked before DaysInMonth uses it as an index.
  if (!st || !lpFileTime || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
      st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
      st->wSecond > 59 || st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) - DaysFromCivil(1601, 1, 1);
  int64_t seconds = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
  ToFileTime(uint64_t(seconds) * kTicksPerSecond + uint64_t(st->wMilliseconds) * 10000, lpFileTime);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  if (!lpFileTime || !lpLocalFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t ticks = FromFileTime(lpFileTime);
  int64_t local = int64_t(ticks) + LocalOffset(UnixSeconds(ticks)) * kTicksPerSecond;
  // Near 1601 a zone west of UTC can push the result below zero, which would wrap to a far future
  // time when cast.
  ToFileTime(uint64_t(local < 0 ? 0 : local), lpLocalFileTime);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
  if (!lpLocalFileTime || !lpFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t ticks = FromFileTime(lpLocalFileTime);
  // The local time read as if it were UTC, a first guess good enough to look up an offset.
  int64_t asUtc = UnixSeconds(ticks);
  // The offset in force at the UTC moment this local time stands for (two steps settle it across a DST change).
  int64_t offset = LocalOffset(asUtc - LocalOffset(asUtc));
  int64_t utc = int64_t(ticks) - offset * kTicksPerSecond;
  ToFileTime(uint64_t(utc < 0 ? 0 : utc), lpFileTime);
  return TRUE;
}
