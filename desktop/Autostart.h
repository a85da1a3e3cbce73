#pragma once

#include <QCoreApplication>
#include <QString>

/// The XDG autostart entry that starts lampwatch at login with --minimized:
/// $XDG_CONFIG_HOME/autostart/lampwatch.desktop unless another path is given.
class Autostart
{
    Q_DECLARE_TR_FUNCTIONS(Autostart)

public:
    explicit Autostart(QString path = defaultPath());

    static QString defaultPath();
    QString path() const { return m_path; }

    /// Brings the entry in line with the setting: written (replacing an older
    /// one in one step) when enabled, removed when not. Returns false with a
    /// message for the user in *error when the entry cannot be written or
    /// removed.
    bool apply(bool enabled, const QString &executable, QString *error = nullptr) const;

    /// The entry's text for the given program; empty when the path cannot be
    /// written into an Exec line (control characters).
    static QString entryText(const QString &executable);

    /// One argument of an Exec line: quoted as the desktop entry format
    /// requires, then escaped as the file's string values are.
    static QString execArgument(const QString &argument);

private:
    QString m_path;
};
