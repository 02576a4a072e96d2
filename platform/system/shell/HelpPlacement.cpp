#include "platform/system/shell/HelpPlacement.h"

#include <algorithm>

QRect PlaceBeside(const QRect& owner, const QRect& area, int wanted, int narrowest,
                  const std::function<int(int width)>& heightFor)
{
    constexpr int Gap = 8;
    constexpr int ExtraWidth = FrameExtraWidth, ExtraHeight = FrameExtraHeight;
    int rightRoom = area.right() - owner.right() - Gap;
    int leftRoom = owner.left() - area.left() - Gap;
    bool right = rightRoom >= leftRoom;
    int room = std::max(right ? rightRoom : leftRoom, 0);
    int width = std::min(wanted, area.width() - ExtraWidth);
    // Narrower, down to what still reads well, rather than over the owner.
    if (width + ExtraWidth > room)
        width = std::max(std::min(narrowest, width), room - ExtraWidth);
    int frameWidth = width + ExtraWidth;
    int height = std::min(heightFor(width), area.height() - ExtraHeight);
    int frameHeight = height + ExtraHeight;
    int x = right ? owner.right() + 1 + Gap : owner.left() - Gap - frameWidth;
    // At the screen's edge on that side where it cannot be beside: over the owner by
    // as little as its width allows.
    return QRect(KeptWithin(QRect(x, owner.top(), frameWidth, frameHeight), area), QSize(width, height));
}
