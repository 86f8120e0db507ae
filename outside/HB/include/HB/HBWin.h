#pragma once
// Windows: the root elements of element trees. Each window element owns one top-level HWND of the platform
// (win/window.h) and paints its tree into that window's surface (win/surface.h), an ARGB picture that a
// presenter shows and tests read. Input reaches the tree only through the HWND's message queue, as window
// messages, the same path for a presenter and for the test driver (HB/TestDriver.h).
//
// Kinds (the <window kind="..."> of a layout): "standard" (IHBStandardWin), "popup" (IHBPopupWin), "floating"
// (IHBFloatingWin). A window with a layered style (the attribute layeredStyle, or put_LayeredStyle) or put_Layered
// has per-pixel alpha: its surface is blended over what lies behind it. Areas of a layout marked drag="caption"
// answer WM_NCHITTEST with HTCAPTION; a left press there runs the engine's move loop (804, 912 per move, 805).
//
// Closing (CloseWindow, WM_CLOSE, SC_CLOSE): event 256 with "bCancelClose" = 0 in a new data object; a listener
// that sets it to 1 keeps the window. Otherwise event 257, the destroy listeners of every element (children
// first), the HWND destroyed, and a modal run of the window ended with the close code. Destroy (and
// DestroyWnd) skip event 256.
//
// An element created by class id IID_IHBWin is a host: a window element over an HWND that is not the engine's
// (put_HostWnd). Used as a parent, it makes the new window owned by that HWND.
#include <HB/HBElement.h>

struct IHBMenu;

struct IHBWin : public IHBFrame {
  // The window's HWND (the host's HWND for a host; null before creation).
  STDMETHOD(get_hWnd)(HWND* hwnd) = 0;
  STDMETHOD(put_HostWnd)(HWND hwnd) = 0;
  // The window's caption (its HWND's text).
  STDMETHOD(get_Caption)(BSTR* caption) = 0;
  STDMETHOD(put_Caption)(LPCWSTR caption) = 0;
  // Asks the window to close with `code` (see Closing above): S_FALSE when a listener kept it.
  STDMETHOD(CloseWindow)(LONG code) = 0;
  // Destroys the window at once (events 257 and the destroy listeners, no 256).
  STDMETHOD(DestroyWnd)() = 0;
  // The code of the close that ended the window (HBCLOSE_DEFAULT until one did).
  STDMETHOD(get_CloseCode)(LONG* code) = 0;
  // Style changes of the HWND (WS_*, WS_EX_*): removed, then added; flags are SWP_* for the frame change.
  STDMETHOD(ModifyStyle)(DWORD remove, DWORD add, UINT flags) = 0;
  STDMETHOD(ModifyStyleEx)(DWORD remove, DWORD add, UINT flags) = 0;
  // Resize borders (left, top, right, bottom) in element units: presses there size the window.
  STDMETHOD(get_Border)(RECT* border) = 0;
  STDMETHOD(put_Border)(RECT border) = 0;
  // Whole-window opacity (255: opaque).
  STDMETHOD(get_WindowAlpha)(BYTE* alpha) = 0;
  STDMETHOD(put_WindowAlpha)(BYTE alpha) = 0;
  // A layered style by name ("GeneralWnd_layered", ...; the names of the UI package's styles.xml that carry
  // layered="1"): per-pixel alpha and the style's looks. An empty name returns to an opaque window.
  STDMETHOD(put_LayeredStyle)(LPCWSTR name) = 0;
  STDMETHOD(get_LayeredStyle)(BSTR* name) = 0;
  STDMETHOD(put_TopMost)(BOOL topMost) = 0;
  // The element under the pointer (S_FALSE and null when none).
  STDMETHOD(get_HoverElement)(IHBElement** element) = 0;
  // Moves the keyboard focus to the element (null: none).
  STDMETHOD(SetFocusElement)(IHBElement* element) = 0;
  // Centres the window on `center` (null: its owner, else the work area).
  STDMETHOD(CenterWindow)(HWND center) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBWin, "{5EF9D731-6286-480C-9084-7EED19371A70}")

struct IHBPopupWin : public IHBWin {
  // Shows the window and runs a nested message loop until the window closes or EndModal; returns the close
  // code. With HBMODAL_DISABLEOWNER the owner HWND (null: the window's owner) is disabled for the run and
  // enabled again afterwards. A second run of a window already running answers -1 at once.
  STDMETHOD_(LONG, DoModal)(HWND owner, LONG flags) = 0;
  // Ends the modal run with `code` without closing the window (it is hidden).
  STDMETHOD(EndModal)(LONG code) = 0;
  STDMETHOD(get_InModal)(BOOL* modal) = 0;
  // Per-pixel alpha on or off.
  STDMETHOD(put_Layered)(BOOL layered) = 0;
  STDMETHOD(get_Layered)(BOOL* layered) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBPopupWin, "{7B3E5A1D-0C2F-4E8A-9D6B-4F1E2A3C5B60}")

struct IHBStandardWin : public IHBPopupWin {
  STDMETHOD(Minimize)() = 0;
  STDMETHOD(Maximize)() = 0;
  STDMETHOD(Restore)() = 0;
  // Presses on the resize borders size the window (default TRUE when a border is set).
  STDMETHOD(put_Resizable)(BOOL resizable) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBStandardWin, "{9A1C4E7F-3B6D-4F20-8E5A-6C2D1F0B3E71}")

// A window shown near a point without taking the activation (tips, volume sliders).
struct IHBFloatingWin : public IHBPopupWin {
  // Shows it with its top-left corner at (x, y) on the screen (device pixels), top-most, not activated.
  STDMETHOD(ShowFloatingWnd)(LONG x, LONG y) = 0;
  // Hidden again when the pointer leaves it.
  STDMETHOD(put_AutoHide)(BOOL autoHide) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBFloatingWin, "{C2E8F4B6-5D3A-4B19-A07C-8E6F2D4B1A82}")

// The non-client part of a standard window: the caption band and the borders, in element units.
struct IHBNcWin : public IUnknown {
  STDMETHOD(get_NcArea)(RECT* area) = 0;
  STDMETHOD(put_NcArea)(RECT area) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBNcWin, "{E4A6C8D0-7F1B-4C3D-B29E-0A8C4F6E2D93}")

// ---- Menus ------------------------------------------------------------------------------------------------------
// A popup menu: a window of its own with one row per item. A click on an item fires HBEVT_CLICK on the item (and
// record 109 with the item as target), hides the menu and fires HBEVT_MENU_CLOSE on the menu; a click outside or
// losing the activation dismisses it. Items with a submenu open it when the pointer rests on them.

struct IHBMenuItem : public IHBControl {
  // text: the caption; redraw: repaint at once.
  STDMETHOD(SetText)(LPCWSTR text, BOOL redraw) = 0;
  // A second text, right-aligned (a shortcut).
  STDMETHOD(put_SecondText)(LPCWSTR text) = 0;
  STDMETHOD(put_Icon)(LPCWSTR icon) = 0;
  STDMETHOD(put_IconSize)(SIZE size) = 0;
  // A value of the owner's kept with the item.
  STDMETHOD(put_State)(LONG state) = 0;
  STDMETHOD(get_State)(LONG* state) = 0;
  STDMETHOD(put_SubMenu)(IHBMenu* menu) = 0;
  STDMETHOD(get_SubMenu)(IHBMenu** menu) = 0;
  STDMETHOD(put_ItemHeight)(LONG height) = 0;
  // 0 a command, 1 a check item, 2 a separator.
  STDMETHOD(put_ItemType)(LONG type) = 0;
  STDMETHOD(get_ItemType)(LONG* type) = 0;
  // The item shows no hover look (separators).
  STDMETHOD(put_NoHover)(BOOL noHover) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBMenuItem, "{D1F3B5A7-9C2E-4D4F-8A6B-2E0C3F5A7B14}")

struct IHBMenu : public IHBPopupWin {
  // A new item (not yet in the menu).
  STDMETHOD(CreateItem)(IHBMenuItem** item) = 0;
  STDMETHOD(AppendItem)(IHBMenuItem* item) = 0;
  STDMETHOD(GetItemByName)(LPCWSTR name, IHBMenuItem** item) = 0;
  STDMETHOD(get_ItemCount)(LONG* count) = 0;
  // Width of the rows (element units).
  STDMETHOD(put_ItemWidth)(LONG width) = 0;
  STDMETHOD(get_ItemWidth)(LONG* width) = 0;
  // The tallest the menu grows (beyond it, it scrolls) and the default row height.
  STDMETHOD(put_MaxHeight)(LONG height) = 0;
  STDMETHOD(put_DefaultItemHeight)(LONG height) = 0;
  // Shows the menu with its top-left corner at (x, y) on the screen (device pixels), owned by the window of
  // `frame` (may be null), and returns at once.
  STDMETHOD(TrackPopupMenu)(IHBFrame* frame, LONG x, LONG y) = 0;
  // Hides the menu (and its open submenus).
  STDMETHOD(CloseMenuWindow)() = 0;
  STDMETHOD(DestroyMenuWindow)() = 0;
  // Adds the listener to HBEVT_CLICK of every item, those appended later included; flags: 0.
  STDMETHOD(ListenAllItem)(IHBEventListener* listener, LONG flags) = 0;
  // Block mode: while the menu is shown, the owner's window gets no pointer input.
  STDMETHOD(put_BlockMode)(LONG mode) = 0;
  // A fixed height (0: as the items need).
  STDMETHOD(put_FixHeight)(LONG height) = 0;
  // 0: a scroll bar when the items do not fit; 1: never.
  STDMETHOD(put_ScrollBarMode)(LONG mode) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBMenu, "{99191728-BEDC-4D94-ADB2-B530E6CA691B}")

// ---- Bubble tip -------------------------------------------------------------------------------------------------
// A balloon window pointing at an anchor point on the screen from one of its corners.
struct IHBBubbleTip : public IHBPopupWin {
  STDMETHOD(put_Icon)(LPCWSTR icon) = 0;
  STDMETHOD(put_Title)(LPCWSTR title) = 0;
  STDMETHOD(put_Content)(LPCWSTR content) = 0;
  // The corner the pointer comes from: "TOPLEFT", "TOPRIGHT", "BOTTOMLEFT", "BOTTOMRIGHT", "LEFTTOP",
  // "LEFTBOTTOM", "RIGHTTOP", "RIGHTBOTTOM".
  STDMETHOD(put_AnglePos)(LPCWSTR corner) = 0;
  STDMETHOD(get_AnglePos)(BSTR* corner) = 0;
  // The point the balloon points at (screen, device pixels).
  STDMETHOD(put_AnchorPoint)(POINT point) = 0;
  STDMETHOD(get_AnchorPoint)(POINT* point) = 0;
  // Stays shown when the pointer leaves it (FALSE: hidden on leaving).
  STDMETHOD(put_StayOnLeave)(BOOL stay) = 0;
  STDMETHOD(put_CloseButton)(BOOL show) = 0;
  // A frame shown at the bottom of the balloon (null removes it).
  STDMETHOD(put_ChoiceArea)(IHBFrame* frame) = 0;
  STDMETHOD(put_BorderColor)(tagARGB color) = 0;
  // With the switch on, the balloon hides itself `ms` after it was shown.
  STDMETHOD(put_DelaySwitch)(BOOL on) = 0;
  STDMETHOD(put_DelayTime)(LONG ms) = 0;
};
VOCORA_DECLARE_INTERFACE_IID(IHBBubbleTip, "{22558A5E-1F6A-4FCF-916F-AF7F5CF6D745}")
