#pragma once
// A window's frame on the screen before the window manager has drawn it, and keeping it
// within the screen's free area.
#include <QRect>

#include <algorithm>

// The allowance for the frame a window manager puts around a window: a title bar of
// some 40 pixels at the top, a border on the other sides.
constexpr int FrameTitleBar = 40;
constexpr int FrameBorder = 4;
constexpr int FrameExtraWidth = 2 * FrameBorder;
constexpr int FrameExtraHeight = FrameTitleBar + FrameBorder;

// The frame moved as little as it takes to lie within area; where it is larger than the
// area, its top left at the area's.
inline QPoint KeptWithin(const QRect& frame, const QRect& area)
{
    return {std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - frame.width())),
            std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - frame.height()))};
}
