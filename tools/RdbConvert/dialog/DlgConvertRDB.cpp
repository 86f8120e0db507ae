/*
 * Builds the converter's window from a table of controls, keeps four path strings in step with its
 * edits, and packs or unpacks on a button click. Clicks and edit changes reach a Listener, which
 * passes the element's name to OnEvent, where a table picks the handler. Dropped files take
 * another way: the subclassed window procedure finds the dialog by HWND, reads the drop block and
 * hands the names to the edit under the pointer. Drops and most choosers just set an edit's text;
 * the change event then updates the strings that OnUnpack and OnPack read. Create must succeed
 * before DoModal.
 */
#include "DlgConvertRDB.h"

#include <Common/NVObject.h>
#include <HB/HBUtil.h>
#include <sys/stat.h>
#include <time.h>
#include <win/shell.h>
#include <win/text.h>

#include <cstring>
#include <map>

#include "RdbConvert.h"

namespace rdb {
namespace {

// "MS Shell Dlg" 8 points: its average character is 6 by 13 pixels at 96 dots per inch, so a dialog unit is a
// quarter of 6 pixels across and an eighth of 13 pixels down.
constexpr int kBaseX = 6, kBaseY = 13;
constexpr size_t kMaxDropName = 525;

// Rounds to the nearest pixel, halves up: the added 2 is half the divisor. 59 units give (354 + 2)
// / 4 = 89 for an exact 88.5.
int DuX(int du) {
  return (du * kBaseX + 2) / 4;
}
// Same rounding with half of 8: 25 units give 329 / 8 = 41 for an exact 40.625, and 15 units give
// 199 / 8 = 24 for 24.375.
int DuY(int du) {
  return (du * kBaseY + 4) / 8;
}

// One row of the layout. A null caption leaves the text attribute out; LayoutText tests for it
// before calling Escaped, as a wstring cannot be built from null.
struct Control {
  const wchar_t* id;  // the element's name: the control id, or a label's own name
  const wchar_t* kind;
  int x, y, cx, cy;  // dialog units
  const wchar_t* caption;
  bool readOnly;
};

// LayoutText writes the rows in this order, with kind as the element's tag and id as its name. The
// numeric ids are repeated as literals in OnInitDialog, OnEvent and the handlers, so a renamed row
// has to change there too. The read-only edits get their text from code: 1001 from a drop or
// chooser, 1005 from the pack folder or a chooser.
const Control kControls[] = {
    {L"label_hint", L"static", 14, 8, 182, 10, L"可以拖文件和文件夹到文本框中", false},
    {L"label_rdb", L"static", 7, 28, 48, 15, L"解压RDB文件:", false},
    {L"1001", L"edit", 59, 25, 168, 15, nullptr, true},
    {L"1002", L"button", 238, 25, 34, 15, L"浏览...", false},
    {L"label_unpack", L"static", 7, 45, 48, 15, L"解压目录:", false},
    {L"1003", L"edit", 59, 43, 168, 15, nullptr, false},
    {L"1004", L"button", 238, 43, 34, 15, L"浏览...", false},
    {L"1009", L"button", 237, 59, 33, 13, L"解压", false},
    {L"label_pack", L"static", 8, 80, 48, 15, L"打包目录:", false},
    {L"1007", L"edit", 60, 78, 168, 15, nullptr, false},
    {L"1008", L"button", 238, 77, 34, 15, L"浏览...", false},
    {L"label_out", L"static", 8, 98, 48, 15, L"压缩RDB文件:", false},
    {L"1005", L"edit", 60, 96, 168, 15, nullptr, true},
    {L"1006", L"button", 238, 95, 34, 15, L"浏览...", false},
    {L"1010", L"button", 239, 111, 33, 13, L"打包", false},
    {L"1013", L"listview", 7, 134, 265, 85, nullptr, false},
};

// Pairs of label and pattern split by bars, with a double bar at the end; the open and save
// choosers get it unchanged.
const wchar_t kFilter[] = L"RDB Files(*.rdb)|*.rdb|All Files (*.*)|*.*||";

// Makes text fit for a double-quoted attribute. Each character is looked at once, so the ampersand
// of a replacement is not escaped a second time.
std::wstring Escaped(const std::wstring& s) {
  std::wstring out;
  for (wchar_t c : s) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// False for a path that is missing or cannot be examined, as well as for a file. stat follows
// links, so a link to a folder counts as one.
bool IsFolder(const std::wstring& path) {
  struct stat st;
  return stat(win::WideToUtf8(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The dialogs that are open, by HWND, for the subclassed window procedure.
std::map<HWND, CDlgConvertRDB*>& Dialogs() {
  static std::map<HWND, CDlgConvertRDB*> dialogs;
  return dialogs;
}

}  // namespace

// The single name "ab" makes 20 + 4 + 2 + 2 = 28 bytes. An empty string among the names would look
// like the closing zero unit, and ReadDropBlock would stop there.
std::vector<uint8_t> MakeDropBlock(POINT point, const std::vector<std::wstring>& names) {
  // Negative coordinates travel as their two's complement bits; ReadDropBlock casts them back
  // through int32_t.
  const uint32_t header[5] = {20, static_cast<uint32_t>(point.x), static_cast<uint32_t>(point.y), 0, 1};
  std::vector<uint8_t> block(sizeof header);
  std::memcpy(block.data(), header, sizeof header);
  for (const std::wstring& n : names) {
    std::string units = win::ToUtf16LE(n);
    block.insert(block.end(), units.begin(), units.end());
    block.insert(block.end(), {0, 0});
  }
  block.insert(block.end(), {0, 0});
  return block;
}

// Appends to names without clearing it. The block carries no total length, so the caller must pass
// one that ends with the extra zero unit.
bool ReadDropBlock(const void* block, POINT* point, std::vector<std::wstring>* names) {
  if (!block)
    return false;
  uint32_t header[5];
  std::memcpy(header, block, sizeof header);
  // Only a 20-byte header with the wide flag set is accepted, so narrow names are refused before
  // one is read.
  if (header[0] != 20 || header[4] != 1)
    return false;
  point->x = static_cast<LONG>(static_cast<int32_t>(header[1]));
  point->y = static_cast<LONG>(static_cast<int32_t>(header[2]));
  const auto* p = static_cast<const uint8_t*>(block) + header[0];
  for (;;) {
    size_t n = 0;
    // A unit ends the name when both its bytes are zero. One byte is not enough to tell: "a" is 61
    // 00 and U+0100 is 00 01.
    while (p[n] || p[n + 1])
      n += 2;
    // A name of length zero is the closing unit. A block without names therefore gives true, and
    // CDropEdit then refuses the empty list.
    if (n == 0)
      return true;
    names->push_back(win::FromUtf16LE(p, n));
    p += n + 2;
  }
}

// Judges the name after it was cut to kMaxDropName. Mode 2 compares the text behind the last dot
// and does not ask the disk, so "a.rdb" passes even if absent, while "a.RDB" and a name without a
// dot fail.
bool CDropEdit::OnDropFiles(const std::vector<std::wstring>& names) {
  if (names.empty())
    return false;
  std::wstring name = names[0].substr(0, kMaxDropName);
  bool take = true;
  if (mode_ == 1) {
    take = IsFolder(name);
  } else if (mode_ == 2) {
    size_t dot = name.rfind(L'.');
    take = dot != std::wstring::npos && name.substr(dot + 1) == L"rdb";
  }
  if (take)
    CComQIPtr<IHBControl>(edit_.p)->put_Text(name.c_str());
  return take;
}

// Carries the engine's events to the dialog. It is a counted object of its own, so it may outlive
// the dialog; after Detach, owner_ is null and later events do nothing.
class CDlgConvertRDB::Listener : public Util::Com::TObject<IHBEventListener> {
 public:
  explicit Listener(CDlgConvertRDB* owner) : owner_(owner) {}
  STDMETHODIMP OnEvent(DWORD id, IHBElement* sender, INVData*) override {
    CComBSTR name;
    if (owner_ && sender && SUCCEEDED(sender->get_Name(&name)) && name)
      owner_->OnEvent(std::wstring(name), id);
    return S_OK;
  }
  STDMETHODIMP OnNamedEvent(LPCSTR, IHBElement*, INVData*) override { return S_OK; }
  void Detach() { owner_ = nullptr; }

 private:
  CDlgConvertRDB* owner_;
};

CDlgConvertRDB::CDlgConvertRDB(Choosers choosers) : choosers_(std::move(choosers)) {}

// The order matters: the dialog leaves the map and the engine's procedure is put back first, so
// messages sent during DestroyWnd no longer reach this object. IsWindow covers a window that is
// already gone, as it may be after DoModal.
CDlgConvertRDB::~CDlgConvertRDB() {
  if (hwnd_) {
    Dialogs().erase(hwnd_);
    if (engineProc_ && IsWindow(hwnd_))
      SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(engineProc_));
  }
  if (listener_) {
    listener_->Detach();
    listener_->Release();
  }
  if (window_ && hwnd_ && IsWindow(hwnd_))
    window_->DestroyWnd();
}

// Turns kControls into the engine's layout text, with the position as left and top margins.
// label_hint gets margin 21,13,0,0 and size 273,16; the window itself is 419 by 367 pixels.
std::wstring CDlgConvertRDB::LayoutText() {
  std::wstring x = L"<window name=\"CDlgConvertRDB\" kind=\"standard\" size=\"" + std::to_wstring(DuX(279)) + L"," +
                   std::to_wstring(DuY(226)) + L"\">";
  for (const Control& c : kControls) {
    x += L"<" + std::wstring(c.kind) + L" name=\"" + c.id + L"\" margin=\"" + std::to_wstring(DuX(c.x)) + L"," +
         std::to_wstring(DuY(c.y)) + L",0,0\" size=\"" + std::to_wstring(DuX(c.cx)) + L"," +
         std::to_wstring(DuY(c.cy)) + L"\"";
    if (c.caption)
      x += L" text=\"" + Escaped(c.caption) + L"\"";
    if (c.readOnly)
      x += L" readonly=\"1\"";
    x += L"/>";
  }
  return x + L"</window>";
}

// Each step needs the one before it. If OnInitDialog fails, the window stays subclassed until the
// destructor undoes it.
bool CDlgConvertRDB::Create() {
  CComPtr<IHBElement> root;
  if (FAILED(Util::HB::RawCreateHBElementByXtml(LayoutText().c_str(), &root, nullptr, nullptr, 1)))
    return false;
  window_ = CComQIPtr<IHBWin>(root.p);
  if (!window_ || FAILED(window_->get_hWnd(&hwnd_)) || !hwnd_)
    return false;
  window_->put_Caption(L"RDB文件解压/打包工具");
  // The entry goes in before the procedure is swapped, so SubclassProc finds its dialog from the
  // first message on.
  Dialogs()[hwnd_] = this;
  engineProc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CDlgConvertRDB::SubclassProc)));
  return OnInitDialog();
}

// Gives -1 when there is no window yet or it cannot act as a popup.
LONG CDlgConvertRDB::DoModal() {
  CComQIPtr<IHBPopupWin> popup(window_.p);
  if (!popup)
    return -1;
  window_->CenterWindow(nullptr);
  return popup->DoModal(nullptr, 0);
}

// Texts are set before the listeners are attached, so this first filling runs no change handler;
// OnChangePackFolder could otherwise put a bare ".rdb" into 1005.
bool CDlgConvertRDB::OnInitDialog() {
  // The (empty) field texts go into the controls.
  SetText(L"1001", m_strRdbFile);
  SetText(L"1003", m_strUnpackFolder);
  SetText(L"1005", m_strRdbOut);
  SetText(L"1007", m_strPackFolder);
  CComQIPtr<IHBListView> log(Element(L"1013"));
  if (!log)
    return false;
  // 398 pixels, split into 119 and 278; the integer divisions leave one over.
  const LONG width = DuX(265);
  log->InsertColumn(-1, width * 30 / 100, L"时间", nullptr);
  log->InsertColumn(-1, width * 70 / 100, L"信息", nullptr);
  // The second argument is the CDropEdit mode. 1005 has no entry, so a drop on it does nothing.
  drops_.emplace_back(Element(L"1001"), 2);
  drops_.emplace_back(Element(L"1003"), 1);
  drops_.emplace_back(Element(L"1007"), 1);

  listener_ = new Listener(this);
  for (const wchar_t* id : {L"1002", L"1004", L"1006", L"1008", L"1009", L"1010"})
    if (CComQIPtr<IHBEventSupporter> events{Element(id)})
      events->AddEventListener(HBEVT_CLICK, listener_);
  // 1005 is left out, so code that changes it must set m_strRdbOut itself, as OnChangePackFolder
  // and OnBrowseSaveRdb do.
  for (const wchar_t* id : {L"1001", L"1003", L"1007"})
    if (CComQIPtr<IHBEventSupporter> events{Element(id)})
      events->AddEventListener(HBEVT_EDIT_CHANGE, listener_);
  return true;
}

// Looks up element and event together; pairs outside the table are ignored.
void CDlgConvertRDB::OnEvent(const std::wstring& element, DWORD event) {
  using Handler = void (CDlgConvertRDB::*)();
  static const std::map<std::pair<std::wstring, DWORD>, Handler> kHandlers = {
      {{L"1001", HBEVT_EDIT_CHANGE}, &CDlgConvertRDB::OnChangeRdbFile},
      {{L"1003", HBEVT_EDIT_CHANGE}, &CDlgConvertRDB::OnChangeUnpackFolder},
      {{L"1007", HBEVT_EDIT_CHANGE}, &CDlgConvertRDB::OnChangePackFolder},
      {{L"1002", HBEVT_CLICK}, &CDlgConvertRDB::OnBrowseRdbFile},
      {{L"1004", HBEVT_CLICK}, &CDlgConvertRDB::OnBrowseUnpackFolder},
      {{L"1006", HBEVT_CLICK}, &CDlgConvertRDB::OnBrowseSaveRdb},
      {{L"1008", HBEVT_CLICK}, &CDlgConvertRDB::OnBrowsePackFolder},
      {{L"1009", HBEVT_CLICK}, &CDlgConvertRDB::OnUnpack},
      {{L"1010", HBEVT_CLICK}, &CDlgConvertRDB::OnPack},
  };
  auto it = kHandlers.find({element, event});
  if (it != kHandlers.end())
    (this->*it->second)();
}

// Null before Create and for an unknown name; Text then gives an empty string and SetText does
// nothing.
IHBElement* CDlgConvertRDB::Element(const wchar_t* id) const {
  CComPtr<IHBElement> e;
  if (!window_ || FAILED(window_->GetElementByName(id, &e)))
    return nullptr;
  return e;  // the window keeps its element alive
}

std::wstring CDlgConvertRDB::Text(const wchar_t* id) const {
  CComBSTR text;
  if (CComQIPtr<IHBControl> c{Element(id)})
    c->get_Text(&text);
  return text ? std::wstring(text) : std::wstring();
}

void CDlgConvertRDB::SetText(const wchar_t* id, const std::wstring& text) {
  if (CComQIPtr<IHBControl> c{Element(id)})
    c->put_Text(text.c_str());
}

// "/data/pkg.rdb" proposes "/data/pkg" as the unpack folder, replacing what stood there. Without a
// dot the folder stays as it was.
void CDlgConvertRDB::OnChangeRdbFile() {
  m_strRdbFile = Text(L"1001");
  size_t dot = m_strRdbFile.rfind(L'.');
  if (dot == std::wstring::npos)
    return;
  m_strUnpackFolder = m_strRdbFile.substr(0, dot);
  SetText(L"1003", m_strUnpackFolder);
}

void CDlgConvertRDB::OnChangeUnpackFolder() {
  m_strUnpackFolder = Text(L"1003");
}

// Each change derives the output name anew, so a path picked earlier with the save chooser is
// overwritten.
void CDlgConvertRDB::OnChangePackFolder() {
  m_strPackFolder = Text(L"1007");
  m_strRdbOut = m_strPackFolder + L".rdb";
  SetText(L"1005", m_strRdbOut);
}

// Setting the text is enough: its change event runs OnChangeRdbFile, which stores the path.
void CDlgConvertRDB::OnBrowseRdbFile() {
  std::wstring path;
  if (choosers_.openFile && choosers_.openFile(L"rdb", kFilter, L"", &path))
    SetText(L"1001", path);
}

void CDlgConvertRDB::OnBrowseUnpackFolder() {
  std::wstring folder;
  if (choosers_.browseFolder && choosers_.browseFolder(L"选择解压路径文件夹", m_strUnpackFolder, &folder))
    SetText(L"1003", folder);
}

void CDlgConvertRDB::OnBrowsePackFolder() {
  std::wstring folder;
  if (choosers_.browseFolder && choosers_.browseFolder(L"选择打包路径文件夹", m_strPackFolder, &folder))
    SetText(L"1007", folder);
}

// Stores the result directly, because the dialog does not listen for changes of 1005.
void CDlgConvertRDB::OnBrowseSaveRdb() {
  std::wstring path;
  if (choosers_.saveFile && choosers_.saveFile(L"rdb", kFilter, m_strPackFolder, &path)) {
    m_strRdbOut = path;
    SetText(L"1005", path);
  }
}

// Works on the stored strings and returns without a log row while either is empty.
void CDlgConvertRDB::OnUnpack() {
  if (m_strUnpackFolder.empty() || m_strRdbFile.empty())
    return;
  AddLog(L"开始解包。");
  if (ConvertRdb(kModeUnpack, m_strUnpackFolder, m_strRdbFile)) {
    AddLog(L"解包任务完成。");
    // The desktop's opener shows a folder for "open" as the shell's "explore" does.
    ShellExecuteW(nullptr, L"open", m_strUnpackFolder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  } else {
    AddLog(L"解包失败，请检查是否是合法RDB文件！");
  }
}

void CDlgConvertRDB::OnPack() {
  if (m_strPackFolder.empty() || m_strRdbOut.empty())
    return;
  AddLog(L"打包开始。");
  if (ConvertRdb(kModePack, m_strPackFolder, m_strRdbOut)) {
    AddLog(L"打包任务完成。");
    // "/data/skin.rdb" opens "/data". A bare file name has no folder to open, and a separator at
    // index 0 would leave an empty string, so both are passed over.
    size_t sep = m_strRdbOut.find_last_of(L"\\/");
    if (sep != std::wstring::npos && sep > 0)
      ShellExecuteW(nullptr, L"open", m_strRdbOut.substr(0, sep).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  } else {
    AddLog(L"打包任务失败！");
  }
}

// The item count serves as the new row's index, which puts it at the end; the row must exist
// before its texts are set.
void CDlgConvertRDB::AddLog(const std::wstring& text) {
  CComQIPtr<IHBListView> log(Element(L"1013"));
  if (!log)
    return;
  LONG row = 0;
  log->get_ItemCount(&row);
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  log->InsertItem(row);
  log->SetItemText(row, 0, win::Utf8ToWide(stamp).c_str());
  log->SetItemText(row, 1, text.c_str());
}

// The edits' rectangles are in screen coordinates, so the client point is converted first. The
// first edit that holds the point ends the search even if it refuses the name.
void CDlgConvertRDB::OnDropFiles(WPARAM drop) {
  POINT point{};
  std::vector<std::wstring> names;
  if (!ReadDropBlock(reinterpret_cast<const void*>(drop), &point, &names))
    return;
  POINT screen = point;
  ClientToScreen(hwnd_, &screen);
  for (CDropEdit& edit : drops_) {
    RECT r{};
    CComQIPtr<IHBFrame> frame(edit.Element());
    if (frame && SUCCEEDED(frame->get_ScreenRect(&r)) && screen.x >= r.left && screen.x < r.right &&
        screen.y >= r.top && screen.y < r.bottom) {
      edit.OnDropFiles(names);
      return;
    }
  }
}

// WM_DROPFILES ends here; other messages go on to the engine's own procedure, which the window
// needs to keep working.
LRESULT CALLBACK CDlgConvertRDB::SubclassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto it = Dialogs().find(hwnd);
  if (it == Dialogs().end())
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  CDlgConvertRDB* dialog = it->second;
  if (msg == WM_DROPFILES) {
    dialog->OnDropFiles(wParam);
    return 0;
  }
  return CallWindowProcW(dialog->engineProc_, hwnd, msg, wParam, lParam);
}

}  // namespace rdb
