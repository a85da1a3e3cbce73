#pragma once

#include <QCoreApplication>
#include <QString>
#include <QUrl>

/// An IP camera's address (rtsp://host:port/path) with its user name and
/// password kept apart from it: the address alone is what is logged, shown
/// and handed to GStreamer as the location; the login goes to the source's
/// own properties. The password is never part of any text this gives.
class RtspAddress
{
    Q_DECLARE_TR_FUNCTIONS(RtspAddress)

public:
    RtspAddress() = default;
    /// Reads an address as a user writes it. A user name and password
    /// written into it (rtsp://user:password@host/path) are split off; user
    /// and password given here, when not empty, stand before those.
    static RtspAddress fromText(const QString &text, const QString &user = {}, const QString &password = {});

    /// An rtsp:// or rtsps:// address with a host.
    bool isValid() const;
    /// Why the address cannot be used, for the user; empty when it can.
    QString problem() const;

    /// The address without the login, as rtspsrc's location.
    QString location() const;
    /// The address for logs and messages: no login, and the values of
    /// password-like query items masked.
    QString display() const;

    QString user() const { return m_user; }
    QString password() const { return m_password; }

private:
    QUrl m_url; // never holds a user name or password
    QString m_text; // what was written, for the message when it is no address
    QString m_user;
    QString m_password;
};
