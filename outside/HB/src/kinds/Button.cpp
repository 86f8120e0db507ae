// Buttons: push buttons with two faces, check buttons and radio groups.
#include "core/Attr.h"
#include "core/Kinds.h"
#include "kinds/KindSupport.h"

namespace hb {
namespace {

// The common base of push and check buttons, written over the interface I. PaintContent chooses
// the texture, text and colour from the state, then leaves the drawing details to the virtual
// PaintFace, TextArea and TextHAlign, which the check button replaces. A click message ends in
// OnClicked, which does nothing here.
template <class I>
class TButton : public TControlPart<I> {
 public:
  using TControlPart<I>::TControlPart;

  // ---- IHBButton ----
  STDMETHODIMP SetText(LPCWSTR text, BOOL redraw) override {
    // The text is stored either way; redraw decides only whether UpdateCore runs at once.
    HRESULT hr = this->PutTextCore(text);
    if (redraw)
      this->UpdateCore();
    return hr;
  }
  STDMETHODIMP SetText2(LPCWSTR text) override {
    text2_ = text ? text : L"";
    this->InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP put_ToolTip2(LPCWSTR tip) override {
    tip2_ = tip ? tip : L"";
    return S_OK;
  }
  STDMETHODIMP get_Face(LONG* face) override {
    if (!face)
      return E_POINTER;
    *face = face_;
    return S_OK;
  }
  STDMETHODIMP put_Face(LONG face) override {
    if (face != 0 && face != 1)
      return E_INVALIDARG;
    face_ = face;
    this->InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP put_Transparent(BOOL transparent) override {
    transparent_ = transparent != FALSE;
    this->InvalidateUnits(nullptr);
    return S_OK;
  }
  STDMETHODIMP put_NormalTexture(LPCWSTR t) override { return SetTexture(normal_, t); }
  STDMETHODIMP put_HoverTexture(LPCWSTR t) override { return SetTexture(hover_, t); }
  STDMETHODIMP put_PressedTexture(LPCWSTR t) override { return SetTexture(pressed_, t); }
  STDMETHODIMP put_DisabledTexture(LPCWSTR t) override { return SetTexture(disabled_, t); }
  // The normal colour is the element's own text colour, so it needs no flag of its own.
  STDMETHODIMP put_NormalColor(tagARGB c) override { return this->PutTextColor(c); }
  STDMETHODIMP put_HoverColor(tagARGB c) override {
    hoverColor_ = c;
    // The flag and not the value marks the colour as given, so a colour of 0 can be set too.
    hoverColorSet_ = true;
    return S_OK;
  }
  STDMETHODIMP put_PressedColor(tagARGB c) override {
    pressedColor_ = c;
    pressedColorSet_ = true;
    return S_OK;
  }
  STDMETHODIMP put_DefaultAction(BOOL on) override {
    defaultAction_ = on != FALSE;
    return S_OK;
  }

  // ---- kind ----
  bool HasContent() override { return true; }
  // Face 1 without a second text falls back to the first. Measuring, painting and the dump all
  // take their text from here, so they agree.
  std::wstring DisplayText() override { return face_ == 1 && !text2_.empty() ? text2_ : this->text_; }
  std::wstring DumpDetail() override {
    std::wstring d = DisplayText();
    if (face_)
      d += L" face1";
    return d;
  }

  // A branch with a parse call is taken only when the value parses; otherwise the name goes on to
  // the base class.
  bool ApplyAttribute(const std::wstring& name, const std::wstring& v) override {
    tagARGB c = 0;
    LONG n = 0;
    bool flag = false;
    if (name == L"image"sv || name == L"normalImage"sv)
      SetTexture(normal_, v.c_str());
    else if (name == L"hoverImage"sv)
      SetTexture(hover_, v.c_str());
    else if (name == L"pressedImage"sv)
      SetTexture(pressed_, v.c_str());
    else if (name == L"disabledImage"sv)
      SetTexture(disabled_, v.c_str());
    else if (name == L"hoverColor"sv && ParseColor(v, &c))
      put_HoverColor(c);
    else if (name == L"pressedColor"sv && ParseColor(v, &c))
      put_PressedColor(c);
    else if (name == L"text2"sv)
      text2_ = v;
    else if (name == L"tooltip2"sv)
      tip2_ = v;
    else if (name == L"face"sv && ParseInt(v, &n))
      put_Face(n);
    else if (name == L"transparent"sv && ParseBool(v, &flag))
      transparent_ = flag;
    else if (name == L"radius"sv && ParseInt(v, &n))
      radius_ = n;
    else if (name == L"fill"sv && ParseColor(v, &c))
      fill_ = c;
    else if (name == L"defaultAction"sv && ParseBool(v, &flag))
      defaultAction_ = flag;
    else if (name == L"align"sv) {
      // Alignment 0 can mean left or not given. The flag tells TextHAlign which, while the base
      // class still reads the value.
      textAlignSet_ = true;
      return TControlPart<I>::ApplyAttribute(name, v);
    } else
      return TControlPart<I>::ApplyAttribute(name, v);
    return true;
  }

  SIZE Measure(LONG cx, LONG cy) override {
    // Only a size fixed on both axes skips the measuring.
    if (this->sizeSet_ && !this->autoWidth_ && !this->autoHeight_)
      return this->size_;
    SIZE t = MeasureText(this, *measure_, DisplayText(), -1, false);
    // Adds 16 units across and 8 down around the text: a text of 40 by 15 gives 56 by 23. The
    // normal texture can enlarge this but not shrink it, so one of 60 by 20 gives 60 by 23.
    SIZE s{t.cx + 16, t.cy + 8};
    if (normal_) {
      SIZE p{0, 0};
      CComQIPtr<IHBCalcSizeSupporter> calc(normal_.p);
      if (calc)
        calc->CalcSize(-1, -1, &p);
      s.cx = std::max(s.cx, p.cx);
      s.cy = std::max(s.cy, p.cy);
    }
    return s;
  }

  void PaintContent(PaintContext& pc) override {
    bool enabled = this->EnabledInTree();
    // The pressed look needs the pointer over the button: dragging off drops it and coming back
    // restores it, as long as pressedLook_ stays set.
    bool down = pressedLook_ && this->mouseOver_;
    // The first state that holds and has a texture wins, in the order disabled, pressed, hover. A
    // state without its texture falls through to the next test and at last to the normal one,
    // which may be null.
    IHBTexture* tex = !enabled && disabled_ ? disabled_.p
                      : down && pressed_    ? pressed_.p
                      : this->mouseOver_ && hover_ ? hover_.p
                                                   : normal_.p;
    PaintFace(pc, tex, enabled, down);
    // Disabled comes first and greys the normal colour. A pressed button without a pressed colour
    // takes the hover colour if one is set, since down implies that the pointer is over it.
    tagARGB color = !enabled               ? Greyed(this->EffectiveTextColor())
                    : down && pressedColorSet_ ? pressedColor_
                    : this->mouseOver_ && hoverColorSet_ ? hoverColor_
                                                         : this->EffectiveTextColor();
    PaintLabel(pc, this, layout_, DisplayText(), TextArea(pc.bounds), color, TextHAlign(), this->valign_);
  }

  // Only a key that presses the button returns true. The pointer and click messages are noted for
  // the look and the state and still return false.
  bool DefaultMessage(tagBaseArg& arg, LRESULT* result) override {
    switch (arg.uMsg) {
      case HBMSG_LBUTTONDOWN:
      // The second press of a quick pair comes as a double click in place of a button-down, so it
      // must set the pressed look too.
      case HBMSG_LBUTTONDBLCLK:
        pressedLook_ = true;
        this->InvalidateUnits(nullptr);
        break;
      case HBMSG_LBUTTONUP:
      // A cancelled press may bring no button-up, so the look is cleared here as well.
      case HBMSG_CANCELMODE:
        pressedLook_ = false;
        this->InvalidateUnits(nullptr);
        break;
      case HBMSG_KEYDOWN:
        // defaultAction_ governs only the keys; a click message does not consult it.
        if (defaultAction_ && (arg.p1 == VK_SPACE || arg.p1 == VK_RETURN)) {
          Press();
          return true;
        }
        break;
      case HBMSG_CLICK:
        OnClicked();
        break;
      default:
        break;
    }
    return false;
  }

 protected:
  // A press from the keyboard: the click record and event as for the pointer.
  void Press() {
    ElementRef keep(this);
    tagBaseArg arg{HBMSG_CLICK, 0, {0}, {0}, 0, 0};
    // Handlers run by this call may destroy the button, so keep is asked again before the event is
    // fired.
    DispatchTo(this, arg, nullptr);
    if (keep.get())
      this->FireEventCore(HBEVT_CLICK, nullptr);
  }
  virtual void OnClicked() {}
  virtual void PaintFace(PaintContext& pc, IHBTexture* tex, bool enabled, bool down) {
    // A texture replaces the drawn face altogether. Without one, a transparent button or one with
    // a background draws no face, and the label goes straight onto what is there.
    if (tex) {
      tex->Draw(pc.Canvas(), &pc.bounds, 255);
      return;
    }
    if (transparent_ || this->Background())
      return;
    cairo_t* cr = pc.Cairo();
    tagARGB fill = !enabled ? 0xFFF4F4F4u : down ? 0xFFCCE4F7u : this->mouseOver_ ? 0xFFE5F1FBu : fill_;
    // The radius is kept in units, while the bounds are already device pixels.
    double r = ToPx(radius_);
    FillRect(cr, pc.bounds, fill, r);
    StrokeRect(cr, pc.bounds, down || this->mouseOver_ ? 0xFF3C7FB1u : 0xFFADADADu, 1, r);
  }
  virtual RECT TextArea(const RECT& bounds) { return bounds; }
  // A button centres its text unless told otherwise: 0 becomes 1 when no align attribute was
  // given, and an explicit left stays left.
  virtual LONG TextHAlign() { return this->halign_ == 0 && !textAlignSet_ ? 1 : this->halign_; }

  HRESULT SetTexture(CComPtr<IHBTexture>& slot, LPCWSTR path) {
    // A null or empty path clears the slot and succeeds. A path that yields no texture also leaves
    // the slot empty, but returns S_FALSE.
    slot = path && *path ? TextureOf(path) : nullptr;
    this->InvalidateUnits(nullptr);
    return path && *path && !slot ? S_FALSE : S_OK;
  }

  CComPtr<IHBTexture> normal_, hover_, pressed_, disabled_;
  std::wstring text2_;
  std::wstring tip2_;
  LONG face_ = 0;
  bool transparent_ = false;
  bool pressedLook_ = false;
  bool defaultAction_ = true;
  bool textAlignSet_ = false;
  tagARGB hoverColor_ = 0, pressedColor_ = 0, fill_ = 0xFFF0F0F0u;
  bool hoverColorSet_ = false, pressedColorSet_ = false;
  LONG radius_ = 3;
  // Painting and measuring have a layout each, so that neither discards what the other has cached.
  TextLayout layout_;
  LazyTextLayout measure_;
};

class Button : public TButton<IHBButton> {
 public:
  using TButton::TButton;
};

class RadioGroup;

// A button with three states. On its own a click toggles it; inside a radio group the click hands
// the choice to the group. It draws its own box and mark where no texture applies.
class CheckButton : public TButton<IHBCheckButton> {
 public:
  using TButton::TButton;

  // The indeterminate state reads as not checked here; get_State tells the two apart.
  STDMETHODIMP get_Checked(BOOL* checked) override {
    if (!checked)
      return E_POINTER;
    *checked = state_ == HBCBS_CHECKED;
    return S_OK;
  }
  STDMETHODIMP put_Checked(BOOL checked) override { return put_State(checked ? HBCBS_CHECKED : HBCBS_UNCHECKED); }
  STDMETHODIMP get_State(EHBCheckButtonState* state) override {
    if (!state)
      return E_POINTER;
    *state = state_;
    return S_OK;
  }
  STDMETHODIMP put_State(EHBCheckButtonState state) override {
    // The range test relies on unchecked being the lowest value of the enumeration and
    // indeterminate the highest.
    if (state < HBCBS_UNCHECKED || state > HBCBS_INDETERMINATE)
      return E_INVALIDARG;
    // Setting the same state again costs no repaint, which matters as a radio group sets all its
    // members on each choice. No event is fired from here.
    if (state_ != state) {
      state_ = state;
      InvalidateUnits(nullptr);
    }
    return S_OK;
  }
  STDMETHODIMP put_CheckedTexture(LPCWSTR normal, LPCWSTR hover) override {
    SetTexture(checked_, normal);
    SetTexture(checkedHover_, hover);
    return S_OK;
  }

  bool ApplyAttribute(const std::wstring& name, const std::wstring& v) override {
    bool flag = false;
    if (name == L"checked"sv && ParseBool(v, &flag))
      put_Checked(flag);
    else if (name == L"checkedImage"sv)
      SetTexture(checked_, v.c_str());
    else if (name == L"checkedHoverImage"sv)
      SetTexture(checkedHover_, v.c_str());
    else
      return TButton::ApplyAttribute(name, v);
    return true;
  }
  std::wstring DumpDetail() override { return TButton::DumpDetail() + (state_ == HBCBS_CHECKED ? L" checked" : L""); }
  SIZE Measure(LONG cx, LONG cy) override {
    if (sizeSet_ && !autoWidth_)
      return size_;
    SIZE t = MeasureText(this, *measure_, DisplayText(), -1, false);
    // The 20 units hold the drawn box and its gap and must match TextArea; the least height of 16
    // leaves room for the box of 14. A text of 50 by 12 gives 70 by 16.
    return SIZE{t.cx + 20, std::max<LONG>(t.cy, 16)};
  }

 protected:
  void OnClicked() override;
  void PaintFace(PaintContext& pc, IHBTexture* tex, bool enabled, bool down) override {
    bool checked = state_ == HBCBS_CHECKED;
    // A checked button ignores the texture chosen by PaintContent. Without a checked texture it
    // gets the drawn box, even if it has a normal one.
    IHBTexture* t = checked ? (mouseOver_ && checkedHover_ ? checkedHover_.p : checked_ ? checked_.p : nullptr) : tex;
    if (t) {
      t->Draw(pc.Canvas(), &pc.bounds, 255);
      return;
    }
    if (normal_ && !checked) {
      normal_->Draw(pc.Canvas(), &pc.bounds, 255);
      return;
    }
    // A box with a mark at the left.
    cairo_t* cr = pc.Cairo();
    // The box shrinks with a low button and is centred in a high one: at scale 1 and height 30 it
    // runs from 8 to 22.
    LONG side = std::min<LONG>(ToPx(14), Height(pc.bounds));
    RECT box{0, (Height(pc.bounds) - side) / 2, side, (Height(pc.bounds) - side) / 2 + side};
    FillRect(cr, box, enabled ? 0xFFFFFFFFu : 0xFFF0F0F0u, 2);
    StrokeRect(cr, box, mouseOver_ ? 0xFF3C7FB1u : 0xFF8A8A8Au, 1, 2);
    if (checked || state_ == HBCBS_INDETERMINATE) {
      SetSourceArgb(cr, enabled ? 0xFF1E6FD9u : 0xFF9A9A9Au);
      if (checked) {
        // The mark is drawn in fractions of the side, so it grows with the box. Its line is a
        // seventh of the side but at least 1.5 pixels: 2 for a side of 14.
        cairo_set_line_width(cr, std::max(1.5, side / 7.0));
        cairo_move_to(cr, box.left + side * 0.2, box.top + side * 0.5);
        cairo_line_to(cr, box.left + side * 0.42, box.top + side * 0.75);
        cairo_line_to(cr, box.left + side * 0.8, box.top + side * 0.25);
        cairo_stroke(cr);
      } else {
        // A filled square inset by a whole-number quarter: a side of 14 gives an inset of 3 and a
        // square of 8.
        RECT m{box.left + side / 4, box.top + side / 4, box.right - side / 4, box.bottom - side / 4};
        FillRect(cr, m, enabled ? 0xFF1E6FD9u : 0xFF9A9A9Au);
      }
    }
  }
  // With a texture of its own the text gets the whole area; otherwise it starts right of the drawn
  // box.
  RECT TextArea(const RECT& b) override {
    if (normal_ || checked_)
      return b;
    return RECT{b.left + ToPx(20), b.top, b.right, b.bottom};
  }
  // Beside the drawn box the text keeps its plain alignment, so 0 means left; with a texture the
  // centring rule of the base applies.
  LONG TextHAlign() override { return normal_ || checked_ ? TButton::TextHAlign() : halign_; }

 private:
  EHBCheckButtonState state_ = HBCBS_UNCHECKED;
  CComPtr<IHBTexture> checked_, checkedHover_;
};

// Keeps no selection of its own: the state of the check buttons below it is the selection,
// gathered afresh on each call. Buttons can therefore come and go without the group being told.
class RadioGroup : public TControlPart<IHBRadioButtonGroup> {
 public:
  using TControlPart::TControlPart;
  STDMETHODIMP SetSel(LPCWSTR name) override {
    if (!name)
      return E_POINTER;
    Element* found = nullptr;
    // There is no early exit, so among members of the same name the last in tree order is chosen.
    for (Element* c : Members())
      if (c->Name() == name)
        found = c;
    if (!found)
      return S_FALSE;
    Select(found);
    return S_OK;
  }
  STDMETHODIMP GetCurSel(BSTR* name) override {
    if (!name)
      return E_POINTER;
    for (Element* c : Members()) {
      CComQIPtr<IHBCheckButton> b(static_cast<IUnknown*>(c->Face()));
      BOOL on = FALSE;
      if (b && SUCCEEDED(b->get_Checked(&on)) && on)
        return CopyOut(c->Name(), name);
    }
    // No checked member is not an error; the caller gets an empty string.
    return CopyOut(L"", name);
  }
  // One pass checks the chosen member and clears the others. It sets states directly and sends no
  // click, so it does not come back through OnClicked. An element outside the group would leave
  // every member unchecked.
  void Select(Element* chosen) {
    for (Element* c : Members()) {
      CComQIPtr<IHBCheckButton> b(static_cast<IUnknown*>(c->Face()));
      if (b)
        b->put_Checked(c == chosen);
    }
  }

 private:
  // Walks depth first through elements of other kinds, so buttons inside nested panels count as
  // members. The pointers are plain ones and hold only while the tree is unchanged.
  std::vector<Element*> Members() {
    std::vector<Element*> out;
    struct Walk {
      static void Go(Element* e, std::vector<Element*>& out) {
        for (Element* c : e->Children()) {
          if (c->GetKind() == &kCheckButtonKind)
            out.push_back(c);
          else
            Go(c, out);
        }
      }
    };
    Walk::Go(this, out);
    return out;
  }
};

void CheckButton::OnClicked() {
  // The nearest group above decides. There a click on the checked button leaves it checked,
  // whereas outside a group it toggles, and an indeterminate button becomes checked.
  for (Element* p = Parent(); p; p = p->Parent())
    if (p->GetKind() == &kRadioGroupKind) {
      static_cast<RadioGroup*>(p)->Select(this);
      return;
    }
  put_Checked(state_ != HBCBS_CHECKED);
}

HRESULT CreateButton(REFIID iid, void** o) {
  return CreateKind<Button>(&kButtonKind, iid, o);
}
HRESULT CreateCheckButton(REFIID iid, void** o) {
  return CreateKind<CheckButton>(&kCheckButtonKind, iid, o);
}
HRESULT CreateRadioGroup(REFIID iid, void** o) {
  return CreateKind<RadioGroup>(&kRadioGroupKind, iid, o);
}

}  // namespace

const Kind kButtonKind{L"button", IID_IHBButton,
                       kKindVisual | kKindClickable | kKindFocusable | kKindControl, CreateButton};
const Kind kCheckButtonKind{L"checkbox", IID_IHBCheckButton,
                            kKindVisual | kKindClickable | kKindFocusable | kKindControl, CreateCheckButton};
// The group lacks the clickable and focusable flags that its buttons carry.
const Kind kRadioGroupKind{L"radiogroup", IID_IHBRadioButtonGroup, kKindVisual | kKindControl, CreateRadioGroup};

}  // namespace hb
