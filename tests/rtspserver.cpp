/*
 * Runs the RTSP server as a child process and learns its port from the child's standard output.
 * start() ends a child left from before, passes the options as arguments and reads lines until one
 * names the port. That port is kept and handed to the next child, while kill() adds the child's
 * standard error to the text that output() returns.
 */
#include "tests/rtspserver.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

RtspServer::RtspServer(Options options)
    : m_options(std::move(options))
{
}

RtspServer::~RtspServer()
{
    kill();
}

bool RtspServer::start()
{
    kill();
    QStringList arguments{QStringLiteral("--port"), QString::number(m_port), QStringLiteral("--fps"),
                          QString::number(m_options.fps)};
    if (!m_options.user.isEmpty())
        arguments << QStringLiteral("--user") << m_options.user << QStringLiteral("--password") << m_options.password;
    if (m_options.udpOnly)
        arguments << QStringLiteral("--udp-only");
    if (m_options.redOn)
        arguments << QStringLiteral("--red-on");
    if (!m_options.greenOn)
        arguments << QStringLiteral("--green-off");
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    m_process->start(QStringLiteral(RTSP_SERVER_PATH), arguments);
    if (!m_process->waitForStarted(10000))
        return false;
    // It says its port once it listens.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // canReadLine comes first because waitForReadyRead waits for new data, even when a whole
        // line is already buffered.
        if (m_process->canReadLine() || m_process->waitForReadyRead(int(deadline.remainingTime()))) {
            while (m_process->canReadLine()) {
                const QByteArray line = m_process->readLine().trimmed();
                if (line.startsWith("port ")) {
                    // "port 8554" gives 8554. Text that is no number gives 0, which makes the
                    // start fail.
                    m_port = line.mid(5).toInt();
                    return m_port > 0;
                }
            }
        }
        // A child that has ended will announce no port, so the rest of the ten seconds is not
        // waited out.
        if (m_process->state() != QProcess::Running)
            break;
    }
    m_output += m_process->readAllStandardError();
    return false;
}

void RtspServer::kill()
{
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(10000);
    m_output += m_process->readAllStandardError();
    // With the process gone a further kill() returns at once, as when the destructor follows a
    // test's own kill().
    m_process.reset();
}

QString RtspServer::url() const
{
    return QStringLiteral("rtsp://127.0.0.1:%1/lamps").arg(m_port);
}

QString RtspServer::output() const
{
    return QString::fromLocal8Bit(m_output);
}
