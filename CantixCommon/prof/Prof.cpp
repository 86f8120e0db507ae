/*
 * Measures how long startup and named steps take and writes the figures to a text file per report.
 * The launch functions fill one global timer, start before ready, and the getters read from it.
 * Steps live in a global map from report name to records: a begin call creates the report and the
 * record, an end call or a joined duration completes one, and prof_check_finished writes the
 * report and empties the map. No lock guards this state, so callers have to keep the calls from
 * overlapping.
 */
#include <CantixCommon/Prof.h>

#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <CantixCommon/CCachePathMgr.h>
#include <CantixCommon/CUtil.h>
#include <CantixCommon/Log.h>
#include <CantixCommon/MelodexVersion.h>
#include <win/file.h>
#include <win/shell.h>
#include <win/thread.h>

#include "log/LogAssert.h"

namespace melodex {
namespace {

// Ticks and file times are kept side by side: the ticks serve prof_get_code_start_time, while the
// file times can be compared with the process creation time.
struct LaunchTimer {
  DWORD startTick = 0, readyTick = 0;
  FILETIME startTime{}, readyTime{}, created{};
  DWORD perceived = 0, code = 0;
  DWORD loadTimes[3] = {0, 0, 0};
} g_launch;

int g_open = 0;

// state is 0 for an unused record, 1 after begin and 2 once duration is final.
struct StepRecord {
  std::wstring report, key, text1, text2;
  DWORD number = 0;
  DWORD beginEntry = 0, beginTick = 0, endEntry = 0, endTick = 0;
  DWORD duration = 0;
  int state = 0;
};

// The map points into the fixed pool, so records never move. Slots are not reused; they come back
// only when the whole report is dropped, and after 200 Take gives null.
struct ProfVector {
  static constexpr size_t kPool = 200;
  std::map<std::wstring, StepRecord*> steps;
  StepRecord pool[kPool];
  size_t used = 0;
  StepRecord* Take() { return used < kPool ? &pool[used++] : nullptr; }
};

// Allocated once and never destroyed, so it can still be used during static destruction.
std::map<std::wstring, std::unique_ptr<ProfVector>>& Reports() {
  static auto* reports = new std::map<std::wstring, std::unique_ptr<ProfVector>>;
  return *reports;
}

// Builds the map key, for example [Login][Level2]load for E_PROF_LOGIN, level 2 and key load.
// Begin and end must pass the same module, key and level to meet at one record; a level of 0 or
// less adds no tag.
std::wstring FullKey(_E_PROF_MODULE_TYPE module, const CStringW& key, int level) {
  std::wstring full;
  if (module == E_PROF_STARTUP)
    full = L"[StartUp]";
  else if (module == E_PROF_LOGIN)
    full = L"[Login]";
  else if (module == E_PROF_TIGER)
    full = L"[Tiger]";
  if (level > 0)
    full += win::FormatW(L"[Level%d]", level);
  return full + static_cast<const wchar_t*>(key);
}

std::wstring Ansi(const char* text) {
  return text ? win::MultiByteToWide(text, CP_THREAD_ACP) : std::wstring();
}

uint64_t Value(const FILETIME& t) {
  return (uint64_t(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The process's creation time from /proc (boot time + start ticks).
bool ProcessCreationTime(FILETIME& out) {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  std::getline(stat, line);
  // The process name stands in parentheses and may itself contain spaces or parentheses, so
  // counting fields is reliable only after the last one.
  size_t close = line.rfind(')');
  if (close == std::string::npos)
    return false;
  // Skips the parenthesis and the space after it, so the first field read is number 3, and number
  // 22 is the start time in clock ticks since boot.
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  unsigned long long start = 0;
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22)
      start = std::stoull(field);
  std::ifstream procStat("/proc/stat");
  unsigned long long boot = 0;
  while (std::getline(procStat, line))
    if (line.rfind("btime ", 0) == 0)
      boot = std::stoull(line.substr(6));
  long hz = sysconf(_SC_CLK_TCK);
  if (!boot || hz <= 0)
    return false;
  // Works in units of 100 nanoseconds: at 100 ticks per second one tick is 100000 units, so a
  // start of 250 adds 25000000, or 2.5 seconds. The last term moves the 1970 epoch of btime to the
  // 1601 epoch of FILETIME.
  uint64_t v = (boot * 10000000ull) + start * (10000000ull / static_cast<unsigned long long>(hz)) +
               116444736000000000ull;
  out = FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
  return true;
}

}  // namespace

std::wstring prof_result_folder() {
  return CCachePathMgr::Instance().GetCachePath() + L"ProfResult/";
}

void prof_launch_start() {
  g_launch.startTick = GetTickCount();
  GetSystemTimeAsFileTime(&g_launch.startTime);
}

void prof_launch_ready() {
  g_launch.readyTick = GetTickCount();
  GetSystemTimeAsFileTime(&g_launch.readyTime);
  if (!ProcessCreationTime(g_launch.created)) {
    DWORD err = GetLastError();
    // On failure the low half carries the last error code instead of a time.
    g_launch.created = FILETIME{err, 0};
  }
  g_launch.perceived = CUtil::DiffFileTimeForProf(g_launch.created, g_launch.readyTime);
  g_launch.code = CUtil::DiffFileTimeForProf(g_launch.startTime, g_launch.readyTime);
  WriteLog(kLogInfo, L"prof_launch_ready, 改后用户感知的时间 is:%u", g_launch.perceived);
  WriteLog(kLogInfo, L"prof_launch_ready, 改后可计算的代码时间 is:%u", g_launch.code);
}

void prof_get_startup_time(DWORD& perceived, DWORD& code, FILETIME& created) {
  // Zero means not measured yet. The outputs are then left as they were, so callers should
  // initialise them.
  if (g_launch.perceived == 0 || g_launch.code == 0) {
    LogAssert(L"Prof", __LINE__, L"perceptiveMillisec != 0 && codeMillisec != 0");
    return;
  }
  perceived = g_launch.perceived;
  code = g_launch.code;
  created = g_launch.created;
}

void prof_get_startup_time_info(CStringW& created, CStringW& ready) {
  created = win::FormatW(L"%I64u", Value(g_launch.created)).c_str();
  ready = win::FormatW(L"%I64u", Value(g_launch.readyTime)).c_str();
}

int prof_get_code_start_time() {
  int start = static_cast<int>(g_launch.startTick), ready = static_cast<int>(g_launch.readyTick);
  // The ticks are compared as signed values, so one above 2147483647 counts as negative and the
  // result is 0. Normally 1000 and 1850 give 850.
  return start > 0 && ready > 0 && start < ready ? ready - start : 0;
}

void prof_set_load_dll_time(DWORD a, DWORD b, DWORD c) {
  // The order matters: prof_check_finished pairs these three values with its labels by position.
  g_launch.loadTimes[0] = a;
  g_launch.loadTimes[1] = b;
  g_launch.loadTimes[2] = c;
}

void prof_get_load_dll_time(DWORD& a, DWORD& b, DWORD& c) {
  a = g_launch.loadTimes[0];
  b = g_launch.loadTimes[1];
  c = g_launch.loadTimes[2];
}

void set_prof_open(int open) {
  // Switches begin, end and join; prof_check_finished does not look at it and still writes a
  // report that exists.
  g_open = open ? 1 : 0;
}

BOOL prof_check_data_begin(CStringW report, _E_PROF_MODULE_TYPE module, CStringW key, const char* text1,
                           const char* text2, DWORD number, int level) {
  if (!g_open)
    return FALSE;
  // Read before the bookkeeping, while beginTick is read after it, so the cost of creating the
  // record stays out of the measured step.
  DWORD entry = GetTickCount();
  std::wstring name = static_cast<const wchar_t*>(report);
  auto& slot = Reports()[name];
  if (!slot)
    slot = std::make_unique<ProfVector>();
  std::wstring full = FullKey(module, key, level);
  // The first begin wins; the same key cannot be timed again until the reports are cleared.
  if (slot->steps.count(full))
    return FALSE;
  StepRecord* r = slot->Take();
  if (!r)
    return FALSE;
  r->report = name;
  r->key = full;
  r->text1 = Ansi(text1);
  r->text2 = Ansi(text2);
  r->number = number;
  slot->steps[full] = r;
  r->beginEntry = entry;
  r->beginTick = GetTickCount();
  r->state = 1;
  return TRUE;
}

void prof_check_data_end(CStringW report, _E_PROF_MODULE_TYPE module, CStringW key, const char*, const char*, DWORD,
                         int level) {
  if (!g_open)
    return;
  // Taken before the lookup for the same reason as in begin: the search must not lengthen the
  // step.
  DWORD entry = GetTickCount();
  auto it = Reports().find(static_cast<const wchar_t*>(report));
  if (it == Reports().end()) {
    WriteLog(kLogError, L"[Prof] %s 文件不存在，请确认\n", static_cast<const wchar_t*>(report));
    return;
  }
  auto step = it->second->steps.find(FullKey(module, key, level));
  // A second end finds state 2 and is ignored, so the first duration stands.
  if (step == it->second->steps.end() || step->second->state != 1)
    return;
  StepRecord* r = step->second;
  r->endTick = GetTickCount();
  r->endEntry = entry;
  // With beginTick 102 and endEntry 152 the step lasted 50. Unsigned subtraction stays right if
  // the tick count wraps once in between.
  r->duration = r->endEntry - r->beginTick;
  r->state = 2;
}

void prof_time_check_join_obj(CStringW report, _E_PROF_MODULE_TYPE module, CStringW key, int milliseconds,
                              const char* text1, const char* text2, DWORD number, int level) {
  if (!g_open)
    return;
  // Does not create the report; a begin call for the same report must have come first.
  auto it = Reports().find(static_cast<const wchar_t*>(report));
  if (it == Reports().end())
    return;
  StepRecord* r = it->second->Take();
  if (!r)
    return;
  std::wstring full = FullKey(module, key, level);
  r->report = static_cast<const wchar_t*>(report);
  r->key = full;
  r->text1 = Ansi(text1);
  r->text2 = Ansi(text2);
  r->number = number;
  r->duration = static_cast<DWORD>(milliseconds);
  // Already final, so a later end call with this key changes nothing.
  r->state = 2;
  it->second->steps.emplace(full, r);  // an existing key keeps its record
  WriteLog(kLogInfo, L"ProfVector::vec_data_join(), strKey = %s, nTimeWorth = %d", full.c_str(), milliseconds);
}

void prof_check_finished(CStringW report) {
  auto it = Reports().find(static_cast<const wchar_t*>(report));
  if (it == Reports().end())
    return;
  std::wstring text = win::FormatW(L"version=%d, time=%d, cold=%d, auto=%d\n", GetAppVersion(), g_launch.perceived,
                                   0, 0);
  const wchar_t* labels[3] = {L"JRIE.dll加载", L"Melodex.dll加载", L"prefetch耗时"};
  for (int i = 0; i < 3; ++i)
    text += win::FormatW(L"%s__%d__%s__%d\n", labels[i], g_launch.loadTimes[i], L"", 0);
  // The map yields the steps sorted by key, not in the order they ran. A step that was begun but
  // not ended shows a duration of 0.
  for (const auto& [key, r] : it->second->steps)
    text += win::FormatW(L"%s__%d__%s__%d\n", key.c_str(), r->duration, r->text2.c_str(), r->number);
  std::wstring crlf;
  // Line ends become CR LF by hand because the file is opened in binary mode, which writes bytes
  // unchanged.
  for (wchar_t c : text) {
    if (c == L'\n')
      crlf += L'\r';
    crlf += c;
  }
  std::wstring folder = prof_result_folder();
  SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  SYSTEMTIME t;
  GetLocalTime(&t);
  // The name is exact to the second, so finishing one report twice within a second overwrites the
  // first file.
  std::wstring path = folder + static_cast<const wchar_t*>(report) +
                      win::FormatW(L"_%04d_%02d_%02d_%02d_%02d_%02d.txt", t.wYear, t.wMonth, t.wDay, t.wHour,
                                   t.wMinute, t.wSecond);
  if (FILE* f = _wfopen(path.c_str(), L"wb")) {
    std::string bytes = win::WideToMultiByte(crlf, CP_ACP);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  // Clears every report, not only the one written, and does so even if the file could not be
  // opened. The next begin starts with a fresh pool.
  Reports().clear();
}

}  // namespace melodex
