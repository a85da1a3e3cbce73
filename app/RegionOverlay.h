#pragma once

#include "monitor/StackLamp.h"

#include <QColor>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <vector>

class QAbstractButton;

/// A transparent layer over the live picture (a child of pnl1 above the
/// preview): draws the lamps' regions as thin outlines in the lamps' colours,
/// each with its number, and lets the user mark them.
///
/// Marking starts as it always did: drag a rectangle over the green lamp,
/// then one over the red lamp, and it is done. For a stack light the user
/// picks a colour (the buttons in the prompt line or keys 1-5 for red,
/// amber, green, blue, white) before dragging each lamp, removes the last
/// lamp ("撤销上一个", Backspace) or any lamp (right-click on its outline),
/// and ends with "完成" (Enter). Escape cancels. Outside marking it lets every
/// mouse event through to the picture.
class RegionOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit RegionOverlay(QWidget *panel);

    /// Where the frame's size comes from for drawing the outlines; asked at
    /// most about once a second.
    void setFrameSizeSource(std::function<QSize()> source);
    /// The lamps to outline, lamp 1 first; hidden when not shown.
    void showRegions(bool shown, const std::vector<StackLamp> &lamps);

    /// Starts marking on a picture of frameSize pixels.
    void startMarking(QSize frameSize);
    /// Starts marking with the lamps proposed already outlined: the user
    /// moves any of them by dragging it, removes any by right-click, adds
    /// more by dragging elsewhere, and saves them all with "完成" (Enter);
    /// Escape cancels.
    void startReviewing(QSize frameSize, const std::vector<StackLamp> &proposed);
    /// A line shown over the picture outside marking (empty: none), e.g.
    /// while the lamps are being looked for.
    void showNotice(const QString &text);
    bool isMarking() const { return m_marking; }
    /// The line shown to the user while marking.
    QString prompt() const { return m_prompt; }

    /// Where a frame of frameSize appears in an area of the given size: scaled
    /// to fit with its shape kept, centred, as the preview paints it.
    static QRect pictureRect(QSize frameSize, QSize area);
    /// A rectangle on the shown picture as fractions of the frame (clipped to
    /// the picture); a null rectangle when nothing of it lies on the picture.
    static QRectF toFractions(const QRect &dragged, const QRect &picture);
    static QRectF fromFractions(const QRectF &fractions, const QRect &picture);
    /// The colour a lamp's outline is drawn in.
    static QColor outlineColour(LampColour colour);

Q_SIGNALS:
    /// The lamps as marked, lamp 1 first, each with its colour and region.
    void marked(const std::vector<StackLamp> &lamps);
    void cancelled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void placeControls();
    QFont promptFont() const;
    QRect promptRect() const;
    void chooseColour(LampColour colour);
    void removeLamp(std::size_t index);
    void finishMarking();
    void endMarking();
    void updatePrompt(const QString &before = {});
    void refreshFrameSize();
    QRect shownPicture() const;

    std::function<QSize()> m_frameSizeSource;
    QSize m_frameSize;
    QTimer m_frameSizeTimer;
    bool m_shown = false;
    std::vector<StackLamp> m_lamps;

    bool m_marking = false;
    // Green, then red, then done, as long as the user chooses no colour.
    bool m_guided = true;
    LampColour m_colour = LampColour::Green;
    std::vector<StackLamp> m_marked;
    QSize m_markingFrameSize;
    QPoint m_dragFrom;
    QRect m_dragging;
    // Reviewing proposals: a drag that starts on an outline moves that lamp.
    bool m_reviewing = false;
    std::size_t m_moving = 0;
    QRectF m_movingFrom;
    bool m_isMoving = false;
    QString m_notice;
    QString m_prompt;

    QWidget *m_controls = nullptr;
    int m_bandTop = 0;
    std::array<QAbstractButton *, 5> m_colourButtons{};
    QAbstractButton *m_undoButton = nullptr;
};
