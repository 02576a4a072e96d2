#include "platform/system/shell/Shell.h"

#include "platform/system/windows/MessageBoxes.h"
#include "platform/system/windows/CodePage.h"
#include "platform/system/windows/DialogModel.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QUrl>

#include <algorithm>
#include <cstring>

namespace {
std::function<bool(const std::string&)>& Opener()
{
    static std::function<bool(const std::string&)> opener;
    return opener;
}

HINSTANCE Result(UINT_PTR code)
{
    return reinterpret_cast<HINSTANCE>(code);
}
} // namespace

void SetDocumentOpenerForTesting(std::function<bool(const std::string& path)> opener)
{
    Opener() = std::move(opener);
}

HINSTANCE ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile, LPCSTR, LPCSTR, int)
{
    constexpr UINT_PTR FileNotFound = 2, NoAssociation = 31, Done = 42;
    if (!lpFile || (lpOperation && std::strcmp(lpOperation, "open") != 0))
        return Result(NoAssociation);
    if (!QFileInfo::exists(QFile::decodeName(lpFile)))
        return Result(FileNotFound);
    bool opened = Opener() ? Opener()(lpFile) : QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(lpFile)));
    return Result(opened ? Done : NoAssociation);
}

namespace {

// A help viewer, not a dialog of the console: a window of its own that may go behind
// the console or beside it, with its text, a Close button, and Escape and Ctrl+W.
class HelpWindow : public QWidget {
public:
    HelpWindow()
    {
        setWindowFlags(Qt::Window);
        setAttribute(Qt::WA_DeleteOnClose);
        m_text = new QTextBrowser(this);
        m_text->setOpenExternalLinks(true);
        auto* close = new QPushButton(QObject::tr("Close"), this);
        QObject::connect(close, &QPushButton::clicked, this, &QWidget::close);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        buttons->addWidget(close);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(m_text);
        layout->addLayout(buttons);
        for (QKeySequence keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)})
            QObject::connect(new QShortcut(keys, this), &QShortcut::activated, this, &QWidget::close);
    }

    void Show(const QString& path, const QString& title, QWidget* console)
    {
        setWindowTitle(title);
        m_text->setSource(QUrl::fromLocalFile(path));
        if (console)
            setWindowIcon(console->windowIcon());
        if (!isVisible())
            Place(console);
        show();
    }

private:
    // As wide as about 72 characters of its text and as tall as its text, within the
    // screen; beside the console where there is room, else over it.
    void Place(QWidget* console)
    {
        QScreen* screen = console ? console->screen() : this->screen();
        QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        int width = std::min(m_text->fontMetrics().averageCharWidth() * 72 + 48, area.width() * 9 / 10);
        m_text->document()->setTextWidth(width - 40);
        int height = std::min(static_cast<int>(m_text->document()->size().height()) + 80, area.height() * 3 / 4);
        resize(width, std::max(height, 200));
        if (!console) {
            move(area.center() - rect().center());
            return;
        }
        QRect beside(console->frameGeometry().topRight() + QPoint(8, 0), size());
        if (!area.contains(beside))
            beside.moveTopRight(console->frameGeometry().topLeft() - QPoint(8, 0));
        if (!area.contains(beside))
            beside.moveTopLeft(console->frameGeometry().topLeft() + QPoint(24, 24));
        // Never off the screen, its frame (a title bar of some 40 pixels) included.
        constexpr int Frame = 40;
        beside.moveLeft(std::clamp(beside.left(), area.left(), std::max(area.left(), area.right() - beside.width() - Frame)));
        beside.moveTop(std::clamp(beside.top(), area.top(), std::max(area.top(), area.bottom() - beside.height() - Frame)));
        move(beside.topLeft());
    }

    QTextBrowser* m_text;
};

} // namespace

BOOL ShowHelpWindow(HWND owner, LPCSTR lpFile, LPCSTR lpTitle)
{
    static QPointer<HelpWindow> window;
    QString path = QFile::decodeName(lpFile ? lpFile : "");
    if (!QFileInfo(path).isReadable())
        return FALSE;
    if (!window)
        window = new HelpWindow;
    window->Show(path, FromCodePage(lpTitle ? lpTitle : ""), WidgetOfWindow(owner));
    if (HasDisplay()) {
        window->raise();
        window->activateWindow();
    }
    return TRUE;
}
