// Stands in for the desktop's screen saver and for logind on a private bus:
// owns org.freedesktop.ScreenSaver and org.freedesktop.login1, answers their
// Inhibit calls as the real services do, and records every Inhibit and its
// release, one line each, in the file named by its first argument. Prints
// "ready" once both names are owned.
//
// The screen saver also answers GetActive, and logind has one session (every
// process is in it) with a LockedHint. Both start unlocked, the screen saver
// active with --screensaver-active. Lines on standard input change them and
// send the signals the real services send: "screensaver active",
// "screensaver inactive", "session locked", "session unlocked".
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QFile>
#include <QSocketNotifier>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString recordPath;

void record(const QString &line)
{
    QFile file(recordPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line.toUtf8() + '\n');
}

} // namespace

class ScreenSaver : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public Q_SLOTS:
    uint Inhibit(const QString &application, const QString &reason)
    {
        record(QStringLiteral("inhibit %1 %2 -> %3").arg(application, reason).arg(++m_cookie));
        return m_cookie;
    }
    void UnInhibit(uint cookie) { record(QStringLiteral("uninhibit %1").arg(cookie)); }
    bool GetActive() { return m_active; }

Q_SIGNALS:
    void ActiveChanged(bool active);

public:
    void setActive(bool active)
    {
        m_active = active;
        Q_EMIT ActiveChanged(active);
    }

private:
    uint m_cookie = 41;
    bool m_active = false;
};

const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");

class LoginSession : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Session")
    Q_PROPERTY(bool LockedHint READ lockedHint)

public:
    bool lockedHint() const { return m_locked; }
    void setLocked(bool locked)
    {
        m_locked = locked;
        // logind sends the new value with the change, as here.
        QDBusMessage signal = QDBusMessage::createSignal(kSessionPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        signal << QStringLiteral("org.freedesktop.login1.Session")
               << QVariantMap{{QStringLiteral("LockedHint"), locked}} << QStringList();
        QDBusConnection::sessionBus().send(signal);
    }

private:
    bool m_locked = false;
};

class LoginManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public Q_SLOTS:
    QDBusObjectPath GetSessionByPID(uint) { return QDBusObjectPath(kSessionPath); }

    // The lock lasts while the caller keeps its end of a pipe open, as logind's does.
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return {};
        record(QStringLiteral("lock %1 %2 %3 %4").arg(what, who, why, mode));
        auto *watch = new QSocketNotifier(ends[0], QSocketNotifier::Read, this);
        connect(watch, &QSocketNotifier::activated, this, [watch, end = ends[0]] {
            char byte;
            if (::read(end, &byte, 1) <= 0) {
                record(QStringLiteral("lock released"));
                watch->setEnabled(false);
                watch->deleteLater();
                ::close(end);
            }
        });
        const QDBusUnixFileDescriptor passed(ends[1]); // keeps a copy of its own
        ::close(ends[1]);
        return passed;
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    recordPath = QString::fromLocal8Bit(argv[1]);
    QDBusConnection bus = QDBusConnection::sessionBus();
    ScreenSaver screenSaver;
    LoginManager login;
    LoginSession session;
    if (app.arguments().contains(QStringLiteral("--screensaver-active")))
        screenSaver.setActive(true);
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        || !bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &login, QDBusConnection::ExportAllSlots)
        || !bus.registerObject(kSessionPath, &session, QDBusConnection::ExportAllProperties)
        || !bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver"))
        || !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "fake_sleep_services: %s\n", qUtf8Printable(bus.lastError().message()));
        return 1;
    }
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            commands.setEnabled(false);
            return;
        }
        pending.append(chunk, got);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const QByteArray command = pending.left(end).trimmed();
            if (command == "screensaver active" || command == "screensaver inactive")
                screenSaver.setActive(command.endsWith(" active"));
            else if (command == "session locked" || command == "session unlocked")
                session.setLocked(command.endsWith(" locked"));
            else
                std::fprintf(stderr, "fake_sleep_services: unknown command \"%s\"\n", command.constData());
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_sleep_services.moc"
