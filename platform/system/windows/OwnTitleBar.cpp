#include "platform/system/windows/OwnTitleBar.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

namespace {

// The title bar: the window's icon and title, and its close button; it follows the
// window's width, title and icon, and a drag on it moves the window.
class TitleBar : public QWidget {
public:
    explicit TitleBar(QWidget* window) : QWidget(window), m_window(window)
    {
        setObjectName("OwnTitleBar");
        setAutoFillBackground(true);
        setBackgroundRole(QPalette::Mid);
        m_icon = new QLabel(this);
        m_title = new QLabel(this);
        QFont bold = m_title->font();
        bold.setBold(true);
        m_title->setFont(bold);
        auto* close = new QToolButton(this);
        close->setObjectName("Close");
        close->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
        close->setAutoRaise(true);
        close->setFocusPolicy(Qt::NoFocus);
        close->setToolTip(QObject::tr("Close"));
        QObject::connect(close, &QToolButton::clicked, window, &QWidget::close);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(6, 2, 2, 2);
        row->addWidget(m_icon);
        row->addWidget(m_title, 1);
        row->addWidget(close);
        Follow();
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window)
            switch (event->type()) {
            case QEvent::Resize:
            case QEvent::WindowTitleChange:
            case QEvent::WindowIconChange:
            case QEvent::Show:
                Follow();
                break;
            default:
                break;
            }
        return QWidget::eventFilter(watched, event);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && m_window->windowHandle())
            m_window->windowHandle()->startSystemMove();
    }

private:
    void Follow()
    {
        int height = std::max(fontMetrics().height() + 10, 24);
        setGeometry(0, 0, m_window->width(), height);
        m_title->setText(m_window->windowTitle());
        QIcon icon = m_window->windowIcon();
        m_icon->setPixmap(icon.isNull() ? QPixmap() : icon.pixmap(16, 16));
        raise();
    }

    QWidget* m_window;
    QLabel* m_icon;
    QLabel* m_title;
};

// A line around the window, which has no frame to show where it ends; over what the
// window holds, and no obstacle to the mouse.
class Border : public QWidget {
public:
    explicit Border(QWidget* window) : QWidget(window)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        window->installEventFilter(this);
        setGeometry(window->rect());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parent() && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
            setGeometry(parentWidget()->rect());
            raise();
        }
        return QWidget::eventFilter(watched, event);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
};

} // namespace

bool OwnedWindowsNeedOwnTitleBar()
{
    return QGuiApplication::platformName().startsWith("wayland");
}

void GiveOwnTitleBar(QWidget* window)
{
    if (window->findChild<QWidget*>("OwnTitleBar", Qt::FindDirectChildrenOnly))
        return;
    // Only the window's type: Qt puts the frame back for any hint of a title bar.
    window->setWindowFlags((window->windowFlags() & Qt::WindowType_Mask) | Qt::FramelessWindowHint);
    auto* bar = new TitleBar(window);
    int height = bar->height();
    if (window->layout()) {
        QMargins margins = window->contentsMargins();
        margins.setTop(margins.top() + height);
        window->setContentsMargins(margins);
    } else {
        // Placed by hand, as a dialog's controls: each one down by the bar.
        for (QWidget* child : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (child != bar)
                child->move(child->pos() + QPoint(0, height));
        if (window->minimumSize() == window->maximumSize())
            window->setFixedSize(window->width(), window->height() + height);
        else
            window->resize(window->width(), window->height() + height);
    }
    new Border(window);
}
