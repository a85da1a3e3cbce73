#pragma once

#include "LampRegions.h"
#include "MonitorEvent.h"

#include <QObject>
#include <QSize>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class LampSampler;
class QImage;
class RegionJudge;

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
    /// One frame's counts, with lamp regions red in the red lamp's region
    /// and green in the green lamp's, read from a frame of `frame` size
    /// (invalid: no frame).
    struct Sample
    {
        Counts counts;
        QSize frame;
        /// Each lamp's count in its region and colour, in the order of
        /// LampRegions::stack(). Empty: counts.red and counts.green stand for
        /// the red and the green lamp, and any other lamp saw nothing.
        std::vector<int> lamps = {};
    };
    enum class Verdict { None, Fault, Cleared };
    /// A warning or an attention call raised or cleared by a step.
    enum class Change { None, Raised, Cleared };
    struct Step
    {
        Counts counts;
        Verdict verdict = Verdict::None;
        /// With lamp regions, the lamps' states ("red=on green=off"); empty otherwise.
        QString lamps;
        Change warning = Change::None;
        Change attention = Change::None;
        /// Whether what this step raised sounds the alarm and brings the
        /// window forward: a lamp with the alarm raised it. A fault by the
        /// whole picture, or by the red and green lamps' reference, sounds
        /// when any fault lamp has the alarm or no lamp means a fault.
        bool faultAlarm = true;
        bool warningAlarm = false;
        bool attentionAlarm = false;
    };

    /// An event a step tells, and whether it sounds the alarm and brings the
    /// window forward.
    struct Told
    {
        MonitorEvent::Kind kind = MonitorEvent::Kind::Fault;
        bool alarm = false;
        friend bool operator==(const Told &, const Told &) = default;
    };
    /// The events a step tells a station that is in fault or not, in the
    /// order they are told: the fault raised or cleared, then the warning,
    /// then the attention call.
    static std::vector<Told> told(const Step &step, bool infault);

    explicit FaultMonitor(QObject *parent = nullptr);
    ~FaultMonitor() override;

    /// The whole-picture rule: while not in fault, a rise of red or a fall of
    /// green by more than the threshold is a fault (red tested first); while
    /// in fault, the mirror test ends it. One test per step.
    static Verdict judge(bool infault, Counts reference, Counts now);

    /// Counts the reference frame at the start of monitoring: over the whole
    /// picture, or with lamp regions each lamp in its own region (red and
    /// green hold the red and the green lamps' counts, summed when there are
    /// several). The regions chosen last take effect here.
    Counts takeReference(const QImage &frame);
    /// Counts a fresh frame and judges it against the reference; with lamp
    /// regions also the other lamps by their states.
    Step step(const QImage &frame, bool infault, Counts reference);

    /// With lamp regions chosen, a new sampler of the lamps for the
    /// monitoring that starts now, to be fed from frames off the GUI thread;
    /// null when the whole picture is judged. Kept until stopSampling.
    std::shared_ptr<LampSampler> startSampling();
    void stopSampling();
    /// The sampler of the running monitoring, or null.
    LampSampler *sampler() const { return m_sampler.get(); }
    /// With lamp regions, after startSampling: the reference from the
    /// samples of a stretch of time (each lamp's largest count among them),
    /// and a step judged from the samples since the last step.
    Counts takeReference(const std::vector<Sample> &samples);
    Step step(const std::vector<Sample> &samples, bool infault, Counts reference);

    /// Judges by lamp regions from the next reference on (std::nullopt: the
    /// whole picture). Returns a message for the user when a region is
    /// unusable; the whole picture is judged then.
    QString useRegions(const std::optional<LampRegions> &regions);
    /// Whether the running monitoring judges by lamp regions.
    bool judgesRegions() const { return m_judge != nullptr; }
    /// The lamps' states after the latest reference or step; empty when the
    /// whole picture is judged.
    QString lamps() const;
    /// The size of the latest frame counted (invalid before any).
    QSize frameSize() const { return m_frameSize; }

    /// The display name of the camera in use, carried by every event. A
    /// camera chosen is one that is there: a loss reported before is over.
    void setCamera(const QString &name);
    QString camera() const { return m_camera; }

    StationState state() const { return m_state; }

    /// Asked for a picture of what the camera sees with every fault, warning
    /// and attention event, before the event is told to anyone: returns the
    /// picture's name relative to the journal folder (carried by the event),
    /// or empty when none is kept. Must not wait on the disk.
    void setPictureTaker(std::function<QString(const MonitorEvent &)> taker);

    /// Reports what happened: emits eventOccurred with the time read now,
    /// then stateChanged when the station's state moves. A lost camera stays
    /// lost through a stop and a start until CameraBack: a start meanwhile is
    /// followed by a CameraLost event and the state camera_lost.
    void report(MonitorEvent::Kind kind, Counts now, Counts reference, const QString &lamps = {});

Q_SIGNALS:
    void eventOccurred(const MonitorEvent &event);
    void stateChanged(StationState state);
    /// The lamps' own states after a reference or a step, in the order of
    /// the lamps (lamp 1 first): "on", "off" or "blinking". Emitted after
    /// every reference, and after a step when any of them changed; only
    /// while lamp regions are judged.
    void lampStatesChanged(const QStringList &states);

private:
    void tellLampStates(bool atReference);

    std::unique_ptr<LampRegions> m_chosenRegions;
    std::unique_ptr<RegionJudge> m_judge;
    std::shared_ptr<LampSampler> m_sampler;
    QSize m_frameSize;
    QString m_camera;
    StationState m_state = StationState::Stopped;
    bool m_inFault = false;
    bool m_inWarning = false;
    bool m_inAttention = false;
    bool m_cameraLost = false;
    std::function<QString(const MonitorEvent &)> m_pictureTaker;
    QStringList m_lampStates;
};
