#pragma once

#include "monitor/LampRegions.h"
#include "monitor/MonitorEvent.h"
#include "monitor/MonitorTypes.h"
#include "monitor/PictureWatch.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointF>
#include <QSize>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class FrameSource;
class LampSampler;
class QImage;
class RegionJudge;

/// One machine's monitoring: the reference taken at the start, the steps
/// once a second, whether the machine is in fault, the camera's loss, and
/// the sampling of its lamps. It takes frames from a FrameSource and says
/// what happened by signals: the log pane's lines (logLineDue), the events
/// every listener takes (eventOccurred: journal, notification, publisher,
/// pictures) and the station's state. No widgets, no GStreamer.
///
/// The camera's own picture is watched too (PictureWatch): covered, moved,
/// washed out, colourless or frozen, it makes the machine blind (an event
/// with the reason, and the state) until it is usable again; lamps are
/// still judged meanwhile, so that a fault is never hidden behind it. A
/// coloured lamp the lamps' judgement sees lit proves that the camera sees
/// colour. A start without colour in the picture is an ordinary start, with
/// a note; a start on a covered or washed-out picture is blind until the
/// picture is usable, and a note then advises a new reference.
///
/// The whole picture is judged by the described rule: a rise of red or a
/// fall of green by more than 100 pixels against the reference is a fault,
/// its mirror ends it. With lamp regions each lamp is judged in its region
/// (RegionJudge), from samples of the frames that stream in when the source
/// can sample them.
class MonitoringRun : public QObject
{
    Q_OBJECT

public:
    using Counts = monitoring::Counts;
    using Sample = monitoring::Sample;
    using Step = monitoring::Step;
    using Told = monitoring::Told;

    /// Enough samples to see every flash of a 4 Hz stack light.
    static constexpr int lampSamplesPerSecond = 10;
    /// The steps' interval, as the window's timer keeps it.
    static constexpr int stepMs = 1000;

    explicit MonitoringRun(QObject *parent = nullptr);
    ~MonitoringRun() override;

    /// Where frames come from from now on (not owned; null: no frame at
    /// all). A running lamp sampling moves to the new source.
    void setFrameSource(FrameSource *source);
    FrameSource *frameSource() const { return m_source; }
    /// The frame the run would count now; null when there is none.
    QImage frame() const;

    /// Judges by lamp regions from the next start on (std::nullopt: the
    /// whole picture). Returns a message for the user when a region is
    /// unusable; the whole picture is judged then.
    QString useRegions(const std::optional<LampRegions> &regions);
    /// Whether the running monitoring judges by lamp regions.
    bool judgesRegions() const { return m_judge != nullptr; }
    /// The lamps' states after the latest reference or step ("red=on
    /// green=off"); empty when the whole picture is judged.
    QString lamps() const;
    /// The size of the latest frame counted (invalid before any).
    QSize frameSize() const { return m_frameSize; }

    /// The display name of the camera in use, carried by every event (an
    /// address as CameraAddress::masked shows it). A
    /// camera chosen is one that is there: a loss reported before is over.
    void setCamera(const QString &name);
    QString camera() const { return m_camera; }

    /// The machine's name carried by every event, on a station that watches
    /// several machines; empty (the default) on one that watches one.
    void setMachine(const QString &name) { m_machine = name; }
    QString machine() const { return m_machine; }

    /// Asked for a picture of what the camera sees with every fault, warning
    /// and attention event, before the event is told to anyone: returns the
    /// picture's name relative to the journal folder (carried by the event),
    /// or empty when none is kept. Must not wait on the disk.
    void setPictureTaker(std::function<QString(const MonitorEvent &)> taker);

    /// Starts monitoring: clears infault and takes the reference, from the
    /// current frame, or, when the source samples the lamp regions, from
    /// the samples of the first second (taken by the first step, which then
    /// reports the start).
    void start();
    /// Stops monitoring: clears infault, ends the sampling and reports the
    /// stop (nothing, when the reference was still awaited).
    void stop();
    bool isRunning() const { return m_running; }
    /// One monitoring step: counts a fresh frame (or the samples since the
    /// last step), judges it against the reference and reports what it
    /// tells, in order. Returns what it told.
    std::vector<Told> step();
    /// Whether anything a step told sounds the alarm and brings the window forward.
    static bool soundsAlarm(const std::vector<Told> &told);

    /// A camera moved by more than movedLimit of the picture's width is
    /// blind; with regions that follow (LampRegions::follow) the regions
    /// move along up to followLimit (a log line says by how much) and it is
    /// blind beyond.
    static constexpr double movedLimit = 0.03;
    static constexpr double followLimit = 0.10;
    /// Why the picture cannot be trusted now ("covered", "moved",
    /// "washed_out", "colourless", "frozen"); empty while it can.
    QString blindReason() const { return PictureWatch::reasonName(m_blind); }
    /// How far the regions follow the camera now, in fractions of the
    /// picture; (0, 0) when they do not.
    QPointF regionOffset() const { return m_offset; }

    /// The camera in use stopped or resumed sending frames, or went away
    /// and came back: reported once per change, with a log line while
    /// monitoring. A lost camera stays lost through a stop and a start
    /// until it is back: a start meanwhile is followed by a CameraLost event.
    void setCameraLost(bool lost);
    bool cameraLost() const { return m_cameraLost; }

    /// True from a fault until the end of that fault is seen.
    bool inFault() const { return infault; }
    /// The red- and green-dominant counts of the reference.
    Counts reference() const { return {redbase, greenbase}; }
    StationState state() const { return m_state; }

Q_SIGNALS:
    /// A line for the log pane, before the event is reported: what a step
    /// told, and the camera's loss and return while monitoring; with lamp
    /// regions also the picture's blindness (with its reason) and its end
    /// (logLine(kind, reason) words it).
    void logLineDue(MonitorEvent::Kind kind, const QString &reason = {});
    /// A line for the log pane that no event carries, with lamp regions: the
    /// regions following a moved camera, a start whose picture has no colour,
    /// a reference taken from a covered or washed-out picture. The latter two
    /// also go to the diagnostic log (category lampwatch.monitor), in every
    /// mode.
    void noteDue(const QString &text);
    void eventOccurred(const MonitorEvent &event);
    void stateChanged(StationState state);
    /// The lamps' own states after a reference or a step, in the order of
    /// the lamps (lamp 1 first): "on", "off" or "blinking". Emitted after
    /// every reference, and after a step when any of them changed; only
    /// while lamp regions are judged.
    void lampStatesChanged(const QStringList &states);

private:
    Counts takeReference(const QImage &frame);
    Counts takeReference(const std::vector<Sample> &samples);
    Step judgeFrame(const QImage &frame);
    Step judgeSamples(const std::vector<Sample> &samples);
    void takeReferenceNow(bool sampled);
    void moveSampling(FrameSource *to);
    void noteFrame(QSize frame);
    void tellLampStates(bool atReference);
    /// Emits eventOccurred with the time read now, then stateChanged when
    /// the station's state moves.
    void report(MonitorEvent::Kind kind, Counts now, const QString &lamps = {}, bool alarm = false,
                const QJsonObject &detail = {});
    /// The picture's reference, taken with the lamps' one (or at the first
    /// step that has a picture, when none could be read then).
    void takePictureReference();
    /// Looks at the latest picture against the reference.
    void lookAtPicture();
    /// Notes the latest picture for the frozen check between looks.
    void glanceAtPicture();
    void setBlind(PictureWatch::Reason reason);
    /// Whether the lamps' judgement sees a coloured lamp lit in the step.
    bool colourSeen(const Step &step) const;
    /// Says once per run what the picture's reference leaves to know.
    void noteReference();
    void note(const QString &text);
    /// Moves the lamp regions along with a camera that is followed.
    void followMove();

    // The described state of one machine's monitoring.
    bool infault = false;
    int redbase = 0;
    int greenbase = 0;

    FrameSource *m_source = nullptr;
    std::unique_ptr<LampRegions> m_chosenRegions;
    std::unique_ptr<RegionJudge> m_judge;
    std::shared_ptr<LampSampler> m_sampler;
    bool m_running = false;
    /// The source samples the lamps: the reference and the steps come from its samples.
    bool m_sampling = false;
    bool m_referencePending = false;
    QSize m_frameSize;
    QString m_camera;
    QString m_machine;
    StationState m_state = StationState::Stopped;
    bool m_inWarning = false;
    bool m_inAttention = false;
    bool m_cameraLost = false;
    std::function<QString(const MonitorEvent &)> m_pictureTaker;
    QStringList m_lampStates;
    std::vector<LampColour> m_lampColours; // the judged lamps', in their order

    // The picture's own watch.
    PictureWatch m_watch;
    QElapsedTimer m_clock;
    bool m_watchReady = false; // a reference picture was taken this run
    PictureWatch::Reason m_blind = PictureWatch::Reason::None;
    // Why the lamps' reference was read from a spoiled picture, until the
    // note advising a new one is made.
    PictureWatch::Reason m_spoiledReference = PictureWatch::Reason::None;
    bool m_noColourNoted = false;
    bool m_following = false; // this run's regions follow a moved camera
    QPointF m_offset;
};
