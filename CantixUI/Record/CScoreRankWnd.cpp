/*
 * Shows a song's result as either a rank picture or a plain score, in a window built from an XML
 * template. Create loads the private font, builds the window and binds its elements, so ShowRank,
 * SetScore and the tip setters belong after it. The destroy event stops the listener, lets go of
 * the elements and removes the font, which leaves the object ready for another Create.
 */
#include "Record/CScoreRankWnd.h"

#include <CantixCommon/FilePath.h>
#include <win/gdi.h>
#include <win/text.h>

#include <string>

#include "Record/RecordWindowSupport.h"

namespace {
const wchar_t kFile[] = L"CScoreRankWnd";

std::wstring FontPath() {
  return std::wstring(melodex::GetExeFolder().GetString()) + L"Multicolore.otf";
}
}  // namespace

CScoreRankWnd::CScoreRankWnd() = default;

CScoreRankWnd::~CScoreRankWnd() {
  if (IsWindow())
    Destroy();
  // Still set when Create loaded the font but no window came of it, since no destroy event has
  // then cleared it.
  if (m_bFontAdded)
    RemoveFontResourceExW(FontPath().c_str(), FR_PRIVATE, nullptr);
}

const wchar_t* CScoreRankWnd::RankPicture(int rank) {
  static const wchar_t* const kPictures[] = {
      L"platformres:ScoreRankWnd\\icon_big_c.png",  L"platformres:ScoreRankWnd\\icon_big_b.png",
      L"platformres:ScoreRankWnd\\icon_big_a.png",  L"platformres:ScoreRankWnd\\icon_big_s.png",
      L"platformres:ScoreRankWnd\\icon_big_ss.png", L"platformres:ScoreRankWnd\\icon_big_sss.png"};
  // Ranks count from 1 and the array from 0: rank 4 reads index 3, the "s" picture.
  return rank >= 1 && rank <= 6 ? kPictures[rank - 1] : nullptr;
}

void CScoreRankWnd::Create(HWND parent) {
  if (IsWindow())
    return;
  // The flag pairs one add with one removal. Windows counts the adds of a font file, so a second
  // add without its own removal would keep the font loaded.
  if (!m_bFontAdded)
    m_bFontAdded = AddFontResourceExW(FontPath().c_str(), FR_PRIVATE, nullptr) > 0;
  CreateByXtml(parent, L"platformxtml:Cantix.xml|ScoreRankWnd", false);
  if (!m_pWnd) {
    record::LogAssert(kFile, __LINE__, L"m_pWnd");
    return;
  }
  // Both frames are required. The first failed bind ends Create before the texts are attached and
  // the listener is installed, and ShowRank then returns early on the null frame.
  if (!record::Bind(m_pWnd, kFile, __LINE__, L"RankFrame", m_pRankFrame, L"m_pRankFrame") ||
      !record::Bind(m_pWnd, kFile, __LINE__, L"ScoreFrame", m_pScoreFrame, L"m_pScoreFrame"))
    return;
  m_RankImage.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"RankImage"));
  m_SmallScoreText.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"SmallScoreText"));
  m_RankTipsText.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"RankTipsText"));
  m_ScoreTipsText.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"ScoreTipsText"));
  m_BigScoreText.AttachToElementByName(m_pWnd, const_cast<wchar_t*>(L"BigScoreText"));
  m_hParentWnd = parent;
  InitializeListaner();
}

void CScoreRankWnd::InitializeListaner() {
  CPWHBWindow::InitializeListaner();
  record::ListenPreMessages(m_listener, this, m_pWnd, &CScoreRankWnd::OnHBPreMessage);
}

void CScoreRankWnd::ReleaseElements() {
  m_pRankFrame.Release();
  m_pScoreFrame.Release();
  m_RankImage.Release();
  m_SmallScoreText.Release();
  m_RankTipsText.Release();
  m_ScoreTipsText.Release();
  m_BigScoreText.Release();
}

HRESULT CScoreRankWnd::OnHBEvent_Destroy(INVData* data) {
  // Stopped while m_pWnd is still at hand and before the base class handles the event.
  record::StopPreMessages(m_listener, m_pWnd);
  ReleaseElements();
  if (m_bFontAdded) {
    RemoveFontResourceExW(FontPath().c_str(), FR_PRIVATE, nullptr);
    m_bFontAdded = false;
  }
  return CPWHBWindow::OnHBEvent_Destroy(data);
}

// One frame is hidden whenever the other is shown. A rank outside 0..6 has no picture and leaves
// both frames as they were.
void CScoreRankWnd::ShowRank(int rank) {
  if (!m_pRankFrame || !m_pScoreFrame)
    return;
  if (rank == 0) {
    m_pRankFrame->put_Hidden(TRUE);
    m_pScoreFrame->put_Hidden(FALSE);
  } else if (const wchar_t* picture = RankPicture(rank)) {
    m_pRankFrame->put_Hidden(FALSE);
    m_pScoreFrame->put_Hidden(TRUE);
    m_RankImage.SetTexture(picture);
  }
}

void CScoreRankWnd::SetScore(int score) {
  std::wstring text = std::to_wstring(score);
  m_BigScoreText.SetText(text.c_str());
  m_SmallScoreText.SetText(text.c_str());
}

HRESULT CScoreRankWnd::OnHBPreMessage(IHBFrame* frame, tagBaseArg* arg, BOOL*, LRESULT*, BOOL*) {
  if (arg && arg->uMsg == HBMSG_LBUTTONUP && record::ElementName(frame) == L"BtnClose")
    CloseWindow();
  return S_OK;
}
