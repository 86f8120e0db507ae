#include "RecordWindowsSupport.h"

#include <cmath>
#include <fstream>

#include "Record/RecordWindowSupport.h"
#include "testing/TestHome.h"

namespace record_test {

void RecordWindowsTest::SetUp() {
  clock_ = &win::InstallManualClock(win::NowMs());
  engine_ = std::make_unique<hb::test::EngineForTests>();
  ASSERT_TRUE(engine_->Error().empty()) << win::WideToUtf8(engine_->Error());
  driver_ = std::make_unique<hb::test::Driver>(*clock_);
  owner_ = std::make_unique<songroad_test::MessageRecorder>();
  dir_ = vocora::testing::MakeTempDir("record");
  status_ = record::TakeStatusMgr();
  ASSERT_NE(status_, nullptr);
  status_->put_AudioCaptureFilter(10);
  status_->put_AudioCaptureVolumn(0.8f);
  status_->put_BkgMusicVolumn(0.8f);
  status_->put_SessionValue1(0);
  status_->put_EnableEarBack(0);
  status_->put_ContinueRecWhenMinimize(1);
  status_->put_ShowRecMinimizeMsg(1);
  melodex::SetLogSinkForTest([this](unsigned long, const std::wstring& line) {
    std::lock_guard<std::mutex> hold(lock_);
    lines_.push_back(line);
  });
}

void RecordWindowsTest::TearDown() {
  melodex::SetLogSinkForTest({});
  owner_.reset();
  driver_.reset();
  engine_.reset();
}

std::vector<std::wstring> RecordWindowsTest::TakeLines() {
  std::lock_guard<std::mutex> hold(lock_);
  return std::exchange(lines_, {});
}

int RecordWindowsTest::CountWith(const std::vector<std::wstring>& lines, const std::wstring& part) {
  int n = 0;
  for (const auto& line : lines)
    n += line.find(part) != std::wstring::npos;
  return n;
}

HWND RecordWindowsTest::Window(const wchar_t* layoutName) {
  HWND found = nullptr;
  for (HWND h : D().Windows())
    if (IsWindow(h) && D().TryFind(h, layoutName))
      found = h;
  return found ? found : D().WaitWindow(layoutName, 0);
}

std::string RenderPcm(const std::vector<Tone>& tones, double amplitude) {
  std::string out;
  double phase = 0;
  for (const Tone& tone : tones) {
    int frames = tone.ms * 44100 / 1000;
    double hz = tone.midi > 0 ? 440.0 * std::pow(2.0, (tone.midi - 69) / 12.0) : 0;
    for (int i = 0; i < frames; ++i) {
      double v = hz > 0 ? amplitude * std::sin(phase) : 0;
      phase += 2 * M_PI * hz / 44100.0;
      int16_t s = static_cast<int16_t>(v * 32767);
      for (int c = 0; c < 2; ++c) {
        out.push_back(static_cast<char>(s & 0xFF));
        out.push_back(static_cast<char>((s >> 8) & 0xFF));
      }
    }
  }
  return out;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  return bool(out);
}

std::string NoteFileText(const std::vector<BemoNote>& notes) {
  std::string text = "VOCORA-NOTE 1\n";
  for (const BemoNote& n : notes)
    text += std::to_string(n.nStart) + " " + std::to_string(n.nDuration) + " " + std::to_string(n.nPitch) + "\n";
  return text;
}

}  // namespace record_test
