/*
 * Scores singing against a note file and draws the result as a scrolling pitch graph in a layered
 * popup. SetSentences and the note path come first, then Create, then Init, which opens the
 * scoring session and starts the redraw timer. OnAudioData feeds the session and counts bytes, and
 * that count is the only clock: NowMs turns it into the position at which Redraw paints notes,
 * sung bars, ball and total. Destroying the window ends the session and frees the drawing objects.
 */
#include "Record/CScoreWnd.h"

#include <CantixCommon/Log.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixCommon/UrlEncoding.h>
#include <Common/FS.h>
#include <LyricModel/LyricStructs.h>
#include <win/file.h>
#include <win/text.h>

#include <algorithm>

#include "Record/RecordWindowSupport.h"

namespace {
const wchar_t kClass[] = L"CScoreWnd";
// 44100 samples a second, 2 channels and 2 bytes a sample: 44100 * 2 * 2 = 176400. It must agree
// with the channels and sample rate set in Init, or graph and scoring drift from the audio.
constexpr long long kBytesPerSecond = 176400;
constexpr int kScoreColumn = 100;  // the right part that holds the total
constexpr int kSpanMs = 5000;      // the graph shows now - 1000 to now + 4000
// The length in ms of the bar drawn for one sung sample. It is longer than the 10 ms redraw
// interval, so neighbouring samples join into one line.
constexpr int kSampleMs = 100;


// True when the two ranges overlap or touch. The third test catches a note longer than the window:
// 500..7000 against 1000..6000 has neither end inside.
bool Visible(int start, int end, int from, int to) {
  return (start >= from && start <= to) || (end >= from && end <= to) || (start <= from && end >= to);
}
}  // namespace

CScoreWnd::CScoreWnd() {
  InitGdiplus();
}

CScoreWnd::~CScoreWnd() {
  // WM_DESTROY is handled during this call, while the members it cleans up still exist.
  DestroyWindow();
  m_memDC.ReleaseDC();
}

HWND CScoreWnd::Create(HWND parent, const RECT& rect) {
  // An existing window is kept as it is, and the new rect is not applied.
  if (IsWindow())
    return m_hWnd;
  m_hWnd = record::CreateLayeredPopup(kClass, &CScoreWnd::WndProc, parent, rect, this);
  if (!m_hWnd)
    return nullptr;
  CreateDrawObjects();
  return m_hWnd;
}

void CScoreWnd::DestroyWindow() {
  if (m_hWnd && ::IsWindow(m_hWnd))
    ::DestroyWindow(m_hWnd);
  // Cleared only after the call above, because the WM_DESTROY handler still needs m_hWnd to kill
  // the timer.
  m_hWnd = nullptr;
}

LRESULT CALLBACK CScoreWnd::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = record::LayeredOwner<CScoreWnd>(hwnd);
  // Messages that arrive while no owner is attached to the window get the default handling.
  if (!self)
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  return self->HandleMessage(msg, wParam, lParam);
}

LRESULT CScoreWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_TIMER:
      if (wParam == kRedrawTimer)
        Redraw();
      return 0;
    case WM_SHOWWINDOW:
      if (wParam)
        Redraw();
      return DefWindowProcW(m_hWnd, msg, wParam, lParam);
    case WM_ERASEBKGND:
      // Nothing to erase: the whole picture comes from the memory DC.
      return 1;
    case WM_DESTROY:
      KillTimer(m_hWnd, kRedrawTimer);
      if (m_hBackBitmap)
        DeleteObject(std::exchange(m_hBackBitmap, nullptr));
      DeleteDrawObjects();
      if (m_bInited) {
        // Cleared before Uninit so that OnAudioData turns away blocks that come in from here on.
        m_bProcess = 0;
        m_scores.Uninit();
        m_bInited = 0;
      }
      return 0;
    default:
      return DefWindowProcW(m_hWnd, msg, wParam, lParam);
  }
}

// Stores a flat list of start and end pairs in ms, which Init hands to the scorer, so call this
// first. A line at 12.5 s lasting 3 s gives 12500, 15500. A null layout leaves the list empty.
void CScoreWnd::SetSentences(const LyricLayout* layout) {
  m_vecSentences.clear();
  if (!layout)
    return;
  for (const auto& line : layout->vecLines) {
    if (!line)
      continue;
    m_vecSentences.push_back(static_cast<int>(line->fStart * 1000));
    m_vecSentences.push_back(static_cast<int>((line->fStart + line->fDuration) * 1000));
  }
}

// Returns 1 when a session is running and 0 on failure. The file check comes before the old
// session is closed, so a missing note file leaves a running session untouched.
int CScoreWnd::Init() {
  if (m_strNotePath.empty() || GetFileAttributesW(m_strNotePath.c_str()) == INVALID_FILE_ATTRIBUTES) {
    melodex::WriteLog(4, L"notePath=%s not exists!", m_strNotePath.c_str());
    return 0;
  }
  if (m_bInited) {
    m_bProcess = 0;
    m_scores.Uninit();
    m_bInited = 0;
  }
  int result = m_scores.Init(melodex::WideToAnsiA(m_strNotePath.c_str()).c_str(), m_vecSentences);
  if (result < 0) {
    melodex::WriteLog(4, L"CScoreWnd Init Failed nRet=%d, notePath=%s", result, m_strNotePath.c_str());
    m_bProcess = 0;
    m_bInited = 0;
    return 0;
  }
  m_scores.SetChannels(2);
  m_scores.SetSamplerate(44100);
  m_vecNotes.clear();
  m_scores.GetNotePlay(&m_vecNotes);
  // The high pitch comes first. The two set the vertical scale in DrawAll.
  m_scores.GetNoteRange(&m_nPitchHigh, &m_nPitchLow);
  m_vecSung.clear();
  m_llTotalBytes = 0;
  m_nTotalScore = 0;
  m_nLastScore = 0;
  // 1000 means no flash is running; Redraw sets it to 0 to start one.
  m_nScoreAnim = 1000;
  m_bInited = 1;
  m_bProcess = 1;
  // Create starts no timer, so the window has to exist before Init for the graph to keep moving.
  if (m_hWnd)
    SetTimer(m_hWnd, kRedrawTimer, 10, nullptr);
  return m_bInited;
}

HRESULT CScoreWnd::OnAudioData(const BYTE* data, int bytes) {
  if (!m_bProcess || !data || bytes <= 0)
    return S_OK;
  // The count includes this block, so the scorer gets the time of the block's end: 17640 bytes in
  // all give 100 ms. The 64-bit type matters, as the product with 1000 passes the int range after
  // about 12 seconds of audio.
  long long total = (m_llTotalBytes += bytes);
  m_scores.Process(data, bytes, static_cast<int>(total * 1000 / kBytesPerSecond));
  return S_OK;
}

// Averages over sentences with a score of 0 or more; negative entries don't count. Scores 80, 60
// and -1 with a total of 140 give 70. The total is the one Redraw fetched last.
int CScoreWnd::GetAverageScore() {
  if (!m_bInited)
    return 0;
  std::vector<int> all;
  m_scores.GetAllScores(&all);
  int n = static_cast<int>(std::count_if(all.begin(), all.end(), [](int s) { return s >= 0; }));
  return n > 0 ? m_nTotalScore / n : 0;
}

int CScoreWnd::GetAllScores(std::vector<int>& scores) {
  scores.clear();
  if (m_bInited)
    return m_scores.GetAllScores(&scores);
  // Without a session the caller still gets one entry, a 1, and the count 1.
  scores.push_back(1);
  return 1;
}

void CScoreWnd::Reseek(double seconds) {
  // Moves the byte clock as well as the scorer, so both stay on the same position: 30 s becomes
  // 5292000 bytes and 30000 ms.
  m_llTotalBytes = static_cast<long long>(seconds * kBytesPerSecond);
  if (m_bInited)
    m_scores.Reseek(static_cast<int>(seconds * 1000));
}

// The time follows the audio received and not the wall clock, so the graph stands still when no
// data comes. 882000 bytes are 5000 ms.
int CScoreWnd::NowMs() const {
  return static_cast<int>(m_llTotalBytes.load() * 1000 / kBytesPerSecond);
}

// Makes just what is missing, so each redraw can call it, also after DeleteDrawObjects. A picture
// that failed to load stays null and is tried again at the next call.
void CScoreWnd::CreateDrawObjects() {
  if (!m_pScoreFont) {
    LOGFONTW lf{};
    GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf);
    std::wstring face = melodex::IsWindowsVistaOrLater() ? L"microsoft yahei" : L"simsun";
    // At most 31 characters are copied; the zeroed struct supplies the terminator in the last
    // place.
    wcsncpy(lf.lfFaceName, face.c_str(), 31);
    lf.lfCharSet = 1;
    lf.lfWeight = 400;
    lf.lfQuality = 5;
    lf.lfHeight = 28;
    HFONT font = CreateFontIndirectW(&lf);
    m_pScoreFont = new Gdiplus::Font(nullptr, font);
    DeleteObject(font);
  }
  if (!m_pNotePen)
    m_pNotePen = new Gdiplus::Pen(Gdiplus::Color(0xFF7A7A7A), 5);
  if (!m_pSungPen)
    m_pSungPen = new Gdiplus::Pen(Gdiplus::Color(0xFFF04F43), 5);
  if (!m_pBallBrush)
    m_pBallBrush = new Gdiplus::SolidBrush(Gdiplus::Color(0xFFFFFFFF));
  if (!m_pCursorPen)
    m_pCursorPen = new Gdiplus::Pen(Gdiplus::Color(0x14FFFFFF), 1);
  if (!m_pScoreBrush)
    m_pScoreBrush = new Gdiplus::SolidBrush(Gdiplus::Color(0xFFF04F43));
  if (!m_pBackBrush)
    m_pBackBrush = new Gdiplus::SolidBrush(Gdiplus::Color(0xC81D1D1D));
  for (int i = 0; i < kDigitImages; ++i) {
    if (m_pDigitImages[i])
      continue;
    // Indexes 0 to 9 are the digits and 10 is the plus sign, an order that the flash in DrawAll
    // relies on.
    std::wstring name = i < 10 ? win::FormatW(L"platformres:Score\\%d.png", i) : L"platformres:Score\\add.png";
    CNVStringW path = FS::ConvertToPureFile(name.c_str());
    if (!LoadFromFile(path, &m_pDigitImages[i]) || !m_pDigitImages[i]) {
      melodex::WriteLog(4, L"%s Load Failed", name.c_str());
      m_pDigitImages[i] = nullptr;
    }
  }
}

void CScoreWnd::DeleteDrawObjects() {
  // Each pointer is nulled as it is deleted, so a second call does no harm and CreateDrawObjects
  // sees what to rebuild.
  delete std::exchange(m_pScoreFont, nullptr);
  delete std::exchange(m_pNotePen, nullptr);
  delete std::exchange(m_pSungPen, nullptr);
  delete std::exchange(m_pBallBrush, nullptr);
  delete std::exchange(m_pCursorPen, nullptr);
  delete std::exchange(m_pScoreBrush, nullptr);
  delete std::exchange(m_pBackBrush, nullptr);
  for (auto& image : m_pDigitImages)
    delete std::exchange(image, nullptr);
}

bool CScoreWnd::PushToScreen() {
  return record::PushLayered(m_hWnd, m_memDC);
}

void CScoreWnd::DrawBackgroundOnly() {
  if (!IsWindow())
    return;
  RECT r{};
  ::GetClientRect(m_hWnd, &r);
  if (!m_memDC.IsValid())
    m_memDC.CreateDCW(nullptr, r);
  CreateDrawObjects();
  {
    // The inner scope ends the Graphics object before the DC is pushed to the screen.
    Gdiplus::Graphics g(static_cast<HDC>(m_memDC));
    // The back brush is translucent; without the clear, each pass would darken what the last one
    // left.
    g.Clear(Gdiplus::Color(0, 0, 0, 0));
    g.FillRectangle(m_pBackBrush, 0, 0, r.right, r.bottom);
  }
  PushToScreen();
}

void CScoreWnd::Redraw() {
  if (!IsWindow())
    return;
  RECT r{};
  ::GetClientRect(m_hWnd, &r);
  if (r.right <= 0 || r.bottom <= 0)
    return;
  if (!m_memDC.IsValid())
    m_memDC.CreateDCW(nullptr, r);
  CreateDrawObjects();
  if (m_bInited) {
    int last = m_scores.GetLastScore();
    // Both the sentence score and the total must be positive to restart the flash, so a sentence
    // scored 0 shows none.
    if (last > 0) {
      m_nTotalScore = m_scores.GetTotalScore();
      if (m_nTotalScore > 0) {
        m_nScoreAnim = 0;
        m_nLastScore = last;
      }
    }
  }
  {
    Gdiplus::Graphics g(static_cast<HDC>(m_memDC));
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    DrawAll(g, r.right, r.bottom);
  }
  PushToScreen();
}

void CScoreWnd::DrawAll(Gdiplus::Graphics& g, int cw, int H) {
  const int gw = cw - kScoreColumn;
  const int now = NowMs();
  const int from = now - 1000, to = now + 4000;
  // At least 1, so that a song with a single pitch doesn't divide by zero in Y.
  const int span = std::max(1, m_nPitchHigh - m_nPitchLow);
  // Now lies at a fifth of the graph, as 1000 of the 5000 ms are past. With gw = 500, now - 1000
  // maps to 0, now to 100 and now + 4000 to 500.
  auto X = [&](int t) { return static_cast<float>((t - now) * static_cast<double>(gw) / kSpanMs + 0.2 * gw); };
  // Screen y grows downwards, so high pitches get small values. With H = 100 and pitches 40..60,
  // pitch 60 gives 0, 50 gives 50 and 40 gives 100.
  auto Y = [&](int p) { return static_cast<float>(H - (p - m_nPitchLow) * static_cast<double>(H) / span); };
  auto Bar = [&](Gdiplus::Pen* pen, int start, int duration, int pitch) {
    // Keeps the thick line inside the window at the extremes: the 100 of the lowest pitch above
    // becomes 95.
    float y = std::max(2.0f, std::min(static_cast<float>(H - 5), Y(pitch)));
    // The right end is cut at gw to keep bars out of the score column. The left end needs no cut,
    // since it just runs off the window.
    float x0 = X(start), x1 = std::min(static_cast<float>(gw), x0 + duration * static_cast<float>(gw) / kSpanMs);
    if (x1 > x0)
      g.DrawLine(pen, x0, y, x1, y);
  };

  // Background.
  g.Clear(Gdiplus::Color(0, 0, 0, 0));
  g.FillRectangle(m_pBackBrush, 0, 0, cw, H);
  if (m_bInited) {
    for (const BemoNote& note : m_vecNotes)
      if (Visible(note.nStart, note.nStart + note.nDuration, from, to))
        Bar(m_pNotePen, note.nStart, note.nDuration, note.nPitch);
    for (const auto& [t, pitch] : m_vecSung) {
      if (!Visible(t, t + kSampleMs, from, to))
        continue;
      // A sample counts as long as the note it lies in, when the singer is on that note's pitch.
      auto note = std::find_if(m_vecNotes.begin(), m_vecNotes.end(), [t = t](const BemoNote& n) {
        // The end is exclusive, so where two notes meet the sample belongs to the later one.
        return n.nStart <= t && t < n.nStart + n.nDuration;
      });
      if (note == m_vecNotes.end() || note->nPitch != pitch)
        continue;
      // The bar stops with its note: a sample at 2950 in a note that ends at 3000 is 50 ms long.
      int end = std::min(t + kSampleMs, note->nStart + note->nDuration);
      Bar(m_pSungPen, t, end - t, pitch);
    }
  }
  // Cursor and ball.
  float cx = static_cast<float>(0.2 * gw);
  g.DrawLine(m_pCursorPen, cx, 0.0f, cx, static_cast<float>(H));
  int pitch = 0;
  if (m_bInited) {
    int flag = 0;
    // A failed call or a negative pitch counts as 0, which usually puts the ball at the bottom:
    // with H = 100 and pitches 40..60, Y(0) is 300 and the clamp below makes it 90.
    if (m_scores.GetNoteSing(&pitch, &flag) < 0 || pitch < 0)
      pitch = 0;
    // Added after the bars were drawn, so this sample first appears at the next redraw.
    if (flag)
      m_vecSung.emplace_back(now, pitch);
  }
  float ballY = std::max(0.0f, std::min(static_cast<float>(H - 10), Y(pitch) - 5));
  g.FillEllipse(m_pBallBrush, static_cast<int>(cx - 5), static_cast<int>(ballY), 10, 10);
  // Total score.
  std::wstring total = win::FormatW(L"%d分", m_nTotalScore);
  Gdiplus::RectF box;
  g.MeasureString(total.c_str(), -1, m_pScoreFont, Gdiplus::PointF(0, 0), Gdiplus::StringFormat::GenericTypographic(),
                  &box);
  g.DrawString(total.c_str(), -1, m_pScoreFont,
               Gdiplus::PointF(gw + (kScoreColumn - box.Width) / 2, (H - box.Height) / 2),
               Gdiplus::StringFormat::GenericTypographic(), m_pScoreBrush);
  // The flash of the last sentence score.
  for (int i = 0; i < kDigitImages; ++i) {
    // One missing picture skips the flash altogether. The rest of the frame is already drawn, and
    // Redraw still pushes it.
    if (!m_pDigitImages[i]) {
      melodex::WriteLog(4, L"%d Score Image not Exist", i);
      return;
    }
  }
  if (m_nScoreAnim < 1000 && m_nTotalScore > 0 && m_nLastScore > 0) {
    int x = static_cast<int>(cx);
    auto Put = [&](Gdiplus::Bitmap* image) {
      g.DrawImage(image, x, 0);
      x += static_cast<int>(image->GetWidth() / 2);
    };
    int hundreds = m_nLastScore / 100 % 10, tens = m_nLastScore / 10 % 10, units = m_nLastScore % 10;
    Put(m_pDigitImages[10]);
    // Leading zeros are dropped but inner ones kept: 7 shows as +7, 80 as +80 and 105 as +105.
    if (hundreds != 0)
      Put(m_pDigitImages[hundreds]);
    if (tens != 0 || hundreds != 0)
      Put(m_pDigitImages[tens]);
    Put(m_pDigitImages[units]);
    // Counts redraws, not time: from 0 to 1000 in steps of 10 the flash lasts 100 frames, about a
    // second or more with the 10 ms timer.
    m_nScoreAnim += 10;
  }
}
