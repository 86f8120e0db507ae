#pragma once
// The element engine's ids and records: engine messages (HBMSG_*), element events (HBEVT_*), the message
// record tagBaseArg, engine colours and the enumerations its interfaces take.
//
// Message records. The engine turns the window messages of its windows into records and dispatches each to
// one element, the target (HB/HBEvents.h tells the order). A record carries the message id, a header word and
// four parameter words; p1 and p2 are also reachable as wParam and lParam. What the words mean, per message:
//
//   mouse 101-108, 113   p1, p2 the pointer in screen coordinates (device pixels); p3 the key flags (MK_*);
//                        p4 the window message's wParam (for the wheel, 104: key flags in the low word and the
//                        wheel delta, 120 a notch, in the high word: HBArgWheelDelta)
//   102, 103             enter and leave: p1, p2 the pointer (screen)
//   109                  click on an element (a left press and release on it): p1, p2 the pointer (screen)
//   111                  set cursor: p1 the hit element's cursor name (LPCWSTR, valid during the call)
//   201                  character: p1 the UTF-16 unit, p2 the window message's lParam
//   203-206              key down / up, system key down / up: p1 the virtual key, p2 the lParam, p3 the repeat
//                        count (low word of lParam), p4 the flag word (high word of lParam)
//   804-806              non-client left down / up / double click: p1, p2 the pointer (screen), p3 the hit code
//   901                  render: p1 the canvas (HPKCANVAS), p2 a const RECT* of the element in canvas coordinates;
//                        the engine calls it with the thread's scale-ignore flag set (Common/DPI.h), so element
//                        geometry read meanwhile is in device pixels, as the canvas is
//   912                  position changing: p2 the WINDOWPOS* (changes go through to the window)
//   913, 915             caption activation / activation: p1 1 when the window becomes active, 0 when it stops
//   923                  view query, before the engine paints an element's own background: a handler that
//                        answers handled with result 0 paints the element itself
//   926                  refresh: p1 the flags given to IHBFrame::Refresh
//   928                  show: p1 1 when the window is shown, 0 when hidden
//   930                  system command: p1 the SC_* code
//   935                  sizing: p1 the WMSZ_* edge, p2 the RECT* (screen, changes go through)
//   940                  position changed: p2 the WINDOWPOS*; 941 moved: p1, p2 the new screen position
//   1003                 focus: p1 1 when the element got the keyboard focus, 0 when it lost it
//   1101                 size changed: p1, p2 the old width and height, p3, p4 the new ones (element units)
//   1108                 hidden changed: p1 1 when the element is now hidden (itself or an ancestor)
//   1110                 visible changed: p1 1 when the element is now visible
//   1201-1209            IME messages: p1, p2 the window message's wParam and lParam
//   1500                 a window message from WM_USER up: p1 the message, p2 its wParam, p3 its lParam
//
// Units: screen and window coordinates are device pixels. Element geometry (sizes, margins, locations) is in
// layout units, device pixels divided by the screen scale, unless the calling thread's scale-ignore flag is set
// (then device pixels). Records are made in device pixels with HBARGF_PIXELS in the header; before a listener or
// handler sees a record the engine turns its element values (1101) into the caller's units
// (Util::HB::DPI::HandleMessageScale, which a record passes through once).
#include <PaintKit32/PaintKit.h>
#include <win/com.h>

// ---- Engine colours ---------------------------------------------------------------------------------------------
// 0xAARRGGBB, straight alpha.
typedef DWORD tagARGB;
#define HBARGB(a, r, g, b) ((tagARGB)((((DWORD)(a)) << 24) | (((DWORD)(r)) << 16) | (((DWORD)(g)) << 8) | (DWORD)(b)))
// A COLORREF (0x00BBGGRR) as the opaque engine colour 0xFFRRGGBB.
#define HBARGB_FROM_COLORREF(c) HBARGB(0xFF, GetRValue(c), GetGValue(c), GetBValue(c))

// ---- Message records --------------------------------------------------------------------------------------------
struct tagBaseArg {
  UINT uMsg;     // HBMSG_*
  UINT uHeader;  // HBARGF_* flags
  union {
    LONG_PTR p1;
    WPARAM wParam;
  };
  union {
    LONG_PTR p2;
    LPARAM lParam;
  };
  LONG_PTR p3;
  LONG_PTR p4;
};

// Header flags.
#define HBARGF_USER 0x0001    // made outside the engine (Util::HB::DispatchFrameMsg); custom records set it
#define HBARGF_PIXELS 0x0100  // element values still in device pixels (see Units above)

inline short HBArgWheelDelta(const tagBaseArg* arg) {
  return arg ? static_cast<short>(HIWORD(static_cast<DWORD_PTR>(arg->p4))) : 0;
}
inline POINT HBArgPoint(const tagBaseArg* arg) {
  return arg ? POINT{static_cast<LONG>(arg->p1), static_cast<LONG>(arg->p2)} : POINT{0, 0};
}

// ---- Engine messages --------------------------------------------------------------------------------------------
#define HBMSG_MOUSEMOVE 101
#define HBMSG_MOUSEENTER 102
#define HBMSG_MOUSELEAVE 103
#define HBMSG_MOUSEWHEEL 104
#define HBMSG_LBUTTONDOWN 105
#define HBMSG_LBUTTONUP 106
#define HBMSG_RBUTTONDOWN 107
#define HBMSG_RBUTTONUP 108
#define HBMSG_CLICK 109
#define HBMSG_SETCURSOR 111
#define HBMSG_LBUTTONDBLCLK 113
#define HBMSG_CHAR 201
#define HBMSG_KEYDOWN 203
#define HBMSG_KEYUP 204
#define HBMSG_SYSKEYDOWN 205
#define HBMSG_SYSKEYUP 206
// Element drag and drop inside one window: a left press on an element with OLE drag on (itself or an ancestor,
// the source) and a move beyond the system's drag distance start a drag (no click follows). Every record has
// p1, p2 the pointer (screen) and p3 the source (IHBElement*, valid during the call). Targets are the nearest
// element with OLE drop on under the pointer (not the source or inside it).
#define HBMSG_DRAGENTER 600          // to a target as the pointer comes over it
#define HBMSG_DRAGOVER 601           // to the target at every move over it
#define HBMSG_DRAGLEAVE 602          // to the target as the pointer leaves it or the drag is cancelled
#define HBMSG_DROP 700               // to the target under the pointer at the release
#define HBMSG_DRAGBEGIN 701          // to the source; handled with result 1: no drag
#define HBMSG_DRAGQUERYCONTINUE 702  // to the source at every move; handled with result 1: cancel the drag
#define HBMSG_DRAGFEEDBACK 703       // to the source at every move: p4 1 over a target, else 0
#define HBMSG_DRAGEND 704            // to the source at the end: p4 1 dropped on a target, 0 cancelled or not
#define HBMSG_NCLBUTTONDOWN 804
#define HBMSG_NCLBUTTONUP 805
#define HBMSG_NCLBUTTONDBLCLK 806
#define HBMSG_RENDER 901
#define HBMSG_BROWSERPREMSG 902  // made by the web control, not by this engine
#define HBMSG_ENDSESSION 906     // WM_QUERYENDSESSION / WM_ENDSESSION reached the window
#define HBMSG_CANCELMODE 908     // the window lost the mouse capture (a drag in progress ends)
#define HBMSG_POSCHANGING 912
#define HBMSG_NCACTIVATE 913
#define HBMSG_ACTIVATE 915
#define HBMSG_ENTERSIZEMOVE 916
#define HBMSG_EXITSIZEMOVE 917
#define HBMSG_NCHITTEST 919  // p1, p2 the pointer (screen); a handler that answers handled gives the hit code
#define HBMSG_COMMAND 920    // WM_COMMAND: p1 its wParam, p2 its lParam
#define HBMSG_QUERYVIEW 923
#define HBMSG_REFRESH 926
#define HBMSG_SHOWWINDOW 928
#define HBMSG_SYSCOMMAND 930
#define HBMSG_SIZING 935
#define HBMSG_POSCHANGED 940
#define HBMSG_MOVE 941
#define HBMSG_FOCUS 1003
#define HBMSG_SIZECHANGED 1101
#define HBMSG_HIDDENCHANGED 1108
#define HBMSG_VISIBLECHANGED 1110
#define HBMSG_IME_SETCONTEXT 1201
#define HBMSG_IME_NOTIFY 1202
#define HBMSG_IME_CONTROL 1203
#define HBMSG_IME_COMPOSITIONFULL 1204
#define HBMSG_IME_SELECT 1205
#define HBMSG_IME_CHAR 1206
#define HBMSG_IME_REQUEST 1207
#define HBMSG_IME_KEYDOWN 1208
#define HBMSG_IME_KEYUP 1209
// A list row to draw by its owner (the list view's custom-draw rows; custom lists make records of their own
// with this id): p1 the canvas, then the row's rectangle and state as each list says.
#define HBMSG_LISTCUSTOMDRAW 1401
#define HBMSG_USER 1500

// ---- Element events ---------------------------------------------------------------------------------------------
// Fired through IHBEventSupporter with a data object (INVData, may be null) that lives for the call.
#define HBEVT_LINKCLICK 1             // a link of a rich static: "label", "content", "config", "value"
#define HBEVT_CLOSE 256               // a window is asked to close: "bCancelClose" (int, 0); set it to 1 to keep
                                      // the window; "nCloseCode" (int) the code it would close with
#define HBEVT_DESTROY 257             // a window (or element) is being destroyed
#define HBEVT_EDIT_CHANGE 448         // an edit's text changed: "text"
#define HBEVT_EDIT_SETFOCUS 456       // an edit got the keyboard focus
#define HBEVT_EDIT_KILLFOCUS 457      // an edit lost it
#define HBEVT_LINKNODE_CLICK 704      // a "link" node of a rich static was clicked: the node's data
#define HBEVT_SCROLL_LINEUP 1121      // scroll bar events: "nPos" (int) the thumb position after the step
#define HBEVT_SCROLL_LINEUPEND 1122
#define HBEVT_SCROLL_LINEDOWN 1123
#define HBEVT_SCROLL_LINEDOWNEND 1124
#define HBEVT_SCROLL_PAGEUP 1125
#define HBEVT_SCROLL_PAGEUPEND 1126
#define HBEVT_SCROLL_PAGEDOWN 1127
#define HBEVT_SCROLL_PAGEDOWNEND 1128
#define HBEVT_SCROLL_THUMBEND 1129    // the thumb was let go
#define HBEVT_SCROLL_THUMBTRACK 1130  // the thumb is being dragged
#define HBEVT_CLICK 4099              // a left press and release on one element: "x", "y" (screen)
#define HBEVT_COMBO_SELCHANGE 4112    // a combo box's selection changed: "nIndex", "text"
#define HBEVT_SLIDER_CHANGE 4113      // a slider's position changed: "nPos"
#define HBEVT_SLIDER_DRAG 4114        // a slider's thumb is being dragged: "nPos"
#define HBEVT_MENU_CLOSE 4115         // a menu's window was closed (an item chosen or the menu dismissed)

// Animation events (IHBAnimationEvent::OnAnimationEvent types).
#define HBANIEVT_START 1
#define HBANIEVT_END 2   // ran to its end
#define HBANIEVT_STOP 3  // stopped before its end

// ---- Enumerations -----------------------------------------------------------------------------------------------
enum EHBCheckButtonState { HBCBS_UNCHECKED = 0, HBCBS_CHECKED = 1, HBCBS_INDETERMINATE = 2 };
enum EHBComboBoxStyle2 { HBCBS2_DROPDOWN = 0, HBCBS2_DROPDOWNLIST = 1 };
// How an image static scales its picture: 0 none (nearest), 4 best (bilinear); the values between are kept.
enum EHBSmoothMode { HBSM_NONE = 0, HBSM_LOW = 1, HBSM_NORMAL = 2, HBSM_HIGH = 3, HBSM_BEST = 4 };
enum EHBScrollBarType { HBSB_VERT = 0, HBSB_HORZ = 1 };
// Draw modes of engine textures and image statics.
enum EHBDrawMode { HBDM_STRETCH = 0, HBDM_TILE = 1, HBDM_CENTER = 2, HBDM_NORMAL = 3, HBDM_NINEGRID = 4 };
// Font styles (bits).
#define HBFONTSTYLE_ITALIC 0x01
#define HBFONTSTYLE_BOLD 0x02
#define HBFONTSTYLE_UNDERLINE 0x04
// Stack directions.
#define HBSTACK_HORIZONTAL 0
#define HBSTACK_VERTICAL 1
// Window kinds (the "kind" attribute of <window>).
#define HBWINKIND_STANDARD 0
#define HBWINKIND_POPUP 1
#define HBWINKIND_FLOATING 2
// IHBPopupWin::DoModal flags.
#define HBMODAL_DISABLEOWNER 0x0001  // the owner takes no input while the window runs

// IHBMessageHandler::OnMessage flags.
#define HBMSGF_TARGET 0x0001  // the record's target is the handler's own element (else a descendant)

// The code a window closes with when nothing else says (the system asked it to close).
#define HBCLOSE_DEFAULT 2
