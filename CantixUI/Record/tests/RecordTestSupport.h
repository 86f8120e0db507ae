#pragma once
// What the record dialog's tests share: the engine booted, the service stand-in with demo user 1 logged in, the
// engine's fake devices (a voice file for the microphone, a file for the loudspeaker, a lavfi or busy camera)
// on SDL's disk driver, the demo song picked with an empty song cache, and the dialogs' message boxes answered
// from a script.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <HB/TestDriver.h>
#include <win/clock.h>

#include "LogCapture.h"
#include "Record/CRecordSongDlg.h"
#include "SongRoadSupport.h"

namespace record_test {

extern const wchar_t kMid[];
using Samples = std::vector<int16_t>;

// Pseudo-random stereo samples (every frame differs from its neighbours).
Samples Noise(double seconds, uint32_t seed, double amplitude);
bool WriteRaw(const std::string& path, const Samples& s);
Samples ReadRaw(const std::string& path);
std::string Narrow(const CStringW& text);
std::string Narrow(const std::wstring& text);

struct BoxSeen {
  std::string text, caption;
  unsigned type = 0;
};

class RecordTest : public songroad_test::ServiceTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The fake-device file: one microphone (the voice file), one loudspeaker, the cameras given.
  void WriteDevices(const std::vector<std::pair<std::string, std::string>>& cameras,
                    const std::vector<std::pair<std::string, std::string>>& microphones = {});
  // Waits until the engine's registry lists the microphone (it follows the file by itself).
  bool WaitMicrophone(const std::string& id);
  // The dialog made, the song started, pumped until the take records (frame 3, state 2).
  bool StartAndRecord(int timeoutMs = 40000);
  bool Until(const std::function<bool()>& done, int timeoutMs = 30000) {
    return songroad_test::PumpUntil(done, timeoutMs);
  }
  // Posts a window message to the dialog and lets it run.
  void Post(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
  hb::test::Elem Find(const wchar_t* name) { return driver_->Find(dlg_->GetHMainWindow(), name); }
  bool Visible(const wchar_t* name) { return driver_->IsVisible(Find(name)); }
  CStringW SongFile(const wchar_t* tail) const;

  std::string dir_;
  std::string micId_, speakerId_;
  Samples voice_;
  std::unique_ptr<hb::test::EngineForTests> engine_;
  win::ManualClock clock_;  // the driver's; the engine runs on the real clock with the capture graph
  std::unique_ptr<hb::test::Driver> driver_;
  std::unique_ptr<CRecordSongDlg> dlg_;
  std::vector<BoxSeen> boxes_;
  std::deque<unsigned> answers_;  // the next boxes' answers; 1 when empty
  std::function<void(const BoxSeen&)> onBox_;
  std::unique_ptr<LogCapture> trace_;  // the lines shown when a case fails
  bool pickSong_ = true;  // the demo song in the catalogue before the case (set before SetUp)
};

}  // namespace record_test
