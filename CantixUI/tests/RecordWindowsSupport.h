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
#include "Record/CPublishCompleteWnd.h"
#include <win/clock.h>
#include <win/text.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SongRoadSupport.h"

namespace record_test {

// A new temporary folder; the status manager with the audio settings and the minimise answers at their defaults.
std::string MakeDir();
IStatusMgrHost* ResetStatus();

// The engine and the driver on the manual clock, a test owner, the status manager at its defaults and the log
// lines, over a base fixture (the plain one, or the service stand-in's).
template <class Base>
class RecordWindowsTestT : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    clock_ = &win::InstallManualClock(win::NowMs());
    engine_ = std::make_unique<hb::test::EngineForTests>();
    ASSERT_TRUE(engine_->Error().empty()) << win::WideToUtf8(engine_->Error());
    driver_ = std::make_unique<hb::test::Driver>(*clock_);
    owner_ = std::make_unique<songroad_test::MessageRecorder>();
    dir_ = MakeDir();
    status_ = ResetStatus();
    ASSERT_NE(status_, nullptr);
    melodex::SetLogSinkForTest([this](unsigned long, const std::wstring& line) {
      std::lock_guard<std::mutex> hold(lock_);
      lines_.push_back(line);
    });
  }
  void TearDown() override {
    melodex::SetLogSinkForTest({});
    owner_.reset();
    driver_.reset();
    engine_.reset();
    Base::TearDown();
  }

  hb::test::Driver& D() { return *driver_; }
  IStatusMgrHost* Status() { return status_; }
  std::string Dir() const { return dir_; }
  std::wstring WDir() const { return win::Utf8ToWide(dir_); }
  HWND Owner() const { return owner_->hwnd(); }
  songroad_test::MessageRecorder& Posted() { return *owner_; }
  // Log lines since the last Take.
  std::vector<std::wstring> TakeLines() {
    std::lock_guard<std::mutex> hold(lock_);
    return std::exchange(lines_, {});
  }
  static int CountWith(const std::vector<std::wstring>& lines, const std::wstring& part) {
    int n = 0;
    for (const auto& line : lines)
      n += line.find(part) != std::wstring::npos;
    return n;
  }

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
using RecordWindowsTest = RecordWindowsTestT<::testing::Test>;



// 44100 Hz stereo 16-bit PCM of one note after another (silence for pitch 0), `amplitude` of full scale.
struct Tone {
  int ms;
  double midi;  // 0: silence
};
std::string RenderPcm(const std::vector<Tone>& tones, double amplitude = 0.3);
bool WriteFile(const std::string& path, const std::string& bytes);
// The PCM as a WAV file (44100 Hz, 2 channels, 16 bits).
bool WriteWav(const std::string& path, const std::string& pcm);
// "VOCORA-NOTE 1" and one "start dur midi" line a note.
std::string NoteFileText(const std::vector<BemoNote>& notes);

// The page frame of the publish-complete window, standing in for the browser: it keeps the address it was told
// to open and counts the answers sent to the page.
class PageFrame : public IPublishPageFrame {
 public:
  PageFrame(std::wstring* url, int* calls, int identifier) : url_(url), calls_(calls), id_(identifier) {}
  int GetIdentifier() const override { return id_; }
  BOOL AttachToElementByName(IHBElement*, const wchar_t*) override { return TRUE; }
  BOOL OpenUrl(const std::wstring& url, IHBElement*) override { return *url_ = url, TRUE; }
  void ShowWindow(int) override {}
  void CallJS(const std::wstring&, const std::wstring&) override { ++*calls_; }
  void Destroy() override {}

 private:
  std::wstring* url_;
  int* calls_;
  int id_;
};

// Answers the next message box with `button` ("okBtn" or "cancelBtn"), keeping its text.
void AnswerNextBox(hb::test::Driver& driver, const wchar_t* button, std::string* text, bool* cancelShown = nullptr);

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
