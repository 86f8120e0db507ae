/*
 * Keeps the main and record-song window handles for the whole process under one lock, the main one
 * in a block that GetGlobalData hands out by address.
 */
#include <HBHost/ClientWindows.h>
#include <win/thread.h>
#include <win/window.h>

#include <mutex>

namespace {

std::mutex g_lock;
CantixGlobalData g_data{nullptr, 0};
HWND g_recordSongWnd = nullptr;

}  // namespace

namespace ClientWindows {

void SetMainWnd(HWND hwnd) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_data.hMainWnd = hwnd;
  // A null window clears the thread id as well, keeping the two fields in step.
  g_data.dwUIThreadId = hwnd ? GetWindowThreadProcessId(hwnd, nullptr) : 0;
}

HWND GetMainWnd() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_data.hMainWnd;
}

void SetRecordSongWnd(HWND hwnd) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_recordSongWnd = hwnd;
}

HWND GetRecordSongWnd() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_recordSongWnd;
}

CantixGlobalData* GetGlobalData() {
  return &g_data;
}

}  // namespace ClientWindows
