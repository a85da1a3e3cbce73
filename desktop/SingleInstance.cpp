/*
 * Decides by a lock file which process owns a settings file, and uses a local socket beside it to
 * pass a request to the owner. claim() tries the lock: the winner starts listening and answers
 * "raise" lines from the event loop, while a loser calls askToRaise(), which blocks until the
 * owner answers or the deadline passes. Both sides derive the same file names from the settings
 * path, so the constructor's hash must come out equal in every copy.
 */
#include "desktop/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>

Q_LOGGING_CATEGORY(lcInstance, "lampwatch.instance")

namespace {

constexpr int answerWaitMs = 5000;
const QByteArray raiseRequest = QByteArrayLiteral("raise\n");
const QByteArray raisedAnswer = QByteArrayLiteral("raised\n");

} // namespace

SingleInstance::SingleInstance(const QString &settingsPath, QObject *parent)
    : QObject(parent)
{
    // Made absolute first, so that a relative and an absolute spelling of the same path give the
    // same name. The first 16 hex digits, 64 bits of the hash, are kept.
    const QByteArray hash = QCryptographicHash::hash(QFileInfo(settingsPath).absoluteFilePath().toUtf8(),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16);
    // The runtime folder is the user's own (0700): nobody else can take the
    // name or answer in the first copy's place.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!folder.isEmpty())
        m_basePath = folder + QStringLiteral("/lampwatch-") + QString::fromLatin1(hash);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim(QString *detail)
{
    QString ignored;
    QString &said = detail ? *detail : ignored;
    if (m_basePath.isEmpty()) {
        said = QStringLiteral("no runtime folder: other copies are not looked for");
        return Claim::Unchecked;
    }
    m_lock = std::make_unique<QLockFile>(m_basePath + QStringLiteral(".lock"));
    // Held for the program's life: never stale by its age. A lock whose
    // process is gone is stale all the same.
    m_lock->setStaleLockTime(0);
    // Does not wait for the lock. Only LockFailedError means that another process holds it; other
    // errors, such as a folder that cannot be written, say nothing about other copies and give
    // Unchecked.
    if (!m_lock->tryLock(0)) {
        if (m_lock->error() != QLockFile::LockFailedError) {
            said = QStringLiteral("cannot create %1.lock: other copies are not looked for").arg(m_basePath);
            m_lock.reset();
            return Claim::Unchecked;
        }
        m_lock.reset();
        return askToRaise(&said) ? Claim::OtherRaised : Claim::OtherSilent;
    }

    const QString socketPath = m_basePath + QStringLiteral(".socket");
    // Whatever socket is there was left by a copy that held the lock before.
    QLocalServer::removeServer(socketPath);
    m_server = new QLocalServer(this);
    // Has to be set before listen(), which creates the socket with these access rights.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock alone makes this copy the owner, so it still counts as claimed; a later start then
    // finds nobody listening and ends with OtherSilent.
    if (!m_server->listen(socketPath)) {
        said = QStringLiteral("cannot listen on %1: %2").arg(socketPath, m_server->errorString());
        return Claim::Claimed;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting callers, so the queue is emptied each time.
        while (QLocalSocket *caller = m_server->nextPendingConnection()) {
            connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
            connect(caller, &QLocalSocket::readyRead, this, [this, caller] {
                // The request may arrive in pieces; without a whole line yet, the next readyRead
                // looks again.
                if (!caller->canReadLine())
                    return;
                if (caller->readLine() == raiseRequest) {
                    qCInfo(lcInstance, "another start asked for the window: brought forward");
                    // Emitted before the answer is written, so directly connected slots have run
                    // by the time the caller reads "raised".
                    Q_EMIT raiseRequested();
                    caller->write(raisedAnswer);
                }
                // Closes after the pending answer is written out; the disconnected signal then
                // deletes the socket.
                caller->disconnectFromServer();
            });
        }
    });
    said = QStringLiteral("this copy runs for the settings file; later starts ask it at %1").arg(socketPath);
    return Claim::Claimed;
}

bool SingleInstance::askToRaise(QString *detail) const
{
    const QString socketPath = m_basePath + QStringLiteral(".socket");
    // One deadline covers both connecting and waiting for the answer, so the two together share
    // the 5000 ms.
    const QDeadlineTimer deadline(answerWaitMs);
    QLocalSocket socket;
    // The first copy may be starting: it listens a moment after taking the lock.
    while (true) {
        socket.connectToServer(socketPath);
        // The lower bound of 0 matters because Qt takes a negative timeout as waiting without
        // limit.
        if (socket.waitForConnected(int(qMax<qint64>(0, deadline.remainingTime()))))
            break;
        if (deadline.hasExpired()) {
            *detail = QStringLiteral("another copy holds %1.lock but cannot be reached: %2")
                          .arg(m_basePath, socket.errorString());
            return false;
        }
        // A refused connection fails at once; without the pause the loop would spin until the
        // deadline.
        QThread::msleep(100);
    }
    socket.write(raiseRequest);
    QByteArray answer;
    // Collects until the newline, so "rai" followed by "sed\n" still makes one answer. Bytes
    // already received are checked first, because waitForReadyRead() waits for new ones. A closed
    // connection ends the loop early, and the incomplete answer then fails the comparison below.
    while (!answer.endsWith('\n') && !deadline.hasExpired()
           && (socket.bytesAvailable() > 0 || socket.waitForReadyRead(int(deadline.remainingTime()))))
        answer += socket.readAll();
    if (answer != raisedAnswer) {
        *detail = QStringLiteral("another copy holds %1.lock but did not answer within %2 s")
                      .arg(m_basePath)
                      .arg(answerWaitMs / 1000);
        return false;
    }
    *detail = QStringLiteral("another copy runs for this settings file and has brought its window forward");
    return true;
}
