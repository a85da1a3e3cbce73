#pragma once

#include "monitor/LampFinder.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

/// Watches the live picture for a few seconds and proposes its lamps: takes
/// the frames the window shows (frames(), on the GUI thread) a few times a
/// second and has LampFinder look at them on a worker thread.
class LampSearch : public QObject
{
    Q_OBJECT

public:
    LampSearch(std::function<QImage()> frames, QObject *parent = nullptr);
    ~LampSearch() override;

    /// Starts a search of `seconds`; one running goes on as it is.
    void start(int seconds);
    bool isRunning() const { return m_ticks.isActive(); }

Q_SIGNALS:
    /// The lamps found (possibly none) on frames of frameSize.
    void finished(const std::vector<FoundLamp> &lamps, QSize frameSize);
    /// The picture went away: a message for the user.
    void failed(const QString &message);

private:
    void tick();

    std::function<QImage()> m_frames;
    std::shared_ptr<LampFinder> m_finder;
    QFutureWatcher<void> m_looking;
    QTimer m_ticks;
    QElapsedTimer m_watched;
    qint64 m_lastFrameMs = 0;
    int m_seconds = 0;
    QSize m_frameSize;
};
