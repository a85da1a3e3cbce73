#pragma once

#include "monitor/StackLamp.h"

#include <QObject>
#include <QString>

#include <vector>

class MonitoringRun;
class SettingsKeeper;

/// Judging by lamp regions: the monitor follows the regions of the settings,
/// and lamps marked on the picture become the settings' regions.
class RegionMarking : public QObject
{
    Q_OBJECT

public:
    RegionMarking(MonitoringRun *monitor, SettingsKeeper *settings, QObject *parent = nullptr);

    /// Hands the settings' regions to the monitor now and whenever they change.
    void start();
    /// The lamps as the user marked them (colours and regions as fractions
    /// of the frame, lamp 1 first): saved in the settings with regions turned
    /// on, a green lamp then a red one as the two regions of old, anything
    /// else as a stack light whose lamps mean what their colours stand for.
    /// They take effect when monitoring starts next; a running monitoring
    /// keeps the reference it took.
    void takeMarked(const std::vector<StackLamp> &lamps);
    /// As takeMarked, for one of several machines (by name): saved in that
    /// machine's entry.
    void takeMarkedFor(const QString &machine, const std::vector<StackLamp> &lamps);

Q_SIGNALS:
    /// The lamps to outline on the picture, lamp 1 first; not shown when unused.
    void regionsChanged(bool shown, const std::vector<StackLamp> &lamps);
    /// The settings' regions cannot be used: a message for the user.
    void problemOccurred(const QString &message);

private:
    void follow(bool atStart);

    MonitoringRun *m_monitor;
    SettingsKeeper *m_settings;
    QString m_followed;
};
