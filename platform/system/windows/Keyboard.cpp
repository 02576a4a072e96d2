#include "platform/system/windows/Keyboard.h"
#include "platform/system/windows/DialogModel.h"
#include "platform/system/windows/WinUser.h"
#include "platform/system/windows/XServerKeyboard.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <map>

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
    case Qt::Key_Space:
        return VK_SPACE;
    default:
        return qtKey >= 'A' && qtKey <= 'Z' ? qtKey : 0;
    }
}

// A key by what the platform says of it: its X keycode, which the server's keymap
// names too; Qt's key where there is none (Wayland, events made by tests).
std::uint32_t KeyOf(const QKeyEvent* key)
{
    constexpr std::uint32_t NoKeycode = 0x80000000u;
    return key->nativeScanCode() ? key->nativeScanCode() : NoKeycode | static_cast<std::uint32_t>(key->key());
}

// Keys whose press clicks something: a held one clicks once. Space types in a text
// box, where its repeats stay.
bool ClicksOnPress(const QKeyEvent* key)
{
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_F1:
        return true;
    case Qt::Key_Space: {
        QWidget* focused = QApplication::focusWidget();
        return !focused || !focused->testAttribute(Qt::WA_InputMethodEnabled);
    }
    default:
        return false;
    }
}

// Sees every key event of the application before any widget does, so that a handler
// run by a key press finds that key down, and so that a held key's repeats never
// click. A press of a key that is already down is a repeat, whatever Qt says: an X
// server's repeats come as presses alone (see AskForDetectableAutoRepeat), and Qt
// marks them as repeats only when it pairs a release with the press behind it.
// Releases that come while no window of the program has the keyboard are never seen,
// so activation starts over from what the X server says is down (a key held since
// before is still down, and its repeats click nothing); without an X server to ask,
// a key not pressed since the window was activated is up.
class KeyStateTracker : public QObject {
public:
    std::map<std::uint32_t, int> down;  // key, its virtual key

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (!SamePressGoingUp(watched, event)) {
                m_pressIsRepeat = Repeats(key);
                down[KeyOf(key)] = VirtualKeyOf(key->key());
            }
            if (m_pressIsRepeat && ClicksOnPress(key))
                return true;
            break;
        }
        case QEvent::ShortcutOverride: {
            // Taken as the widget's own key, so that no shortcut runs on a repeat;
            // the press that follows is then dropped above.
            auto* key = static_cast<QKeyEvent*>(event);
            if (Repeats(key) && ClicksOnPress(key)) {
                event->accept();
                return true;
            }
            break;
        }
        case QEvent::KeyRelease: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (!key->isAutoRepeat())
                down.erase(KeyOf(key));
            break;
        }
        case QEvent::WindowActivate:
        case QEvent::WindowDeactivate:
        case QEvent::ApplicationDeactivate:
            StartOver();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool Repeats(const QKeyEvent* key) const { return key->isAutoRepeat() || down.count(KeyOf(key)); }

    // A press that no widget takes goes on from the focused widget to its parents, and
    // comes to its window before them: the same event each time, one step further up.
    bool SamePressGoingUp(QObject* receiver, QEvent* event)
    {
        bool same = event == m_press && m_pressReceiver &&
                    (m_pressReceiver->isWindowType() ? receiver->isWidgetType() : IsAbove(receiver, m_pressReceiver));
        m_press = event;
        m_pressReceiver = receiver;
        return same;
    }
    static bool IsAbove(const QObject* upper, const QObject* lower)
    {
        for (const QObject* parent = lower->parent(); parent; parent = parent->parent())
            if (parent == upper)
                return true;
        return false;
    }

    void StartOver()
    {
        auto keycodes = KeycodesDownOnTheXServer();
        std::map<std::uint32_t, int> still;
        if (keycodes)
            for (std::uint32_t keycode : *keycodes) {
                auto known = down.find(keycode);
                still[keycode] = known == down.end() ? 0 : known->second;
            }
        down = std::move(still);
    }

    const QEvent* m_press = nullptr;
    QPointer<QObject> m_pressReceiver;
    bool m_pressIsRepeat = false;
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
    AskForDetectableAutoRepeat();
}

short GetKeyState(int nVirtKey)
{
    if (tracker)
        for (const auto& [key, virtualKey] : tracker->down)
            if (virtualKey == nVirtKey)
                return static_cast<short>(0x8000);
    return 0;
}
