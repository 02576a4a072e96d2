#include "platform/system/windows/ModalWindows.h"

#include "platform/system/windows/DialogModel.h"
#include "platform/system/windows/OwnTitleBar.h"
#include "platform/system/windows/ScreenArea.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QScreen>
#include <QWindow>

int RunModalLoop(HWND hWnd)
{
    DialogWindow* dialog = FindDialog(hWnd);
    if (!dialog)
        return -1;
    QEventLoop loop;
    QEventLoop* outer = dialog->modalLoop;
    dialog->modalLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    dialog = FindDialog(hWnd);
    if (dialog)
        dialog->modalLoop = outer;
    return dialog ? dialog->modalResult : -1;
}

void EndModalLoop(HWND hWnd, int nResult)
{
    if (DialogWindow* dialog = FindDialog(hWnd)) {
        dialog->modalResult = nResult;
        if (dialog->modalLoop)
            dialog->modalLoop->quit();
    }
}

namespace {

// Watches a window that, once hidden while it has the activation, gives it back to the
// window it came from.
class ActivationReturn : public QObject {
public:
    ActivationReturn(QWidget* window, QWidget* to) : QObject(window), m_window(window), m_to(to)
    {
        setObjectName("ActivationReturn");
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::Hide && m_to && m_to->isVisible() &&
            !m_to->isMinimized() && QApplication::activeWindow() == m_window)
            m_to->activateWindow();
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget* m_window;
    QPointer<QWidget> m_to;
};

} // namespace

void ReturnActivationOnClose(QWidget* window, QWidget* to)
{
    // One for a window, which the help viewer is shown again and again.
    delete window->findChild<QObject*>("ActivationReturn", Qt::FindDirectChildrenOnly);
    new ActivationReturn(window, to);
}

void SetOwner(QWidget* window, QWidget* owner)
{
    // An owned window offers no minimise of its own: minimised apart from its owner it
    // would leave the owner disabled and nothing to answer on screen, which a desktop
    // user takes for a hung program. Minimising the owner takes it along.
    Qt::WindowFlags flags = window->windowFlags() | Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    flags &= ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    if (flags != window->windowFlags())
        window->setWindowFlags(flags);
    if (OwnedWindowsNeedOwnTitleBar())
        GiveOwnTitleBar(window);
    window->winId();
    owner->winId();
    window->windowHandle()->setTransientParent(owner->windowHandle());
    ReturnActivationOnClose(window, owner);
}

// A file dialog at scale 2 wanted more than an 800-pixel screen.
void FitOnScreen(QWidget* dialog, QWidget* owner)
{
    QScreen* screen = owner ? owner->screen() : dialog->screen();
    if (!screen)
        return;
    QRect area = screen->availableGeometry();
    dialog->ensurePolished();
    QSize wanted = dialog->size().expandedTo(dialog->sizeHint());
    // The frame the window manager adds is not known before it is shown.
    const QSize frame(FrameExtraWidth, FrameExtraHeight);
    QSize size = wanted.boundedTo(area.size() - frame).expandedTo(dialog->minimumSizeHint().boundedTo(area.size()));
    dialog->resize(size);
    QRect placed(QPoint(), size + frame);
    placed.moveCenter(owner && owner->isVisible() ? owner->frameGeometry().center() : area.center());
    dialog->move(KeptWithin(placed, area));
}

int ExecModalFor(QDialog* dialog, QWidget* owner)
{
    if (!owner)
        return dialog->exec();
    // Modal the way the original system's boxes are: for the owner alone, which the
    // caller has disabled. A Qt modal dialog would also block every other top-level
    // window, the tray icon's among them, and a click on the tray would do nothing.
    SetOwner(dialog, owner);
    dialog->setWindowModality(Qt::NonModal);
    QEventLoop loop;
    int result = 0;
    QObject::connect(dialog, &QDialog::finished, &loop, [&](int code) {
        result = code;
        loop.quit();
    });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    loop.exec(QEventLoop::DialogExec);
    return result;
}

QWidget* ModalWindowOf(QWidget* owner)
{
    QWindow* handle = owner->windowHandle();
    if (!handle)
        return nullptr;
    QWidget* modal = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != owner && w->windowHandle() && w->windowHandle()->transientParent() == handle &&
            (w->isVisible() || w->isMinimized()) && (w->isModal() || !owner->isEnabled()))
            modal = w;
    return modal;
}

void BringUpModalWindows(QWidget* owner)
{
    for (QWidget* w = ModalWindowOf(owner); w; w = ModalWindowOf(w)) {
        if (w->isMinimized() || !w->isVisible())
            w->showNormal();
        w->raise();
        w->activateWindow();
    }
}

