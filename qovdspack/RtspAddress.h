#pragma once

#include "monitor/CameraAddress.h"

#include <QString>
#include <QStringList>
#include <QUrl>

/// An IP camera's address (rtsp://host:port/path) with its user name and
/// password kept apart from it: the address alone is what is handed to
/// GStreamer as the location; the login goes to the source's own
/// properties. What is logged and shown is CameraAddress's masked form.
class RtspAddress
{
public:
    RtspAddress() = default;
    /// Reads an address as a user writes it (see CameraAddress). A user
    /// name and password written into it (rtsp://user:password@host/path)
    /// are split off; user and password given here, when not empty, stand
    /// before those.
    static RtspAddress fromText(const QString &text, const QString &user = {}, const QString &password = {});

    /// An rtsp:// or rtsps:// address with a host and no '@' after its login.
    bool isValid() const;
    /// Why the address cannot be used, for the user; empty when it can. It
    /// never holds a secret.
    QString problem() const;

    /// The address without the login, as rtspsrc's location.
    QString location() const;
    /// The address for logs and messages: no login, and the values of
    /// secret parameters masked.
    QString display() const;
    /// Every secret of the address as it may stand in a text GStreamer
    /// wrote: the password, given apart or written in, and the values of
    /// the secret parameters. Longest first.
    QStringList secrets() const;

    QString user() const { return m_user; }
    QString password() const { return m_password; }

private:
    CameraAddress m_address{QString()};
    QUrl m_url; // never holds a user name or password
    QString m_user;
    QString m_password;
};
