/*
 * Shared helpers for the record window tests: they put the status manager back to known values,
 * render tones into sound files, write note files and prepare answers to message boxes. RenderPcm
 * and WriteWav agree on 44100 Hz, 16-bit stereo, so a change to one needs the same change in the
 * other.
 */
#include "RecordWindowsSupport.h"

#include <cmath>
#include <fstream>

#include "Record/RecordWindowSupport.h"
#include "testing/TestHome.h"

namespace record_test {

std::string MakeDir() {
  return vocora::testing::MakeTempDir("record");
}

// Returns null when there is no status manager, so callers must check before use.
IStatusMgrHost* ResetStatus() {
  IStatusMgrHost* status = record::TakeStatusMgr();
  if (!status)
    return nullptr;
  status->put_AudioCaptureFilter(10);
  status->put_AudioCaptureVolumn(0.8f);
  status->put_BkgMusicVolumn(0.8f);
  status->put_SessionValue1(0);
  status->put_SessionValue3(0);
  status->put_EnableEarBack(0);
  status->put_ContinueRecWhenMinimize(1);
  status->put_ShowRecMinimizeMsg(1);
  return status;
}

std::string RenderPcm(const std::vector<Tone>& tones, double amplitude) {
  std::string out;
  double phase = 0;
  for (const Tone& tone : tones) {
    long long frames = static_cast<long long>(tone.ms) * 44100 / 1000;
    // Note 69 is 440 Hz and 12 notes double it, so 81 gives 880; 0 or below means silence.
    double hz = tone.midi > 0 ? 440.0 * std::pow(2.0, (tone.midi - 69) / 12.0) : 0;
    for (long long i = 0; i < frames; ++i) {
      double v = hz > 0 ? amplitude * std::sin(phase) : 0;
      // The phase carries on across tones, so the wave does not jump where the pitch changes.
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

void AnswerNextBox(hb::test::Driver& driver, const wchar_t* button, std::string* text, bool* cancelShown) {
  // The pointers are copied into the handler, so their targets must live until the box has been
  // answered; either may be null.
  driver.OnWindow(L"MessageBoxWnd", [=](hb::test::Driver& d, HWND box) {
    if (text)
      *text = win::WideToUtf8(d.Text(d.Find(box, L"text")));
    if (cancelShown)
      *cancelShown = d.IsVisible(d.Find(box, L"cancelBtn"));
    d.Click(d.Find(box, button));
    if (IsWindow(box))  // never leave the run hanging
      PostMessageW(box, WM_CLOSE, 0, 0);
  });
}

bool WriteWav(const std::string& path, const std::string& pcm) {
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  auto u16 = [](uint16_t v) { return std::string{char(v), char(v >> 8)}; };
  // 36 is the header after its first 8 bytes, and 176400 is 44100 frames of 4 bytes.
  std::string header = "RIFF" + u32(uint32_t(36 + pcm.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(2) +
                       u32(44100) + u32(176400) + u16(4) + u16(16) + "data" + u32(uint32_t(pcm.size()));
  return WriteFile(path, header + pcm);
}

std::string NoteFileText(const std::vector<BemoNote>& notes) {
  std::string text = "VOCORA-NOTE 1\n";
  for (const BemoNote& n : notes)
    text += std::to_string(n.nStart) + " " + std::to_string(n.nDuration) + " " + std::to_string(n.nPitch) + "\n";
  return text;
}

}  // namespace record_test
