#pragma once
// The engine's control kinds. Each kind's interface id is also its class id (Util::HB::CreateObject(IID_X,
// IID_X, ...)); the layout tag that names it follows each declaration. Texts are copied; textures and pictures
// are named by platform paths ("platformres:...", or "res:..." for short).
#include <HB/HBElement.h>
#include <HB/HBObjects.h>
#include <win/oleauto.h>

struct IHBScrollBar;
struct IHBEdit;

// <button>: a push button with two faces (face 1 for buttons that toggle between two looks, with their own
// text and tip), textures and text colours for the normal, hover and pressed looks. A click fires HBEVT_CLICK;
// with the keyboard focus, Space and Enter press it.
struct IHBButton : public IHBControl {
  // The text of face 0; redraw: repaint at once.
  STDMETHOD(SetText)(LPCWSTR text, BOOL redraw) = 0;
  // The text of face 1.
  STDMETHOD(SetText2)(LPCWSTR text) = 0;
  STDMETHOD(put_ToolTip2)(LPCWSTR tip) = 0;
  STDMETHOD(get_Face)(LONG* face) = 0;
  STDMETHOD(put_Face)(LONG face) = 0;
  // No background of the button's own is drawn.
  STDMETHOD(put_Transparent)(BOOL transparent) = 0;
  STDMETHOD(put_NormalTexture)(LPCWSTR texture) = 0;
  STDMETHOD(put_HoverTexture)(LPCWSTR texture) = 0;
  STDMETHOD(put_PressedTexture)(LPCWSTR texture) = 0;
  STDMETHOD(put_DisabledTexture)(LPCWSTR texture) = 0;
  STDMETHOD(put_NormalColor)(tagARGB color) = 0;
  STDMETHOD(put_HoverColor)(tagARGB color) = 0;
  STDMETHOD(put_PressedColor)(tagARGB color) = 0;
  // Whether Space and Enter press the focused button (default TRUE).
  STDMETHOD(put_DefaultAction)(BOOL on) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBButton, "{70551436-19C4-4F25-BFC8-322D86AE1A9C}")

// <checkbox>: a button that keeps a state; a click toggles it before HBEVT_CLICK is fired.
struct IHBCheckButton : public IHBButton {
  STDMETHOD(get_Checked)(BOOL* checked) = 0;
  STDMETHOD(put_Checked)(BOOL checked) = 0;
  STDMETHOD(get_State)(EHBCheckButtonState* state) = 0;
  STDMETHOD(put_State)(EHBCheckButtonState state) = 0;
  // Textures of the checked look (normal, hover).
  STDMETHOD(put_CheckedTexture)(LPCWSTR normal, LPCWSTR hover) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBCheckButton, "{A51E769A-A00A-4164-93C4-E4042A97B3ED}")

// <radiogroup>: its check-button children are checked one at a time (a click checks the clicked one).
struct IHBRadioButtonGroup : public IHBControl {
  STDMETHOD(SetSel)(LPCWSTR name) = 0;
  // The checked member's name (empty when none).
  STDMETHOD(GetCurSel)(BSTR* name) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBRadioButtonGroup, "{64CC7C7B-4751-4EF6-B38F-4493647115B1}")

// <combobox>: an edit line with a drop-down list of items; choosing an item sets the text and fires
// HBEVT_COMBO_SELCHANGE.
struct IHBComboBox2 : public IHBControl {
  STDMETHOD(AddItem)(LPCWSTR text) = 0;
  STDMETHOD(InsertItem)(LONG index, LPCWSTR text) = 0;
  STDMETHOD(DeleteItem)(LONG index) = 0;
  STDMETHOD(Clear)() = 0;
  STDMETHOD(GetItem)(LONG index, BSTR* text) = 0;
  STDMETHOD(get_ItemCount)(LONG* count) = 0;
  // -1: none.
  STDMETHOD(get_CurSel)(LONG* index) = 0;
  STDMETHOD(put_CurSel)(LONG index) = 0;
  STDMETHOD(put_ItemHeight)(LONG height) = 0;
  STDMETHOD(ShowDropDown)(BOOL show) = 0;
  STDMETHOD(get_DroppedDown)(BOOL* shown) = 0;
  STDMETHOD(put_Style)(EHBComboBoxStyle2 style) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBComboBox2, "{0A2F76EC-4335-41A6-BD7E-4877B81A1D49}")

// <edit> (also <richedit>): one line of text typed with the keyboard (WM_CHAR through the window's queue) with
// a caret and a selection. Events: HBEVT_EDIT_CHANGE after every change, HBEVT_EDIT_SETFOCUS and _KILLFOCUS.
struct IHBEdit : public IHBControl {
  // Selects [start, end) (-1 as end: to the end); (0, 0) puts the caret at the start.
  STDMETHOD(SetSel)(LONG start, LONG end) = 0;
  STDMETHOD(GetSel)(LONG* start, LONG* end) = 0;
  STDMETHOD(SelectAll)() = 0;
  // The prompt shown while the edit is empty.
  STDMETHOD(put_DefaultText)(LPCWSTR text) = 0;
  STDMETHOD(get_DefaultText)(BSTR* text) = 0;
  STDMETHOD(put_ReadOnly)(BOOL readOnly) = 0;
  STDMETHOD(put_Password)(BOOL password) = 0;
  // At most this many UTF-16 units (0: no limit).
  STDMETHOD(put_MaxLength)(LONG length) = 0;
  // Character format of the whole text: colour and font (null keeps the control's font).
  STDMETHOD(SetCharFormat)(tagARGB color, IHBFont* font) = 0;
  // The rectangle the text is drawn in (client coordinates).
  STDMETHOD(get_PaintRect)(RECT* rect) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBEdit, "{8C396638-81AF-42CF-AC98-93E00457D256}")

// <hotkey>: shows and takes a key combination: the virtual key and the modifier flags.
struct IHBHotKey : public IHBControl {
  STDMETHOD(SetHotKey)(WORD first, WORD second) = 0;
  STDMETHOD(GetHotKey)(WORD* first, WORD* second) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBHotKey, "{2A4638B6-EA7C-4D4A-AFEB-47C151B1FF01}")

// <image>: a picture (IHBImage is the same interface).
struct IHBImageStatic : public IHBControl {
  // By platform path or texture name; S_FALSE when it cannot be read (the image is then empty).
  STDMETHOD(put_TexturePath)(LPCWSTR name) = 0;
  STDMETHOD(get_TexturePath)(BSTR* name) = 0;
  // A picture file, read again by Reload.
  STDMETHOD(put_ImageFile)(LPCWSTR path) = 0;
  // The bytes of a picture file (PNG, JPEG, GIF, BMP).
  STDMETHOD(SetImageBytes)(const BYTE* bytes, DWORD size) = 0;
  // A texture object's picture.
  STDMETHOD(put_Image)(IHBTexture* texture) = 0;
  // Reads the file or path again (S_FALSE when it cannot).
  STDMETHOD(Reload)() = 0;
  STDMETHOD(put_Smooth)(EHBSmoothMode mode) = 0;
  STDMETHOD(get_Smooth)(EHBSmoothMode* mode) = 0;
  // Keep the decoded picture between paths (TRUE) or read it again every time (FALSE).
  STDMETHOD(put_Cache)(BOOL cache) = 0;
  STDMETHOD(put_DrawMode)(LONG mode) = 0;
};
typedef IHBImageStatic IHBImage;
VOCORA_DECLARE_INTERFACE_IID(IHBImageStatic, "{A280366E-B916-4930-9027-24D7F60134F3}")

// <progress>: a bar filled from the left in proportion to pos within [min, max].
struct IHBProgressCtrl : public IHBControl {
  STDMETHOD(SetRange)(ULONG min, ULONG max) = 0;
  STDMETHOD(GetRange)(ULONG* min, ULONG* max) = 0;
  STDMETHOD(SetPos)(ULONG pos) = 0;
  STDMETHOD(GetPos)(ULONG* pos) = 0;
  // What the filled part is drawn with (null: the style's colour).
  STDMETHOD(put_Foreground)(IHBDraw* draw) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBProgressCtrl, "{14953172-B8FB-4751-BF4B-85D8C6CA915D}")

// <slider>: a track with a thumb that the pointer drags within [min, max]. While the thumb is dragged the drag
// position follows the pointer (HBEVT_SLIDER_DRAG); the release sets the position (HBEVT_SLIDER_CHANGE).
struct IHBSlider : public IHBControl {
  STDMETHOD(SetRange)(LONG min, LONG max) = 0;
  STDMETHOD(GetRange)(LONG* min, LONG* max) = 0;
  STDMETHOD(put_Pos)(LONG pos) = 0;
  STDMETHOD(get_Pos)(LONG* pos) = 0;
  STDMETHOD(put_DragPos)(LONG pos) = 0;
  STDMETHOD(get_DragPos)(LONG* pos) = 0;
  STDMETHOD(put_Vertical)(BOOL vertical) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBSlider, "{99C51143-F3BB-47EC-8D7D-6156FF1C4B6F}")

// <static>: a text (pango, in the control's font and colour). With auto width it takes its text's width, up to
// the maximum auto width.
struct IHBStatic : public IHBControl {
  STDMETHOD(put_MaxAutoWidth)(LONG width) = 0;
  STDMETHOD(get_MaxAutoWidth)(LONG* width) = 0;
  // The tool tip shows only while the pointer is over the text itself (not the empty rest).
  STDMETHOD(put_OnlyShowTipOnText)(BOOL on) = 0;
  STDMETHOD(put_SelTextColor)(tagARGB color) = 0;
  STDMETHOD(get_SelTextColor)(tagARGB* color) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBStatic, "{CEE5ADED-CDE8-4977-AB89-F83DD988F4B2}")

// <richstatic>: a line (or lines) of runs: styled text runs (a style name of the UI package's styles.xml gives
// the font, colour and, with link="1", the link look) and nodes of type "link", "text" or "image" described by
// data objects. A click on a link run or node fires HBEVT_LINKCLICK with "label", "content", "config" and
// "value", and a "link" node also HBEVT_LINKNODE_CLICK with its data.
struct IHBRichStaticEx : public IHBControl {
  STDMETHOD(AppendStyledText)(LPCWSTR text, LPCWSTR style, LPCWSTR value) = 0;
  // type "link": "label", "toolTip", "content", "config", "cursor", "link"; "text": "content", "font" (an
  // IHBFont under its interface id or "font"), "color" (int, -1: the control's), "cursor"; "image": "content"
  // (a picture path).
  STDMETHOD(AddNode)(LPCWSTR type, INVData* data) = 0;
  STDMETHOD(ClearNodes)() = 0;
  STDMETHOD(get_NodeCount)(LONG* count) = 0;
  // The rows the content takes at the current width.
  STDMETHOD(get_RowCount)(LONG* rows) = 0;
  // Sizes the element to its content, at most `max`.
  STDMETHOD(AutoSizeButLowMax)(SIZE max) = 0;
  STDMETHOD(put_LineSpace)(LONG space) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBRichStaticEx, "{84C8769A-EEBB-4304-BC37-1420E5766AE9}")

// <linkcontainer>: lays its children out in a row, each at its own width, and takes their total size.
struct IHBLinkContainer : public IHBControl {
  STDMETHOD(put_Gap)(LONG gap) = 0;
  // Children keep their own widths (TRUE) or share the container's width (FALSE).
  STDMETHOD(put_FitChildren)(BOOL fit) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBLinkContainer, "{FCAA4CE1-0CCE-4D72-BC81-E95F3CCB86D9}")

// <stack>: lays its visible children out one after the other (HBSTACK_*) with a gap; with auto width (height)
// it takes their total size.
struct IHBStack : public IHBControl {
  STDMETHOD(put_Direction)(LONG direction) = 0;
  STDMETHOD(get_Direction)(LONG* direction) = 0;
  STDMETHOD(put_Gap)(LONG gap) = 0;
  STDMETHOD(get_Gap)(LONG* gap) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBStack, "{8E0B2D4F-6A1C-4E3B-9D5F-1B7C3E5A9D35}")

// <scrollbar>: a track [min, max] with a thumb of a length at a position, and line steps; fires
// HBEVT_SCROLL_* with "nPos" as the pointer moves the thumb or presses the track.
struct IHBScrollBar : public IHBControl {
  STDMETHOD(put_Range)(LONG min, LONG max) = 0;
  STDMETHOD(get_Range)(LONG* min, LONG* max) = 0;
  STDMETHOD(put_ThumbPos)(LONG pos) = 0;
  STDMETHOD(get_ThumbPos)(LONG* pos) = 0;
  STDMETHOD(put_ThumbLength)(LONG length) = 0;
  STDMETHOD(get_ThumbLength)(LONG* length) = 0;
  STDMETHOD(put_LineStep)(LONG step) = 0;
  // Vertical (TRUE) or horizontal (slot 228).
  STDMETHOD(put_Vertical)(BOOL vertical) = 0;
  STDMETHOD(get_Vertical)(BOOL* vertical) = 0;
  // Arrow buttons at the ends (slot 232).
  STDMETHOD(put_ShowButtons)(BOOL show) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBScrollBar, "{782BB11C-072F-4575-AA42-7E4A5AA50866}")

// ---- List view --------------------------------------------------------------------------------------------------
// <listview>: rows of cells under a header of columns. In user-data mode (style 0x1000) it keeps only the row
// count and asks its user-data interface to draw each visible row; rows marked for custom drawing are drawn by
// that interface's custom-draw member. Style bits: 0x200 in-place editing, 0x1000 user-data mode, 0x4000 header
// hidden. Item state bits: 0x1 focused, 0x2 selected.

#define HBLVS_EDIT 0x0200
#define HBLVS_USERDATA 0x1000
#define HBLVS_NOHEADER 0x4000
#define HBLVIS_FOCUSED 0x0001
#define HBLVIS_SELECTED 0x0002

// A row to draw in user-data mode.
struct tagListViewEvent {
  LONG nItem;         // the row
  LONG nSubItem;      // the column (-1: the whole row)
  HPKCANVAS hCanvas;  // where to draw
  RECT rcItem;        // the row's (cell's) rectangle on the canvas
  UINT uState;        // HBLVIS_*
};

// A row marked for custom drawing.
struct tagListViewCustomDraw {
  LONG nItem;
  HPKCANVAS hCanvas;
  RECT rcItem;
  UINT uState;
  LONG nStage;  // 1 before the engine's own drawing of the row, 2 after
};

struct IHBListViewEvent : public IUnknown {
  STDMETHOD(OnUserDataEvent)(tagListViewEvent* event) = 0;
  STDMETHOD(OnCustomDraw)(tagListViewCustomDraw* record) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBListViewEvent, "{6F8D0B2A-4C6E-4A81-B3D5-9E1F7A3C5B46}")

// The list's header: column widths, fixed and minimum widths.
struct IHBHeaderCtrl : public IHBControl {
  STDMETHOD(get_ColumnCount)(LONG* count) = 0;
  STDMETHOD(SetColumnWidth)(LONG column, LONG width) = 0;
  STDMETHOD(GetColumnWidth)(LONG column, LONG* width) = 0;
  // Every column keeps its width when the list is resized (TRUE) or shares the room (FALSE).
  STDMETHOD(SetFixedAllColumnsWidth)(BOOL fixed) = 0;
  STDMETHOD(SetFixedColumnWidth)(UINT column, LONG width) = 0;
  STDMETHOD(SetMinColumnWidth)(UINT column, LONG width) = 0;
  STDMETHOD(GetFixedWidthColumnCount)(LONG* count) = 0;
  STDMETHOD(IsColumnFixed)(LONG column, BOOL* fixed) = 0;
  STDMETHOD(GetColumnMinWidth)(LONG column, LONG* width) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBHeaderCtrl, "{1A3C5E7B-9D0F-4B2A-8C4E-6F8A0B2D4E57}")

struct IHBListView : public IHBControl {
  STDMETHOD(get_Style)(DWORD* style) = 0;
  STDMETHOD(put_Style)(DWORD style) = 0;
  STDMETHOD(get_ItemCount)(LONG* count) = 0;
  STDMETHOD(put_ItemCount)(LONG count) = 0;
  STDMETHOD(get_ItemHeight)(LONG* height) = 0;
  STDMETHOD(put_ItemHeight)(LONG height) = 0;
  // The highlighted row (-1: none).
  STDMETHOD(get_ItemHighlight)(LONG* row) = 0;
  STDMETHOD(put_ItemHighlight)(LONG row) = 0;
  // The anchor row of range selections (-1: none).
  STDMETHOD(get_RowMarker)(LONG* row) = 0;
  STDMETHOD(put_RowMarker)(LONG row) = 0;
  STDMETHOD(SetItemState)(LONG row, UINT state, UINT mask) = 0;
  STDMETHOD(GetItemState)(LONG row, UINT mask, UINT* state) = 0;
  STDMETHOD(get_SelectItemCount)(LONG* count) = 0;
  // The next selected row after `after` (-1: from the top); -1 when none.
  STDMETHOD(GetNextSelectItem)(LONG after, LONG* row) = 0;
  STDMETHOD(ClearSelection)() = 0;
  // In-place editing of a cell (style 0x200): the edit element over it.
  STDMETHOD(SetItemEdit)(LONG row, LONG column) = 0;
  STDMETHOD(GetItemEdit)(IHBEdit** edit) = 0;
  STDMETHOD(EnsureVisible)(LONG row, LONG column) = 0;
  STDMETHOD(ShowItem)(LONG row, BOOL show) = 0;
  STDMETHOD(InsertItem)(LONG row) = 0;
  STDMETHOD(DeleteItem)(LONG row) = 0;
  // Repaint a row (-1: all).
  STDMETHOD(UpdateItem)(LONG row) = 0;
  // position -1: last; the width, the title and a configuration name of the column's cells.
  STDMETHOD(InsertColumn)(LONG position, LONG width, LPCWSTR title, LPCWSTR config) = 0;
  STDMETHOD(SetItemText)(LONG row, LONG column, LPCWSTR text) = 0;
  STDMETHOD(GetItemText)(LONG row, LONG column, BSTR* text) = 0;
  STDMETHOD(SetItemTips)(LONG row, LONG column, LPCWSTR tip) = 0;
  // The frame of a cell (made when first asked).
  STDMETHOD(GetItemFrame)(LONG row, LONG column, IHBFrame** frame) = 0;
  // The cell whose frame holds the element.
  STDMETHOD(GetItemFromInnerFrame)(IHBEventSupporter* element, LONG* row, LONG* column) = 0;
  STDMETHOD(SetItemCustomDraw)(LONG row, BOOL custom) = 0;
  STDMETHOD(put_UserDataInterface)(IHBListViewEvent* sink) = 0;
  STDMETHOD(GetScrollBar)(EHBScrollBarType type, IHBScrollBar** bar) = 0;
  STDMETHOD(get_HeaderCtrl)(IHBHeaderCtrl** header) = 0;
  // Vertical scroll position in element units.
  STDMETHOD(get_ViewPosition)(LONG* position) = 0;
  STDMETHOD(ScrollToPosition)(LONG position) = 0;
  STDMETHOD(get_FontString)(IHBFontString** font) = 0;
  STDMETHOD(put_FontString)(IHBFontString* font) = 0;
  STDMETHOD(get_SelTextColor)(tagARGB* color) = 0;
  STDMETHOD(put_SelTextColor)(tagARGB color) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBListView, "{B3F779A2-9344-4F86-94F1-2145A95EE3B7}")

// ---- Flash and ActiveX ------------------------------------------------------------------------------------------
// The host of an ActiveX control inside an element: the element forwards the control's events to it.
struct IActiveXHost : public IUnknown {
  STDMETHOD(Invoke)(DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                    EXCEPINFO* excepInfo, UINT* argErr) = 0;
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* dispids) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IActiveXHost, "{C3D5E683-C112-4C8D-8C6F-8C9A572AC569}")

// <flash>: an element for the Shockwave Flash control. No such control exists on this platform: the element
// keeps what it is given and offers no control (get_FlashDispatch answers S_FALSE and null).
struct IHBFlash : public IHBControl {
  STDMETHOD(SetHost)(IActiveXHost* host) = 0;
  STDMETHOD(get_FlashDispatch)(IDispatch** dispatch) = 0;
  STDMETHOD(put_Movie)(LPCWSTR path) = 0;
  STDMETHOD(get_Movie)(BSTR* path) = 0;
  STDMETHOD(SetVariable)(LPCWSTR name, LPCWSTR value) = 0;
  STDMETHOD(put_BgColor)(LONG color) = 0;
  STDMETHOD(put_FlashAlpha)(LONG alpha) = 0;
  STDMETHOD(put_FlashTransparent)(BOOL transparent) = 0;
  // The background colour last given (0 until one was).
  STDMETHOD(get_BgColor)(LONG* color) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBFlash, "{0C23E065-7817-4DCF-A9E1-1651951D8F1A}")
