#pragma once

#include "monitor/MonitorEvent.h"
#include "settings/MachineList.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class FrameSource;
class MonitoringRun;
class Station;

/// The machines of a station that watches several: each its own monitoring
/// run, published and journaled by the station under its name, and each
/// camera opened once for the machines that watch it (a local camera in the
/// first such machine's format, or an IP camera's stream). One machine's
/// trouble stays its own: a camera lost, a stream refused or a step that
/// fails is told for that machine while the others go on.
class MachineFleet : public QObject
{
    Q_OBJECT

public:
    /// How often a local camera that went is looked for.
    static constexpr int reopenIntervalMs = 2000;

    explicit MachineFleet(Station *station, QObject *parent = nullptr);
    /// Stops what runs (each run reports its stop) and closes the cameras.
    ~MachineFleet() override;

    /// Watches these machines from now on, in place of any before: the
    /// machines that were monitored and are still there (by name) are
    /// monitored again. A camera that cannot be opened is told, and its
    /// machines count it as lost.
    void build(const MachineList &machines, int startTimeoutMs);
    /// Stops every run and lets go of the machines and their cameras.
    void clear();

    int count() const { return int(m_machines.size()); }
    const Machine &machine(int index) const;
    MonitoringRun *run(int index) const;
    /// The frames the machine's run takes (a view of its camera).
    FrameSource *frames(int index) const;
    /// The machines watching the same camera as this one, itself included.
    std::vector<int> cameraMates(int index) const;
    /// The index of the machine with this name; -1 when there is none.
    int indexOf(const QString &name) const;

    void start(int index);
    void stop(int index);
    bool anyRunning() const;
    int runningCount() const;
    /// How many machines are in fault now.
    int inFault() const;

    /// One step of every machine that is monitored, each on its own: a step
    /// that fails is told (problemOccurred, naming the machine) and the
    /// others still step. Returns the machines whose step sounds the alarm.
    std::vector<int> step();

Q_SIGNALS:
    /// A log line of a machine's monitoring (MonitoringRun::logLineDue).
    void logLineDue(int machine, MonitorEvent::Kind kind, const QString &reason);
    /// A log line of a machine's monitoring that no event carries.
    void noteDue(int machine, const QString &text);
    /// A machine's state moved.
    void stateChanged(int machine, StationState state);
    /// Something the user must know about, naming the machine or camera.
    void problemOccurred(const QString &message);

private:
    struct Camera;
    struct Entry;

    void openCamera(Camera &camera, int startTimeoutMs);
    void reopenStopped();
    /// Finds a local camera among those plugged in and plays it in its
    /// format (its own where the format is not offered: said through tell,
    /// when given). False when it is not plugged in; throws MediaError.
    bool playLocal(Camera &camera, const std::function<void(const QString &)> *tell);
    void setLost(Camera &camera, bool lost);
    QString machineNames(const Camera &camera) const;

    Station *m_station;
    std::vector<std::unique_ptr<Camera>> m_cameras;
    std::vector<std::unique_ptr<Entry>> m_machines;
};
