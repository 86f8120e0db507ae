#pragma once
// The magnetic window group: top-level windows that joined it snap to each other's edges and to the edges of the
// desktop work area (read once, at construction) while they are dragged or sized, and the windows docked to the
// main window travel with it. The window wrapper (CantixHBWrapper/PWHBWindow.h) feeds it the non-client button,
// sizing and position-changing messages of every window that called SetMagneticlyWindow; g_PWHBMagWindow is the
// process-wide group, made when the library loads.
//
// Snapping takes the last qualifying edge difference below the snap distance (10 px), in array order, not the
// smallest. Calls made while another call of the group runs (the position messages of the group's own moves)
// return at once. UI thread only.
#include <win/window.h>

#include <map>
#include <vector>

class CPWHBMagWindow {
 public:
  struct tagWindowInfo {
    HWND hWnd;
    RECT rect;  // screen coordinates, as last read or as computed during a drag
  };

  CPWHBMagWindow();
  CPWHBMagWindow(const CPWHBMagWindow&) = delete;
  CPWHBMagWindow& operator=(const CPWHBMagWindow&) = delete;
  virtual ~CPWHBMagWindow();

  // Registers a window with its current rectangle (a registered one is left as it is).
  void AddChildWindow(HWND hwnd);
  void DeleteChildWindow(HWND hwnd);
  // A new non-null main window is registered; null clears the main window.
  void SetMainWindow(HWND hwnd);
  HWND GetMainWindow() const { return m_hMainWnd; }
  // Re-reads the rectangle of a registered window.
  void UpdateWindowPos(HWND hwnd);

  // Start of a drag of `hwnd`: every rectangle re-read, the moving and standing arrays built.
  void PutInFunction_OnLButtonDown(HWND hwnd);
  // End of the drag: both arrays emptied.
  void PutInFunction_OnLButtonUp(HWND hwnd);
  // A proposed move of `hwnd` during a drag: snapped in place, and the windows carried with it moved.
  void PutInFunction_OnWindowPosChanging(HWND hwnd, WINDOWPOS* pos);
  // A proposed rectangle while `hwnd` is sized from `edge` (WMSZ_*): the moving edges snapped in place.
  void PutInFunction_OnSizing(HWND hwnd, UINT edge, RECT* rect);

  // For tests: the registered windows, and the arrays of the drag in progress.
  bool IsRegistered(HWND hwnd) const { return m_windows.count(hwnd) != 0; }
  const std::vector<tagWindowInfo*>& MovingArray() const { return m_moving; }
  const std::vector<tagWindowInfo*>& StandingArray() const { return m_standing; }

 private:
  // Holds the re-entry counter up for the time of one call; false when another call runs.
  class Entry;

  bool Visible(const tagWindowInfo* info) const;
  bool IsXIntersect(const tagWindowInfo* a, const tagWindowInfo* b) const;
  bool IsYIntersect(const tagWindowInfo* a, const tagWindowInfo* b) const;
  bool IsMagneticly(const tagWindowInfo* a, const tagWindowInfo* b) const;
  void ReadAllRects();
  void ClearArrays();
  void CalcMovingAndStandingArrayByMoving(HWND hwnd);
  void CalcMagneticlyWindows();
  void CalcMinOffsetByMoving(int* dx, int* dy) const;
  void OffsetMoving(int dx, int dy);
  void UpdateOtherMovingWindows(HWND hwnd);
  void MoveMainWindow(int x, int y);

  HWND m_hMainWnd = nullptr;
  int m_nReentry = 0;
  int m_nSnap = 10;
  tagWindowInfo* m_pDesktop = nullptr;
  std::map<HWND, tagWindowInfo*> m_windows;
  std::vector<tagWindowInfo*> m_moving;
  std::vector<tagWindowInfo*> m_standing;
};

extern CPWHBMagWindow g_PWHBMagWindow;
