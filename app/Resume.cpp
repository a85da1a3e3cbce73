// Resuming after a restart: the remembered camera and format are chosen
// through the same handlers as the user's choice, and monitoring starts on
// the first real frame, so that the reference is a real picture.
#include "Unit_main.h"

#include "Tqovpai.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTimer>

Q_LOGGING_CATEGORY(lcResume, "lampwatch.resume")

void TForm_main::resumeMonitoring()
{
    const StationSettings remembered = settings;
    if (remembered.cameraName.isEmpty() && remembered.cameraId.isEmpty()) {
        qCInfo(lcResume, "no camera remembered yet: nothing to resume");
        return;
    }
    if (!campai)
        return; // the controller could not start; the user has been told why

    // The identity first: it tells two cameras of the same name apart.
    int camera = remembered.cameraId.isEmpty() ? -1 : int(campai->cameraIds().indexOf(remembered.cameraId));
    if (camera < 0)
        camera = cbb1->findText(remembered.cameraName, Qt::MatchExactly);
    if (camera < 0) {
        // Chosen when it is plugged in (camerasChanged calls again).
        if (!m_resumeWaitsForCamera) {
            qCWarning(lcResume, "remembered camera %s is not connected: waiting for it",
                      qUtf8Printable(remembered.cameraName));
            showErrorBox(QStringLiteral("未找到上次使用的摄像头 “%1”，接入后将自动开始监视")
                             .arg(remembered.cameraName));
        }
        m_resumeWaitsForCamera = true;
        return;
    }
    m_resumeWaitsForCamera = false;
    cbb1->setCurrentIndex(camera);
    handle(&TForm_main::cbb1Change);

    const int format = cbb2->findText(remembered.cameraFormat, Qt::MatchExactly);
    if (remembered.cameraFormat.isEmpty() || format < 0) {
        qCWarning(lcResume, "remembered format \"%s\" is not offered by %s", qUtf8Printable(remembered.cameraFormat),
                  qUtf8Printable(remembered.cameraName));
        if (settings.cameraName == remembered.cameraName)
            applySettings(remembered); // keep the choice for the next start
        showErrorBox(remembered.cameraFormat.isEmpty()
                         ? QStringLiteral("上次没有为摄像头 “%1” 选择拍摄规格，未能自动开始监视").arg(remembered.cameraName)
                         : QStringLiteral("摄像头 “%1” 没有上次的拍摄规格 “%2”，未能自动开始监视，请重新选择")
                               .arg(remembered.cameraName, remembered.cameraFormat));
        return;
    }
    cbb2->setCurrentIndex(format);
    handle(&TForm_main::cbb2Change);
    if (settings.cameraFormat != remembered.cameraFormat)
        return; // the camera did not start; its error box says why

    auto *wait = new QTimer(this);
    wait->setInterval(50);
    // Anything the user does meanwhile is their choice, not the remembered one.
    connect(cbb1, &QComboBox::activated, wait, &QObject::deleteLater);
    connect(cbb2, &QComboBox::activated, wait, &QObject::deleteLater);
    connect(btn1, &QPushButton::clicked, wait, &QObject::deleteLater);
    const qint64 limitMs = qint64(settings.cameraStartTimeoutS) * 1000;
    QElapsedTimer clock;
    clock.start();
    connect(wait, &QTimer::timeout, this, [this, wait, clock, limitMs, name = remembered.cameraName] {
        QImage frame;
        if (campai)
            campai->pai(frame);
        if (!frame.isNull()) {
            wait->deleteLater();
            wait->stop();
            if (!Timer1->isActive()) {
                qCInfo(lcResume, "first frame from %s: monitoring resumes", qUtf8Printable(name));
                handle(&TForm_main::btn1Click);
            }
        } else if (clock.hasExpired(limitMs) || !campai) {
            wait->deleteLater();
            wait->stop();
            showErrorBox(QStringLiteral("摄像头 “%1” 在 %2 秒内没有画面，未能自动开始监视")
                             .arg(name)
                             .arg(limitMs / 1000));
        }
    });
    wait->start();
}
