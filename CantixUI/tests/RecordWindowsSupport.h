#pragma once
// What the recording windows' tests share: the engine booted on the manual clock with its driver, the status
// manager brought back to its defaults, a temporary folder, a test owner window that keeps what is posted to it,
// PCM and note-file makers, and a spy of the capture graph's setters.
#include <gtest/gtest.h>

#include <BemoAudioBase/NoteFile.h>
#include <CantixAVCapture/ICantixAVCapture.h>
#include <CantixCommon/LogSinkForTest.h>
#include <HB/TestDriver.h>
#include <HBHost/IStatusMgrHost.h>
#include <win/clock.h>
#include <win/text.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SongRoadSupport.h"

namespace record_test {

class RecordWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  hb::test::Driver& D() { return *driver_; }
  IStatusMgrHost* Status() { return status_; }
  std::string Dir() const { return dir_; }
  std::wstring WDir() const { return win::Utf8ToWide(dir_); }
  HWND Owner() const { return owner_->hwnd(); }
  songroad_test::MessageRecorder& Posted() { return *owner_; }
  // Log lines since the last Take.
  std::vector<std::wstring> TakeLines();
  static int CountWith(const std::vector<std::wstring>& lines, const std::wstring& part);
  // The engine window of that layout name (the newest), null when none.
  HWND Window(const wchar_t* layoutName);

  win::ManualClock* clock_ = nullptr;

 private:
  std::unique_ptr<hb::test::EngineForTests> engine_;
  std::unique_ptr<hb::test::Driver> driver_;
  std::unique_ptr<songroad_test::MessageRecorder> owner_;
  IStatusMgrHost* status_ = nullptr;
  std::string dir_;
  std::mutex lock_;
  std::vector<std::wstring> lines_;
};

// 44100 Hz stereo 16-bit PCM of one note after another (silence for pitch 0), `amplitude` of full scale.
struct Tone {
  int ms;
  double midi;  // 0: silence
};
std::string RenderPcm(const std::vector<Tone>& tones, double amplitude = 0.3);
bool WriteFile(const std::string& path, const std::string& bytes);
// "VOCORA-NOTE 1" and one "start dur midi" line a note.
std::string NoteFileText(const std::vector<BemoNote>& notes);

// Records what reaches the capture graph's setters.
class CaptureSpy : public ICantixAVCapture {
 public:
  HRESULT BuildCantixGraph(const wchar_t*, const wchar_t*, const wchar_t*, int) override { return S_OK; }
  HRESULT Run() override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  HRESULT Reset() override { return S_OK; }
  int InitBkgMusicDecoder(const wchar_t*, const wchar_t*) override { return 1; }
  HRESULT StopBkgMusic() override { return S_OK; }
  double GetBkgMusicPosition() override { return 0; }
  double GetBkgMusicDuration() override { return 0; }
  HRESULT SeekBkgMusic(double) override { return S_OK; }
  HRESULT SetPlayMusicDelegate(IPlayMusicDelegate*) override { return S_OK; }
  HRESULT RemovePlayMusicDelegate(IPlayMusicDelegate*) override { return S_OK; }
  HRESULT SetAudioDataReceiver(IAudioDataReceiver*) override { return S_OK; }
  HRESULT RemoveAudioDataReceiver(IAudioDataReceiver*) override { return S_OK; }
  HRESULT StartEncoders(const wchar_t*, const wchar_t*, const wchar_t*) override { return S_OK; }
  HRESULT Resume() override { return S_OK; }
  HRESULT StopEncoders() override { return S_OK; }
  HRESULT Pause() override { return S_OK; }
  HRESULT SetNotePath(const wchar_t*) override { return S_OK; }
  HRESULT SetReverbType(int type) override { return calls.push_back("reverb " + std::to_string(type)), S_OK; }
  HRESULT SetVoiceVolume(float v) override { return calls.push_back("voice " + Num(v)), S_OK; }
  HRESULT SetMusicVolume(float v) override { return calls.push_back("music " + Num(v)), S_OK; }
  HRESULT SetKeyShift(int s) override { return calls.push_back("key " + std::to_string(s)), S_OK; }
  HRESULT SetGuideVocal(BOOL) override { return S_OK; }
  HRESULT SetEarBack(int on) override { return calls.push_back("earback " + std::to_string(on)), S_OK; }
  HRESULT SetVideoRenderDelegate(IVideoRenderDelegate*) override { return S_OK; }
  HRESULT RemoveVideoRenderDelegate(IVideoRenderDelegate*) override { return S_OK; }
  std::vector<std::string> calls;

 private:
  static std::string Num(float v) {
    char text[32];
    snprintf(text, sizeof text, "%.2f", v);
    return text;
  }
};

}  // namespace record_test
