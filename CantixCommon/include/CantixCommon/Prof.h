#pragma once
// The start-up profiler: a launch timer (process creation, launcher start, client ready) and a step recorder
// that collects named steps into named reports and writes a report as a text file under the cache folder
// ("ProfResult/<report>_YYYY_MM_DD_hh_mm_ss.txt", ANSI page, CR LF). Step recording is off until set_prof_open.
// Nothing is locked: every entry point is meant for the thread that drives the start-up.
#include <win/text.h>
#include <win/types.h>

enum _E_PROF_MODULE_TYPE { E_PROF_STARTUP = 0, E_PROF_LOGIN = 1, E_PROF_TIGER = 2 };

namespace melodex {

void prof_launch_start();
void prof_launch_ready();
void prof_get_startup_time(DWORD& perceived, DWORD& code, FILETIME& created);
void prof_get_startup_time_info(CStringW& created, CStringW& ready);
int prof_get_code_start_time();
void prof_set_load_dll_time(DWORD a, DWORD b, DWORD c);
void prof_get_load_dll_time(DWORD& a, DWORD& b, DWORD& c);

void set_prof_open(int open);
// FALSE when the recorder is off, the key is already begun or the report holds 200 steps.
BOOL prof_check_data_begin(CStringW report, _E_PROF_MODULE_TYPE module, CStringW key, const char* text1,
                           const char* text2, DWORD number, int level);
void prof_check_data_end(CStringW report, _E_PROF_MODULE_TYPE module, CStringW key, const char* text1,
                         const char* text2, DWORD number, int level);
void prof_time_check_join_obj(CStringW report, _E_PROF_MODULE_TYPE module, CStringW key, int milliseconds,
                              const char* text1, const char* text2, DWORD number, int level);
void prof_check_finished(CStringW report);

// The folder reports go to (tests look there); ends in "/".
std::wstring prof_result_folder();

}  // namespace melodex
