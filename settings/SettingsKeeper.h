#pragma once

#include "settings/Settings.h"

#include <QObject>
#include <QString>

/// The station's settings while it runs: read from the settings file once,
/// handed to every part of the station, written back whenever they change.
class SettingsKeeper : public QObject
{
    Q_OBJECT

public:
    /// Reads the file at once (the defaults without one); a file that cannot
    /// be read is said in the log and kept in loadError(). Credentials found
    /// in a camera's address are written back at once under their own keys.
    explicit SettingsKeeper(const QString &path = Settings::defaultPath(), QObject *parent = nullptr);

    const StationSettings &current() const { return m_current; }
    /// What went wrong reading the file at start, for the user; empty when nothing.
    QString loadError() const { return m_loadError; }

    /// Takes new settings: writes the settings file (problemOccurred says why
    /// when it cannot be written), keeps them and emits changed so that every
    /// part of the station follows them.
    void apply(const StationSettings &next);

Q_SIGNALS:
    void changed();
    void problemOccurred(const QString &message);

private:
    Settings m_file;
    StationSettings m_current;
    QString m_loadError;
};
