/*
 * Lays a see-through widget over a panel to outline the saved lamps and, while marking, to let the
 * user drag out, move and remove lamps. Regions are kept as fractions of the picture and turned
 * into pixels at each use, so they survive a resize. startMarking() and startReviewing() open a
 * session on m_marked, apart from the saved m_lamps; it closes in endMarking(), followed by
 * marked() or, on Escape, cancelled(). Mouse, keys and buttons share the session's fields and
 * refresh the screen through updatePrompt() or placeControls(). Only showRegions() replaces the
 * saved lamps.
 */
#include "app/RegionOverlay.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// The order of the buttons and of the keys 1 to 5.
constexpr std::array kColours{LampColour::Red, LampColour::Amber, LampColour::Green, LampColour::Blue,
                              LampColour::White};

// A drag shorter than this either way is a click, not a region.
constexpr int kMinDragPixels = 3;
constexpr int kPromptPixels = 14;

// These are only registered for translation here; tr() looks them up at the moment they are shown.
constexpr const char *kGreenPrompt = QT_TRANSLATE_NOOP("RegionOverlay", "请在画面上拖出绿灯所在的区域（Esc 取消）");
constexpr const char *kRedPrompt = QT_TRANSLATE_NOOP("RegionOverlay", "请在画面上拖出红灯所在的区域（Esc 取消）");
constexpr const char *kRefused = QT_TRANSLATE_NOOP("RegionOverlay", "区域大小为零或不在画面之内，请重新拖动。");
constexpr const char *kNoneYet = QT_TRANSLATE_NOOP("RegionOverlay", "还没有标定任何灯。");

QString shortLabel(LampColour colour)
{
    return colourLabel(colour).left(1);
}

} // namespace

RegionOverlay::RegionOverlay(QWidget *panel)
    : QWidget(panel)
{
    setObjectName(QStringLiteral("regionOverlay"));
    // Outside marking, clicks pass through to the widgets beneath; startMarking() turns this off
    // and endMarking() turns it on again.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(panel->rect());
    panel->installEventFilter(this);
    // The preview's format can change under the outlines; looking once a
    // second keeps them on the lamps without copying frames for every paint.
    m_frameSizeTimer.setInterval(1000);
    connect(&m_frameSizeTimer, &QTimer::timeout, this, &RegionOverlay::refreshFrameSize);
    // Must come before show(): the resize event held back until then calls placeControls(), which
    // uses m_controls.
    buildControls();
    raise();
    show();
}

void RegionOverlay::buildControls()
{
    m_controls = new QWidget(this);
    m_controls->setObjectName(QStringLiteral("markingControls"));
    auto *row = new QHBoxLayout(m_controls);
    row->setContentsMargins(6, 0, 6, 6);
    row->setSpacing(4);
    auto addButton = [&](const QString &text, const QString &name, const QString &tip) {
        auto *button = new QToolButton(m_controls);
        button->setText(text);
        button->setObjectName(name);
        button->setToolTip(tip);
        // The keys stay with the overlay: Escape must always cancel.
        button->setFocusPolicy(Qt::NoFocus);
        row->addWidget(button);
        return button;
    };
    for (std::size_t i = 0; i < kColours.size(); ++i) {
        const LampColour colour = kColours[i];
        QToolButton *button = addButton(shortLabel(colour),
                                        QStringLiteral("lampColour_") + colourName(colour),
                                        tr("下一个灯是%1（按 %2 键）").arg(colourLabel(colour)).arg(i + 1));
        QPixmap swatch(12, 12);
        swatch.fill(outlineColour(colour));
        QPainter edge(&swatch);
        edge.setPen(QColor(30, 30, 30));
        edge.drawRect(0, 0, 11, 11);
        // The painter has to let go of the pixmap before it is copied into the icon.
        edge.end();
        button->setIcon(QIcon(swatch));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        button->setCheckable(true);
        button->setAutoExclusive(true);
        // Unlike toggled, clicked is not emitted by setChecked(), so updatePrompt() can set the
        // buttons without ending the guided order through chooseColour().
        connect(button, &QToolButton::clicked, this, [this, colour] { chooseColour(colour); });
        m_colourButtons[i] = button;
    }
    row->addSpacing(8);
    m_undoButton = addButton(tr("撤销上一个"), QStringLiteral("undoLampButton"),
                             tr("删除最后标定的灯（Backspace）；右键点灯框可删除任意一个灯"));
    connect(m_undoButton, &QToolButton::clicked, this, [this] {
        if (!m_marked.empty())
            removeLamp(m_marked.size() - 1);
    });
    QToolButton *done = addButton(tr("完成"), QStringLiteral("finishMarkingButton"), tr("保存标定的灯（Enter）"));
    connect(done, &QToolButton::clicked, this, &RegionOverlay::finishMarking);
    m_controls->hide();
}

QColor RegionOverlay::outlineColour(LampColour colour)
{
    switch (colour) {
    case LampColour::Red: return QColor(240, 40, 40);
    case LampColour::Amber: return QColor(255, 176, 0);
    case LampColour::Green: return QColor(40, 230, 60);
    case LampColour::Blue: return QColor(40, 120, 255);
    case LampColour::White: return QColor(255, 255, 255);
    }
    return Qt::white;
}

QFont RegionOverlay::promptFont() const
{
    QFont font = this->font();
    font.setPixelSize(kPromptPixels);
    return font;
}

// The text sets only the height: in a panel 320 pixels wide it wraps at 308, and the rectangle
// starts 6 from the left. The height does not depend on m_bandTop, so placeControls() can use it
// before it has chosen the band's place.
QRect RegionOverlay::promptRect() const
{
    // Wrapped to the panel: a narrow window shows all of it.
    const QRect text = QFontMetrics(promptFont()).boundingRect(QRect(0, 0, std::max(1, width() - 12), 1000),
                                                                Qt::AlignCenter | Qt::TextWordWrap, m_prompt);
    return QRect(6, m_bandTop, std::max(1, width() - 12), text.height() + 10);
}

void RegionOverlay::placeControls()
{
    // No layout of the overlay holds the controls, so their size has to be brought up to date
    // before it is measured.
    m_controls->adjustSize();
    // The band keeps clear of the lamps being marked: at the top, or at the
    // bottom when more of them lies under the top.
    const int band = promptRect().height() + m_controls->height();
    // Sums the pixels that the marked lamps and the drag in progress take up inside an area; where
    // lamps overlap, each one counts.
    const auto covered = [this](const QRect &area) {
        const QRect picture = shownPicture();
        qint64 sum = 0;
        auto add = [&](const QRect &r) {
            const QRect on = r.intersected(area);
            sum += qint64(on.width()) * on.height();
        };
        for (const StackLamp &lamp : m_marked)
            add(fromFractions(lamp.region, picture).toAlignedRect());
        if (!m_dragging.isNull())
            add(m_dragging);
        return sum;
    };
    // A tie keeps the band at the top, as when nothing is marked. In a panel 480 high with a band
    // of 70, lamps covering 1200 pixels of the top strip and none of the bottom one put m_bandTop
    // at 410.
    const bool atBottom = covered(QRect(0, 0, width(), band)) > covered(QRect(0, height() - band, width(), band));
    m_bandTop = atBottom ? std::max(0, height() - band) : 0;
    m_controls->move(std::max(0, (width() - m_controls->width()) / 2), m_bandTop + promptRect().height());
    update();
}

void RegionOverlay::resizeEvent(QResizeEvent *event)
{
    // Both the wrapping of the prompt and the place of a band at the bottom follow from the new
    // size.
    placeControls();
    QWidget::resizeEvent(event);
}

// The source is called by showRegions() and at each tick of the timer, so what it captures must
// live as long as that goes on. Without one the frame size is invalid and saved lamps are not
// outlined.
void RegionOverlay::setFrameSizeSource(std::function<QSize()> source)
{
    m_frameSizeSource = std::move(source);
}

void RegionOverlay::showRegions(bool shown, const std::vector<StackLamp> &lamps)
{
    m_shown = shown;
    m_lamps = lamps;
    if (shown) {
        // Asked for now, so that the outlines need not wait a second for the first tick.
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

// Gives the largest centred rectangle of the frame's shape: a 1280x720 frame in a 640x480 area
// becomes 640x360 at y = 60. Outlines fall on the lamps only if the preview fits its picture in
// the same way. An empty frame or area gives an invalid rectangle.
QRect RegionOverlay::pictureRect(QSize frameSize, QSize area)
{
    if (frameSize.isEmpty() || area.isEmpty())
        return {};
    const QSize fitted = frameSize.scaled(area, Qt::KeepAspectRatio);
    return QRect(QPoint((area.width() - fitted.width()) / 2, (area.height() - fitted.height()) / 2), fitted);
}

QRectF RegionOverlay::toFractions(const QRect &dragged, const QRect &picture)
{
    // A drag may run in any direction and past the edge; only its part on the picture counts. With
    // no picture that part is empty, so the return below also keeps share() from dividing by zero.
    const QRect on = dragged.normalized().intersected(picture);
    if (on.width() < kMinDragPixels || on.height() < kMinDragPixels)
        return {};
    // Four decimals are finer than a pixel of any camera, and the settings
    // file then reads back exactly what was marked.
    auto share = [](int part, int whole) { return std::round(10000.0 * part / whole) / 10000.0; };
    // On a picture of 640x360 at (0, 60), a drag from (160, 150) to (223, 185) is 64x36 pixels,
    // both ends included, and gives x 0.25, y 0.25, width 0.1 and height 0.1.
    return QRectF(share(on.x() - picture.x(), picture.width()), share(on.y() - picture.y(), picture.height()),
                  share(on.width(), picture.width()), share(on.height(), picture.height()));
}

// The inverse of toFractions(), up to its rounding. With an invalid picture the result has no area
// and so contains no point, which the hit tests rely on.
QRectF RegionOverlay::fromFractions(const QRectF &fractions, const QRect &picture)
{
    return QRectF(picture.x() + fractions.x() * picture.width(), picture.y() + fractions.y() * picture.height(),
                  fractions.width() * picture.width(), fractions.height() * picture.height());
}

QRect RegionOverlay::shownPicture() const
{
    // While marking, the frame size given at the start holds, so a new size found by the timer
    // does not shift lamps already drawn.
    return pictureRect(isMarking() ? m_markingFrameSize : m_frameSize, size());
}

// Begins with an empty list in the guided order: green first, then red, after which marking
// finishes by itself. The frame size must not be empty, or every drag would be refused.
void RegionOverlay::startMarking(QSize frameSize)
{
    m_markingFrameSize = frameSize;
    m_marking = true;
    m_guided = true;
    m_marked.clear();
    m_dragging = {};
    m_colour = LampColour::Green;
    updatePrompt();
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setCursor(Qt::CrossCursor);
    placeControls();
    m_controls->show();
    raise();
    // Takes the keyboard at once, so that Escape and the number keys work before the first click.
    setFocus(Qt::OtherFocusReason);
    update();
}

void RegionOverlay::startReviewing(QSize frameSize, const std::vector<StackLamp> &proposed)
{
    // Goes first because it clears m_marked and turns the guided order on, both of which are
    // replaced below. The next lamp drawn takes the colour of the last one proposed.
    startMarking(frameSize);
    m_reviewing = true;
    m_guided = false;
    m_marked = proposed;
    m_colour = proposed.empty() ? LampColour::Red : proposed.back().colour;
    updatePrompt();
}

void RegionOverlay::showNotice(const QString &text)
{
    // During marking the notice is only remembered, and endMarking() puts it up afterwards. An
    // empty text takes it away.
    m_notice = text;
    if (!isMarking())
        m_prompt = text;
    placeControls();
}

void RegionOverlay::updatePrompt(const QString &before)
{
    // Brings buttons and prompt into line with the session, so it has to follow each change of the
    // colour or the number of lamps. Checking the new colour is what releases the old one in the
    // exclusive group.
    for (std::size_t i = 0; i < kColours.size(); ++i)
        m_colourButtons[i]->setChecked(kColours[i] == m_colour);
    m_undoButton->setEnabled(!m_marked.empty());
    if (m_guided)
        m_prompt = tr(m_colour == LampColour::Green ? kGreenPrompt : kRedPrompt);
    else if (m_reviewing)
        m_prompt = tr("找到 %1 个灯：拖动灯框可移动，右键点灯框可删除，在别处拖动可再加一个灯（%2）；"
                      "点“完成”保存（Esc 取消，不保存）")
                       .arg(m_marked.size())
                       .arg(colourLabel(m_colour));
    else
        m_prompt = tr("请拖出第 %1 个灯（%2）的区域；标完后点“完成”，右键点灯框可删除（Esc 取消）")
                       .arg(m_marked.size() + 1)
                       .arg(colourLabel(m_colour));
    // Put in front only after the placeholders are filled, so a percent sign in it is left alone.
    m_prompt.prepend(before);
    placeControls();
}

void RegionOverlay::chooseColour(LampColour colour)
{
    // Choosing a colour gives up the guided order, and with it the automatic finish after two
    // lamps.
    m_guided = false;
    m_colour = colour;
    updatePrompt();
}

void RegionOverlay::removeLamp(std::size_t index)
{
    // Read before the erase, which destroys the entry. The index must be that of a marked lamp;
    // callers check for an empty list or take it from a hit.
    const LampColour removed = m_marked[index].colour;
    m_marked.erase(m_marked.begin() + std::ptrdiff_t(index));
    // Taking back the green lamp of the usual two starts them over; else a
    // lamp taken back is most likely marked again next.
    if (m_guided)
        m_colour = m_marked.empty() ? LampColour::Green : LampColour::Red;
    else
        m_colour = removed;
    updatePrompt();
}

void RegionOverlay::finishMarking()
{
    // Nothing to save keeps the session open, with the reason in front of the usual prompt.
    if (m_marked.empty()) {
        updatePrompt(tr(kNoneYet));
        return;
    }
    // Copied because endMarking() empties m_marked. The signal goes out last, so a slot finds
    // marking over and may start it again.
    const std::vector<StackLamp> lamps = m_marked;
    endMarking();
    Q_EMIT marked(lamps);
}

// Drops the lamps and emits nothing; the caller tells how the session ended.
void RegionOverlay::endMarking()
{
    m_marking = false;
    m_reviewing = false;
    m_isMoving = false;
    m_dragging = {};
    m_marked.clear();
    m_prompt = m_notice;
    m_controls->hide();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    unsetCursor();
    update();
}

void RegionOverlay::mousePressEvent(QMouseEvent *event)
{
    if (!isMarking())
        return;
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::RightButton) {
        // The lamp drawn last is on top where outlines overlap.
        const QRect picture = shownPicture();
        // Testing before the decrement lets the unsigned index run down to 0 and stop there, even
        // for an empty list.
        for (std::size_t i = m_marked.size(); i-- > 0;) {
            if (fromFractions(m_marked[i].region, picture).contains(at)) {
                removeLamp(i);
                return;
            }
        }
        return;
    }
    if (event->button() != Qt::LeftButton)
        return;
    m_dragFrom = at;
    // Only a review moves lamps. When marking by hand, a press inside an outline starts another
    // region, so lamps may overlap.
    if (m_reviewing) {
        const QRect picture = shownPicture();
        for (std::size_t i = m_marked.size(); i-- > 0;) {
            if (fromFractions(m_marked[i].region, picture).contains(at)) {
                m_isMoving = true;
                m_moving = i;
                m_movingFrom = m_marked[i].region;
                return;
            }
        }
    }
    // A rectangle from a point to itself is one pixel in size and therefore not null, and a null
    // m_dragging is what tells the other handlers that no drag is under way.
    m_dragging = QRect(m_dragFrom, m_dragFrom);
    update();
}

void RegionOverlay::mouseMoveEvent(QMouseEvent *event)
{
    if (isMarking() && m_isMoving) {
        // Kept whole on the picture.
        const QRect picture = shownPicture();
        // Measured from the press, not from the last move, so rounding does not add up. On a
        // picture 640 wide, 64 pixels to the right take a left edge from 0.3 to 0.4.
        const QPoint by = event->position().toPoint() - m_dragFrom;
        QRectF moved = m_movingFrom.translated(double(by.x()) / picture.width(), double(by.y()) / picture.height());
        // A region 0.2 wide stops at 0.8. The bounds hold only for regions no larger than the
        // picture.
        moved.moveLeft(std::clamp(moved.left(), 0.0, 1.0 - moved.width()));
        moved.moveTop(std::clamp(moved.top(), 0.0, 1.0 - moved.height()));
        // Four decimals, as a dragged region: the settings file reads back what was saved.
        const auto fourDecimals = [](double v) { return std::round(v * 10000.0) / 10000.0; };
        moved.moveTopLeft(QPointF(fourDecimals(moved.left()), fourDecimals(moved.top())));
        m_marked[m_moving].region = moved;
        placeControls();
        return;
    }
    if (!isMarking() || m_dragging.isNull())
        return;
    m_dragging = QRect(m_dragFrom, event->position().toPoint()).normalized();
    // The band may have to give way to the growing region; this also repaints.
    placeControls();
}

void RegionOverlay::mouseReleaseEvent(QMouseEvent *event)
{
    // The lamp has followed each move already, so letting go only ends the movement.
    if (isMarking() && m_isMoving && event->button() == Qt::LeftButton) {
        m_isMoving = false;
        return;
    }
    if (!isMarking() || event->button() != Qt::LeftButton || m_dragging.isNull())
        return;
    const QRectF region = toFractions(QRect(m_dragFrom, event->position().toPoint()), shownPicture());
    // Cleared before the prompt is refreshed, so that the finished drag no longer weighs in the
    // placing of the band.
    m_dragging = {};
    if (region.isNull()) {
        updatePrompt(tr(kRefused));
        return;
    }
    m_marked.push_back(StackLamp::ofColour(m_colour, region));
    if (m_guided) {
        // The second lamp of the guided order ends the session without the button; finishMarking()
        // has then emptied m_marked, so nothing more may be done with it here.
        if (m_marked.size() == 2) {
            finishMarking();
            return;
        }
        m_colour = LampColour::Red;
    } else {
        // Stack lights are marked from one end to the other: offer the next
        // colour not yet marked, as a stack of red, amber, green, blue and
        // white lamps is read from the top.
        const auto used = [this](LampColour c) {
            return std::any_of(m_marked.begin(), m_marked.end(), [c](const StackLamp &l) { return l.colour == c; });
        };
        const auto from = std::find(kColours.begin(), kColours.end(), m_colour) - kColours.begin();
        // Starts after the current colour and wraps round: after green, with blue already marked,
        // white is offered. When the other four are all used the colour stays, so more lamps can
        // still be added.
        for (std::size_t step = 1; step < kColours.size(); ++step) {
            const LampColour next = kColours[(std::size_t(from) + step) % kColours.size()];
            if (!used(next)) {
                m_colour = next;
                break;
            }
        }
    }
    updatePrompt();
}

void RegionOverlay::keyPressEvent(QKeyEvent *event)
{
    if (!isMarking()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int key = event->key();
    if (key == Qt::Key_Escape) {
        // Ended before the signal, as in finishMarking(), so slots of cancelled() find no marking
        // under way.
        endMarking();
        Q_EMIT cancelled();
    } else if (key >= Qt::Key_1 && key < Qt::Key_1 + int(kColours.size())) {
        // The keys follow the order of kColours: 3 gives index 2, green.
        chooseColour(kColours[std::size_t(key - Qt::Key_1)]);
    } else if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
        if (!m_marked.empty())
            removeLamp(m_marked.size() - 1);
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        finishMarking();
    } else {
        QWidget::keyPressEvent(event);
    }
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
    // The panel's events are only watched; returning true would keep them from the panel.
    return false;
}

void RegionOverlay::paintEvent(QPaintEvent *)
{
    if (!m_shown && !isMarking() && m_prompt.isEmpty())
        return;
    QPainter painter(this);
    const QRect picture = shownPicture();
    QFont numberFont = painter.font();
    numberFont.setPixelSize(12);
    numberFont.setBold(true);
    auto outline = [&](const QRectF &area, LampColour colour, int number) {
        // Drawn in by one pixel, so that the pen, two wide and centred on the line, stays within
        // the region.
        const QRectF rect = area.adjusted(1, 1, -1, -1);
        painter.setBrush(Qt::NoBrush);
        // A white outline is lost on a bright picture without a dark edge.
        if (colour == LampColour::White) {
            // Four wide under the white two, it leaves one dark pixel on either side.
            painter.setPen(QPen(QColor(20, 20, 20), 4));
            painter.drawRect(rect);
        }
        painter.setPen(QPen(outlineColour(colour), 2));
        painter.drawRect(rect);
        // Numbers count from 1; 0 stands for the region still being dragged, which gets no label.
        if (number <= 0)
            return;
        painter.setFont(numberFont);
        const QString text = QString::number(number);
        const QFontMetrics metrics(numberFont);
        QRectF label(0, 0, metrics.horizontalAdvance(text) + 6, metrics.height());
        // Left of the outline's top corner, or inside it at the picture's edge.
        label.moveTopRight(QPointF(rect.left() - 2, rect.top()));
        if (label.left() < 0)
            label.moveTopLeft(QPointF(rect.left() + 3, rect.top() + 3));
        painter.fillRect(label, QColor(0, 0, 0, 190));
        painter.setPen(outlineColour(colour));
        painter.drawText(label, Qt::AlignCenter, text);
    };
    if (!isMarking()) {
        // The picture is invalid until a frame size is known, and then there is nowhere to put the
        // outlines.
        if (m_shown && picture.isValid())
            for (std::size_t i = 0; i < m_lamps.size(); ++i)
                outline(fromFractions(m_lamps[i].region, picture), m_lamps[i].colour, int(i) + 1);
        if (m_prompt.isEmpty())
            return;
    }
    for (std::size_t i = 0; isMarking() && i < m_marked.size(); ++i)
        outline(fromFractions(m_marked[i].region, picture), m_marked[i].colour, int(i) + 1);
    // Cut to the picture, as toFractions() will cut it, so the user sees what will be kept.
    if (!m_dragging.isNull())
        outline(QRectF(m_dragging.intersected(picture)), m_colour, 0);

    const QRect prompt = promptRect();
    // The band comes after the outlines and darkens those it covers. It reaches behind the buttons
    // only while they are visible; a notice gets a band of its own height.
    const int controls = isMarking() ? m_controls->height() : 0;
    painter.fillRect(QRect(0, m_bandTop, width(), prompt.height() + controls), QColor(0, 0, 0, 170));
    painter.setFont(promptFont());
    painter.setPen(Qt::white);
    painter.drawText(prompt, Qt::AlignCenter | Qt::TextWordWrap, m_prompt);
}
