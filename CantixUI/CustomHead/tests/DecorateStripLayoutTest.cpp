// The decoration picker's strip: item positions, pages, the buttons, paging by keys and wheel, the visible range.
#include <gtest/gtest.h>

#include "CustomHead/HeadImageEditor/DecorateStripLayout.h"

namespace {

DecorateStripLayout Strip(int width, int items, bool centre = true) {
  DecorateStripLayout s;
  s.Begin(width, 70);
  for (int i = 0; i < items; ++i)
    s.AddItem();
  s.Finish(centre);
  return s;
}

}  // namespace

TEST(DecorateStripLayoutTest, ItemsNeverStraddleAPage) {
  DecorateStripLayout s;
  s.Begin(270, 70);
  int xs[7];
  for (int& x : xs)
    x = s.AddItem().x;
  // Five on the first page (0, 54, ..., 216), the sixth starts the second page at exactly 270.
  EXPECT_EQ(xs[0], 0);
  EXPECT_EQ(xs[4], 216);
  EXPECT_EQ(xs[5], 270);
  EXPECT_EQ(xs[6], 324);
}

TEST(DecorateStripLayoutTest, PagesAndButtons) {
  // Sixteen filters at five per page: four pages.
  DecorateStripLayout s = Strip(270, 16);
  EXPECT_EQ(s.ItemsPerPage(), 5);
  EXPECT_EQ(s.PageCount(), 4);
  struct Expect {
    int page;
    bool leftEnabled, rightEnabled;
  } pages[] = {{1, false, true}, {2, true, true}, {3, true, true}, {4, true, false}};
  for (const Expect& e : pages) {
    EXPECT_EQ(s.Page(), e.page);
    EXPECT_TRUE(s.GetButtons().leftShown && s.GetButtons().rightShown) << e.page;
    EXPECT_EQ(s.GetButtons().leftEnabled, e.leftEnabled) << e.page;
    EXPECT_EQ(s.GetButtons().rightEnabled, e.rightEnabled) << e.page;
    EXPECT_EQ(s.OffsetX(), -(e.page - 1) * 270);
    if (e.page < 4)
      s.NextPage();
  }
  // On the last page the forward key does nothing.
  EXPECT_FALSE(s.OnLeftArrow());
  EXPECT_EQ(s.Page(), 4);

  // One page: both buttons hidden.
  DecorateStripLayout one = Strip(270, 3);
  EXPECT_EQ(one.PageCount(), 1);
  EXPECT_FALSE(one.GetButtons().leftShown || one.GetButtons().rightShown);
  EXPECT_FALSE(one.OnLeftArrow());
  EXPECT_FALSE(one.OnWheel(-120));
}

TEST(DecorateStripLayoutTest, KeysAndWheelActOppositeToTheirArrows) {
  DecorateStripLayout s = Strip(270, 16);
  // Left-arrow on page 1 goes forward to page 2; Right-arrow there goes back.
  EXPECT_FALSE(s.OnRightArrow());
  EXPECT_TRUE(s.OnLeftArrow());
  EXPECT_EQ(s.Page(), 2);
  EXPECT_TRUE(s.OnRightArrow());
  EXPECT_EQ(s.Page(), 1);
  // A wheel down pages forward, up back.
  EXPECT_TRUE(s.OnWheel(-120));
  EXPECT_EQ(s.Page(), 2);
  EXPECT_TRUE(s.OnWheel(120));
  EXPECT_EQ(s.Page(), 1);
}

TEST(DecorateStripLayoutTest, VisibleRange) {
  // A narrow strip is centred and its range is [0, per page).
  DecorateStripLayout narrow = Strip(400, 3);
  EXPECT_EQ(narrow.StripWidth(), 3 * 54 - 6);
  EXPECT_EQ(narrow.OffsetX(), (400 - 156) / 2);
  EXPECT_EQ(narrow.FirstVisible(), 0);
  EXPECT_EQ(narrow.LastVisible(), 3);

  DecorateStripLayout s = Strip(270, 16);
  EXPECT_EQ(s.FirstVisible(), 0);
  EXPECT_EQ(s.LastVisible(), 5);
  s.TakeRangeChanged();
  s.NextPage();
  EXPECT_EQ(s.FirstVisible(), 5);
  EXPECT_EQ(s.LastVisible(), 10);
  EXPECT_TRUE(s.TakeRangeChanged());
  EXPECT_FALSE(s.TakeRangeChanged());
}
