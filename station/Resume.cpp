/*
 * Gets monitoring going again with the camera and format held in the settings. start() looks for
 * the camera, chooses it and its format through the target, then a timer polls until a picture
 * arrives and monitoring starts. When no camera or several fit, m_waitsForCamera is set and
 * camerasChanged() runs start() again; m_ambiguous keeps the last list of candidates told, so that
 * the user is not told the same twice.
 */
#include "station/Resume.h"

#include "station/ResumeTarget.h"
#include "settings/SettingsKeeper.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcResume, "lampwatch.resume")

Resume::Resume(SettingsKeeper *settings, ResumeTarget *target, QObject *parent)
    : QObject(parent), m_settings(settings), m_target(target)
{
}

void Resume::start()
{
    // A copy, not a reference: choosing the camera below can change the stored settings, and later
    // steps compare them with what was remembered before.
    const StationSettings remembered = m_settings->current();
    if (remembered.cameraName.isEmpty() && remembered.cameraId.isEmpty()) {
        qCInfo(lcResume, "no camera remembered yet: nothing to resume");
        return;
    }
    if (!m_target->hasCameraController())
        return; // the controller could not start; the user has been told why

    // The identity tells two cameras of one model apart. One that fits
    // several binds none of them: the user chooses, or it waits until only
    // one is left as cameras come and go.
    const QList<int> matches = m_target->findCameras(remembered.cameraId, remembered.cameraName);
    if (matches.size() > 1) {
        QStringList which;
        for (int index : matches)
            which.append(tr("第 %1 项：%2").arg(index + 1).arg(m_target->describeCamera(index)));
        // While waiting, camerasChanged() comes through here again; the message is repeated only
        // when the list of fitting cameras differs from the last one told.
        if (which != m_ambiguous) {
            qCWarning(lcResume, "remembered camera %s fits %lld cameras (%s): waiting until one fits or the user chooses",
                      qUtf8Printable(remembered.cameraName), qlonglong(matches.size()),
                      qUtf8Printable(which.join(QStringLiteral("; "))));
            Q_EMIT problemOccurred(
                tr("上次使用的摄像头 “%1” 无法与以下摄像头区分，未能自动开始监视，请在摄像头列表中选择要使用的一个：\n%2")
                    .arg(remembered.cameraName, which.join(u'\n')));
        }
        m_ambiguous = which;
        m_waitsForCamera = true;
        return;
    }
    m_ambiguous.clear();
    const int camera = matches.isEmpty() ? -1 : matches.front();
    // Told once: a retry from camerasChanged() finds m_waitsForCamera already set and stays quiet.
    if (camera < 0) {
        // Chosen when it is plugged in (camerasChanged tries again).
        if (!m_waitsForCamera) {
            qCWarning(lcResume, "remembered camera %s is not connected: waiting for it",
                      qUtf8Printable(remembered.cameraName));
            Q_EMIT problemOccurred(tr("未找到上次使用的摄像头 “%1”，接入后将自动开始监视")
                                       .arg(remembered.cameraName));
        }
        m_waitsForCamera = true;
        return;
    }
    // Cleared before the choice, so that a camera list change during chooseCamera() does not run
    // start() a second time.
    m_waitsForCamera = false;
    m_target->chooseCamera(camera);

    const int format = m_target->findFormat(remembered.cameraFormat);
    if (remembered.cameraFormat.isEmpty() || format < 0) {
        qCWarning(lcResume, "remembered format \"%s\" is not offered by %s", qUtf8Printable(remembered.cameraFormat),
                  qUtf8Printable(remembered.cameraName));
        // Written back only while the settings still name this camera; another camera stored
        // meanwhile is not overwritten.
        if (m_settings->current().cameraName == remembered.cameraName)
            m_settings->apply(remembered); // keep the choice for the next start
        Q_EMIT problemOccurred(
            remembered.cameraFormat.isEmpty()
                ? tr("上次没有为摄像头 “%1” 选择拍摄规格，未能自动开始监视").arg(remembered.cameraName)
                : tr("摄像头 “%1” 没有上次的拍摄规格 “%2”，未能自动开始监视，请重新选择")
                      .arg(remembered.cameraName, remembered.cameraFormat));
        return;
    }
    m_target->chooseFormat(format);
    if (m_settings->current().cameraFormat != remembered.cameraFormat)
        return; // the camera did not start; its error box says why
    waitForFirstFrame(remembered.cameraName);
}

bool Resume::camerasChanged()
{
    if (!m_waitsForCamera)
        return false;
    start();
    return true;
}

void Resume::stopWaiting()
{
    if (m_wait) {
        // The timer's own timeout handler calls this and goes on using its captured camera name,
        // so the timer must outlive the call; stop() keeps it from firing until it is deleted.
        m_wait->deleteLater();
        m_wait->stop();
        m_wait = nullptr;
    }
}

void Resume::waitForFirstFrame(const QString &camera)
{
    stopWaiting();
    m_wait = new QTimer(this);
    m_wait->setInterval(50);
    const qint64 limitMs = qint64(m_settings->current().cameraStartTimeoutS) * 1000;
    QElapsedTimer clock;
    clock.start();
    connect(m_wait, &QTimer::timeout, this, [this, clock, limitMs, camera] {
        // Checked before the time limit: a picture seen on the tick that passes the limit still
        // starts monitoring.
        if (m_target->hasFrame()) {
            stopWaiting();
            if (!m_target->isMonitoring()) {
                qCInfo(lcResume, "first frame from %s: monitoring resumes", qUtf8Printable(camera));
                m_target->startMonitoring();
            }
        } else if (clock.hasExpired(limitMs) || !m_target->hasCameraController()) {
            stopWaiting();
            Q_EMIT problemOccurred(tr("摄像头 “%1” 在 %2 秒内没有画面，未能自动开始监视")
                                       .arg(camera)
                                       .arg(limitMs / 1000));
        }
    });
    m_wait->start();
}
