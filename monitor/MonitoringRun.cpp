#include "monitor/MonitoringRun.h"

#include "monitor/CameraAddress.h"
#include "monitor/FrameSource.h"
#include "monitor/LampSampler.h"
#include "monitor/RegionJudge.h"
#include "qovImagemath/countcolor.h"

#include <QImage>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

Q_LOGGING_CATEGORY(lcMonitor, "lampwatch.monitor", QtInfoMsg)

using Kind = MonitorEvent::Kind;

MonitoringRun::MonitoringRun(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<MonitorEvent>();
    qRegisterMetaType<StationState>();
    m_clock.start();
}

MonitoringRun::~MonitoringRun()
{
    // The source may stream on after the run is gone: it must not feed a
    // sampler nobody reads.
    moveSampling(nullptr);
}

void MonitoringRun::setFrameSource(FrameSource *source)
{
    if (source == m_source)
        return;
    moveSampling(source);
    m_source = source;
}

void MonitoringRun::moveSampling(FrameSource *to)
{
    if (m_source && m_sampling)
        m_source->sampleLamps(nullptr, 0);
    m_sampling = m_sampler && to && to->sampleLamps(m_sampler, lampSamplesPerSecond);
}

QImage MonitoringRun::frame() const
{
    QImage frame;
    if (m_source)
        m_source->grab(frame);
    return frame;
}

QString MonitoringRun::useRegions(const std::optional<LampRegions> &regions)
{
    m_chosenRegions.reset();
    if (!regions)
        return {};
    const QString problems = RegionJudge::problems(*regions);
    if (!problems.isEmpty())
        return problems;
    m_chosenRegions = std::make_unique<LampRegions>(*regions);
    return {};
}

QString MonitoringRun::lamps() const
{
    return m_judge ? m_judge->lamps() : QString();
}

void MonitoringRun::setCamera(const QString &name)
{
    m_camera = CameraAddress::masked(name);
    m_cameraLost = false;
}

void MonitoringRun::setPictureTaker(std::function<QString(const MonitorEvent &)> taker)
{
    m_pictureTaker = std::move(taker);
}

void MonitoringRun::start()
{
    m_running = true;
    infault = false;
    // The regions chosen last take effect now. With lamp regions the
    // reference is read from the samples of the first second, never from
    // older ones: the first step takes it and reports the start.
    m_judge = m_chosenRegions ? std::make_unique<RegionJudge>(*m_chosenRegions) : nullptr;
    m_sampler = m_chosenRegions ? std::make_shared<LampSampler>(*m_chosenRegions) : nullptr;
    // Regions follow the camera only where there are regions to move.
    m_following = m_chosenRegions && m_chosenRegions->follow;
    m_lampColours.clear();
    if (m_chosenRegions)
        for (const StackLamp &lamp : m_chosenRegions->stack())
            m_lampColours.push_back(lamp.colour);
    m_watch.setMovedLimit(m_following ? followLimit : movedLimit);
    m_watch.setExpectedShift({});
    m_offset = {};
    m_watchReady = false;
    m_blind = PictureWatch::Reason::None;
    m_spoiledReference = PictureWatch::Reason::None;
    m_noColourNoted = false;
    m_watch.setColourSeen(false);
    moveSampling(m_source);
    m_referencePending = m_sampling;
    if (!m_referencePending)
        takeReferenceNow(false);
}

void MonitoringRun::stop()
{
    const bool wasRunning = std::exchange(m_running, false);
    infault = false;
    moveSampling(nullptr);
    m_sampler.reset();
    // A blindness ends with the monitoring; the next start looks afresh.
    m_blind = PictureWatch::Reason::None;
    m_watchReady = false;
    // Stopped within the first second: nothing had started.
    if (std::exchange(m_referencePending, false) || !wasRunning)
        return;
    report(Kind::Stopped, {});
}

void MonitoringRun::takeReferenceNow(bool sampled)
{
    const Counts counts = sampled ? takeReference(m_sampler->take()) : takeReference(frame());
    redbase = counts.red;
    greenbase = counts.green;
    report(Kind::Started, counts, lamps());
    takePictureReference();
}

void MonitoringRun::takePictureReference()
{
    // The frame the lamps' reference was read from will do.
    QImage thumb;
    if (!m_source || !m_source->thumbnail(thumb, false))
        return;
    m_watch.takeReference(thumb, m_clock.elapsed());
    m_watchReady = true;
    // A start with a covered or dark picture is blind from the first step,
    // until the picture is usable.
    m_spoiledReference = m_watch.reference();
    setBlind(m_spoiledReference);
    noteReference();
}

void MonitoringRun::noteReference()
{
    if (m_spoiledReference != PictureWatch::Reason::None && m_watch.reference() == PictureWatch::Reason::None) {
        if (std::exchange(m_spoiledReference, PictureWatch::Reason::None) == PictureWatch::Reason::Covered)
            //: The picture is usable again, but the lamps' reference was
            //: read while the lens was covered.
            note(tr("指示灯的参考取自被遮挡的画面，监视照常进行；建议右键画面选“重新标定”，重新取得参考"));
        else
            //: The picture is usable again, but the lamps' reference was
            //: read while the picture was washed out by light.
            note(tr("指示灯的参考取自过亮的画面，监视照常进行；建议右键画面选“重新标定”，重新取得参考"));
    }
    if (m_watch.referenceHasNoColour() && !std::exchange(m_noColourNoted, true)) {
        //: The camera's picture holds no colour at the start (e.g. its
        //: black-and-white night mode): not blind, but lamp colours may not
        //: be told apart.
        note(tr("画面中看不到颜色（摄像头可能处于黑白/夜视模式），无法分辨指示灯的颜色；这不算画面失效，监视照常进行"));
    }
}

void MonitoringRun::note(const QString &text)
{
    qCInfo(lcMonitor).noquote() << (m_machine.isEmpty() ? text : m_machine + QStringLiteral(": ") + text);
    // The whole picture keeps the log pane's described lines only.
    if (m_judge)
        Q_EMIT noteDue(text);
}

void MonitoringRun::lookAtPicture()
{
    if (!m_running || m_referencePending)
        return;
    if (!m_watchReady) {
        takePictureReference();
        return;
    }
    QImage thumb;
    if (!m_source || !m_source->thumbnail(thumb, true))
        return;
    const PictureWatch::Reason reason = m_watch.look(thumb, m_clock.elapsed());
    if (reason == PictureWatch::Reason::None && m_following)
        followMove();
    setBlind(reason);
    if (m_spoiledReference != PictureWatch::Reason::None)
        noteReference();
}

bool MonitoringRun::colourSeen(const Step &step) const
{
    if (!m_judge) {
        // The whole picture: clearly red or green pixels beyond what the
        // rule lets pass as noise.
        return step.counts.red > monitoring::changeThreshold || step.counts.green > monitoring::changeThreshold;
    }
    // A lit white lamp shows no colour, in colour or not.
    for (std::size_t i = 0; i < m_lampColours.size() && i < std::size_t(m_lampStates.size()); ++i)
        if (m_lampColours[i] != LampColour::White && m_lampStates[qsizetype(i)] != QLatin1String("off"))
            return true;
    return false;
}

void MonitoringRun::glanceAtPicture()
{
    QImage thumb;
    if (m_running && m_watchReady && m_source && m_source->thumbnail(thumb, true))
        m_watch.glance(thumb, m_clock.elapsed());
}

void MonitoringRun::followMove()
{
    // Half a percent of the picture is within what a lamp's region forgives.
    constexpr double smallest = 0.005;
    const QPointF shift = m_watch.shift();
    const QPointF change = shift - m_offset;
    if (std::abs(change.x()) < smallest && std::abs(change.y()) < smallest)
        return;
    m_offset = shift;
    m_watch.setExpectedShift(shift);
    m_judge->setOffset(shift);
    if (m_sampler)
        m_sampler->setOffset(shift);
    //: The lamp regions moved along with the camera's picture, by a share of
    //: its width and height (positive: right and down).
    Q_EMIT noteDue(tr("指示灯区域随画面移动（水平 %1%，垂直 %2%）")
                       .arg(shift.x() * 100, 0, 'f', 1)
                       .arg(shift.y() * 100, 0, 'f', 1));
}

void MonitoringRun::setBlind(PictureWatch::Reason reason)
{
    if (reason == m_blind)
        return;
    const PictureWatch::Reason before = std::exchange(m_blind, reason);
    const Kind kind = reason == PictureWatch::Reason::None ? Kind::BlindCleared : Kind::Blind;
    const QString name = PictureWatch::reasonName(reason == PictureWatch::Reason::None ? before : reason);
    // The whole picture keeps the log pane's described lines only.
    if (m_judge)
        Q_EMIT logLineDue(kind, name);
    QJsonObject detail{{QStringLiteral("reason"), name}};
    if (reason == PictureWatch::Reason::Moved || before == PictureWatch::Reason::Moved) {
        const QPointF shift = m_watch.shift();
        detail.insert(QStringLiteral("shift_x"), std::round(shift.x() * 1000) / 1000);
        detail.insert(QStringLiteral("shift_y"), std::round(shift.y() * 1000) / 1000);
    }
    report(kind, {}, {}, false, detail);
}

std::vector<MonitoringRun::Told> MonitoringRun::step()
{
    if (std::exchange(m_referencePending, false)) {
        takeReferenceNow(m_sampling);
        return {};
    }
    Step step;
    if (m_sampling && m_judge) {
        step = judgeSamples(m_sampler->take());
    } else {
        if (m_sampler)
            m_sampler->take();
        step = judgeFrame(frame());
    }
    // Everything a step tells is logged and reported, in order, before
    // anybody sounds the alarm.
    const std::vector<Told> told = monitoring::told(step, infault);
    for (const Told &t : told) {
        if (t.kind == Kind::Fault || t.kind == Kind::Cleared)
            infault = t.kind == Kind::Fault;
        Q_EMIT logLineDue(t.kind);
        report(t.kind, step.counts, step.lamps, t.alarm);
    }
    m_watch.setColourSeen(colourSeen(step));
    lookAtPicture();
    // Half a step later a glance for the frozen check alone, so that a
    // picture that froze is timed from within half a second of it.
    if (m_watchReady)
        QTimer::singleShot(stepMs / 2, this, [this] { glanceAtPicture(); });
    return told;
}

bool MonitoringRun::soundsAlarm(const std::vector<Told> &told)
{
    return std::any_of(told.begin(), told.end(), [](const Told &t) { return t.alarm; });
}

void MonitoringRun::setCameraLost(bool lost)
{
    if (lost == m_cameraLost)
        return;
    if (m_running)
        Q_EMIT logLineDue(lost ? Kind::CameraLost : Kind::CameraBack);
    report(lost ? Kind::CameraLost : Kind::CameraBack, {});
}

void MonitoringRun::noteFrame(QSize frame)
{
    if (frame.isValid())
        m_frameSize = frame;
}

MonitoringRun::Counts MonitoringRun::takeReference(const QImage &frame)
{
    noteFrame(frame.size());
    if (m_judge) {
        const Counts reference = m_judge->takeReference(frame);
        tellLampStates(true);
        return reference;
    }
    Counts counts;
    counts.red = countcolor(0, monitoring::colourMargin, frame);
    counts.green = countcolor(1, monitoring::colourMargin, frame);
    return counts;
}

MonitoringRun::Counts MonitoringRun::takeReference(const std::vector<Sample> &samples)
{
    if (!m_judge)
        return {};
    const Counts reference = m_judge->restart(samples);
    for (const Sample &sample : samples)
        noteFrame(sample.frame);
    tellLampStates(true);
    return reference;
}

MonitoringRun::Step MonitoringRun::judgeFrame(const QImage &frame)
{
    noteFrame(frame.size());
    Step result;
    if (m_judge) {
        result = m_judge->step(frame, infault, reference());
        tellLampStates(false);
        return result;
    }
    result.counts.green = countcolor(1, monitoring::colourMargin, frame);
    result.counts.red = countcolor(0, monitoring::colourMargin, frame);
    result.verdict = monitoring::judge(infault, reference(), result.counts);
    return result;
}

MonitoringRun::Step MonitoringRun::judgeSamples(const std::vector<Sample> &samples)
{
    for (const Sample &sample : samples)
        noteFrame(sample.frame);
    const Step result = m_judge->judge(infault, reference(), samples);
    tellLampStates(false);
    return result;
}

void MonitoringRun::tellLampStates(bool atReference)
{
    QStringList states = m_judge->states();
    if (!atReference && states == m_lampStates)
        return;
    m_lampStates = std::move(states);
    Q_EMIT lampStatesChanged(m_lampStates);
}

void MonitoringRun::report(Kind kind, Counts now, const QString &lamps, bool alarm, const QJsonObject &detail)
{
    switch (kind) {
    // A camera that went stays gone through a stop and a start: only its
    // frames coming back (CameraBack) or another camera's choice end that.
    case Kind::Started:
    case Kind::Stopped: m_inWarning = m_inAttention = false; break;
    case Kind::CameraLost: m_cameraLost = true; break;
    case Kind::CameraBack: m_cameraLost = false; break;
    case Kind::Warning: m_inWarning = true; break;
    case Kind::WarningCleared: m_inWarning = false; break;
    case Kind::Attention: m_inAttention = true; break;
    case Kind::AttentionCleared: m_inAttention = false; break;
    case Kind::Fault:
    case Kind::Cleared:
    case Kind::Alarm:
    case Kind::Acknowledged:
    case Kind::Shelved:
    case Kind::Unshelved:
    case Kind::ShelveEnded:
    case Kind::Test:
    case Kind::Blind:
    case Kind::BlindCleared: break;
    }
    StationState state = StationState::Running;
    if (kind == Kind::Stopped)
        state = StationState::Stopped;
    else if (m_state == StationState::Stopped && kind != Kind::Started)
        state = StationState::Stopped; // camera news while nobody monitors
    else if (m_cameraLost)
        state = StationState::CameraLost;
    else if (m_blind != PictureWatch::Reason::None)
        state = StationState::Blind;
    else if (infault)
        state = StationState::Fault;
    else if (m_inWarning)
        state = StationState::Warning;
    else if (m_inAttention)
        state = StationState::Attention;

    MonitorEvent event;
    event.kind = kind;
    event.time = QDateTime::currentDateTime();
    event.camera = m_camera;
    event.red = now.red;
    event.green = now.green;
    event.redReference = redbase;
    event.greenReference = greenbase;
    event.lamps = lamps;
    event.machine = m_machine;
    event.alarm = alarm;
    event.detail = detail;
    if (m_pictureTaker && (kind == Kind::Fault || kind == Kind::Warning || kind == Kind::Attention))
        event.picture = m_pictureTaker(event);
    Q_EMIT eventOccurred(event);
    if (kind == Kind::Started && m_cameraLost) {
        // Said again, so that the journal and a dashboard read from the
        // events alone count the time from this start as the camera's loss.
        event.kind = Kind::CameraLost;
        event.red = event.green = 0;
        event.lamps.clear();
        event.picture.clear();
        event.alarm = false;
        event.detail = {};
        Q_EMIT eventOccurred(event);
    }
    if (state != m_state) {
        m_state = state;
        Q_EMIT stateChanged(state);
    }
}
