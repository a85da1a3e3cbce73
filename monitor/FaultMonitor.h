#pragma once

#include "MonitorEvent.h"

#include <QObject>

class QImage;

/// The one place where a monitoring step becomes events. The window's
/// handlers keep the monitoring state (running, in fault, the reference) and
/// ask the monitor for counts and verdicts; what happened is reported here,
/// and every listener (log, journal, notification, publisher) connects to
/// eventOccurred or stateChanged. No widgets, no GStreamer.
class FaultMonitor : public QObject
{
    Q_OBJECT

public:
    /// Margin by which a colour must exceed the others to count.
    static constexpr int colourMargin = 30;
    /// A change counts when it is strictly greater than this many pixels.
    static constexpr int changeThreshold = 100;

    struct Counts
    {
        int red = 0;
        int green = 0;
        friend bool operator==(const Counts &, const Counts &) = default;
    };
    enum class Verdict { None, Fault, Cleared };
    struct Step
    {
        Counts counts;
        Verdict verdict = Verdict::None;
    };

    explicit FaultMonitor(QObject *parent = nullptr);

    /// The whole-picture rule: while not in fault, a rise of red or a fall of
    /// green by more than the threshold is a fault (red tested first); while
    /// in fault, the mirror test ends it. One test per step.
    static Verdict judge(bool infault, Counts reference, Counts now);

    /// Counts the reference frame at the start of monitoring.
    Counts takeReference(const QImage &frame);
    /// Counts a fresh frame and judges it against the reference.
    Step step(const QImage &frame, bool infault, Counts reference);

    /// The display name of the camera in use, carried by every event.
    void setCamera(const QString &name);
    QString camera() const { return m_camera; }

    StationState state() const { return m_state; }

    /// Reports what happened: emits eventOccurred with the time read now,
    /// then stateChanged when the station's state moves.
    void report(MonitorEvent::Kind kind, Counts now, Counts reference, const QString &lamps = {});

Q_SIGNALS:
    void eventOccurred(const MonitorEvent &event);
    void stateChanged(StationState state);

private:
    QString m_camera;
    StationState m_state = StationState::Stopped;
    bool m_inFault = false;
    bool m_cameraLost = false;
};
