#pragma once
// Where the help viewer goes: beside its owner, on the side with more room, covering
// as little of the owner as the screen allows.
#include "platform/system/windows/ScreenArea.h"

#include <QRect>

#include <functional>

// The viewer's frame position and its size inside the frame. owner is the owner's frame
// on the screen, area the screen's free area; the viewer would be wanted wide, at
// least narrowest wide when that keeps it off the owner, and heightFor gives the height
// its text needs at a width.
QRect PlaceBeside(const QRect& owner, const QRect& area, int wanted, int narrowest,
                  const std::function<int(int width)>& heightFor);
