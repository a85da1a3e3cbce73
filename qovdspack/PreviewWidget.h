#pragma once

// The preview surface: paints the newest preview frame scaled to fit, dark
// around it and dark when there is none. It knows nothing of the camera; it
// tells its owner when its size settles and when it can or cannot be seen.

#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace qovdspack {

class PreviewWidget : public QWidget
{
public:
    explicit PreviewWidget(QWidget *panel);

    /// Shows a preview picture, kept until the next one; it is painted
    /// scaled to fit, so it may be smaller than the panel.
    void setFrame(QImage picture);
    void clearFrame();
    bool hasFrame() const { return !m_frame.isNull(); }
    /// The picture shown now; null when there is none.
    const QImage &picture() const { return m_frame; }

    /// Whether anyone can see the picture: shown, and its window neither
    /// hidden (in the tray) nor minimised.
    bool isSeen() const;

    void setResizedHandler(std::function<void()> handler) { m_onResized = std::move(handler); }
    void setSeenChangedHandler(std::function<void(bool)> handler) { m_onSeenChanged = std::move(handler); }

    bool eventFilter(QObject *watched, QEvent *event) override;

protected:
    void resizeEvent(QResizeEvent *) override;
    void paintEvent(QPaintEvent *) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    void followWindow();
    void checkSeen();

    QImage m_frame;
    QTimer m_resizeSettled;
    QWidget *m_window = nullptr;
    bool m_seen = false;
    std::function<void()> m_onResized;
    std::function<void(bool)> m_onSeenChanged;
};

} // namespace qovdspack
