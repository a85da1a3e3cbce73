#include "RegionOverlay.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

const QColor kGreen(40, 230, 60);
const QColor kRed(240, 40, 40);

// A drag shorter than this either way is a click, not a region.
constexpr int kMinDragPixels = 3;

const QString kGreenPrompt = QStringLiteral("请在画面上拖出绿灯所在的区域（Esc 取消）");
const QString kRedPrompt = QStringLiteral("请在画面上拖出红灯所在的区域（Esc 取消）");
const QString kRefused = QStringLiteral("区域大小为零或不在画面之内，请重新拖动。");

} // namespace

RegionOverlay::RegionOverlay(QWidget *panel)
    : QWidget(panel)
{
    setObjectName(QStringLiteral("regionOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(panel->rect());
    panel->installEventFilter(this);
    // The preview's format can change under the outlines; looking once a
    // second keeps them on the lamps without copying frames for every paint.
    m_frameSizeTimer.setInterval(1000);
    connect(&m_frameSizeTimer, &QTimer::timeout, this, &RegionOverlay::refreshFrameSize);
    raise();
    show();
}

void RegionOverlay::setFrameSizeSource(std::function<QSize()> source)
{
    m_frameSizeSource = std::move(source);
}

void RegionOverlay::showRegions(bool shown, const QRectF &green, const QRectF &red)
{
    m_shown = shown;
    m_green = green;
    m_red = red;
    if (shown) {
        refreshFrameSize();
        m_frameSizeTimer.start();
    } else {
        m_frameSizeTimer.stop();
    }
    raise();
    update();
}

void RegionOverlay::refreshFrameSize()
{
    const QSize size = m_frameSizeSource ? m_frameSizeSource() : QSize();
    if (size != m_frameSize) {
        m_frameSize = size;
        update();
    }
}

QRect RegionOverlay::pictureRect(QSize frameSize, QSize area)
{
    if (frameSize.isEmpty() || area.isEmpty())
        return {};
    const QSize fitted = frameSize.scaled(area, Qt::KeepAspectRatio);
    return QRect(QPoint((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

QRectF RegionOverlay::toFractions(const QRect &dragged, const QRect &picture)
{
    const QRect on = dragged.normalized().intersected(picture);
    if (on.width() < kMinDragPixels || on.height() < kMinDragPixels)
        return {};
    // Four decimals are finer than a pixel of any camera, and the settings
    // file then reads back exactly what was marked.
    auto share = [](int part, int whole) { return std::round(10000.0 * part / whole) / 10000.0; };
    return QRectF(share(on.x() - picture.x(), picture.width()), share(on.y() - picture.y(), picture.height()),
                  share(on.width(), picture.width()), share(on.height(), picture.height()));
}

QRectF RegionOverlay::fromFractions(const QRectF &fractions, const QRect &picture)
{
    return QRectF(picture.x() + fractions.x() * picture.width(), picture.y() + fractions.y() * picture.height(),
                  fractions.width() * picture.width(), fractions.height() * picture.height());
}

QRect RegionOverlay::shownPicture() const
{
    return pictureRect(isMarking() ? m_markingFrameSize : m_frameSize, size());
}

void RegionOverlay::startMarking(QSize frameSize)
{
    m_markingFrameSize = frameSize;
    m_stage = Stage::Green;
    m_markedGreen = {};
    m_dragging = {};
    m_prompt = kGreenPrompt;
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setCursor(Qt::CrossCursor);
    raise();
    setFocus(Qt::OtherFocusReason);
    update();
}

void RegionOverlay::finish()
{
    m_stage = Stage::Idle;
    m_dragging = {};
    m_prompt.clear();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    unsetCursor();
    update();
}

void RegionOverlay::mousePressEvent(QMouseEvent *event)
{
    if (!isMarking() || event->button() != Qt::LeftButton)
        return;
    m_dragFrom = event->position().toPoint();
    m_dragging = QRect(m_dragFrom, m_dragFrom);
    update();
}

void RegionOverlay::mouseMoveEvent(QMouseEvent *event)
{
    if (!isMarking() || m_dragging.isNull())
        return;
    m_dragging = QRect(m_dragFrom, event->position().toPoint()).normalized();
    update();
}

void RegionOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    if (!isMarking() || event->button() != Qt::LeftButton || m_dragging.isNull())
        return;
    const QRectF region = toFractions(QRect(m_dragFrom, event->position().toPoint()), shownPicture());
    m_dragging = {};
    if (region.isNull()) {
        m_prompt = kRefused + (m_stage == Stage::Green ? kGreenPrompt : kRedPrompt);
    } else if (m_stage == Stage::Green) {
        m_markedGreen = region;
        m_stage = Stage::Red;
        m_prompt = kRedPrompt;
    } else {
        const QRectF green = m_markedGreen;
        finish();
        Q_EMIT marked(green, region);
        return;
    }
    update();
}

void RegionOverlay::keyPressEvent(QKeyEvent *event)
{
    if (isMarking() && event->key() == Qt::Key_Escape) {
        finish();
        Q_EMIT cancelled();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool RegionOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        else if (event->type() == QEvent::ChildAdded)
            // The preview is made and remade inside the same panel; stay above it.
            QTimer::singleShot(0, this, [this] { raise(); });
    }
    return false;
}

void RegionOverlay::paintEvent(QPaintEvent *)
{
    if (!m_shown && !isMarking())
        return;
    QPainter painter(this);
    const QRect picture = shownPicture();
    auto outline = [&](const QRectF &rect, const QColor &colour) {
        painter.setPen(QPen(colour, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect.adjusted(1, 1, -1, -1));
    };
    if (!isMarking()) {
        if (picture.isValid()) {
            outline(fromFractions(m_green, picture), kGreen);
            outline(fromFractions(m_red, picture), kRed);
        }
        return;
    }
    if (!m_markedGreen.isNull())
        outline(fromFractions(m_markedGreen, picture), kGreen);
    if (!m_dragging.isNull())
        outline(QRectF(m_dragging.intersected(picture)), m_stage == Stage::Green ? kGreen : kRed);

    QFont font = painter.font();
    font.setPixelSize(16);
    painter.setFont(font);
    const QRect band(0, 0, width(), painter.fontMetrics().height() + 12);
    painter.fillRect(band, QColor(0, 0, 0, 170));
    painter.setPen(Qt::white);
    painter.drawText(band, Qt::AlignCenter, m_prompt);
}
