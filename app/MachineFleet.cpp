/*
 * Runs several machines at once on a set of cameras, opening each camera once however many
 * machines watch it. build() makes a MonitoringRun per machine, then opens the cameras and gives
 * every machine its own view of the shared frames; step() advances the running machines. Losses
 * reported by a camera reach its machines through setLost(), and a timer tries to play stopped
 * local cameras again. Machines are known by their index in m_machines, which holds until the next
 * build().
 */
#include "app/MachineFleet.h"

#include "monitor/MonitoringRun.h"
#include "monitor/SharedFrames.h"
#include "qovdspack/CameraFrames.h"
#include "qovdspack/IpCameraFrames.h"
#include "qovdspack/RtspAddress.h"
#include "qovdspack/Tqovpai.h"
#include "station/Station.h"

#include <QLoggingCategory>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <exception>
#include <optional>

// Kept behind a pointer because the handlers set in openCamera() hold its address. An IP camera
// fills ip; a local one fills panel, local and localFrames.
struct MachineFleet::Camera
{
    MachineCamera camera;
    // Indices into m_machines.
    std::vector<int> machines;
    // Declared in the order they are made: they go in the reverse one, the
    // views before the camera, the preview before the panel holding it.
    std::unique_ptr<QWidget> panel; // a local camera's preview, shut and never shown
    std::unique_ptr<Tqovpai> local;
    std::unique_ptr<CameraFrames> localFrames;
    std::unique_ptr<IpCameraFrames> ip;
    std::unique_ptr<SharedFrames> shared;
    // Also set when only the frames pause, which leaves `stopped` alone.
    bool lost = false;
    /// A local camera not playing: not found, unplugged, or its stream ended.
    bool stopped = false;
};

// One machine and what it works with. The run is deleted in clear(); frames is borrowed from the
// camera's SharedFrames and must not outlive it. The camera index stays -1 until build() assigns
// one.
struct MachineFleet::Entry
{
    Machine machine;
    MonitoringRun *run = nullptr;
    FrameSource *frames = nullptr;
    int camera = -1;
};

Q_LOGGING_CATEGORY(lcFleet, "lampwatch.machines")

MachineFleet::MachineFleet(Station *station, QObject *parent)
    : QObject(parent), m_station(station)
{
    // A local camera that went is looked for every few seconds until it is back.
    auto *retry = new QTimer(this);
    retry->setInterval(reopenIntervalMs);
    connect(retry, &QTimer::timeout, this, &MachineFleet::reopenStopped);
    retry->start();
}

MachineFleet::~MachineFleet()
{
    // Needed although the runs are children of this object: QObject deletes children only after
    // the members are gone, and the runs would then still point at views of destroyed cameras. The
    // station must still exist here.
    clear();
}

const Machine &MachineFleet::machine(int index) const
{
    // at() throws std::out_of_range for a bad index; -1, as indexOf() returns for an unknown name,
    // becomes a huge number and throws too. The same holds for run() and frames(), and so for
    // start() and stop().
    return m_machines.at(std::size_t(index))->machine;
}

MonitoringRun *MachineFleet::run(int index) const
{
    return m_machines.at(std::size_t(index))->run;
}

FrameSource *MachineFleet::frames(int index) const
{
    // Null when the camera could not be given a source.
    return m_machines.at(std::size_t(index))->frames;
}

std::vector<int> MachineFleet::cameraMates(int index) const
{
    const int camera = m_machines.at(std::size_t(index))->camera;
    // The list includes the machine itself; one without a camera is its own only mate.
    return camera < 0 ? std::vector<int>{index} : m_cameras.at(std::size_t(camera))->machines;
}

int MachineFleet::indexOf(const QString &name) const
{
    for (std::size_t i = 0; i < m_machines.size(); ++i)
        if (m_machines[i]->machine.name == name)
            return int(i);
    return -1;
}

// Replaces the whole fleet. Machines come before cameras, because a camera refers to them by index
// and openCamera() puts their names in its messages. Machines that were running are started again
// at the end, once they have their frames.
void MachineFleet::build(const MachineList &machines, int startTimeoutMs)
{
    // Names rather than indices, since the new list may order the machines differently. A machine
    // that was removed or renamed is not started again.
    QStringList running;
    for (const auto &entry : m_machines)
        if (entry->run->isRunning())
            running << entry->machine.name;
    clear();

    for (const Machine &machine : machines.machines()) {
        auto entry = std::make_unique<Entry>();
        entry->machine = machine;
        entry->run = new MonitoringRun(this);
        entry->run->setMachine(machine.name);
        entry->run->setCamera(machine.camera.displayName());
        // The place this entry takes at push_back() below. The lambdas keep it, which is right
        // because entries are never removed one by one.
        const int index = int(m_machines.size());
        connect(entry->run, &MonitoringRun::logLineDue, this,
                [this, index](MonitorEvent::Kind kind, const QString &reason) {
                    Q_EMIT logLineDue(index, kind, reason);
                });
        connect(entry->run, &MonitoringRun::noteDue, this,
                [this, index](const QString &text) { Q_EMIT noteDue(index, text); });
        connect(entry->run, &MonitoringRun::stateChanged, this,
                [this, index](StationState state) { Q_EMIT stateChanged(index, state); });
        const QString problem = entry->run->useRegions(
            machine.judgesByRegions() ? std::optional<LampRegions>(machine.regions()) : std::nullopt);
        // A machine with a problem still gets its entry: skipping it would shift the indices that
        // machines.cameras() refers to.
        if (!problem.isEmpty())
            Q_EMIT problemOccurred(tr("机器 %1：%2").arg(machine.name, problem));
        m_station->watch(entry->run, machine);
        m_machines.push_back(std::move(entry));
    }

    for (const MachineList::Camera &listed : machines.cameras()) {
        auto camera = std::make_unique<Camera>();
        camera->camera = listed.camera;
        for (std::size_t machine : listed.machines)
            camera->machines.push_back(int(machine));
        openCamera(*camera, startTimeoutMs);
        // Null when a local camera failed before its frames object was made. Its machines then get
        // no view, but keep their camera index.
        FrameSource *source = camera->ip ? static_cast<FrameSource *>(camera->ip.get()) : camera->localFrames.get();
        if (source)
            camera->shared = std::make_unique<SharedFrames>(source);
        const int cameraIndex = int(m_cameras.size());
        for (int machine : camera->machines) {
            Entry &entry = *m_machines.at(std::size_t(machine));
            entry.camera = cameraIndex;
            entry.frames = camera->shared ? camera->shared->addView() : nullptr;
            entry.run->setFrameSource(entry.frames);
        }
        m_cameras.push_back(std::move(camera));
        // openCamera() sets the flag on a failed start without telling the runs, so they are told
        // here, after receiving their frames.
        if (m_cameras.back()->lost)
            setLost(*m_cameras.back(), true);
    }

    for (const QString &name : running)
        if (const int index = indexOf(name); index >= 0)
            start(index);
}

// The order matters: the runs stop and let go of their views, the station forgets them, they are
// deleted, and only then do the cameras go, taking the views with them.
void MachineFleet::clear()
{
    for (const auto &entry : m_machines) {
        if (entry->run->isRunning())
            entry->run->stop();
        entry->run->setFrameSource(nullptr);
    }
    m_station->forgetMachines();
    for (const auto &entry : m_machines)
        delete entry->run;
    m_machines.clear();
    m_cameras.clear();
}

QString MachineFleet::machineNames(const Camera &camera) const
{
    QStringList names;
    for (int machine : camera.machines)
        names << m_machines.at(std::size_t(machine))->machine.name;
    return names.join(QStringLiteral("、"));
}

// camera.machines must be filled and the machines built before this. A local camera's failure is
// reported and marked instead of thrown, so the next camera is still opened.
void MachineFleet::openCamera(Camera &camera, int startTimeoutMs)
{
    const QString machines = machineNames(camera);
    const std::function<void(const QString &)> tell = [this, machines](const QString &message) {
        Q_EMIT problemOccurred(tr("机器 %1：%2").arg(machines, message));
    };
    if (camera.camera.isIp()) {
        const RtspAddress address =
            RtspAddress::fromText(camera.camera.url, camera.camera.username, camera.camera.password);
        IpCameraFrames::Timing timing;
        // Zero or less keeps the default timeout of IpCameraFrames.
        if (startTimeoutMs > 0)
            timing.startTimeout = std::chrono::milliseconds(startTimeoutMs);
        camera.ip = std::make_unique<IpCameraFrames>(address, camera.camera.displayName(), timing);
        // Stays valid when build() moves the unique_ptr into m_cameras: the pointer moves, the
        // object does not.
        Camera *at = &camera;
        camera.ip->setLostHandler([this, at](bool lost, const QString &) { setLost(*at, lost); });
        camera.ip->setRefusedHandler(tell);
        camera.ip->start();
        return;
    }

    try {
        camera.panel = std::make_unique<QWidget>();
        camera.panel->resize(320, 240);
        camera.local = std::make_unique<Tqovpai>(camera.panel.get(), camera.panel.get());
        camera.local->setPreviewShut(true);
        camera.local->setStartTimeoutMs(startTimeoutMs);
        camera.localFrames = std::make_unique<CameraFrames>(camera.local.get());
        Camera *at = &camera;
        // The stream has ended: besides telling the user, this sets `stopped`, which makes the
        // timer try the camera again.
        camera.local->setStreamStoppedHandler([this, at, tell](const QString &message) {
            tell(message);
            at->stopped = true;
            setLost(*at, true);
        });
        // Frames that merely pause set and clear `lost` without a reopening.
        camera.local->setFramesStoppedHandler([this, at](bool stopped, const QString &) { setLost(*at, stopped); });
        // An absent camera is marked as stopped too, so it is picked up when it is plugged in
        // later.
        if (!playLocal(camera, &tell)) {
            tell(tr("没有找到摄像头 “%1”").arg(camera.camera.displayName()));
            camera.stopped = camera.lost = true;
        }
    } catch (const std::exception &e) {
        tell(QString::fromUtf8(e.what()));
        camera.stopped = camera.lost = true;
    }
}

void MachineFleet::reopenStopped()
{
    for (const auto &camera : m_cameras) {
        // `stopped` is set only for local cameras. An IP camera reports its own return through its
        // lost handler.
        if (!camera->stopped || !camera->local)
            continue;
        // Plugged in again, or back from its failure: played again, quietly
        // while it is still away.
        try {
            if (playLocal(*camera, nullptr)) {
                camera->stopped = false;
                setLost(*camera, false);
            }
        } catch (const std::exception &e) {
            // Only logged, since a message to the user would come back at every interval.
            qCInfo(lcFleet, "camera \"%s\" cannot be opened again yet: %s",
                   qUtf8Printable(camera->camera.displayName()), e.what());
        }
    }
}

// Returns false when the camera is not found. The callers catch what the calls here throw. Without
// tell, a missing format goes unmentioned, which keeps the repeated tries quiet.
bool MachineFleet::playLocal(Camera &camera, const std::function<void(const QString &)> *tell)
{
    QStringList names;
    camera.local->getcamera(names);
    const QList<int> found = camera.local->camerasMatching(camera.camera.id, camera.camera.name);
    if (found.isEmpty())
        return false;
    QStringList formats;
    camera.local->getvidiosize(found.first(), formats);
    // -1 when the stored format is empty or not offered, and passed on like that so the camera
    // uses its own. Only a format that was asked for and is missing is worth a message.
    const int format = int(formats.indexOf(camera.camera.format));
    if (tell && format < 0 && !camera.camera.format.isEmpty())
        (*tell)(tr("摄像头 “%1” 没有拍摄规格 “%2”，改用它自己的规格")
                    .arg(camera.camera.displayName(), camera.camera.format));
    camera.local->selectandplay(format);
    return true;
}

void MachineFleet::setLost(Camera &camera, bool lost)
{
    // The index check below matters in clear(), which empties m_machines before the cameras: a
    // handler called while a camera is closing then finds no machine and does nothing.
    camera.lost = lost;
    for (int machine : camera.machines)
        if (std::size_t(machine) < m_machines.size())
            m_machines[std::size_t(machine)]->run->setCameraLost(lost);
}

void MachineFleet::start(int index)
{
    run(index)->start();
}

void MachineFleet::stop(int index)
{
    run(index)->stop();
}

bool MachineFleet::anyRunning() const
{
    return runningCount() > 0;
}

int MachineFleet::runningCount() const
{
    int running = 0;
    for (const auto &entry : m_machines)
        running += entry->run->isRunning() ? 1 : 0;
    return running;
}

int MachineFleet::inFault() const
{
    int faults = 0;
    // Reads as (running && inFault) ? 1 : 0, so a stopped machine does not count even if its run
    // still reports a fault.
    for (const auto &entry : m_machines)
        faults += entry->run->isRunning() && entry->run->inFault() ? 1 : 0;
    return faults;
}

// Advances every running machine once and returns, in ascending order, the indices of those whose
// step sounds the alarm.
std::vector<int> MachineFleet::step()
{
    std::vector<int> alarms;
    for (std::size_t i = 0; i < m_machines.size(); ++i) {
        Entry &entry = *m_machines[i];
        if (!entry.run->isRunning())
            continue;
        // Caught inside the loop, so one machine's exception becomes a message and the machines
        // after it still get their step.
        try {
            if (MonitoringRun::soundsAlarm(entry.run->step()))
                alarms.push_back(int(i));
        } catch (const std::exception &e) {
            Q_EMIT problemOccurred(tr("机器 %1：%2").arg(entry.machine.name, QString::fromUtf8(e.what())));
        } catch (...) {
            Q_EMIT problemOccurred(tr("机器 %1：发生未知错误").arg(entry.machine.name));
        }
    }
    return alarms;
}
