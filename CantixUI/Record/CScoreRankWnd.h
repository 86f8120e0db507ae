#pragma once
// The result after a song: a rank picture (C to SSS, ranks 1..6) or, for rank 0, the score, with the tip texts
// of the service ("RankTipsText", "ScoreTipsText", written by the dialog). Made on demand for each result; the
// private font "Multicolore.otf" lives as long as the window. UI thread only.
#include <CantixHBWrapper/PWHBControls.h>
#include <CantixHBWrapper/PWHBWindow.h>
#include <HB/HB.h>

class CScoreRankWnd : public CPWHBWindow {
 public:
  CScoreRankWnd();
  ~CScoreRankWnd() override;

  // Does nothing when the window exists; builds "ScoreRankWnd" under the parent.
  void Create(HWND parent) override;
  HRESULT OnHBEvent_Destroy(INVData* data) override;
  void InitializeListaner() override;
  // 0: the score frame; 1..6: the rank frame with the rank's picture.
  void ShowRank(int rank);
  // The decimal score into "BigScoreText" and "SmallScoreText".
  void SetScore(int score);
  // The service's tips (the dialog writes them).
  void SetRankTips(const wchar_t* text) { m_RankTipsText.SetText(text); }
  void SetScoreTips(const wchar_t* text) { m_ScoreTipsText.SetText(text); }

  static const wchar_t* RankPicture(int rank);  // null outside 1..6

 protected:
  HRESULT OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL* handled, LRESULT* result, BOOL* def);
  void ReleaseElements();

  CHBMessageListenerPtr<CScoreRankWnd> m_listener;
  CComPtr<IHBFrame> m_pRankFrame;
  CComPtr<IHBFrame> m_pScoreFrame;
  CPWHBImageStatic m_RankImage;
  CPWHBStatic m_SmallScoreText;
  CPWHBStatic m_RankTipsText;
  CPWHBStatic m_ScoreTipsText;
  CPWHBStatic m_BigScoreText;
  HWND m_hParentWnd = nullptr;
  bool m_bFontAdded = false;
};
