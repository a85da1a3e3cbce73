#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <vector>

/// An IP camera's address as a user writes it,
/// rtsp://user:password@host:port/path?query, read in this one place
/// wherever an address is taken, stored, compared or shown.
///
/// The login is what stands before the last '@' ahead of the path, so a
/// password may hold '@' and ':'; a '/', '?' or '#' in it has to be written
/// %2F, %3F, %23. An address with an '@' after that point (in its path,
/// query or fragment) cannot be told apart from a password holding one of
/// those, and is refused.
///
/// What any view, log line, message, journal row or broker message shows of
/// an address is shown(): no login, and the value of every parameter whose
/// name says it is a secret (isSecretName) written as ***.
class CameraAddress
{
    Q_DECLARE_TR_FUNCTIONS(CameraAddress)

public:
    /// Reads the text as written, spaces around it aside.
    explicit CameraAddress(const QString &text);

    /// The text of an address (scheme://...) as every view shows it; any
    /// other text (a local camera's name) as it is.
    static QString masked(const QString &text);

    /// True for a parameter name that holds a secret, upper and lower case
    /// and the characters between letters aside: the name is p, pw or sig,
    /// or holds pas (pass, passwd, password, loginpas), pwd, psw, secret,
    /// token, auth, key, cred, sign or session.
    static bool isSecretName(const QString &name);

    /// `typed` with every secret parameter written as *** given the value
    /// the same parameter has in `previous`: an address shown masked and
    /// edited keeps its secrets.
    static QString withSecretsOf(const QString &typed, const QString &previous);

    /// Written as an address: scheme://...
    bool isAddress() const { return m_isAddress; }
    /// An rtsp:// or rtsps:// address with a host, that parses, and with no
    /// '@' after the login.
    bool isRtsp() const;
    /// An '@' in the path, query or fragment: refused.
    bool hasStrayAt() const { return m_strayAt; }
    /// Why the text is no usable IP camera's address, for the user; empty
    /// when it is one (isRtsp()). The address is shown masked, or with a
    /// stray '@' not at all.
    QString problem() const;

    QString scheme() const { return m_scheme; }
    /// The host and port as written ("10.0.0.5:554"); empty for no address.
    QString hostPort() const { return m_hostPort; }
    /// The same camera: scheme, host and port alike (case aside).
    bool sameCamera(const CameraAddress &other) const;
    /// The user name and password written into the address, decoded; empty
    /// when there is none (also with a stray '@').
    QString user() const;
    QString password() const;
    /// The text without the login, otherwise as written; with a stray '@'
    /// or when it is no address, the text as it is.
    QString withoutLogin() const;
    /// The address for every view: see masked().
    QString shown() const;
    /// The secrets of the address as they may stand in another text (as
    /// written, decoded and encoded): the password and the values of the
    /// secret parameters. For scrubbing what others wrote about it.
    QStringList secrets() const;

private:
    struct Parameter
    {
        qsizetype keyAt = 0; // in m_text
        qsizetype keyLength = 0;
        qsizetype valueAt = 0;
        qsizetype valueLength = 0;
    };
    /// The name=value parameters of the path, query and fragment.
    std::vector<Parameter> parameters() const;
    QString key(const Parameter &p) const { return m_text.mid(p.keyAt, p.keyLength); }
    QString value(const Parameter &p) const { return m_text.mid(p.valueAt, p.valueLength); }

    QString m_text;      // trimmed
    QString m_scheme;
    QString m_login;     // as written, before the last '@' of the authority
    QString m_hostPort;  // the rest of the authority
    qsizetype m_restAt = 0; // where the path, query and fragment begin in m_text
    bool m_isAddress = false;
    bool m_hasLogin = false;
    bool m_strayAt = false;
};
