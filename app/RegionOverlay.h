#pragma once

#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

/// A transparent layer over the live picture (a child of pnl1 above the
/// preview): draws the lamps' regions as thin outlines in the lamps' colours,
/// and lets the user mark them by dragging a rectangle over the green lamp,
/// then one over the red lamp. Escape cancels. Outside marking it lets every
/// mouse event through to the picture.
class RegionOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit RegionOverlay(QWidget *panel);

    /// Where the frame's size comes from for drawing the outlines; asked at
    /// most about once a second.
    void setFrameSizeSource(std::function<QSize()> source);
    /// The regions to outline (fractions of the frame); hidden when not shown.
    void showRegions(bool shown, const QRectF &green, const QRectF &red);

    /// Starts marking on a picture of frameSize pixels.
    void startMarking(QSize frameSize);
    bool isMarking() const { return m_stage != Stage::Idle; }
    /// The line shown to the user while marking.
    QString prompt() const { return m_prompt; }

    /// Where a frame of frameSize appears in an area of the given size: scaled
    /// to fit with its shape kept, centred, as the preview paints it.
    static QRect pictureRect(QSize frameSize, QSize area);
    /// A rectangle on the shown picture as fractions of the frame (clipped to
    /// the picture); a null rectangle when nothing of it lies on the picture.
    static QRectF toFractions(const QRect &dragged, const QRect &picture);
    static QRectF fromFractions(const QRectF &fractions, const QRect &picture);

Q_SIGNALS:
    void marked(const QRectF &green, const QRectF &red);
    void cancelled();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    enum class Stage { Idle, Green, Red };
    void finish();
    void refreshFrameSize();
    QRect shownPicture() const;

    std::function<QSize()> m_frameSizeSource;
    QSize m_frameSize;
    QTimer m_frameSizeTimer;
    bool m_shown = false;
    QRectF m_green;
    QRectF m_red;

    Stage m_stage = Stage::Idle;
    QSize m_markingFrameSize;
    QRectF m_markedGreen;
    QPoint m_dragFrom;
    QRect m_dragging;
    QString m_prompt;
};
