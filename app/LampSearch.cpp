#include "app/LampSearch.h"

#include <QtConcurrent/QtConcurrentRun>

namespace {

constexpr int kLooksPerSecond = 5;
// No picture for this long: the camera went away during the search.
constexpr qint64 kNoPictureMs = 3000;

} // namespace

LampSearch::LampSearch(std::function<QImage()> frames, QObject *parent)
    : QObject(parent), m_frames(std::move(frames))
{
    m_ticks.setInterval(1000 / kLooksPerSecond);
    connect(&m_ticks, &QTimer::timeout, this, &LampSearch::tick);
}

LampSearch::~LampSearch()
{
    // The worker holds its own reference to the finder; only the wait is ours.
    m_looking.waitForFinished();
}

void LampSearch::start(int seconds)
{
    if (isRunning())
        return;
    m_finder = std::make_shared<LampFinder>(kLooksPerSecond);
    m_seconds = seconds;
    m_frameSize = {};
    m_watched.start();
    m_lastFrameMs = 0;
    m_ticks.start();
}

void LampSearch::tick()
{
    const qint64 now = m_watched.elapsed();
    if (now >= qint64(m_seconds) * 1000) {
        if (m_looking.isRunning())
            return; // the last look's result is still coming
        m_ticks.stop();
        Q_EMIT finished(m_finder->lamps(), m_frameSize);
        return;
    }
    // A look still running is not queued behind: the next tick takes a newer frame.
    if (m_looking.isRunning())
        return;
    const QImage frame = m_frames();
    if (frame.isNull()) {
        if (now - m_lastFrameMs > kNoPictureMs) {
            m_ticks.stop();
            Q_EMIT failed(tr("画面上没有图像了，无法继续寻找指示灯：请检查摄像头后再试。"));
        }
        return;
    }
    m_lastFrameMs = now;
    m_frameSize = frame.size();
    m_looking.setFuture(QtConcurrent::run([finder = m_finder, frame, now] { finder->feed(frame, now); }));
}
