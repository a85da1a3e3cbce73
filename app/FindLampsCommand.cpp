#include "app/FindLampsCommand.h"

#include "app/ReportCommand.h"
#include "monitor/LampFinder.h"
#include "monitor/StackLamp.h"
#include "qovdspack/DeviceFrames.h"
#include "qovdspack/IpCameraFrames.h"
#include "qovdspack/RtspAddress.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <memory>

namespace {

constexpr int kLooksPerSecond = 5;

QString tr(const char *text)
{
    return QCoreApplication::translate("FindLampsCommand", text);
}

bool isRtsp(const QString &camera)
{
    return camera.startsWith(QLatin1String("rtsp://"), Qt::CaseInsensitive)
           || camera.startsWith(QLatin1String("rtsps://"), Qt::CaseInsensitive);
}

int watch(const StartOptions &options)
{
    QString problem;
    const StationSettings settings = Settings().loadReadOnly(&problem);
    if (!problem.isEmpty())
        complain(problem);
    const std::chrono::milliseconds startTimeout = std::chrono::seconds(settings.cameraStartTimeoutS);

    QEventLoop loop;
    int exitCode = -1;
    const auto finish = [&loop, &exitCode](int code, const QString &message) {
        if (exitCode >= 0)
            return;
        exitCode = code;
        if (!message.isEmpty())
            complain(message);
        loop.quit();
    };

    QString name = options.camera;
    std::unique_ptr<FrameSource> source;
    if (isRtsp(options.camera)) {
        const RtspAddress address = RtspAddress::fromText(options.camera);
        if (!address.isValid()) {
            complain(address.problem());
            return 2;
        }
        name = address.display();
        IpCameraFrames::Timing timing;
        timing.startTimeout = startTimeout;
        auto ip = std::make_unique<IpCameraFrames>(address, name, timing);
        ip->setRefusedHandler([&finish](const QString &message) { finish(3, message); });
        ip->setLostHandler([&finish](bool lost, const QString &why) {
            if (lost)
                finish(3, why);
        });
        ip->start();
        source = std::move(ip);
    } else {
        auto local = std::make_unique<DeviceFrames>();
        QString why;
        switch (local->open(options.camera, options.format, startTimeout, &why)) {
        case DeviceFrames::Opened::Playing: break;
        case DeviceFrames::Opened::NotFound:
        case DeviceFrames::Opened::NoSuchFormat: complain(why); return 2;
        case DeviceFrames::Opened::Failed: complain(why); return 3;
        }
        name = local->cameraName();
        local->setStoppedHandler([&finish](const QString &message) { finish(3, message); });
        source = std::move(local);
    }

    // The watch starts with the first frame, so a slow camera gets its seconds.
    LampFinder finder(kLooksPerSecond);
    QElapsedTimer watched;
    QTimer look;
    look.setInterval(1000 / kLooksPerSecond);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        QImage frame;
        source->grab(frame);
        if (frame.isNull())
            return;
        if (!watched.isValid())
            watched.start();
        finder.feed(frame, watched.elapsed());
        if (watched.elapsed() >= qint64(options.seconds) * 1000)
            finish(0, {});
    });
    look.start();
    QTimer::singleShot(startTimeout, &loop, [&] {
        if (!watched.isValid())
            finish(3, tr("摄像头“%1”在 %2 秒内没有送来画面（可能正被其他程序使用，或没有接好）")
                          .arg(name)
                          .arg(settings.cameraStartTimeoutS));
    });
    loop.exec();
    look.stop();
    source.reset();
    if (exitCode != 0)
        return exitCode;

    const std::vector<FoundLamp> lamps = finder.lamps();
    if (lamps.empty()) {
        complain(tr("在 %1 秒内没有找到亮着或闪烁的指示灯（一直不亮的灯无法找到）").arg(options.seconds));
        return 0;
    }
    QByteArray out;
    for (const FoundLamp &lamp : lamps)
        out += lampLine(lamp).toUtf8() + '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
    return 0;
}

} // namespace

QString lampLine(const FoundLamp &lamp)
{
    return QStringLiteral(R"({"colour":"%1","region":"%2","blinking":%3,"confidence":%4})")
        .arg(colourName(lamp.colour), Settings::regionText(lamp.region),
             lamp.blinking ? QStringLiteral("true") : QStringLiteral("false"),
             QString::number(lamp.confidence, 'f', 2));
}

int findLamps(const StartOptions &options)
{
    try {
        return watch(options);
    } catch (const std::exception &e) {
        complain(tr("无法观察摄像头“%1”：%2").arg(options.camera, QString::fromUtf8(e.what())));
        return 3;
    }
}
