/*
 * Owns the process's single drive road: starting builds it from an environment variable and gives
 * it a logger and a script runner, stopping destroys it.
 */
#include "DriveRoadStart.h"

#include <CantixCommon/Log.h>
#include <CantixHBWrapper/Browser/PWHBIEBrowser2.h>
#include <HB/Automation.h>
#include <HB/DriveRoad.h>
#include <stdlib.h>
#include <win/text.h>

#include <memory>

namespace {

std::unique_ptr<hb::drive::Road>& TheRoad() {
  // Null means no road is running; both the start and the stop test this.
  static std::unique_ptr<hb::drive::Road> road;
  return road;
}

void Log(const std::string& text) {
  melodex::WriteLog(melodex::kLogInfo, L"%s", win::Utf8ToWide(text).c_str());
}

// The client's pages live in the UI layer's browser frames: the script runs through the frame's own call.
bool RunScript(IHBElement* at, const std::wstring& script, std::string* error) {
  CComQIPtr<INVPWHBCustomIE> frame(hb::automation::FindWithInterface(at, IID_INVPWHBCustomIE).p);
  // No frame found returns false with `error` left untouched; only a failed script call fills it
  // in.
  if (!frame)
    return false;
  CComBSTR text(script.c_str());
  if (FAILED(frame->execJScript(text))) {
    *error = "the page did not run the script (it threw, or no page is loaded)";
    return false;
  }
  return true;
}

}  // namespace

void StartDriveRoad() {
  const char* path = getenv("VOCORA_DRIVE");
  if (!path || !*path || TheRoad())
    return;
  auto road = std::make_unique<hb::drive::Road>();
  std::string error;
  if (!road->Start(path, &error, Log)) {
    melodex::WriteLog(melodex::kLogError, L"drive road refused: %s", win::Utf8ToWide(error).c_str());
    return;
  }
  road->SetScriptRunner(RunScript);
  melodex::WriteLog(melodex::kLogInfo, L"drive road listening on %s", win::Utf8ToWide(path).c_str());
  // Stored only once Start has succeeded, so a refused road is destroyed on return and a later
  // call can try again.
  TheRoad() = std::move(road);
}

void StopDriveRoad() {
  if (TheRoad()) {
    TheRoad()->Stop();
    TheRoad().reset();
  }
}
