#pragma once
// Wrappers of the engine's controls: one small class per kind, each holding one counted reference to its engine
// interface (hbwrapper::ElementRef), bound to a named element of a built layout (AttachToElementByName) or made
// fresh under a parent (the Create* operations). An unbound wrapper does nothing and answers a fixed default
// (0, -1, 1, E_FAIL or an empty string, as each operation says). Colours the client gives as COLORREF
// (0x00BBGGRR) reach the engine as opaque 0xFFRRGGBB. Releasing a wrapper never destroys its element.
// UI thread only.
#include <CantixHBWrapper/HBEventListenerHelper.h>
#include <CantixHBWrapper/HBMessageListenerHelper.h>
#include <CantixHBWrapper/PWHBElementRef.h>
#include <HB/HB.h>
#include <win/cstring.h>

#include <string>

// ---- button -----------------------------------------------------------------------------------------------------
class CPWHBButton {
 public:
  typedef void (*MouseLeaveCallback)(CPWHBButton* button, void* userData);

  CPWHBButton();
  CPWHBButton(const CPWHBButton& other);
  CPWHBButton& operator=(const CPWHBButton& other);
  virtual ~CPWHBButton();

  // action 0: the space key does not press the button (the engine's default action is kept from it).
  BOOL CreateButton(IHBElement* pParent, wchar_t* name, int action = 0);
  BOOL AttachToElementByName(IHBElement* pParent, wchar_t* name, int action = 0);
  void Release();
  BOOL IsButton() const { return m_pBtn.get() != nullptr; }
  operator IHBButton*() const { return m_pBtn.get(); }  // NOLINT

  void EnableDefaultAction(int action) { m_action = action; }
  void SetNotify_MouseLeave(MouseLeaveCallback callback, void* userData);
  HRESULT OnHBMsg_KeyDown(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* last);
  HRESULT OnHBMsg_MouseLeave(tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* last);

  BOOL ShowWindow(int command);
  int IsEnable();
  int GetFace();
  // Obsolete (GetFace tells the two-face state): reports so and answers 0.
  int IsFocus();
  void Enable(int enable);
  void SetTransparent(int transparent);
  void Hidden(int hidden);
  void SetFace(int face);
  void SetFocus();
  void SetSize(SIZE size);
  void SetVisible(int visible) { Hidden(!visible); }
  void GetVisible(int* visible);
  int IsVisible();
  void SetColor(tagARGB color);
  void SetText(wchar_t* text);
  void SetText2(wchar_t* text);
  void GetText(wchar_t** text);
  void SetToolTip(wchar_t* tip);
  void SetToolTip2(wchar_t* tip);
  HRESULT PutConfig(wchar_t* config);
  void GetLocation(POINT& location);
  void GetWindowRect(RECT* rect);
  int SetMargin(RECT margin);
  HRESULT GetMargin(RECT* margin);

 protected:
  void SubscribeKeys();
  void UnhookKeys();
  HRESULT PreKeyDown(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);

  hbwrapper::ElementRef<IHBButton> m_pBtn;
  CHBMessageListenerHelper<CPWHBButton> m_messageHelper;
  // The key-down hook must run before the engine's default action, so it is a pre-message hook of the button.
  CHBMessageListenerPtr<CPWHBButton> m_keySink;
  IHBMessageSupporter* m_keySupporter = nullptr;
  int m_action = 0;
  MouseLeaveCallback m_mouseLeave = nullptr;
  void* m_userData = nullptr;
};

// ---- check box --------------------------------------------------------------------------------------------------
class CPWHBCheckBox {
 public:
  CPWHBCheckBox() = default;
  virtual ~CPWHBCheckBox() = default;
  BOOL CreateCheckBox(IHBElement* pParent, wchar_t* name);
  BOOL AttachToElementByName(IHBElement* pParent, wchar_t* name);
  void Release() { m_pCheckBtn.Release(); }
  BOOL IsCheckBox() const { return m_pCheckBtn.get() != nullptr; }
  operator IHBCheckButton*() const { return m_pCheckBtn.get(); }  // NOLINT

  int IsChecked();
  EHBCheckButtonState GetState();
  // Both repaint exactly the element's client rectangle.
  void Check(int check);
  void SetState(EHBCheckButtonState state);
  void SetText(const wchar_t* text);
  void Enable(int enable);
  void SetHidden(int hidden);
  int IsEnable();

 private:
  void Redraw();
  hbwrapper::ElementRef<IHBCheckButton> m_pCheckBtn;
};

// ---- combo box --------------------------------------------------------------------------------------------------
class CPWHBComboBox2 {
 public:
  CPWHBComboBox2() = default;
  virtual ~CPWHBComboBox2() = default;
  BOOL CreateComboBox2(IHBElement* pParent, wchar_t* name);
  BOOL AttachToElementByName(IHBElement* pParent, wchar_t* name);
  void Release() { m_pCmb2.Release(); }
  BOOL IsComboBox2() const { return m_pCmb2.get() != nullptr; }
  operator IHBComboBox2*() const { return m_pCmb2.get(); }  // NOLINT

  void SetText(const wchar_t* text);
  std::wstring GetText();
  // The item count after the append (not the new item's index).
  int AddItem(const wchar_t* text);
  void InsertItem(int index, const wchar_t* text);
  void DeleteItem(int index);
  void Clear();
  std::wstring GetItem(int index);
  int GetItemCount();
  int GetCurSel();
  void SetCurSel(int index);
  void SetItemHeight(int height);
  void ShowDropDown(int show);
  void SetStyle(EHBComboBoxStyle2 style);
  void SetToolTip(const wchar_t* tip);
  void SetFocus();
  void Enable(int enable);
  void SetDefaultText(const wchar_t*) {}

 private:
  hbwrapper::ElementRef<IHBComboBox2> m_pCmb2;
};

// ---- edit -------------------------------------------------------------------------------------------------------
class CPWHBEdit {
 public:
  CPWHBEdit() = default;
  virtual ~CPWHBEdit() = default;
  BOOL CreateEdit(IHBElement* pParent, wchar_t* name);
  BOOL AttachToElementByName(IHBElement* pParent, wchar_t* name);
  void Release() { m_pEdit.Release(); }
  BOOL IsEdit() const { return m_pEdit.get() != nullptr; }
  operator IHBEdit*() const { return m_pEdit.get(); }  // NOLINT

  // Puts the text and the caret at its start.
  void SetText(const wchar_t* text);
  std::wstring GetText();
  // The leading decimal number of the text (0 when none).
  int GetTextNum();
  void SetTextNum(int value);
  void SetDefaultText(const wchar_t* text);
  void ReadOnly(int readOnly);
  void Enable(int enable);
  void SetFocus();
  int IsEnable();
  BOOL GetPaintRect(RECT* rect);
  BOOL GetWindowRect(RECT* rect);
  void ModifyStyle(unsigned long, unsigned long, unsigned int) {}

 private:
  hbwrapper::ElementRef<IHBEdit> m_pEdit;
};

// ---- hot key ----------------------------------------------------------------------------------------------------
class CPWHBHotkey {
 public:
  CPWHBHotkey() = default;
  virtual ~CPWHBHotkey() = default;
  BOOL CreateHotkey(IHBElement* pParent, wchar_t* name);
  BOOL AttachToElementByName(IHBElement* pParent, wchar_t* name);
  void Release() { m_pHotkey.Release(); }
  BOOL IsHotkey() const { return m_pHotkey.get() != nullptr; }
  operator IHBHotKey*() const { return m_pHotkey.get(); }  // NOLINT
  bool operator==(const CPWHBHotkey& other) const { return m_pHotkey.get() == other.m_pHotkey.get(); }
  bool operator!=(const CPWHBHotkey& other) const { return !(*this == other); }

  void SetHotKey(unsigned short first, unsigned short second);
  void GetHotKey(unsigned short& first, unsigned short& second);
  // (second << 16) | first.
  unsigned long GetHotKey();
  BOOL GetWindowRect(RECT* rect);
  void Enable(int enable);
  int IsEnable();
  void SetFocus();

 private:
  hbwrapper::ElementRef<IHBHotKey> m_pHotkey;
};

// ---- image ------------------------------------------------------------------------------------------------------
class CPWHBImageStatic {
 public:
  CPWHBImageStatic() = default;
  virtual ~CPWHBImageStatic() = default;
  BOOL CreateImage(IHBElement* pParent, wchar_t* name);
  BOOL AttachToElementByName(IHBElement* pParent, wchar_t* name);
  // Made from a layout reference ("File.xml|Name") under the parent.
  BOOL AttachToElementByXml(IHBElement* pParent, wchar_t* xtml);
  void Release() { m_pImage.Release(); }
  void ReleaseImage() { Release(); }
  BOOL IsImage() const { return m_pImage.get() != nullptr; }
  operator IHBImageStatic*() const { return m_pImage.get(); }  // NOLINT

  BOOL SetTexture(const wchar_t* name);
  std::wstring GetTexture();
  BOOL Reload();
  void GetHidden(int& hidden);
  void Hidden(int hidden);
  void SetVisible(int visible) { Hidden(!visible); }
  void SetSmooth(EHBSmoothMode mode);
  void SetCache(int cache);
  void SetCursor(const wchar_t* cursor);
  void SetToolTip(const wchar_t* tip);
  void GetToolTip(wchar_t** tip);
  void GetScreenRect(RECT* rect);
  void SetPos(int x, int y);

 private:
  hbwrapper::ElementRef<IHBImageStatic> m_pImage;
};

// ---- progress (no virtual functions) ----------------------------------------------------------------------------
class CPWHBProgress {
 public:
  BOOL CreateProgressCtrl(IHBElement* pParent, wchar_t* name);
  BOOL AttachToElementByName(IHBElement* pParent, wchar_t* name);
  void Release() { m_pProgress.Release(); }
  BOOL IsProgressCtrl() const { return m_pProgress.get() != nullptr; }
  operator IHBProgressCtrl*() const { return m_pProgress.get(); }  // NOLINT

  // Engine statuses; E_FAIL unbound.
  HRESULT SetRange(unsigned long min, unsigned long max);
  HRESULT GetRange(unsigned long* min, unsigned long* max);
  HRESULT SetPos(unsigned long pos);
  HRESULT GetPos(unsigned long* pos);
  HRESULT ShowWindow(int command);
  HRESULT SetForeground(IHBDraw* draw);

 private:
  hbwrapper::ElementRef<IHBProgressCtrl> m_pProgress;
};

// ---- radio group ------------------------------------------------------------------------------------------------
class CPWHBRadioButtonGroup {
 public:
  CPWHBRadioButtonGroup() = default;
  virtual ~CPWHBRadioButtonGroup() = default;
  BOOL CreateRGB(IHBElement* pParent, wchar_t* name);
  BOOL AttachToElementByName(IHBElement* pParent, wchar_t* name);
  void Release() { m_pRbg.Release(); }
  BOOL IsRGB() const { return m_pRbg.get() != nullptr; }
  operator IHBRadioButtonGroup*() const { return m_pRbg.get(); }  // NOLINT

  void SetSel(const wchar_t* name);
  std::wstring GetCurSel();

 private:
  hbwrapper::ElementRef<IHBRadioButtonGroup> m_pRbg;
};

// ---- slider -----------------------------------------------------------------------------------------------------
class CPWHBSlider {
 public:
  CPWHBSlider() = default;
  virtual ~CPWHBSlider() = default;
  BOOL CreateSlider(IHBElement* pParent, wchar_t* name);
  BOOL AttachToElementByName(IHBElement* pParent, wchar_t* name);
  void Release() { m_pSlider.Release(); }
  BOOL IsSlider() const { return m_pSlider.get() != nullptr; }
  operator IHBSlider*() const { return m_pSlider.get(); }  // NOLINT

  void SetRange(int min, int max);
  void GetRange(int& min, int& max);
  void SetPos(int pos);
  // -1 unbound.
  int GetPos();
  void SetDragPos(int pos);
  int GetDragPos();
  void SetToolTip(const wchar_t* tip);
  void Enable(int enable);
  int IsEnable();

 protected:
  hbwrapper::ElementRef<IHBSlider> m_pSlider;
};

// ---- static -----------------------------------------------------------------------------------------------------
class CPWHBStatic {
 public:
  CPWHBStatic() = default;
  virtual ~CPWHBStatic() = default;
  // A static with `text` at `pos` in the parent, sized to its text.
  BOOL CreateStatic(IHBElement* pParent, const wchar_t* text, POINT pos);
  BOOL AttachToElementByName(IHBElement* pParent, wchar_t* name);
  void Release() { m_pStatic.Release(); }
  BOOL IsStatic() const { return m_pStatic.get() != nullptr; }
  operator IHBStatic*() const { return m_pStatic.get(); }  // NOLINT

  void SetText(const wchar_t* text);
  void SetToolTip(const wchar_t* tip);
  void SetPos(POINT pos);
  POINT GetPos();
  void GetClientRect(RECT* rect);
  void SetMargin(RECT margin);
  void SetMaxAutoWidth(int width);
  void SetOleDrop(int on);
  void SetHidden(int hidden);
  BOOL ShowWindow(int command);
  void SetVisible(int visible) { SetHidden(!visible); }
  HRESULT SetOnlyShowTipOnText(int on);
  HRESULT SetClrSelText(tagARGB color);

 private:
  hbwrapper::ElementRef<IHBStatic> m_pStatic;
};

// ---- frame ------------------------------------------------------------------------------------------------------
class CPWHBFrame {
 public:
  CPWHBFrame();
  CPWHBFrame(const CPWHBFrame& other);
  CPWHBFrame& operator=(const CPWHBFrame& other);

  // ---- virtual operations, in their order ----
  virtual ~CPWHBFrame();
  virtual void InitFrame(IHBFrame* frame, unsigned int id, HWND window) {}
  // Removes every event subscription, then lets the frame go.
  virtual void ReleaseFrame();
  // BOOL of the engine status.
  virtual BOOL ShowWindow(int command);
  virtual operator IHBFrame*() const { return m_pFrame.get(); }  // NOLINT
  virtual void InitializeListaner() {}
  virtual void SetPos(int x, int y);

  BOOL CreateFrame(IHBElement* pParent, RECT rc);
  // From a layout reference ("File.xml|Name") under the parent.
  BOOL CreateFrameByXml(IHBElement* pParent, wchar_t* xtml);
  BOOL AttachToElementByName(IHBElement* pParent, wchar_t* name);
  void Release() { ReleaseFrame(); }
  BOOL IsFrame() const { return m_pFrame.get() != nullptr; }

  // Location (left, top), then size.
  void MoveWindow(RECT rc);
  // Asks the engine only when the flag changes.
  void SetHidden(int hidden);
  // An image brush of the texture, or a solid brush of the COLORREF, as background.
  void SetBackground(CString textureName);
  void SetBackground(unsigned long colorref);
  void StartAnimation(IHBAnimation* animation);
  void GetScreenRect(RECT* rect);
  HRESULT GetMargin(RECT* margin);
  HRESULT SetMargin(RECT margin);
  int SetFrameRect(RECT rect);
  int GetFrameRect(RECT* rect);
  void GetWindowRect(RECT* rect);
  POINT GetLocation();
  void SetSize(SIZE size);
  void GetSize(SIZE* size);
  void SetSizeAsParent(int asParent);
  HWND GetContainerHwnd();
  int GetVisible();
  int GetHidden();
  void AddFrame(IHBFrame* child);
  void DelFrame(IHBFrame* child);

 protected:
  hbwrapper::ElementRef<IHBFrame> m_pFrame;
  CHBEventListenerHelper<CPWHBFrame> m_eventHelper;
};

// ---- texture ----------------------------------------------------------------------------------------------------
// An engine texture for custom controls' skins: loaded by name, drawn into a canvas, optionally clipped.
class CPWHBTexture {
 public:
  CPWHBTexture() = default;
  virtual ~CPWHBTexture() = default;
  // Always TRUE; Width()/Height() tell whether a picture came.
  BOOL Load(const wchar_t* name);
  BOOL IsValid() const { return m_pTexture.get() != nullptr; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  // Draws into `dst` of the canvas, inside `clip` (logical, may be null); `value` is the draw parameter.
  BOOL Paint(HPKCANVAS canvas, RECT* dst, RECT* unused1, RECT* unused2, RECT* clip, int value);

 protected:
  BOOL SetClip(HDC dc, RECT* rect);
  void ResetClip(HDC dc);

 private:
  hbwrapper::ElementRef<IHBTexture> m_pTexture;
  int m_width = 0;
  int m_height = 0;
  bool m_hadClip = false;
  RECT m_savedClip{};
};
