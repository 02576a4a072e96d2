#include "platform/system/shell/Shell.h"

#include "platform/system/shell/HelpPlacement.h"
#include "platform/system/windows/MessageBoxes.h"
#include "platform/system/windows/CodePage.h"
#include "platform/system/windows/DialogModel.h"
#include "platform/system/windows/ModalWindows.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStandardPaths>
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

// The desktop's launcher of documents. Without one Qt would say so on standard error,
// though the caller then shows the document itself.
bool DesktopOpens(const QString& path)
{
    return !QStandardPaths::findExecutable("xdg-open").isEmpty() &&
           QDesktopServices::openUrl(QUrl::fromLocalFile(path));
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
    bool opened = Opener() ? Opener()(lpFile) : DesktopOpens(QFile::decodeName(lpFile));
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
        // Examples wrap in a viewer made narrow to stay off the console.
        m_text->document()->setDefaultStyleSheet("pre { white-space: pre-wrap; }");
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
        if (!isVisible())
            Place(console);
        if (console)
            ReturnActivationOnClose(this, console);
        show();
    }

private:
    // As wide as about 72 characters of its text, down to 40 to stay off the console,
    // and as tall as its text, within the screen; beside the console on the side with
    // more room, else at that side's edge, over as little of it as can be.
    void Place(QWidget* console)
    {
        QScreen* screen = console ? console->screen() : this->screen();
        QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        constexpr int Margins = 48;  // the text's, the scroll bar, the viewer's own
        int character = m_text->fontMetrics().averageCharWidth();
        auto heightFor = [this](int width) {
            m_text->document()->setTextWidth(width - Margins);
            return std::max(static_cast<int>(m_text->document()->size().height()) + 80, 200);
        };
        if (!console) {
            int width = std::min(character * 72 + Margins, area.width() * 9 / 10);
            resize(width, std::min(heightFor(width), area.height() * 3 / 4));
            move(area.center() - rect().center());
            return;
        }
        QRect placed = PlaceBeside(console->frameGeometry(), area, character * 72 + Margins, character * 40 + Margins,
                                   heightFor);
        resize(placed.size());
        move(placed.topLeft());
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
