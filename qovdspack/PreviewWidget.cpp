#include "qovdspack/PreviewWidget.h"

#include <QEvent>
#include <QPainter>
#include <QRegion>

namespace qovdspack {

PreviewWidget::PreviewWidget(QWidget *panel) : QWidget(panel)
{
    setObjectName(QStringLiteral("pai1"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setGeometry(panel->rect());
    panel->installEventFilter(this);
    // A drag of the window edge sends a burst of resizes; renegotiate once.
    m_resizeSettled.setSingleShot(true);
    m_resizeSettled.setInterval(100);
    QObject::connect(&m_resizeSettled, &QTimer::timeout, this, [this] {
        if (m_onResized)
            m_onResized();
    });
    followWindow();
    show();
}

void PreviewWidget::setFrame(QImage picture)
{
    m_frame = std::move(picture);
    update();
}

void PreviewWidget::clearFrame()
{
    if (m_frame.isNull())
        return;
    m_frame = QImage();
    update();
}

bool PreviewWidget::isSeen() const
{
    const QWidget *top = window();
    return isVisible() && top && !top->isMinimized();
}

void PreviewWidget::followWindow()
{
    QWidget *top = window();
    if (top == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = top != this ? top : nullptr;
    if (m_window)
        m_window->installEventFilter(this);
}

void PreviewWidget::checkSeen()
{
    const bool seen = isSeen();
    if (seen == m_seen)
        return;
    m_seen = seen;
    if (m_onSeenChanged)
        m_onSeenChanged(seen);
}

bool PreviewWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    if (watched == m_window
        && (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show
            || event->type() == QEvent::Hide))
        checkSeen();
    return false;
}

void PreviewWidget::resizeEvent(QResizeEvent *)
{
    m_resizeSettled.start();
}

void PreviewWidget::showEvent(QShowEvent *)
{
    followWindow();
    checkSeen();
}

void PreviewWidget::hideEvent(QHideEvent *)
{
    checkSeen();
}

void PreviewWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QColor dark(16, 16, 16);
    if (m_frame.isNull()) {
        painter.fillRect(rect(), dark);
        return;
    }
    const QSize fitted = m_frame.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    for (const QRect &border : QRegion(rect()).subtracted(target))
        painter.fillRect(border, dark);
    painter.drawImage(target, m_frame);
}

} // namespace qovdspack
