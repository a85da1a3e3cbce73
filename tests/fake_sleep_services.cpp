// Stands in for the desktop's screen saver and for logind on a private bus:
// owns org.freedesktop.ScreenSaver and org.freedesktop.login1, answers their
// Inhibit calls as the real services do, and records every call, one line
// each, in the file named by its first argument. Prints "ready" once both
// names are owned.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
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

private:
    uint m_cookie = 41;
};

class LoginManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public Q_SLOTS:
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
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver,
                            QDBusConnection::ExportAllSlots)
        || !bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &login, QDBusConnection::ExportAllSlots)
        || !bus.registerService(QStringLiteral("org.freedesktop.ScreenSaver"))
        || !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "fake_sleep_services: %s\n", qUtf8Printable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

#include "fake_sleep_services.moc"
