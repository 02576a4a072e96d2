#include "platform/system/windows/Keyboard.h"
#include "platform/system/windows/DialogModel.h"
#include "platform/system/windows/WinUser.h"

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
// handler run by a key press finds that key down. Any press marks its key down, an
// auto-repeated one too (its first press may have gone to another window); only a
// release that is not part of auto-repeat marks it up. Releases that happen while
// another window has the keyboard are never seen, so activation and its loss start
// over: a key not pressed since the window was activated is up.
class KeyStateTracker : public QObject {
public:
    std::set<int> down;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (int vk = VirtualKeyOf(key->key())) {
                if (event->type() == QEvent::KeyPress)
                    down.insert(vk);
                else if (!key->isAutoRepeat())
                    down.erase(vk);
            }
            break;
        }
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::ApplicationDeactivate:
            down.clear();
            break;
        default:
            break;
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
