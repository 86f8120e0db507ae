// Texts: the static and the rich static of runs and nodes.
#include <win/window.h>

#include "core/Attr.h"
#include "core/Kinds.h"
#include "core/Styles.h"
#include "kinds/KindSupport.h"

namespace hb {
namespace {

// Sizing and painting keep separate layouts: Measure works on measure_, while PreparePaint fills
// layout_, which PaintContent then draws, so PreparePaint has to come first.
class Static : public TControlPart<IHBStatic> {
 public:
  using TControlPart::TControlPart;

  // Zero is allowed and means no limit, since Measure applies only a positive value. A negative
  // width is refused and the old one stays.
  STDMETHODIMP put_MaxAutoWidth(LONG width) override {
    if (width < 0)
      return E_INVALIDARG;
    maxAutoWidth_ = width;
    NeedLayout();
    return S_OK;
  }
  STDMETHODIMP get_MaxAutoWidth(LONG* width) override {
    if (!width)
      return E_POINTER;
    *width = maxAutoWidth_;
    return S_OK;
  }
  STDMETHODIMP put_OnlyShowTipOnText(BOOL on) override {
    tipOnText_ = on != FALSE;
    return S_OK;
  }
  STDMETHODIMP put_SelTextColor(tagARGB color) override {
    selColor_ = color;
    return S_OK;
  }
  STDMETHODIMP get_SelTextColor(tagARGB* color) override {
    if (!color)
      return E_POINTER;
    *color = selColor_;
    return S_OK;
  }

  bool HasContent() override { return !text_.empty(); }
  void PreparePaint(double scale, SIZE size) override { PrepareLabel(this, layout_, text_, scale, size.cx, halign_); }
  void PaintContent(PaintContext& pc) override {
    // The grey is derived at paint time, so the stored colour is untouched when the control is
    // enabled again.
    tagARGB c = EnabledInTree() ? EffectiveTextColor() : Greyed(EffectiveTextColor());
    PaintLabel(pc, this, layout_, text_, pc.bounds, c, halign_, valign_);
  }
  // Empty text still keeps room when a size was set: 120 by 20 stays so, or becomes 0 by 20 with
  // automatic width. Without a set size it takes none.
  SIZE Measure(LONG cx, LONG cy) override {
    if (text_.empty())
      return sizeSet_ ? SIZE{autoWidth_ ? 0 : size_.cx, size_.cy} : SIZE{0, 0};
    // -1 stands for no limit. With wrapping the narrower bound wins: a maximum of 200 and an offer
    // of 150 give 150. Without wrapping the offered width is ignored.
    LONG limit = maxAutoWidth_ > 0 ? maxAutoWidth_ : -1;
    if (wrap_ && cx >= 0)
      limit = limit >= 0 ? std::min(limit, cx) : cx;
    // Unwrapped text can come out wider than the maximum, so the width is cut afterwards: 260
    // measured against 200 reports 200.
    SIZE s = MeasureText(this, *measure_, text_, limit, wrap_ && limit >= 0);
    if (limit >= 0)
      s.cx = std::min(s.cx, limit);
    if (sizeSet_ && !autoHeight_)
      s.cy = size_.cy;
    return s;
  }
  // Name and parse are tested together, so a known name with an unreadable value falls through to
  // the base class.
  bool ApplyAttribute(const std::wstring& name, const std::wstring& v) override {
    LONG n = 0;
    tagARGB c = 0;
    if (name == L"maxAutoWidth"sv && ParseInt(v, &n))
      put_MaxAutoWidth(n);
    else if (name == L"selColor"sv && ParseColor(v, &c))
      selColor_ = c;
    else
      return TControlPart::ApplyAttribute(name, v);
    return true;
  }

 private:
  LONG maxAutoWidth_ = 0;
  bool tipOnText_ = false;
  tagARGB selColor_ = 0xFFFFFFFFu;
  TextLayout layout_;
  LazyTextLayout measure_;
};

// ---- rich static --------------------------------------------------------------------------------------------------

struct Run {
  // PutTextCore makes plain runs, AppendStyledText styled ones, and AddNode the other three.
  enum Type { kPlain, kStyled, kLink, kText, kImage } type = kPlain;
  std::wstring text;
  std::wstring style;
  std::wstring value;
  // Set only by AddNode; the reference is held so that a click on a link node can hand the same
  // object back.
  CComPtr<INVData> data;
  // Counts only when fontSet is true; otherwise Flow asks for the element's font each time.
  FontSpec font;
  bool fontSet = false;
  tagARGB color = 0;
  bool colorSet = false;
  bool link = false;
  // May be null; Flow then gives the image an empty box and painting skips it.
  std::shared_ptr<Picture> picture;
  // Made by the first Flow that meets the run, and left null for images.
  std::unique_ptr<TextLayout> layout;
  // Placed by the last flow (device pixels of the flow's scale).
  RECT box{0, 0, 0, 0};
};

// Holds an ordered list of runs that Flow places in lines. Measuring, row counting, painting and
// hit tests all call Flow, and each call overwrites the boxes in its own scale, so code that reads
// a box must first flow at the scale it works in.
class RichStatic : public TControlPart<IHBRichStaticEx> {
 public:
  using TControlPart::TControlPart;

  STDMETHODIMP AppendStyledText(LPCWSTR text, LPCWSTR style, LPCWSTR value) override {
    auto r = std::make_unique<Run>();
    r->type = Run::kStyled;
    r->text = text ? text : L"";
    r->style = style ? style : L"";
    r->value = value ? value : L"";
    // The style is resolved once, here. Whatever it lacks, or gives in an unreadable form, leaves
    // the run on the element's font or colour.
    if (const Style* s = FindStyle(r->style)) {
      bool ok = false;
      if (const std::wstring* f = s->Find(L"font")) {
        FontSpec spec = ParseFontSpec(*f, &ok);
        if (ok) {
          r->font = spec;
          r->fontSet = true;
        }
      }
      if (const std::wstring* c = s->Find(L"color"))
        r->colorSet = ParseColor(*c, &r->color);
      bool link = false;
      if (const std::wstring* l = s->Find(L"link"))
        r->link = ParseBool(*l, &link) && link;
    }
    return Add(std::move(r));
  }
  STDMETHODIMP AddNode(LPCWSTR type, INVData* data) override {
    if (!type)
      return E_POINTER;
    auto r = std::make_unique<Run>();
    r->data = data;
    // Null data, a failed lookup and a null string all give an empty text, so a node can be added
    // without data.
    auto str = [&](LPCWSTR key) {
      LPCWSTR t = nullptr;
      return data && SUCCEEDED(data->GetString(key, &t)) && t ? std::wstring(t) : std::wstring();
    };
    std::wstring t = type;
    if (t == L"link") {
      r->type = Run::kLink;
      // A link without a label shows its content instead.
      r->text = str(L"label");
      if (r->text.empty())
        r->text = str(L"content");
      r->value = str(L"content");
      // No style is looked up for a link node; this field only carries the config text to
      // FireLink.
      r->style = str(L"config");
      r->link = true;
    } else if (t == L"text") {
      r->type = Run::kText;
      r->text = str(L"content");
      CComPtr<IHBFont> font;
      // The font may be stored under the plain key or under its interface id written as text; the
      // plain key is tried first.
      if (data && (SUCCEEDED(data->GetInterface(L"font", IID_IHBFont, reinterpret_cast<void**>(&font))) ||
                   SUCCEEDED(data->GetInterface(win::GuidToString(IID_IHBFont).c_str(), IID_IHBFont,
                                                reinterpret_cast<void**>(&font)))) &&
          font) {
        r->font = SpecOf(font);
        r->fontSet = true;
      }
      // -1 stands for no colour. Otherwise 0x00FF0000 becomes 0xFFFF0000, while 0x80FF0000 keeps
      // its alpha.
      INT color = -1;
      if (data && SUCCEEDED(data->GetInt(L"color", &color)) && color != -1) {
        // An engine colour without alpha is opaque.
        r->color = (DWORD(color) & 0xFF000000u) ? DWORD(color) : (DWORD(color) | 0xFF000000u);
        r->colorSet = true;
      }
    } else if (t == L"image") {
      r->type = Run::kImage;
      r->value = str(L"content");
      r->picture = LoadPicture(PicturePath(r->value));
    } else {
      return E_INVALIDARG;
    }
    return Add(std::move(r));
  }
  STDMETHODIMP ClearNodes() override {
    runs_.clear();
    Changed();
    return S_OK;
  }
  STDMETHODIMP get_NodeCount(LONG* count) override {
    if (!count)
      return E_POINTER;
    *count = LONG(runs_.size());
    return S_OK;
  }
  STDMETHODIMP get_RowCount(LONG* rows) override {
    if (!rows)
      return E_POINTER;
    *rows = Flow(1.0, Size().cx).rows;
    return S_OK;
  }
  // A maximum of zero or less leaves that direction unbounded. Content of 90 by 60 under a maximum
  // of 100 by 40 gives 90 by 40, which then counts as an explicitly set size.
  STDMETHODIMP AutoSizeButLowMax(SIZE max) override {
    SIZE m = InSize(max);
    FlowResult f = Flow(1.0, m.cx > 0 ? m.cx : -1);
    SIZE s{std::min(f.width, m.cx > 0 ? m.cx : f.width), std::min(f.height, m.cy > 0 ? m.cy : f.height)};
    size_ = s;
    sizeSet_ = true;
    NeedLayout();
    return S_OK;
  }
  STDMETHODIMP put_LineSpace(LONG space) override {
    if (space < 0)
      return E_INVALIDARG;
    lineSpace_ = space;
    Changed();
    return S_OK;
  }

  // Replaces all runs by one plain run, or by none for null or empty text. It bypasses Add so that
  // Changed runs once in either case.
  HRESULT PutTextCore(LPCWSTR text) override {
    runs_.clear();
    if (text && *text) {
      auto r = std::make_unique<Run>();
      r->text = text;
      runs_.push_back(std::move(r));
    }
    text_ = text ? text : L"";
    Changed();
    return S_OK;
  }

  bool HasContent() override { return !runs_.empty(); }
  std::wstring DisplayText() override {
    std::wstring all;
    for (auto& r : runs_)
      all += r->text;
    return all;
  }
  std::wstring DumpDetail() override { return DisplayText(); }
  // The offered width comes first, then the element's own fixed width; with neither, everything
  // goes on one line.
  SIZE Measure(LONG cx, LONG) override {
    FlowResult f = Flow(1.0, cx >= 0 ? cx : (sizeSet_ && !autoWidth_ ? size_.cx : -1));
    return SIZE{f.width, f.height};
  }
  void PaintContent(PaintContext& pc) override {
    cairo_t* cr = pc.Cairo();
    if (!cr)
      return;
    // The boxes may stem from a flow at another scale, so they are placed again before use. This
    // also ensures that each text run has a layout to draw.
    Flow(pc.scale, Width(pc.bounds));
    for (auto& r : runs_) {
      if (r->type == Run::kImage) {
        if (r->picture) {
          // The texture goes straight to the canvas, so the cairo context is closed around it and
          // must be fetched anew; the old pointer is not to be used afterwards.
          pc.CloseCairo();
          DrawTexture(pc.Canvas(), &r->box, r->picture->texture, PK_DRAW_STRETCH);
          cr = pc.Cairo();
        }
        continue;
      }
      tagARGB color = r->colorSet ? r->color : r->link ? 0xFF1E6FD9u : EffectiveTextColor();
      if (!EnabledInTree())
        color = Greyed(color);
      r->layout->Draw(cr, r->box.left, r->box.top, color);
    }
  }
  bool ApplyAttribute(const std::wstring& name, const std::wstring& v) override {
    LONG n = 0;
    if (name == L"lineSpace"sv && ParseInt(v, &n))
      put_LineSpace(n);
    else
      return TControlPart::ApplyAttribute(name, v);
    return true;
  }
  // Only the hand cursor returns true; a click returns false even when it hit a link and fired its
  // events.
  bool DefaultMessage(tagBaseArg& arg, LRESULT* result) override {
    if (arg.uMsg == HBMSG_SETCURSOR || arg.uMsg == HBMSG_CLICK) {
      POINT p = CursorLocal(arg);
      Run* hit = nullptr;
      for (auto& r : runs_)
        if ((r->link || r->type == Run::kLink) && Contains(r->box, p))
          hit = r.get();
      if (arg.uMsg == HBMSG_SETCURSOR) {
        if (!hit)
          return false;
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return true;
      }
      if (hit)
        FireLink(hit);
    }
    return false;
  }

 private:
  struct FlowResult {
    LONG width = 0, height = 0;
    LONG rows = 0;
  };

  HRESULT Add(std::unique_ptr<Run> r) {
    runs_.push_back(std::move(r));
    Changed();
    return S_OK;
  }
  // New content can alter the size only where width or height is automatic; a repaint is needed in
  // either case.
  void Changed() {
    if (autoWidth_ || autoHeight_)
      NeedLayout();
    InvalidateUnits(nullptr);
  }
  // Turns the screen position into element pixels and flows at the same scale, so the boxes can be
  // compared with the result. With the element at 500,300 a cursor at 510,320 gives 10,20.
  POINT CursorLocal(const tagBaseArg& arg) {
    POINT p = arg.uMsg == HBMSG_SETCURSOR ? POINT{0, 0} : HBArgPoint(&arg);
    if (arg.uMsg == HBMSG_SETCURSOR)
      GetCursorPos(&p);
    RECT s = ScreenRectPixels();
    Flow(Util::HB::DPI::GetScale(), Width(s));
    return POINT{p.x - s.left, p.y - s.top};
  }
  void FireLink(Run* r) {
    ElementRef keep(this);
    CComPtr<INVData> d = NewData();
    if (d) {
      d->PutString(L"label", r->text.c_str());
      d->PutString(L"content", r->value.c_str());
      d->PutString(L"config", r->style.c_str());
      d->PutString(L"value", r->value.c_str());
    }
    FireEventCore(HBEVT_LINKCLICK, d);
    if (r->type == Run::kLink && keep.get())
      FireEventCore(HBEVT_LINKNODE_CLICK, r->data ? r->data.p : d.p);
  }
  // Places the runs in lines of `width` pixels of the scale (-1: one line); returns the extent.
  FlowResult Flow(double scale, LONG width) {
    FlowResult f;
    LONG x = 0, y = 0, lineH = 0;
    LONG gap = LONG(lineSpace_ * scale);
    bool any = false;
    for (auto& r : runs_) {
      SIZE s{0, 0};
      if (r->type == Run::kImage) {
        if (r->picture)
          s = SIZE{LONG(r->picture->size.cx * scale), LONG(r->picture->size.cy * scale)};
      } else {
        if (!r->layout)
          r->layout = std::make_unique<TextLayout>();
        FontSpec font = r->fontSet ? r->font : EffectiveFont(this);
        // Link nodes are underlined on this local copy; a styled run that is a link keeps the font
        // its style gave.
        if (r->link && !(font.style & HBFONTSTYLE_UNDERLINE) && r->type == Run::kLink)
          font.style |= HBFONTSTYLE_UNDERLINE;
        // A run wraps against the full width, not the space left on its line, so it stays one box.
        r->layout->Set(r->text, font, scale, wrap_ && width >= 0 ? int(width) : -1, wrap_ && width >= 0, false);
        s = r->layout->Extent();
      }
      // The test of x keeps a run that is too wide from leaving an empty row before it. With width
      // 100, runs of 60, 50 and 30 give two rows: 60, then 50 and 30.
      if (width >= 0 && x > 0 && x + s.cx > width) {
        y += lineH + gap;
        x = 0;
        lineH = 0;
        ++f.rows;
      }
      r->box = RECT{x, y, x + s.cx, y + s.cy};
      x += s.cx;
      lineH = std::max(lineH, s.cy);
      f.width = std::max(f.width, x);
      any = true;
    }
    // The loop counts a row only when it breaks it, so the last one is added here. Without runs,
    // rows and height stay 0.
    if (any) {
      ++f.rows;
      f.height = y + lineH;
    }
    return f;
  }

  std::vector<std::unique_ptr<Run>> runs_;
  LONG lineSpace_ = 0;
};

HRESULT CreateStatic(REFIID iid, void** o) {
  return CreateKind<Static>(&kStaticKind, iid, o);
}
HRESULT CreateRichStatic(REFIID iid, void** o) {
  return CreateKind<RichStatic>(&kRichStaticKind, iid, o);
}

}  // namespace

const Kind kStaticKind{L"static", IID_IHBStatic, kKindVisual | kKindControl, CreateStatic};
const Kind kRichStaticKind{L"richstatic", IID_IHBRichStaticEx, kKindVisual | kKindControl | kKindClickable,
                           CreateRichStatic};

}  // namespace hb
