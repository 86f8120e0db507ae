/*
 * Turns the play position into a picture of the lyrics. LoadLyric hands the parsed layouts to
 * SetLyric, which copies them, resets the position and gathers the pauses. OnPlayTime then picks
 * the current line, its progress and the dot count, and UpdateDisplay clears the memory DC, lets
 * DrawFrame paint it and pushes the result to the window. Fonts, brushes and the background bitmap
 * are made when missing and reused, so a change of height or mode shows only after
 * DeleteDrawObjects. m_lock guards the layouts while they are replaced, the drawing objects and
 * the DC, and is entered again by nested calls on the same thread.
 */
#include "Record/CLyricRenderWnd.h"

#include <CantixCommon/Log.h>
#include <CantixCommon/MelodexVersion.h>
#include <CantixLyric/CantixLyric.h>
#include <CantixLyric/ILyricHost.h>
#include <CantixLyric/LyricRecords.h>

#include <algorithm>
#include <cmath>

#include "Record/RecordWindowSupport.h"

namespace {
const wchar_t kClass[] = L"CLyricRenderWnd";
const wchar_t kFile[] = L"CLyricRenderWnd";
constexpr float kLongGap = 5.0f;  // seconds of pause that earn a count-down


// The caller owns the returned font. The GDI font serves only as the source for the GDI+ one and
// is deleted here. A positive height means the cell height, not the character height.
Gdiplus::Font* MakeFont(const std::wstring& face, int height) {
  LOGFONTW lf{};
  GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(lf), &lf);
  // lfFaceName holds 32 characters and wcsncpy adds no terminator when the name fills the limit,
  // so the last place is set to 0 by hand.
  wcsncpy(lf.lfFaceName, face.c_str(), 31);
  lf.lfFaceName[31] = 0;
  lf.lfCharSet = 1;
  lf.lfWeight = 400;
  lf.lfUnderline = 0;
  lf.lfQuality = 5;
  lf.lfHeight = height;
  HFONT font = CreateFontIndirectW(&lf);
  auto* result = new Gdiplus::Font(nullptr, font);
  DeleteObject(font);
  return result;
}

// Measures without a window by using a 1x1 bitmap as the surface. The string format is the one
// DrawText uses, so measured widths agree with drawn positions. Empty text gives an all-zero box.
Gdiplus::RectF Measure(const std::wstring& text, const Gdiplus::Font* font) {
  static Gdiplus::Bitmap surface(1, 1);
  Gdiplus::Graphics g(&surface);
  Gdiplus::RectF box;
  if (!text.empty())
    g.MeasureString(text.c_str(), -1, font, Gdiplus::PointF(0, 0), Gdiplus::StringFormat::GenericTypographic(), &box);
  return box;
}

// Rectangles that do not meet give a width or height of 0, never a negative one: x ranges 0 to 100
// and 150 to 200 give l = 150, r = 100 and width 0.
Gdiplus::RectF Intersect(const Gdiplus::RectF& a, const Gdiplus::RectF& b) {
  float l = std::max(a.X, b.X), t = std::max(a.Y, b.Y);
  float r = std::min(a.X + a.Width, b.X + b.Width), bt = std::min(a.Y + a.Height, b.Y + b.Height);
  return Gdiplus::RectF(l, t, std::max(0.0f, r - l), std::max(0.0f, bt - t));
}
}  // namespace

CLyricRenderWnd::CLyricRenderWnd() {
  InitializeCriticalSection(&m_lock);
  InitGdiplus();
  m_strFontFace = melodex::IsWindowsVistaOrLater() ? L"microsoft yahei" : L"simsun";
}

// The window goes first, because its WM_DESTROY handler still needs m_lock and the drawing
// objects. The lock is deleted last for the same reason.
CLyricRenderWnd::~CLyricRenderWnd() {
  DestroyWindow();
  m_memDC.ReleaseDC();
  m_lyric.Clear();
  m_transLyric.Clear();
  m_romaLyric.Clear();
  if (m_pLyricHost)
    DestroyLyricHost(m_pLyricHost);
  DeleteCriticalSection(&m_lock);
}

// A live window is returned as it is and rect is then ignored. Passing this lets WndProc find the
// object. Only the font heights are worked out here; the fonts follow at the first drawing or
// measuring.
HWND CLyricRenderWnd::Create(HWND parent, const RECT& rect) {
  if (IsWindow())
    return m_hWnd;
  m_hWnd = record::CreateLayeredPopup(kClass, &CLyricRenderWnd::WndProc, parent, rect, this);
  if (!m_hWnd)
    return nullptr;
  CalcFontHeights(rect.bottom - rect.top);
  return m_hWnd;
}

void CLyricRenderWnd::DestroyWindow() {
  if (m_hWnd && ::IsWindow(m_hWnd))
    ::DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

LRESULT CALLBACK CLyricRenderWnd::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = record::LayeredOwner<CLyricRenderWnd>(hwnd);
  // Messages can arrive before the window is tied to its object, and these get the default
  // handling.
  if (!self)
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  return self->HandleMessage(msg, wParam, lParam);
}

LRESULT CLyricRenderWnd::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      return 0;
    case WM_DESTROY:
      // GDI+ objects must be deleted while GDI+ is still running, so this comes before
      // UninitGdiplus.
      EnterCriticalSection(&m_lock);
      DeleteDrawObjects();
      LeaveCriticalSection(&m_lock);
      UninitGdiplus();
      return 0;
    case WM_CLOSE:
      return 0;  // the owner decides when the window goes
    default:
      return DefWindowProcW(m_hWnd, msg, wParam, lParam);
  }
}

// Gives 0 by 0 when there is no window; UpdateDisplay and ClearDisplay create no DC for such a
// size.
SIZE CLyricRenderWnd::ClientSize() const {
  RECT r{};
  if (m_hWnd)
    ::GetClientRect(m_hWnd, &r);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// The host is created on first use and kept for later songs. After a failure the three pointers
// are still null, so SetLyric empties the display instead of leaving the previous song's lines.
bool CLyricRenderWnd::LoadLyric(const std::wstring& mainPath, const std::wstring& transPath,
                                const std::wstring& romaPath) {
  if (!m_pLyricHost)
    CreateLyricHost(&m_pLyricHost);
  const LyricInfo *mainLyric = nullptr, *trans = nullptr, *roma = nullptr;
  bool loaded = m_pLyricHost && SUCCEEDED(m_pLyricHost->LoadLyric(mainPath.c_str(), transPath.c_str(),
                                                                   romaPath.c_str()));
  if (loaded)
    m_pLyricHost->GetLyric(&mainLyric, &trans, &roma);
  else
    melodex::WriteLog(4, L"Parse Lyric[%s] Failed", mainPath.c_str());
  SetLyric(mainLyric, trans, roma);
  // SetLyric resets the flags, so they can be set only after it.
  if (!m_lyric.vecLines.empty())
    m_nLyricFlags |= 0x1;
  if (!m_romaLyric.vecLines.empty())
    m_nLyricFlags |= 0x100;
  return loaded;
}

// Sub lines are paired with main lines by index, so a layout with another line count is dropped.
// One empty extra line at the end is tolerated: with 40 main lines, 41 sub lines ending in an
// empty one are cut to 40, while 39 are cleared and logged. m_lyric must be filled before this
// call. A null source leaves sub as SetLyric cleared it.
void CLyricRenderWnd::MatchSubLines(LyricLayout& sub, const LyricInfo* source, const wchar_t* what) {
  if (!source)
    return;
  sub = *source;
  sub.CheckLines();
  size_t want = m_lyric.vecLines.size();
  if (sub.vecLines.size() == want)
    return;
  if (sub.vecLines.size() == want + 1 && sub.vecLines.back() && sub.vecLines.back()->GetText().empty()) {
    sub.vecLines.pop_back();
    return;
  }
  sub.Clear();
  melodex::WriteLog(4, what, m_lyric.strTitle.c_str(), m_lyric.strArtist.c_str());
}

void CLyricRenderWnd::SetLyric(const LyricInfo* mainLyric, const LyricInfo* transLyric, const LyricInfo* romaLyric) {
  EnterCriticalSection(&m_lock);
  m_lyric.Clear();
  m_transLyric.Clear();
  m_romaLyric.Clear();
  m_nLyricFlags = 0;
  if (mainLyric)
    m_lyric = *mainLyric;
  MatchSubLines(m_transLyric, transLyric, L"%s %s 翻译歌词和原歌词行数不对应");
  MatchSubLines(m_romaLyric, romaLyric, L"%s %s 音译歌词和原歌词行数不对应");
  auto& lines = m_lyric.vecLines;
  // An empty line between others gets dots timed evenly up to the next line's start, so it can be
  // swept like sung text. The last line has no next start and stays as it is. This runs before the
  // pauses are gathered, since they are computed from the lines' timing.
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (lines[i] && lines[i + 1] && lines[i]->GetText().empty())
      lines[i]->SetEvenTiming(L"……", lines[i]->fStart, lines[i + 1]->fStart);
  m_nCurLine = 0;
  m_fLineProgress = 0;
  m_fPlayTime = 0;
  m_vecGaps.clear();
  // The time before the first line counts as a pause whatever its length; later pauses must exceed
  // kLongGap. A line ending at 13 s with the next at 20 s gives the pause (13, 20); with the next
  // at 18 s it gives none, as exactly 5 is not enough.
  if (!lines.empty() && lines[0])
    m_vecGaps.emplace_back(0.0f, lines[0]->fStart);
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!lines[i] || !lines[i + 1])
      continue;
    float end = lines[i]->fStart + lines[i]->fDuration;
    if (lines[i + 1]->fStart - end > kLongGap)
      m_vecGaps.emplace_back(end, lines[i + 1]->fStart);
  }
  ClearDisplay();
  LeaveCriticalSection(&m_lock);
}

// Pushes an empty picture at once, so the old lyrics do not stay on screen until the next refresh.
// The DC is made anew to match the current client size.
void CLyricRenderWnd::ClearDisplay() {
  if (!IsWindow())
    return;
  SIZE size = ClientSize();
  if (size.cx <= 0 || size.cy <= 0)
    return;
  m_memDC.ReleaseDC();
  RECT rect{0, 0, size.cx, size.cy};
  m_memDC.CreateDCW(nullptr, rect);
  // An empty picture: every pixel transparent (what GDI's black fill leaves in a DIB on the original platform).
  m_memDC.Clear(rect);
  PushToScreen();
}

// Needs m_pLargeFont, which OnPlayTime makes beforehand. A word's x is the measured width of all
// text before it: words 30, 40 and 20 wide start at about 0, 30 and 70 from the line's left.
void CLyricRenderWnd::MeasureLine(LyricLine* line) {
  std::wstring text = line->GetText();
  Gdiplus::RectF box = Measure(text, m_pLargeFont);
  line->nX = static_cast<int>(box.X);
  line->nY = static_cast<int>(box.Y);
  line->nWidth = static_cast<int>(box.Width);
  line->nHeight = static_cast<int>(box.Height);
  std::wstring before;
  for (auto& word : line->vecWords) {
    if (!word)
      continue;
    Gdiplus::RectF lead = Measure(before, m_pLargeFont);
    Gdiplus::RectF own = Measure(word->strText, m_pLargeFont);
    word->fX = line->nX + lead.Width;
    word->fY = box.Y;
    word->fHeight = box.Height;
    word->fWidth = own.Width;
    before += word->strText;
  }
}

// While the window is hidden or has no lines the call changes nothing, so position and transition
// stand still until it is shown again.
void CLyricRenderWnd::OnPlayTime(float t) {
  if (!IsWindow() || !IsWindowVisible(m_hWnd) || m_lyric.vecLines.empty())
    return;
  m_fPlayTime = t;
  // Outside every pause no dots show (a seek past a pause must not leave its last count on screen).
  m_nCountDown = 0;
  for (const auto& [start, end] : m_vecGaps) {
    if (start <= t && t <= end) {
      // Whole seconds left in the pause, at most 5. In the pause (13, 20), t = 14 gives 6, shown
      // as 5; t = 18.2 gives 1; t = 19.5 gives 0 and no dots.
      int n = static_cast<int>(end - t);
      m_nCountDown = n > 5 ? 5 : n < 1 ? 0 : n;
      break;
    }
  }
  int index = 0;
  auto& lines = m_lyric.vecLines;
  // Without word timing the current line is the last one that has started. With starts 10, 20 and
  // 30, t = 25 gives index 1, and t = 5 leaves index 0.
  if (m_lyric.nWordTimed) {
    index = m_lyric.FindLineAt(t);
  } else {
    index = 0;
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i] && lines[i]->fStart <= t)
        index = static_cast<int>(i);
  }
  if (index < 0)
    index = 0;
  // A line without words never becomes current, so the previous one stays. Index 0 is let through
  // even when unchanged, because m_nCurLine already starts at 0 and the first line would otherwise
  // never be measured.
  if ((index != m_nCurLine || index == 0) && index < static_cast<int>(lines.size()) && lines[index] &&
      !lines[index]->vecWords.empty()) {
    if (!m_pLargeFont) {
      EnterCriticalSection(&m_lock);
      CreateDrawObjects();
      LeaveCriticalSection(&m_lock);
    }
    if (index != m_nCurLine || lines[index]->nWidth == 0)
      MeasureLine(lines[index].get());
    // Step 0 starts the line-change transition, which the drawing methods then advance.
    if (index != m_nCurLine)
      m_nStep = 0;
    m_nCurLine = index;
  }
  // Uses m_nCurLine rather than index, as the two differ when the new line was refused above.
  m_fLineProgress = std::min(1.0f, m_lyric.GetLineProgress(m_nCurLine, t));
  UpdateDisplay(false);
}

// The DC keeps the size it was made with until recreate is true. An unknown show mode still clears
// and pushes, which leaves an empty window. Without a valid DC, as when the window has no area, it
// logs and returns false.
bool CLyricRenderWnd::UpdateDisplay(bool recreate) {
  EnterCriticalSection(&m_lock);
  if (recreate)
    m_memDC.ReleaseDC();
  SIZE size = ClientSize();
  RECT rect{0, 0, size.cx, size.cy};
  if (!m_memDC.IsValid() && size.cx > 0 && size.cy > 0)
    m_memDC.CreateDCW(nullptr, rect);
  if (m_memDC.IsValid())
    m_memDC.Clear(rect);
  if (m_memDC.IsValid() && (m_nShowMode == 0 || m_nShowMode == 1)) {
    CreateDrawObjects();
    // g lives only in this block, so GDI+ has finished with the DC before the picture is pushed.
    Gdiplus::Graphics g(static_cast<HDC>(m_memDC));
    g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    DrawFrame(g);
  }
  if (!m_memDC.IsValid()) {
    record::LogAssert(kFile, __LINE__, L"m_memDC.IsValid()");
    LeaveCriticalSection(&m_lock);
    return false;
  }
  bool pushed = PushToScreen();
  LeaveCriticalSection(&m_lock);
  return pushed;
}

void CLyricRenderWnd::DrawFrame(Gdiplus::Graphics& g) {
  if (m_bShowBackground)
    DrawBackground(g);
  DrawCountDown(g);
  // The scroll distance in mode 1 is one full row with its romanised line: small + 4 plus small +
  // 6, which is 2 * small + 10.
  if (m_nShowMode == 0)
    DrawLines(g);
  else
    DrawRows(g, true, 2, 2 * m_nSmallFontHeight + 10);
}

void CLyricRenderWnd::DrawText(Gdiplus::Graphics& g, const std::wstring& text, Gdiplus::Font* font, float x, float y,
                               Gdiplus::Brush* brush) {
  if (m_pShadowBrush)
    g.DrawString(text.c_str(), -1, font, Gdiplus::PointF(x + 1, y + 1), Gdiplus::StringFormat::GenericTypographic(),
                 m_pShadowBrush);
  g.DrawString(text.c_str(), -1, font, Gdiplus::PointF(x, y), Gdiplus::StringFormat::GenericTypographic(), brush);
}

bool CLyricRenderWnd::PushToScreen() {
  return record::PushLayered(m_hWnd, m_memDC);
}

// Sizes the fonts so that the rows fill the height. Mode 0 holds three small lines and one large
// (4.5 small heights) plus 42 pixels of margins and gaps: h = 222 gives small 40 and large 60.
// Mode 1 holds the dots and three rows of two lines each, 8 small heights plus 54 pixels: h = 374
// gives 40 again. Other modes keep the old heights.
void CLyricRenderWnd::CalcFontHeights(int h) {
  if (m_nShowMode == 0)
    m_nSmallFontHeight = static_cast<int>((h - 42) / 4.5);
  else if (m_nShowMode == 1)
    m_nSmallFontHeight = static_cast<int>((h - 54) * 0.125);
  else
    return;
  m_nLargeFontHeight = static_cast<int>(m_nSmallFontHeight * 1.5);
}

// Makes only what is missing, so calling it on every frame costs little, but a new height, face or
// colour has no effect on objects that already exist.
void CLyricRenderWnd::CreateDrawObjects() {
  if (!m_pSmallFont)
    m_pSmallFont = MakeFont(m_strFontFace, m_nSmallFontHeight);
  if (!m_pLargeFont)
    m_pLargeFont = MakeFont(m_strFontFace, m_nLargeFontHeight);
  for (int j = 0; j < kSteps; ++j) {
    if (m_pStepFonts[j])
      continue;
    // Heights go from small towards large in eighths: with 40 and 60 they are 40, 42, 45, 47, 50,
    // 52, 55 and 57. The full large height is not among them; that is m_pLargeFont.
    m_nStepFontHeights[j] =
        static_cast<int>(m_nSmallFontHeight + (m_nLargeFontHeight - m_nSmallFontHeight) * j * 0.125);
    m_pStepFonts[j] = MakeFont(m_strFontFace, m_nStepFontHeights[j]);
  }
  if (!m_pOtherBrush)
    m_pOtherBrush = new Gdiplus::SolidBrush(Gdiplus::Color(m_otherColor));
  if (!m_pShadowBrush && m_shadowColor)
    m_pShadowBrush = new Gdiplus::SolidBrush(Gdiplus::Color(m_shadowColor));
  if (!m_pUnsungBrush)
    m_pUnsungBrush = new Gdiplus::SolidBrush(Gdiplus::Color(0xFFFFFFFF));
  if (!m_pSungBrush)
    m_pSungBrush = new Gdiplus::SolidBrush(Gdiplus::Color(0xFFF04F43));
  if (!m_pBackBrush) {
    SIZE size = ClientSize();
    m_pBackBrush = new Gdiplus::LinearGradientBrush(Gdiplus::Rect(0, 0, size.cx, size.cy), Gdiplus::Color(0x001D1D1D),
                                                    Gdiplus::Color(0xC81D1D1D), Gdiplus::LinearGradientModeVertical);
  }
}

// Each pointer is nulled as its object goes, so CreateDrawObjects builds it again and a second
// call does nothing. The background bitmap goes too, because it depends on the client size.
void CLyricRenderWnd::DeleteDrawObjects() {
  delete std::exchange(m_pSmallFont, nullptr);
  delete std::exchange(m_pLargeFont, nullptr);
  for (auto& font : m_pStepFonts)
    delete std::exchange(font, nullptr);
  delete std::exchange(m_pOtherBrush, nullptr);
  delete std::exchange(m_pUnsungBrush, nullptr);
  delete std::exchange(m_pSungBrush, nullptr);
  delete std::exchange(m_pBackBrush, nullptr);
  delete std::exchange(m_pShadowBrush, nullptr);
  if (m_hBackBitmap)
    DeleteObject(std::exchange(m_hBackBitmap, nullptr));
}

void CLyricRenderWnd::DrawBackground(Gdiplus::Graphics& g) {
  SIZE size = ClientSize();
  // Painted once and kept until DeleteDrawObjects, so a later change of m_nBackLeft does not show
  // before then. m_pBackBrush must already exist.
  if (!m_hBackBitmap) {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = size.cx;
    bi.bmiHeader.biHeight = size.cy;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    m_hBackBitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    CMemDC back;
    back.CreateDCW(nullptr, m_hBackBitmap);
    Gdiplus::Graphics bg(static_cast<HDC>(back));
    bg.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
    FillBackground(bg, size);
  }
  Gdiplus::Bitmap picture(m_hBackBitmap, nullptr);
  g.DrawImage(&picture, 0, 0);
}

void CLyricRenderWnd::FillBackground(Gdiplus::Graphics& bg, SIZE size) {
  bg.FillRectangle(m_pBackBrush, m_nBackLeft, 0, size.cx - m_nBackLeft, size.cy);
}

void CLyricRenderWnd::DrawCountDown(Gdiplus::Graphics& g) {
  if (!m_bShowCountDown || m_lyric.vecLines.empty() || m_nCountDown <= 0 || !m_memDC.IsValid())
    return;
  std::wstring text;
  // The last dot has no space after it, which keeps the row centred: a count of 3 gives three dots
  // and two spaces.
  for (int i = 0; i < m_nCountDown; ++i)
    text += i + 1 < m_nCountDown ? L"● " : L"●";
  Gdiplus::RectF box = Measure(text, m_pSmallFont);
  SIZE size = ClientSize();
  DrawText(g, text, m_pSmallFont, (size.cx - box.Width) / 2, 12, m_pUnsungBrush);
}

void CLyricRenderWnd::DrawPlainLine(Gdiplus::Graphics& g, const std::wstring& text, float y, Gdiplus::Font* font,
                                    Gdiplus::Brush* brush, int) {
  if (text.empty())
    return;
  SIZE size = ClientSize();
  Gdiplus::RectF box = Measure(text, font);
  // A line wider than the window starts at the left edge, so its beginning stays readable and its
  // end is cut off.
  float x = box.Width > size.cx ? 0 : (size.cx - box.Width) / 2;
  DrawText(g, text, font, x, y, brush);
}

void CLyricRenderWnd::DrawSweptLine(Gdiplus::Graphics& g, const std::wstring& text, float y, int) {
  if (text.empty())
    return;
  SIZE size = ClientSize();
  Gdiplus::RectF box = Measure(text, m_pLargeFont);
  float W = box.Width, p = std::min(1.0f, std::max(0.0f, m_fLineProgress));
  int V = size.cx;
  float x = (V - W) / 2;
  // A line too wide for the window scrolls to keep the sung edge at the middle. With V = 800 and W
  // = 1000, p = 0.3 leaves x at 0. p = 0.5 puts the edge at 500, so x = -100. p = 0.9 would give
  // -500 and leave a blank on the right, so x stops at V - W = -200.
  if (W > V) {
    x = 0;
    int s = static_cast<int>(W * p);
    if (s > V / 2) {
      x = static_cast<float>(V / 2 - s);
      if (W + x < V)
        x = V - W;
    }
  }
  m_fSweptX = x;
  float clipH = static_cast<int>(box.Height) + 10.0f;
  Gdiplus::RectF lines = m_lineClip;
  float sung = static_cast<float>(static_cast<int>(W * p));
  // The whole text is drawn twice in different colours, each time clipped to its side of the sung
  // edge, so the colour can change inside a character. Each clip is cut with m_lineClip, since
  // SetClip replaces the old one.
  if (sung > 0) {
    g.SetClip(Intersect(lines, Gdiplus::RectF(x, y, sung, clipH)));
    DrawText(g, text, m_pLargeFont, x, y, m_pSungBrush);
  }
  if (W - W * p > 0) {
    g.SetClip(Intersect(lines, Gdiplus::RectF(x + W * p, y, W - W * p, clipH)));
    DrawText(g, text, m_pLargeFont, x, y, m_pUnsungBrush);
  }
  // Gives the lines drawn after this one the full area again.
  g.SetClip(lines);
}

void CLyricRenderWnd::DrawLines(Gdiplus::Graphics& g) {
  SIZE size = ClientSize();
  int small = m_nSmallFontHeight, large = m_nLargeFontHeight;
  // While dots show, the clip starts at small + 18, where the resting current line begins, which
  // hides the line above it that would lie under the dots. Both clips end 12 pixels above the
  // bottom.
  m_lineClip = (m_bShowCountDown && m_nCountDown > 0)
                   ? Gdiplus::RectF(0, small + 18.0f, size.cx, size.cy - small - 30.0f)
                   : Gdiplus::RectF(0, 12, size.cx, size.cy - 24.0f);
  g.SetClip(m_lineClip);
  int count = static_cast<int>(m_lyric.vecLines.size());
  auto text = [this, count](int i) {
    return i >= 0 && i < count && m_lyric.vecLines[i] ? m_lyric.vecLines[i]->GetText() : std::wstring();
  };
  // Each drawn frame takes one step, seven in all, so the transition's speed follows the owner's
  // refresh rate. s runs from 1 to 7, which keeps both s and 8 - s inside the font table.
  if (m_nStep < kSteps - 1 && m_nCurLine > 0) {
    float fraction = m_nStep * 0.125f;
    int s = ++m_nStep;
    float y = 12 - (small + 6) * fraction;
    for (int i = m_nCurLine - 2; i <= m_nCurLine + 2; ++i) {
      if (i < 0) {
        y += small + 6;
        continue;
      }
      if (i >= count)
        continue;
      // The old line shrinks as the new one grows, and their heights add up to about small +
      // large, so the lines below do not jitter. With 40 and 60, s = 2 gives 55 and 45.
      if (i == m_nCurLine - 1) {
        DrawPlainLine(g, text(i), y, m_pStepFonts[8 - s], m_pSungBrush, 0);
        y += m_nStepFontHeights[8 - s] + 6;
      } else if (i == m_nCurLine) {
        DrawPlainLine(g, text(i), y, m_pStepFonts[s], m_pOtherBrush, 0);
        y += m_nStepFontHeights[s] + 6;
      } else {
        DrawPlainLine(g, text(i), y, m_pSmallFont, m_pOtherBrush, 0);
        y += small + 6;
      }
    }
  } else {
    float y = 12;
    for (int i = m_nCurLine - 1; i <= m_nCurLine + 2; ++i) {
      if (i < 0 || i >= count)
        continue;
      if (i == m_nCurLine) {
        DrawSweptLine(g, text(i), y, large);
        y += large + 6;
      } else {
        DrawPlainLine(g, text(i), y, m_pSmallFont, m_pOtherBrush, 0);
        y += small + 6;
      }
    }
  }
  g.ResetClip();
}

// The current line rests at the top, just below the dots. During a transition the previous line is
// drawn above it and moves out under the clip, and only one line after the current is drawn,
// whatever rowsAfter says.
void CLyricRenderWnd::DrawRows(Gdiplus::Graphics& g, bool withRoma, int rowsAfter, int scroll) {
  SIZE size = ClientSize();
  int small = m_nSmallFontHeight, large = m_nLargeFontHeight;
  m_lineClip = Gdiplus::RectF(0, small + 18.0f, size.cx, size.cy - small - 30.0f);
  g.SetClip(m_lineClip);
  int count = static_cast<int>(m_lyric.vecLines.size());
  int romaCount = static_cast<int>(m_romaLyric.vecLines.size());
  auto text = [count](const LyricLayout& layout, int i, int n) {
    return i >= 0 && i < n && layout.vecLines[i] ? layout.vecLines[i]->GetText() : std::wstring();
  };
  (void)count;
  bool transition = m_nStep < kSteps - 1 && m_nCurLine > 0;
  float y = small + 18.0f;
  int first = m_nCurLine, last = m_nCurLine + rowsAfter, s = 0;
  if (transition) {
    float fraction = m_nStep * 0.125f;
    s = ++m_nStep;
    // With small = 40 and scroll = 90, step 4 moves the start from 58 up to 13.
    y -= scroll * fraction;
    first = m_nCurLine - 1;
    last = m_nCurLine + 1;
  }
  for (int i = first; i <= last; ++i) {
    if (i < 0 || i >= count)
      continue;
    Gdiplus::Font* font = m_pSmallFont;
    Gdiplus::Brush* brush = m_pOtherBrush;
    int height = small;
    bool swept = false;
    if (transition && i == m_nCurLine - 1) {
      font = m_pStepFonts[8 - s];
      brush = m_pSungBrush;
      height = m_nStepFontHeights[8 - s];
    } else if (transition && i == m_nCurLine) {
      font = m_pStepFonts[s];
      height = m_nStepFontHeights[s];
    } else if (!transition && i == m_nCurLine) {
      font = m_pLargeFont;
      height = large;
      swept = true;
    }
    if (swept)
      DrawSweptLine(g, text(m_lyric, i, count), y, height);
    else
      DrawPlainLine(g, text(m_lyric, i, count), y, font, brush, height);
    // The romanised line takes the font, brush and sweep progress of its main line. When that
    // layout was dropped, romaCount is 0 and the rows close up.
    if (withRoma && i < romaCount && m_romaLyric.vecLines[i]) {
      y += height + 4;
      if (swept)
        DrawSweptLine(g, text(m_romaLyric, i, romaCount), y, height);
      else
        DrawPlainLine(g, text(m_romaLyric, i, romaCount), y, font, brush, height);
    }
    y += height + 6;
  }
  g.ResetClip();
}

// The old fonts must go before the new ones are made, as CreateDrawObjects skips existing ones.
// Without a window only the mode is stored, and Create works out the heights for it later.
bool CLyricRenderWnd::SetShowMode(int mode) {
  m_nShowMode = mode;
  if (IsWindow()) {
    EnterCriticalSection(&m_lock);
    DeleteDrawObjects();
    CalcFontHeights(ClientSize().cy);
    CreateDrawObjects();
    UpdateDisplay(true);
    LeaveCriticalSection(&m_lock);
  }
  return true;
}
