/*
 * Runs a dbus-daemon on a socket in a temporary folder, with a helper process on it if asked, and
 * points this process's bus variables at it. The constructor works in strict order: config file,
 * daemon, address, helper, variables. A failed step returns early, leaving ready() false and the
 * variables untouched. Afterwards tell() sends commands to the helper's standard input and calls()
 * reads its record file.
 */
#include "tests/privatebus.h"

#include "tests/support.h"

#include <QFile>

PrivateBus::PrivateBus(bool withServices, const QStringList &serviceArguments)
{
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig>\n"
                              "  <type>session</type>\n"
                              "  <listen>unix:path=%1</listen>\n"
                              "  <auth>EXTERNAL</auth>\n"
                              "  <policy context=\"default\">\n"
                              "    <allow send_destination=\"*\"/>\n"
                              "    <allow receive_sender=\"*\"/>\n"
                              "    <allow own=\"*\"/>\n"
                              "  </policy>\n"
                              "</busconfig>\n")
                   .arg(m_dir.filePath(QStringLiteral("bus")))
                   .toUtf8());
    file.close();
    // --nofork keeps the daemon our direct child, so the destructor can end it. It prints its
    // address on descriptor 1, and that line is awaited below.
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                   QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!waitUntil([&] { return m_daemon.canReadLine(); }))
        return;
    m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    if (withServices) {
        // The helper gets the address explicitly, since this process's own variables are set only
        // at the very end.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_services.setProcessEnvironment(environment);
        m_services.start(QStringLiteral(FAKE_SLEEP_SERVICES), QStringList{recordPath()} + serviceArguments);
        if (!waitUntil([&] { return m_services.canReadLine(); }))
            return;
    }
    m_ready = true;
    pointBusesAt(m_address);
}

PrivateBus::~PrivateBus()
{
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The helper goes before the bus it is connected to. Each process gets 5 s to end by itself
    // before it is killed.
    for (QProcess *process : {&m_services, &m_daemon}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000))
            process->kill();
        process->waitForFinished(5000);
    }
}

void PrivateBus::pointBusesAt(const QString &address)
{
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", address.toUtf8());
}

QStringList PrivateBus::calls() const
{
    QFile file(recordPath());
    // No record file gives an empty list, just like a file without calls.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void PrivateBus::tell(const QString &command)
{
    // The newline ends the command. The wait covers only handing over the bytes, so the effect may
    // come after this returns.
    m_services.write(command.toUtf8() + '\n');
    m_services.waitForBytesWritten(5000);
}
