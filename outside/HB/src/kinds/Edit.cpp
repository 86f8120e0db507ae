// Text input: the edit line and the hot key control.
#include <win/window.h>

#include <algorithm>

#include "core/Attr.h"
#include "core/Kinds.h"
#include "kinds/KindSupport.h"

namespace hb {
namespace {

// In element units, so it goes through ToPx wherever pixels are needed. Painting and hit testing
// both have to use it, or a click lands beside the character it points at.
constexpr LONG kPad = 4;

// The selection is an anchor, selStart_, and a moving end, selEnd_; the anchor may be the larger
// of the two, so code that needs a range orders them with min and max. Typing and deleting go
// through Replace, while text set by a caller goes through PutTextCore; a changed text is
// announced by FireChange on both ways.
class Edit : public TControlPart<IHBEdit> {
 public:
  using TControlPart::TControlPart;

  // A negative end stands for the end of the text, and other values are clamped, not refused. With
  // 5 characters, SetSel(2, -1) selects 2 to 5 and SetSel(9, 9) puts the caret at 5. The two are
  // not swapped when start is larger.
  STDMETHODIMP SetSel(LONG start, LONG end) override {
    LONG n = LONG(text_.size());
    if (end < 0)
      end = n;
    start = std::clamp<LONG>(start, 0, n);
    end = std::clamp<LONG>(end, 0, n);
    selStart_ = start;
    selEnd_ = end;
    caret_ = end;
    InvalidateUnits(nullptr);
    return S_OK;
  }
  // Gives the ordered range: a selection dragged back from 5 to 2 is reported as 2 and 5, so its
  // direction is lost to the caller.
  STDMETHODIMP GetSel(LONG* start, LONG* end) override {
    if (!start || !end)
      return E_POINTER;
    *start = std::min(selStart_, selEnd_);
    *end = std::max(selStart_, selEnd_);
    return S_OK;
  }
  STDMETHODIMP SelectAll() override { return SetSel(0, -1); }
  STDMETHODIMP put_DefaultText(LPCWSTR text) override {
    prompt_ = text ? text : L"";
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP get_DefaultText(BSTR* text) override { return CopyOut(prompt_, text); }
  STDMETHODIMP put_ReadOnly(BOOL readOnly) override {
    readOnly_ = readOnly != FALSE;
    return S_OK;
  }
  STDMETHODIMP put_Password(BOOL password) override {
    password_ = password != FALSE;
    InvalidateUnits(nullptr);
    return S_OK;
  }
  // Zero means no limit. The text already held is not cut here; the limit is looked at when text
  // is next set or typed.
  STDMETHODIMP put_MaxLength(LONG length) override {
    if (length < 0)
      return E_INVALIDARG;
    maxLength_ = length;
    return S_OK;
  }
  STDMETHODIMP SetCharFormat(tagARGB color, IHBFont* font) override {
    PutTextColor(color);
    if (font)
      PutFontCore(font);
    return S_OK;
  }
  STDMETHODIMP get_PaintRect(RECT* rect) override {
    if (!rect)
      return E_POINTER;
    RECT c = ClientRect();
    *rect = OutRect(RECT{c.left + kPad, c.top, c.right - kPad, c.bottom});
    return S_OK;
  }

  // Text over the limit is cut here, whereas Replace refuses it: with a limit of 3, setting "abcd"
  // stores "abc".
  HRESULT PutTextCore(LPCWSTR text) override {
    std::wstring t = text ? text : L"";
    if (maxLength_ > 0 && LONG(t.size()) > maxLength_)
      t.resize(size_t(maxLength_));
    // This has to come before the base call: once text_ holds the new text, setting an equal text
    // could not be told from a change.
    bool changed = t != text_;
    HRESULT hr = TControlPart::PutTextCore(t.c_str());
    // The old positions may lie past the end of the new text, so the selection collapses to the
    // end of what was stored.
    caret_ = selStart_ = selEnd_ = LONG(text_.size());
    if (changed)
      FireChange();
    return hr;
  }

  bool HasContent() override { return true; }
  void OnFocusChanged(bool focused) override {
    focused_ = focused;
    InvalidateUnits(nullptr);
    FireEventCore(focused ? HBEVT_EDIT_SETFOCUS : HBEVT_EDIT_KILLFOCUS, nullptr);
  }
  SIZE Measure(LONG cx, LONG cy) override {
    if (sizeSet_ && !autoWidth_ && !autoHeight_)
      return size_;
    // MeasureText gives 0 x 0 for an empty string, so "M" stands in to keep the height of one
    // line. A text of 50 x 16 with no size set asks for 58 x 24.
    SIZE t = MeasureText(this, *measure_, text_.empty() ? L"M" : text_, -1, false);
    return SIZE{sizeSet_ ? size_.cx : t.cx + 2 * kPad, t.cy + 8};
  }
  void PaintContent(PaintContext& pc) override {
    cairo_t* cr = pc.Cairo();
    // A background of its own or the transparent flag takes away both the plain fill and the
    // border, and with the border the focus colour.
    if (!Background() && !transparent_) {
      FillRect(cr, pc.bounds, EnabledInTree() ? 0xFFFFFFFFu : 0xFFF4F4F4u);
      StrokeRect(cr, pc.bounds, focused_ ? 0xFF3C7FB1u : 0xFFB0B0B0u);
    }
    LONG pad = ToPx(kPad);
    RECT area{pc.bounds.left + pad, pc.bounds.top, pc.bounds.right - pad, pc.bounds.bottom};
    std::wstring shown = Shown();
    FontSpec font = EffectiveFont(this);
    layout_.Set(shown.empty() ? prompt_ : shown, font, pc.scale, -1, false, false);
    SIZE e = layout_.Extent();
    // Centres the line: 16 pixels of text in 30 start 7 down. Text taller than the area gets a
    // negative offset and overhangs both edges.
    LONG y = area.top + (Height(area) - e.cy) / 2;
    // The layout holds the prompt here, so its indexes say nothing about text_ and the caret is
    // put at the left edge. With an empty prompt too, the caret still gets at least 12 units of
    // height.
    if (shown.empty()) {
      if (!prompt_.empty())
        layout_.Draw(cr, area.left, y, 0xFFA0A0A0u);
      if (focused_)
        FillRect(cr, RECT{area.left, y, area.left + 1, y + std::max<LONG>(e.cy, ToPx(12))}, 0xFF000000u);
      return;
    }
    // The selection is filled before the text is drawn, so that the characters stay on top of it.
    LONG a = std::min(selStart_, selEnd_), b = std::max(selStart_, selEnd_);
    if (a != b)
      FillRect(cr, RECT{area.left + layout_.XOfIndex(a), y, area.left + layout_.XOfIndex(b), y + e.cy},
               focused_ ? 0xFF3399FFu : 0xFFD0D0D0u);
    layout_.Draw(cr, area.left, y, EnabledInTree() ? EffectiveTextColor() : Greyed(EffectiveTextColor()));
    if (focused_ && a == b) {
      LONG x = area.left + layout_.XOfIndex(caret_);
      FillRect(cr, RECT{x, y, x + 1, y + e.cy}, 0xFF000000u);
    }
  }
  // A known name whose value does not parse falls through to the base class, just as an unknown
  // name does.
  bool ApplyAttribute(const std::wstring& name, const std::wstring& v) override {
    bool flag = false;
    LONG n = 0;
    if (name == L"default"sv || name == L"prompt"sv)
      prompt_ = v;
    else if (name == L"readonly"sv && ParseBool(v, &flag))
      readOnly_ = flag;
    else if (name == L"password"sv && ParseBool(v, &flag))
      password_ = flag;
    else if (name == L"maxLength"sv && ParseInt(v, &n) && n >= 0)
      maxLength_ = n;
    else if (name == L"transparent"sv && ParseBool(v, &flag))
      transparent_ = flag;
    else
      return TControlPart::ApplyAttribute(name, v);
    return true;
  }
  bool DefaultMessage(tagBaseArg& arg, LRESULT* result) override {
    switch (arg.uMsg) {
      case HBMSG_LBUTTONDOWN: {
        LONG i = IndexAtScreen(HBArgPoint(&arg));
        bool shift = (arg.p3 & MK_SHIFT) != 0;
        // Without Shift the anchor moves to the click and the selection collapses. With Shift it
        // stays: anchor 2 and a click at 6 select 2 to 6.
        caret_ = i;
        if (!shift)
          selStart_ = i;
        selEnd_ = i;
        InvalidateUnits(nullptr);
        return true;
      }
      case HBMSG_LBUTTONDBLCLK:
        SelectAll();
        return true;
      case HBMSG_CHAR:
        return OnChar(wchar_t(arg.p1));
      case HBMSG_KEYDOWN:
        return OnKeyDown(UINT(arg.p1));
      default:
        return false;
    }
  }
  std::wstring DumpDetail() override { return Shown(); }
  std::wstring DisplayText() override { return text_; }

 private:
  // One dot for each wchar_t of text_, so an index into the shown string is also an index into the
  // real one. XOfIndex and IndexAt rely on this.
  std::wstring Shown() const { return password_ ? std::wstring(text_.size(), L'\x25CF') : text_; }
  LONG IndexAtScreen(POINT p) {
    RECT s = ScreenRectPixels();
    // The layout is set again because it may hold the prompt or an older text since the last
    // painting.
    layout_.Set(Shown(), EffectiveFont(this), Util::HB::DPI::GetScale(), -1, false, false);
    return std::clamp<LONG>(layout_.IndexAt(p.x - s.left - ToPx(kPad), 0), 0, LONG(text_.size()));
  }
  // The event goes out even when no data object could be made; listeners then get a null one.
  void FireChange() {
    CComPtr<INVData> d = NewData();
    if (d)
      d->PutString(L"text", text_.c_str());
    FireEventCore(HBEVT_EDIT_CHANGE, d);
  }
  // Works on the ordered range: "abcd" with 1 to 3 selected and "X" typed becomes "aXd" with the
  // caret at 2. An empty string deletes the range.
  void Replace(const std::wstring& with) {
    LONG a = std::min(selStart_, selEnd_), b = std::max(selStart_, selEnd_);
    std::wstring t = text_.substr(0, size_t(a)) + with + text_.substr(size_t(b));
    // Too long a result is dropped whole, leaving text and selection as they were.
    if (maxLength_ > 0 && LONG(t.size()) > maxLength_)
      return;
    // Stored directly, because PutTextCore would send the caret to the end of the text.
    text_ = t;
    caret_ = selStart_ = selEnd_ = a + LONG(with.size());
    OnTextChanged();
    if (autoWidth_)
      NeedLayout();
    InvalidateUnits(nullptr);
    FireChange();
  }
  bool OnChar(wchar_t c) {
    if (c == 1) {  // Ctrl+A
      SelectAll();
      return true;
    }
    // Ctrl+A is handled above this, so a read-only edit can still be selected. Printable
    // characters are swallowed and control codes are reported as not handled.
    if (readOnly_)
      return c >= 32;
    if (c == 8) {
      // With nothing selected, the character before the caret is selected first, so Replace has
      // one case to deal with. At position 0 nothing happens, but the key still counts as handled.
      if (selStart_ == selEnd_ && caret_ > 0)
        selStart_ = caret_ - 1, selEnd_ = caret_;
      if (selStart_ != selEnd_)
        Replace(L"");
      return true;
    }
    if (c < 32)
      return false;
    Replace(std::wstring(1, c));
    return true;
  }
  bool OnKeyDown(UINT vk) {
    LONG n = LONG(text_.size());
    bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    auto move = [&](LONG to) {
      caret_ = std::clamp<LONG>(to, 0, n);
      if (!shift)
        selStart_ = caret_;
      selEnd_ = caret_;
      InvalidateUnits(nullptr);
      return true;
    };
    switch (vk) {
      case VK_LEFT:
        // Without Shift, a selection collapses to its near side instead of stepping: with 2 to 5
        // selected, Left goes to 2 and Right to 5.
        return move(!shift && selStart_ != selEnd_ ? std::min(selStart_, selEnd_) : caret_ - 1);
      case VK_RIGHT:
        return move(!shift && selStart_ != selEnd_ ? std::max(selStart_, selEnd_) : caret_ + 1);
      case VK_HOME:
        return move(0);
      case VK_END:
        return move(n);
      case VK_DELETE:
        if (readOnly_)
          return true;
        if (selStart_ == selEnd_ && caret_ < n)
          selStart_ = caret_, selEnd_ = caret_ + 1;
        if (selStart_ != selEnd_)
          Replace(L"");
        return true;
      default:
        return false;
    }
  }

  std::wstring prompt_;
  bool readOnly_ = false;
  bool password_ = false;
  bool transparent_ = false;
  LONG maxLength_ = 0;
  LONG caret_ = 0, selStart_ = 0, selEnd_ = 0;
  bool focused_ = false;
  TextLayout layout_;
  // Kept apart from layout_, which is set at pixel scale, while MeasureText works at scale 1.
  LazyTextLayout measure_;
};

class HotKey : public TControlPart<IHBHotKey> {
 public:
  using TControlPart::TControlPart;
  // The first word is the virtual key, the second the modifier bits: 1 Shift, 2 Ctrl, 4 Alt. Zero
  // for both means no hot key.
  STDMETHODIMP SetHotKey(WORD first, WORD second) override {
    vk_ = first;
    mods_ = second;
    InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP GetHotKey(WORD* first, WORD* second) override {
    if (!first || !second)
      return E_POINTER;
    *first = vk_;
    *second = mods_;
    return S_OK;
  }
  bool HasContent() override { return true; }
  std::wstring DisplayText() override { return HotKeyText(vk_, mods_); }
  std::wstring DumpDetail() override { return DisplayText(); }
  void PaintContent(PaintContext& pc) override {
    cairo_t* cr = pc.Cairo();
    FillRect(cr, pc.bounds, 0xFFFFFFFFu);
    StrokeRect(cr, pc.bounds, 0xFFB0B0B0u);
    RECT area{pc.bounds.left + ToPx(kPad), pc.bounds.top, pc.bounds.right, pc.bounds.bottom};
    PaintLabel(pc, this, layout_, DisplayText(), area, EffectiveTextColor(), 0, 1);
  }
  bool DefaultMessage(tagBaseArg& arg, LRESULT* result) override {
    // Keys pressed together with Alt arrive as system key messages, so both kinds are needed to
    // record them.
    if (arg.uMsg != HBMSG_KEYDOWN && arg.uMsg != HBMSG_SYSKEYDOWN)
      return false;
    UINT vk = UINT(arg.p1);
    // A modifier alone is swallowed and the stored key kept; it counts once another key follows.
    if (vk == VK_SHIFT || vk == VK_CONTROL || vk == VK_MENU)
      return true;
    // Backspace or Delete clears the hot key unless Ctrl is down, so Ctrl+Delete can still be
    // recorded.
    if ((vk == VK_BACK || vk == VK_DELETE) && !(GetKeyState(VK_CONTROL) & 0x8000)) {
      SetHotKey(0, 0);
      return true;
    }
    WORD mods = 0;
    if (GetKeyState(VK_SHIFT) & 0x8000)
      mods |= 1;
    if (GetKeyState(VK_CONTROL) & 0x8000)
      mods |= 2;
    if (GetKeyState(VK_MENU) & 0x8000)
      mods |= 4;
    SetHotKey(WORD(vk), mods);
    return true;
  }

 private:
  WORD vk_ = 0, mods_ = 0;
  TextLayout layout_;
};

HRESULT CreateEdit(REFIID iid, void** o) {
  return CreateKind<Edit>(&kEditKind, iid, o);
}
HRESULT CreateHotKey(REFIID iid, void** o) {
  return CreateKind<HotKey>(&kHotKeyKind, iid, o);
}

}  // namespace

const Kind kEditKind{L"edit", IID_IHBEdit, kKindVisual | kKindClickable | kKindFocusable | kKindControl, CreateEdit};
const Kind kHotKeyKind{L"hotkey", IID_IHBHotKey, kKindVisual | kKindClickable | kKindFocusable | kKindControl,
                       CreateHotKey};

}  // namespace hb
