#include "FaultMonitor.h"

#include "LampSampler.h"
#include "RegionJudge.h"
#include "countcolor.h"

#include <QImage>

QString eventName(MonitorEvent::Kind kind)
{
    switch (kind) {
    case MonitorEvent::Kind::Fault: return QStringLiteral("fault");
    case MonitorEvent::Kind::Cleared: return QStringLiteral("cleared");
    case MonitorEvent::Kind::Started: return QStringLiteral("started");
    case MonitorEvent::Kind::Stopped: return QStringLiteral("stopped");
    case MonitorEvent::Kind::CameraLost: return QStringLiteral("camera_lost");
    case MonitorEvent::Kind::CameraBack: return QStringLiteral("camera_back");
    case MonitorEvent::Kind::Warning: return QStringLiteral("warning");
    case MonitorEvent::Kind::WarningCleared: return QStringLiteral("warning_cleared");
    case MonitorEvent::Kind::Attention: return QStringLiteral("attention");
    case MonitorEvent::Kind::AttentionCleared: return QStringLiteral("attention_cleared");
    }
    return {};
}

QString logLine(MonitorEvent::Kind kind)
{
    switch (kind) {
    case MonitorEvent::Kind::Fault: return QStringLiteral("监测到故障");
    case MonitorEvent::Kind::Cleared: return QStringLiteral("故障解除");
    case MonitorEvent::Kind::Warning: return QStringLiteral("监测到预警");
    case MonitorEvent::Kind::WarningCleared: return QStringLiteral("预警解除");
    case MonitorEvent::Kind::Attention: return QStringLiteral("监测到呼叫，需要人员处理");
    case MonitorEvent::Kind::AttentionCleared: return QStringLiteral("呼叫解除");
    case MonitorEvent::Kind::Started:
    case MonitorEvent::Kind::Stopped:
    case MonitorEvent::Kind::CameraLost:
    case MonitorEvent::Kind::CameraBack: break;
    }
    return {};
}

QString stateName(StationState state)
{
    switch (state) {
    case StationState::Stopped: return QStringLiteral("stopped");
    case StationState::Running: return QStringLiteral("running");
    case StationState::Fault: return QStringLiteral("fault");
    case StationState::CameraLost: return QStringLiteral("camera_lost");
    case StationState::Warning: return QStringLiteral("warning");
    case StationState::Attention: return QStringLiteral("attention");
    }
    return {};
}

FaultMonitor::FaultMonitor(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<MonitorEvent>();
    qRegisterMetaType<StationState>();
}

FaultMonitor::~FaultMonitor() = default;

FaultMonitor::Verdict FaultMonitor::judge(bool infault, Counts reference, Counts now)
{
    if (!infault)
        return now.red - reference.red > changeThreshold || reference.green - now.green > changeThreshold
                   ? Verdict::Fault
                   : Verdict::None;
    return reference.red - now.red > changeThreshold || now.green - reference.green > changeThreshold
               ? Verdict::Cleared
               : Verdict::None;
}

std::vector<FaultMonitor::Told> FaultMonitor::told(const Step &step, bool infault)
{
    using Kind = MonitorEvent::Kind;
    std::vector<Told> told;
    if (!infault && step.verdict == Verdict::Fault)
        told.push_back({Kind::Fault, step.faultAlarm});
    else if (infault && step.verdict == Verdict::Cleared)
        told.push_back({Kind::Cleared, false});
    if (step.warning != Change::None)
        told.push_back({step.warning == Change::Raised ? Kind::Warning : Kind::WarningCleared, step.warningAlarm});
    if (step.attention != Change::None)
        told.push_back(
            {step.attention == Change::Raised ? Kind::Attention : Kind::AttentionCleared, step.attentionAlarm});
    return told;
}

FaultMonitor::Counts FaultMonitor::takeReference(const QImage &frame)
{
    if (!frame.isNull())
        m_frameSize = frame.size();
    m_judge = m_chosenRegions ? std::make_unique<RegionJudge>(*m_chosenRegions) : nullptr;
    if (m_judge) {
        const Counts reference = m_judge->takeReference(frame);
        tellLampStates(true);
        return reference;
    }
    Counts counts;
    counts.red = countcolor(0, colourMargin, frame);
    counts.green = countcolor(1, colourMargin, frame);
    return counts;
}

FaultMonitor::Step FaultMonitor::step(const QImage &frame, bool infault, Counts reference)
{
    if (!frame.isNull())
        m_frameSize = frame.size();
    Step result;
    if (m_judge) {
        result = m_judge->step(frame, infault, reference);
        tellLampStates(false);
        return result;
    }
    result.counts.green = countcolor(1, colourMargin, frame);
    result.counts.red = countcolor(0, colourMargin, frame);
    result.verdict = judge(infault, reference, result.counts);
    return result;
}

std::shared_ptr<LampSampler> FaultMonitor::startSampling()
{
    // The regions chosen last take effect here, as with a reference frame.
    m_judge = m_chosenRegions ? std::make_unique<RegionJudge>(*m_chosenRegions) : nullptr;
    m_sampler = m_chosenRegions ? std::make_shared<LampSampler>(*m_chosenRegions) : nullptr;
    return m_sampler;
}

void FaultMonitor::stopSampling()
{
    m_sampler.reset();
}

FaultMonitor::Counts FaultMonitor::takeReference(const std::vector<Sample> &samples)
{
    // The regions are those the sampling started with.
    if (!m_judge)
        return {};
    const Counts reference = m_judge->restart(samples);
    for (const Sample &sample : samples)
        if (sample.frame.isValid())
            m_frameSize = sample.frame;
    tellLampStates(true);
    return reference;
}

FaultMonitor::Step FaultMonitor::step(const std::vector<Sample> &samples, bool infault, Counts reference)
{
    Step result;
    if (!m_judge)
        return result;
    for (const Sample &sample : samples)
        if (sample.frame.isValid())
            m_frameSize = sample.frame;
    result = m_judge->judge(infault, reference, samples);
    tellLampStates(false);
    return result;
}

QString FaultMonitor::useRegions(const std::optional<LampRegions> &regions)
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

QString FaultMonitor::lamps() const
{
    return m_judge ? m_judge->lamps() : QString();
}

void FaultMonitor::tellLampStates(bool atReference)
{
    QStringList states = m_judge->states();
    if (!atReference && states == m_lampStates)
        return;
    m_lampStates = std::move(states);
    Q_EMIT lampStatesChanged(m_lampStates);
}

void FaultMonitor::setPictureTaker(std::function<QString(const MonitorEvent &)> taker)
{
    m_pictureTaker = std::move(taker);
}

void FaultMonitor::setCamera(const QString &name)
{
    m_camera = name;
    m_cameraLost = false;
}

void FaultMonitor::report(MonitorEvent::Kind kind, Counts now, Counts reference, const QString &lamps)
{
    using Kind = MonitorEvent::Kind;
    switch (kind) {
    // A camera that went stays gone through a stop and a start: only its
    // frames coming back (CameraBack) or another camera's choice end that.
    case Kind::Started:
    case Kind::Stopped: m_inFault = m_inWarning = m_inAttention = false; break;
    case Kind::Fault: m_inFault = true; break;
    case Kind::Cleared: m_inFault = false; break;
    case Kind::CameraLost: m_cameraLost = true; break;
    case Kind::CameraBack: m_cameraLost = false; break;
    case Kind::Warning: m_inWarning = true; break;
    case Kind::WarningCleared: m_inWarning = false; break;
    case Kind::Attention: m_inAttention = true; break;
    case Kind::AttentionCleared: m_inAttention = false; break;
    }
    StationState state = StationState::Running;
    if (kind == Kind::Stopped)
        state = StationState::Stopped;
    else if (m_state == StationState::Stopped && kind != Kind::Started)
        state = StationState::Stopped; // camera news while nobody monitors
    else if (m_cameraLost)
        state = StationState::CameraLost;
    else if (m_inFault)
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
    event.redReference = reference.red;
    event.greenReference = reference.green;
    event.lamps = lamps;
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
        Q_EMIT eventOccurred(event);
    }
    if (state != m_state) {
        m_state = state;
        Q_EMIT stateChanged(state);
    }
}
