// The small windows of the record-song dialog, driven as the singer meets them: the reverb and tuning panels,
// the score bar, the score rank, the minimise prompt; each built from the UI package under a test owner.
#include <HBHost/CantixHelpers.h>

#include "RecordWindowsSupport.h"
#include "Record/CAudioCaptureFilterSettingWnd.h"
#include "Record/CAudioTuningWnd.h"
#include "Record/CRecMinimizeMsgWnd.h"
#include "Record/CScoreRankWnd.h"
#include "Record/CScoreToolBarWnd.h"

namespace {

using record_test::CaptureSpy;
using record_test::RecordWindowsTest;

// An element that is missing or is no check button reads as unchecked, so only a true result
// proves that the button is there.
bool Checked(hb::test::Driver& d, HWND h, const wchar_t* name) {
  CComQIPtr<IHBCheckButton> button(d.Find(h, name).el.p);
  BOOL checked = FALSE;
  if (button)
    button->get_Checked(&checked);
  return checked != FALSE;
}

using ReverbPanel = RecordWindowsTest;

TEST_F(ReverbPanel, ShowsTheStoredStyleAndPostsANewChoiceThatTheOwnerStores) {
  // The stored style minus 10 is the index of the button: 10 gives 0, 13 gives 3 and 17 gives 7.
  // The eight buttons thus cover styles 10 to 17.
  const struct {
    int stored;
    int checkedIndex;  // -1: none
  } cases[] = {{10, 0}, {13, 3}, {17, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Status()->put_AudioCaptureFilter(c.stored);
    CAudioCaptureFilterSettingWnd panel;
    panel.Create(Owner());
    ASSERT_TRUE(panel.IsWindow());
    panel.ShowWindow(SW_SHOW);
    HWND h = panel.GetHMainWindow();
    // Looks at all eight buttons, so a second one left checked fails as surely as the right one
    // left unchecked.
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(Checked(D(), h, CAudioCaptureFilterSettingWnd::kButtonNames[i]), i == c.checkedIndex) << i;
    panel.Destroy();
  }

  // Starts from a style other than the one clicked below, so that the click is a real change.
  Status()->put_AudioCaptureFilter(12);
  CAudioCaptureFilterSettingWnd panel;
  panel.Create(Owner());
  panel.ShowWindow(SW_SHOW);
  HWND h = panel.GetHMainWindow();
  // Drops whatever was posted while the panel was built, so the count of 1 belongs to the click
  // alone.
  Posted().Clear();
  D().Click(D().Find(h, L"BtnDizzy"));
  D().Pump();
  ASSERT_EQ(Posted().Count(WM_REVERB_CHOSEN), 1);
  // BtnDizzy has index 6, and 10 + 6 = 16 is the style sent in wParam.
  EXPECT_EQ(Posted().Last(WM_REVERB_CHOSEN)->wParam, 16u);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(Checked(D(), h, CAudioCaptureFilterSettingWnd::kButtonNames[i]), i == 6) << i;
  // Clicking the checked one again keeps it checked (the panel's selection, not the button's toggle).
  D().Click(D().Find(h, L"BtnDizzy"));
  D().Pump();
  EXPECT_TRUE(Checked(D(), h, L"BtnDizzy"));
  // A click elsewhere on the panel counts as the original sound.
  D().Click(D().Find(h, L"PNL_FILTER"));
  D().Pump();
  EXPECT_EQ(Posted().Last(WM_REVERB_CHOSEN)->wParam, 10u);
  EXPECT_TRUE(Checked(D(), h, L"BtnOrigin"));

  // The owner stores the choice; showing the panel again brings it back.
  Status()->put_AudioCaptureFilter(int(Posted().Of(WM_REVERB_CHOSEN)[0].wParam));
  // The panel only posts a choice and leaves storing to its owner. The value stored above is the
  // first one posted, 16, while the panel now shows BtnOrigin from the last click, so a check on
  // BtnDizzy can only come from reading the status again.
  panel.RefreshSelection();
  EXPECT_TRUE(Checked(D(), h, L"BtnDizzy"));
  int stored = 0;
  Status()->get_AudioCaptureFilter(&stored);
  EXPECT_EQ(stored, 16);
  panel.Destroy();
}

using TuningPanel = RecordWindowsTest;

TEST_F(TuningPanel, EachControlReachesTheEngineAndTheStatusManager) {
  // A slider position is the volume times 100, so 1.25 must show as 125 and 0.5 as 50.
  Status()->put_AudioCaptureVolumn(1.25f);
  Status()->put_BkgMusicVolumn(0.5f);
  // One below the top, so the first press up reaches +12 and the second one meets the limit.
  Status()->put_SessionValue1(11);
  // Stands in for the engine and notes each call as text. It is declared before the panel, which
  // is given its address, and so outlives it.
  CaptureSpy spy;
  CAudioTuningWnd panel;
  panel.Create(Owner(), &spy);
  ASSERT_TRUE(panel.IsWindow());
  panel.ShowWindow(SW_SHOW);
  HWND h = panel.GetHMainWindow();
  CComQIPtr<IHBSlider> voice(D().Find(h, L"Slider_CaptureVolumn").el.p), music(D().Find(h, L"Slider_BkgMusicVolumn").el.p);
  LONG pos = 0;
  voice->get_Pos(&pos);
  EXPECT_EQ(pos, 125);
  music->get_Pos(&pos);
  EXPECT_EQ(pos, 50);
  EXPECT_EQ(win::WideToUtf8(D().Text(D().Find(h, L"StaticTune"))), "+11");

  // Volumes: the far right end of a slider is 200, i.e. 2.0.
  auto far = [&](const wchar_t* name) {
    hb::test::Elem e = D().Find(h, name);
    RECT r = D().ScreenRect(e);
    // The point is relative to the element. The right edge of a RECT lies outside it, so the last
    // pixel that can be hit is width minus 1.
    D().ClickAt(e, POINT{r.right - r.left - 1, (r.bottom - r.top) / 2});
    D().Pump();
  };
  far(L"Slider_CaptureVolumn");
  far(L"Slider_BkgMusicVolumn");
  float v = 0;
  Status()->get_AudioCaptureVolumn(&v);
  EXPECT_FLOAT_EQ(v, 2.0f);
  Status()->get_BkgMusicVolumn(&v);
  EXPECT_FLOAT_EQ(v, 2.0f);

  // Key shift: +12 is the top; down again past 0 shows "%d".
  D().Click(D().Find(h, L"BtnTuneUp"));
  D().Click(D().Find(h, L"BtnTuneUp"));
  EXPECT_EQ(win::WideToUtf8(D().Text(D().Find(h, L"StaticTune"))), "+12");
  // Thirteen presses from 12 give 12 - 13 = -1, which crosses 0 and checks that a negative value
  // carries its own sign and no plus.
  for (int i = 0; i < 13; ++i)
    D().Click(D().Find(h, L"BtnTuneDown"));
  EXPECT_EQ(win::WideToUtf8(D().Text(D().Find(h, L"StaticTune"))), "-1");
  int shift = 0;
  Status()->get_SessionValue1(&shift);
  EXPECT_EQ(shift, -1);

  // The list is compared as a whole, so it also proves that building the panel sends nothing to
  // the engine. "key 12" stands twice because the press at the limit still calls the engine with
  // the unchanged value; thirteen lower keys follow, one for each press down.
  EXPECT_EQ(spy.calls, (std::vector<std::string>{"voice 2.00", "music 2.00", "key 12", "key 12", "key 11",
                                                 "key 10", "key 9", "key 8", "key 7", "key 6", "key 5", "key 4",
                                                 "key 3", "key 2", "key 1", "key 0", "key -1"}));
  panel.Destroy();
}

TEST_F(TuningPanel, EarBackAsksFirstAndADeclinedQuestionStoresOff) {
  CaptureSpy spy;
  CAudioTuningWnd panel;
  panel.Create(Owner(), &spy);
  panel.ShowWindow(SW_SHOW);
  HWND h = panel.GetHMainWindow();
  // The question depends on the computer the test runs on, so the test asks the same function and
  // checks just one of the two branches in a run.
  const bool strong = IsPowerfulMachineOnMains();
  std::string text;
  bool cancelShown = false;
  // Prepared before the click, since the box opens in answer to it. A strong machine gets a plain
  // hint to confirm, a weak one a question that is declined here.
  record_test::AnswerNextBox(D(), strong ? L"okBtn" : L"cancelBtn", &text, &cancelShown);
  D().Click(D().Find(h, L"BtnEnableEarBack"));
  D().Pump();
  // Starts at -1, which is neither on nor off, so a getter that writes nothing is noticed.
  int stored = -1;
  Status()->get_EnableEarBack(&stored);
  if (strong) {
    EXPECT_EQ(text, "插入耳机后打开“听到自己歌声”功能，效果更佳！");
    EXPECT_FALSE(cancelShown);
    EXPECT_EQ(stored, 1);
    EXPECT_TRUE(Checked(D(), h, L"BtnEnableEarBack"));
  } else {
    EXPECT_EQ(text, "您的电脑配置较低，开启返听可能造成伴奏卡顿。是否仍然开启？");
    EXPECT_TRUE(cancelShown);
    EXPECT_EQ(stored, 0);
    EXPECT_FALSE(Checked(D(), h, L"BtnEnableEarBack"));
  }
  // The box must leave the panel enabled, or the singer could no longer use it.
  EXPECT_TRUE(IsWindowEnabled(h));
  // Switching off asks nothing.
  Status()->put_EnableEarBack(1);
  // Emptied so that the text of the first box cannot pass for a second one.
  text.clear();
  // On a weak machine the button is unchecked at this point while the status says 1, and the click
  // must still switch off. The stored value decides the direction, not the look of the button.
  D().Click(D().Find(h, L"BtnEnableEarBack"));
  D().Pump();
  EXPECT_TRUE(text.empty());
  Status()->get_EnableEarBack(&stored);
  EXPECT_EQ(stored, 0);
  EXPECT_FALSE(Checked(D(), h, L"BtnEnableEarBack"));
  EXPECT_EQ(spy.calls.back(), "earback 0");
  panel.Destroy();
}

using ScoreBar = RecordWindowsTest;

TEST_F(ScoreBar, EachPressPostsTheToggleAndFlipsTheCheckOnce) {
  CScoreToolBarWnd bar;
  bar.Create(Owner());
  ASSERT_TRUE(bar.IsWindow());
  bar.ShowWindow(SW_SHOW);
  HWND h = bar.GetHMainWindow();
  // The starting state is not assumed: 1 - first is the flipped value whether the bar opens
  // checked or not. A check that flipped twice in one press would come back to first and fail.
  const int first = bar.GetChecked();
  D().Click(D().Find(h, L"BtnShowScore"));
  D().Pump();
  EXPECT_EQ(bar.GetChecked(), 1 - first);
  D().Click(D().Find(h, L"BtnShowScore"));
  D().Pump();
  EXPECT_EQ(bar.GetChecked(), first);
  // Nothing was cleared beforehand, so a count of 2 also means that building the bar posted no
  // toggle.
  EXPECT_EQ(Posted().Count(WM_SCORE_PANEL_TOGGLED), 2);
  bar.Destroy();
}

using ScoreRank = RecordWindowsTest;

TEST_F(ScoreRank, RankZeroShowsTheScoreAndRanksOneToSixTheirPictures) {
  CScoreRankWnd rank;
  rank.Create(Owner());
  ASSERT_TRUE(rank.IsWindow());
  rank.ShowWindow(SW_SHOW);
  HWND h = rank.GetHMainWindow();
  rank.SetScore(87);
  rank.ShowRank(0);
  D().Pump();
  EXPECT_TRUE(D().IsVisible(D().Find(h, L"ScoreFrame")));
  EXPECT_FALSE(D().IsVisible(D().Find(h, L"RankFrame")));
  EXPECT_EQ(win::WideToUtf8(D().Text(D().Find(h, L"BigScoreText"))), "87");
  EXPECT_EQ(win::WideToUtf8(D().Text(D().Find(h, L"SmallScoreText"))), "87");
  // Ranks start at 1 and the array at 0, hence names[r - 1]: rank 1 shows "c" and rank 6 shows
  // "sss".
  const char* names[] = {"c", "b", "a", "s", "ss", "sss"};
  for (int r = 1; r <= 6; ++r) {
    rank.ShowRank(r);
    D().Pump();
    EXPECT_TRUE(D().IsVisible(D().Find(h, L"RankFrame"))) << r;
    EXPECT_FALSE(D().IsVisible(D().Find(h, L"ScoreFrame"))) << r;
    CComQIPtr<IHBImageStatic> image(D().Find(h, L"RankImage").el.p);
    CComBSTR path;
    image->get_TexturePath(&path);
    // An empty CComBSTR holds a null pointer, so it is turned into an empty text before the
    // conversion.
    EXPECT_EQ(win::WideToUtf8(path.m_str ? path.m_str : L""),
              std::string("platformres:ScoreRankWnd\\icon_big_") + names[r - 1] + ".png");
  }
  rank.SetRankTips(L"击败了全国85%的用户");
  EXPECT_EQ(win::WideToUtf8(D().Text(D().Find(h, L"RankTipsText"))), "击败了全国85%的用户");
  // The close button destroys the window itself, so no Destroy call follows.
  D().Click(D().Find(h, L"BtnClose"));
  D().Pump();
  EXPECT_FALSE(rank.IsWindow());
}

using MinimizePrompt = RecordWindowsTest;

TEST_F(MinimizePrompt, OkStoresBothAnswersAndClosingLeavesThemAlone) {
  // Result 1 stands for OK and 2 for closing or cancelling. With OK the radio and the check box
  // are stored: pausing gives continueRec 0, and asking no more gives showMsg 0. In the last two
  // rows both are pressed as well, but the stored 1 and 1 must survive.
  const struct {
    const wchar_t* choice;  // radio pressed before the answer (null: none)
    bool noMoreAsking;
    const wchar_t* answer;
    int result, continueRec, showMsg;
  } cases[] = {
      {L"BtnPauseRecord", false, L"BtnOk", 1, 0, 1},
      {nullptr, false, L"BtnOk", 1, 1, 1},
      {L"BtnContinueRecord", true, L"BtnOk", 1, 1, 0},
      {L"BtnPauseRecord", true, L"BtnClose", 2, 1, 1},
      {L"BtnPauseRecord", true, L"BtnCancel", 2, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::WideToUtf8(c.answer) + (c.choice ? " " + win::WideToUtf8(c.choice) : ""));
    // Set anew for each case, because an OK answer before it may have stored 0. The row without a
    // choice relies on this 1 to come back as 1.
    Status()->put_ContinueRecWhenMinimize(1);
    Status()->put_ShowRecMinimizeMsg(1);
    CRecMinimizeMsgWnd prompt;
    prompt.Create(Owner());
    ASSERT_TRUE(prompt.IsWindow());
    // The result already starts at the value of OK, so it is closing or cancelling that has to
    // change it.
    EXPECT_EQ(prompt.m_nResult, 1);
    // The handler refers to the current table row and is set before DoModal, which blocks until
    // the prompt is closed. The answer is clicked last because it ends the prompt.
    D().OnWindow(L"RecMinimizeMsgWnd", [&](hb::test::Driver& d, HWND h) {
      if (c.choice)
        d.Click(d.Find(h, c.choice));
      if (c.noMoreAsking)
        d.Click(d.Find(h, L"BtnNoMsgAgain"));
      d.Click(d.Find(h, c.answer));
      if (IsWindow(h))
        PostMessageW(h, WM_CLOSE, 0, 0);
    });
    prompt.DoModal(1);
    EXPECT_EQ(prompt.m_nResult, c.result);
    int continueRec = -1, showMsg = -1;
    Status()->get_ContinueRecWhenMinimize(&continueRec);
    Status()->get_ShowRecMinimizeMsg(&showMsg);
    EXPECT_EQ(continueRec, c.continueRec);
    EXPECT_EQ(showMsg, c.showMsg);
  }
}

}  // namespace
