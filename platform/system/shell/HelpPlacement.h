#pragma once
// Where the help viewer goes: beside its owner, on the side with more room, covering
// as little of the owner as the screen allows.
#include <QRect>

#include <functional>

// The allowance for the frame a window manager puts around a window: a title bar of
// some 40 pixels at the top, a border on the other sides.
constexpr int FrameTitleBar = 40;
constexpr int FrameBorder = 4;

// The viewer's frame position and its size inside the frame. owner is the owner's frame
// on the screen, area the screen's free area; the viewer would be wanted wide, at
// least narrowest wide when that keeps it off the owner, and heightFor gives the height
// its text needs at a width.
QRect PlaceBeside(const QRect& owner, const QRect& area, int wanted, int narrowest,
                  const std::function<int(int width)>& heightFor);
