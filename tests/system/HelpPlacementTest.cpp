#include "platform/system/shell/HelpPlacement.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int Wanted = 552, Narrowest = 328;

struct Placement {
    const char* name;
    QRect area;
    QRect console;  // its frame
    int textHeight;
    // What must hold of the viewer's frame.
    bool besideOnTheRight, besideOnTheLeft, fullWidth;
};

QRect FrameOf(const QRect& placed)
{
    return QRect(placed.topLeft(), placed.size() + QSize(2 * FrameBorder, FrameTitleBar + FrameBorder));
}

class HelpPlacement : public testing::TestWithParam<Placement> {};

} // namespace

TEST_P(HelpPlacement, BesideTheConsoleOnTheSideWithMoreRoomAndOnTheScreen)
{
    const Placement& c = GetParam();
    QRect placed = PlaceBeside(c.console, c.area, Wanted, Narrowest, [&](int) { return c.textHeight; });
    QRect frame = FrameOf(placed);
    EXPECT_TRUE(c.area.contains(frame));
    if (c.besideOnTheRight || c.besideOnTheLeft) {
        EXPECT_FALSE(frame.intersects(c.console));
        EXPECT_EQ(c.besideOnTheRight, frame.left() > c.console.right());
        EXPECT_EQ(c.besideOnTheLeft, frame.right() < c.console.left());
    } else {
        // No room beside: as narrow as reads well, at the edge of the side with more room.
        EXPECT_EQ(placed.width(), Narrowest);
        bool rightHasMore = c.area.right() - c.console.right() >= c.console.left() - c.area.left();
        EXPECT_EQ(rightHasMore ? frame.right() : frame.left(), rightHasMore ? c.area.right() : c.area.left());
    }
    EXPECT_EQ(placed.width() == Wanted, c.fullWidth) << placed.width();
    EXPECT_LE(placed.width(), Wanted);
    EXPECT_GE(placed.width(), std::min(Narrowest, c.area.width()));
    // Level with the console where the screen lets it be.
    if (c.console.top() + frame.height() <= c.area.bottom() + 1)
        EXPECT_EQ(frame.top(), std::max(c.console.top(), c.area.top()));
}

INSTANTIATE_TEST_SUITE_P(
    Screens, HelpPlacement,
    testing::Values(
        // 409 pixels on each side of a centred console: narrower, not over it.
        Placement{"CentredAt1280x800", QRect(0, 0, 1280, 800), QRect(409, 204, 462, 391), 300, true, false, false},
        Placement{"CentredAt1280x800WithATallText", QRect(0, 0, 1280, 800), QRect(409, 204, 462, 391), 5000, true,
                  false, false},
        Placement{"ConsoleAtTheLeftEdge", QRect(0, 0, 1280, 800), QRect(0, 100, 462, 391), 300, true, false, true},
        Placement{"ConsoleAtTheRightEdge", QRect(0, 0, 1280, 800), QRect(818, 100, 462, 391), 300, false, true, true},
        Placement{"MoreRoomOnTheLeft", QRect(0, 0, 1280, 800), QRect(600, 50, 462, 391), 300, false, true, true},
        Placement{"ConsoleLowOnTheScreen", QRect(0, 0, 1280, 800), QRect(0, 600, 462, 391), 300, true, false, true},
        // No side has room for a readable viewer: over the console, by as little as can be.
        Placement{"CentredAt800x600", QRect(0, 0, 800, 600), QRect(169, 104, 462, 391), 300, false, false, false},
        Placement{"ScreenBelowAPanel", QRect(0, 30, 1024, 738), QRect(281, 200, 462, 391), 300, false, false, false}),
    [](const testing::TestParamInfo<Placement>& info) { return std::string(info.param.name); });
