#include "PreviewWidget.h"

#include <QEvent>
#include <QPainter>
#include <QRegion>

using namespace gsthandles;

namespace qovdspack {

namespace {

// A sample mapped for reading, kept alive for as long as a QImage shows it.
struct HeldFrame
{
    HeldFrame(SamplePtr held, const GstVideoInfo *info)
        : sample(std::move(held)), frame(info, gst_sample_get_buffer(sample.get()), GST_MAP_READ)
    {
    }
    static void release(void *held) { delete static_cast<HeldFrame *>(held); }

    SamplePtr sample;
    MappedFrame frame;
};

} // namespace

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

void PreviewWidget::setFrame(SamplePtr sample)
{
    GstVideoInfo info;
    GstCaps *caps = sample ? gst_sample_get_caps(sample.get()) : nullptr;
    if (!caps || !gst_video_info_from_caps(&info, caps))
        return;
    auto *held = new HeldFrame(std::move(sample), &info);
    if (!held->frame) {
        delete held;
        return;
    }
    GstVideoFrame *frame = held->frame.get();
    m_frame = QImage(static_cast<const uchar *>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)), GST_VIDEO_FRAME_WIDTH(frame),
                     GST_VIDEO_FRAME_HEIGHT(frame), GST_VIDEO_FRAME_PLANE_STRIDE(frame, 0), QImage::Format_RGB32,
                     &HeldFrame::release, held);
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
