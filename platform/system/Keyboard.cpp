#include "platform/system/QtWindows.h"
#include "platform/system/WinUser.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>

#include <set>

namespace {

int VirtualKeyOf(int qtKey)
{
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_F1:
        return VK_F1;
    default:
        return qtKey >= 'A' && qtKey <= 'Z' ? qtKey : 0;
    }
}

// Sees every key event of the application before any widget does, so that a
// handler run by a key press finds that key down.
class KeyStateTracker : public QObject {
public:
    std::set<int> down;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (int vk = VirtualKeyOf(key->key()); vk && !key->isAutoRepeat()) {
                if (event->type() == QEvent::KeyPress)
                    down.insert(vk);
                else
                    down.erase(vk);
            }
        } else if (event->type() == QEvent::ApplicationDeactivate) {
            down.clear();  // releases that happen elsewhere are never seen
        }
        return QObject::eventFilter(watched, event);
    }
};

QPointer<KeyStateTracker> tracker;

} // namespace

void EnsureKeyStateTracking()
{
    if (tracker || !QCoreApplication::instance())
        return;
    tracker = new KeyStateTracker;
    tracker->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(tracker);
}

short GetKeyState(int nVirtKey)
{
    return tracker && tracker->down.count(nVirtKey) ? static_cast<short>(0x8000) : 0;
}
