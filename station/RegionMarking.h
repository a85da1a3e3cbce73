#pragma once

#include <QObject>
#include <QRectF>
#include <QString>

class FaultMonitor;
class SettingsKeeper;

/// Judging by lamp regions: the monitor follows the regions of the settings,
/// and lamps marked on the picture become the settings' regions.
class RegionMarking : public QObject
{
    Q_OBJECT

public:
    RegionMarking(FaultMonitor *monitor, SettingsKeeper *settings, QObject *parent = nullptr);

    /// Hands the settings' regions to the monitor now and whenever they change.
    void start();
    /// The lamps as the user marked them (fractions of the frame): saved in
    /// the settings with regions turned on. They take effect when monitoring
    /// starts next; a running monitoring keeps the reference it took.
    void takeMarked(const QRectF &green, const QRectF &red);

Q_SIGNALS:
    /// The regions to outline on the picture; not shown when unused.
    void regionsChanged(bool shown, const QRectF &green, const QRectF &red);
    /// The settings' regions cannot be used: a message for the user.
    void problemOccurred(const QString &message);

private:
    void follow(bool atStart);

    FaultMonitor *m_monitor;
    SettingsKeeper *m_settings;
    QString m_followed;
};
