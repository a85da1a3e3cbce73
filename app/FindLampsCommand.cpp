/*
 * Runs one lamp search from the command line: it settles which camera is meant, opens it as a
 * network or a local source, and feeds its frames to a LampFinder from a timer. findLamps() calls
 * watch() and turns an exception into an exit code. Errors found before the event loop return
 * their code directly; from then on the timers and camera handlers end the watch through the
 * finish lambda. Lamps are printed only after the loop has ended with code 0 and the camera has
 * been released.
 */
#include "app/FindLampsCommand.h"

#include "app/ReportCommand.h"
#include "monitor/CameraAddress.h"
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
#include <optional>

namespace {

// Sets the timer's interval (1000 / 5 = 200 ms) and is also given to LampFinder, so the finder is
// told the rate at which it is really fed.
constexpr int kLooksPerSecond = 5;

// Free functions have no QObject::tr(), so this fixes the translation context for the texts below.
QString tr(const char *text)
{
    return QCoreApplication::translate("FindLampsCommand", text);
}

bool isRtsp(const QString &camera)
{
    return camera.startsWith(QLatin1String("rtsp://"), Qt::CaseInsensitive)
           || camera.startsWith(QLatin1String("rtsps://"), Qt::CaseInsensitive);
}

// The camera to watch: as given on the command line, or the machine's.
struct Target
{
    QString camera; // a listed name or an identity; empty for an IP camera
    // Read for a local camera only; the network branch of watch() does not use it.
    QString format;
    MachineCamera ip; // an IP camera's address and login
};

// An address given without a login takes the one stored with the machine
// whose camera it names (another stream of it too, when a secret parameter
// is written as *** as the log shows it): the password stays in the
// settings file, readable by its owner only, not on a command line every
// user can read.
MachineCamera withStoredLogin(const QString &address, const StationSettings &settings)
{
    // The typed address is completed from each IP camera in turn and accepted when the result is
    // that same camera. The first match in the settings' order wins.
    for (const Machine &machine : settings.machines) {
        if (!machine.camera.isIp())
            continue;
        const MachineCamera typed = MachineCamera::typedAddress(address, machine.camera);
        if (typed.sameAs(machine.camera))
            return typed;
    }
    // No machine matches: the address is completed from an empty camera, so no stored login comes
    // into play.
    return MachineCamera::typedAddress(address, {});
}

// The machine's camera, its format unless one is given, and its login.
std::optional<Target> machineTarget(const StartOptions &options, const StationSettings &settings)
{
    const MachineList machines = MachineList::of(settings);
    // Collects the names passed over, so when the loop ends without a match it holds every known
    // machine for the message.
    QStringList names;
    for (const Machine &machine : machines.machines()) {
        if (machine.name != options.machine) {
            names << machine.name;
            continue;
        }
        Target target;
        // A format on the command line goes before the machine's own.
        target.format = options.format.isEmpty() ? machine.camera.format : options.format;
        // Only one of the two is filled, and watch() chooses the kind of source by it. A local
        // camera is named by its identity, or by its name when no identity is stored.
        if (machine.camera.isIp())
            target.ip = machine.camera;
        else
            target.camera = machine.camera.id.isEmpty() ? machine.camera.name : machine.camera.id;
        return target;
    }
    complain(QCoreApplication::translate("FindLampsCommand", "没有名为 “%1” 的机器；已知的机器：%2")
                 .arg(options.machine, names.join(QStringLiteral("、"))));
    return std::nullopt;
}

int watch(const StartOptions &options)
{
    QString problem;
    const StationSettings settings = Settings().loadReadOnly(&problem);
    // A problem with the settings file is told but does not end the command: the search goes on
    // with the settings returned.
    if (!problem.isEmpty())
        complain(problem);
    const std::chrono::milliseconds startTimeout = std::chrono::seconds(settings.cameraStartTimeoutS);

    QEventLoop loop;
    // Below zero means that the watch has not ended yet.
    int exitCode = -1;
    // The first ending counts: a later call neither changes the code nor prints a second message.
    const auto finish = [&loop, &exitCode](int code, const QString &message) {
        if (exitCode >= 0)
            return;
        exitCode = code;
        if (!message.isEmpty())
            complain(message);
        loop.quit();
    };

    Target target{options.camera, options.format, {}};
    // A machine name takes precedence, and options.camera is then not used to choose the camera.
    if (!options.machine.isEmpty()) {
        const std::optional<Target> found = machineTarget(options, settings);
        // machineTarget() has already said why.
        if (!found)
            return 2;
        target = *found;
    } else if (isRtsp(options.camera)) {
        target.camera.clear();
        target.ip = withStoredLogin(options.camera, settings);
    }

    QString name = CameraAddress::masked(options.camera);
    std::unique_ptr<FrameSource> source;
    if (target.ip.isIp()) {
        const RtspAddress address = RtspAddress::fromText(target.ip.url, target.ip.username, target.ip.password);
        if (!address.isValid()) {
            complain(address.problem());
            return 2;
        }
        name = address.display();
        // Only the start timeout comes from the settings; the other timings keep their defaults.
        IpCameraFrames::Timing timing;
        timing.startTimeout = startTimeout;
        auto ip = std::make_unique<IpCameraFrames>(address, name, timing);
        // The handlers are set before start(), so a failure during the start is heard. They hold
        // finish by reference, which works because source is declared after it and so goes first.
        ip->setRefusedHandler([&finish](const QString &message) { finish(3, message); });
        // Any loss ends the search; the call that reports the camera's return is ignored.
        ip->setLostHandler([&finish](bool lost, const QString &why) {
            if (lost)
                finish(3, why);
        });
        ip->start();
        source = std::move(ip);
    } else {
        auto local = std::make_unique<DeviceFrames>();
        QString why;
        // A camera or format that does not exist gives 2, a camera that exists but fails gives 3.
        // The reason arrives in why.
        switch (local->open(target.camera, target.format, startTimeout, &why)) {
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
    // Not valid until the first frame starts it, so isValid() also tells both timers below whether
    // a picture has come.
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
        // Times count from the first frame. The limit is checked after the feed, so the frame that
        // reaches it is still looked at; ten seconds make about 50 looks.
        finder.feed(frame, watched.elapsed());
        if (watched.elapsed() >= qint64(options.seconds) * 1000)
            finish(0, {});
    });
    look.start();
    // Asks once, when the start timeout is over, and does nothing if a frame has come by then.
    QTimer::singleShot(startTimeout, &loop, [&] {
        if (!watched.isValid())
            finish(3, tr("摄像头“%1”在 %2 秒内没有送来画面（可能正被其他程序使用，或没有接好）")
                          .arg(name)
                          .arg(settings.cameraStartTimeoutS));
    });
    loop.exec();
    // The timer's handler reads from source, so it stops before source is released.
    look.stop();
    source.reset();
    if (exitCode != 0)
        return exitCode;

    const std::vector<FoundLamp> lamps = finder.lamps();
    if (lamps.empty()) {
        complain(tr("在 %1 秒内没有找到亮着或闪烁的指示灯（一直不亮的灯无法找到）").arg(options.seconds));
        return 0;
    }
    // The lines are gathered and written at once as UTF-8, then flushed, because stdout to a pipe
    // is usually buffered.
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
    // Nothing is escaped here, so the colour's name and the region's text must not contain quotes
    // or backslashes. QString::number() uses a point in every locale: 0.913 becomes 0.91, which
    // keeps the line valid JSON.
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
        // Names the machine when one was given, otherwise the camera in its masked form.
        complain(tr("无法观察摄像头“%1”：%2")
                     .arg(options.machine.isEmpty() ? CameraAddress::masked(options.camera) : options.machine,
                          QString::fromUtf8(e.what())));
        return 3;
    }
}
