// Not a test: the CPU of a station's machines, as the window runs them with
// its preview hidden (the cameras' own previews shut, the lamp regions sampled
// ten times a second, one monitoring step a second for each machine).
// scripts/measure-machines-cpu.sh runs it on several settings files.
//   fleet_cpu_probe SETTINGS_FILE SECONDS
#include "app/MachineFleet.h"
#include "monitor/MonitoringRun.h"
#include "qovdspack/MediaSystem.h"
#include "settings/MachineList.h"
#include "settings/SettingsKeeper.h"
#include "station/Station.h"

#include <QApplication>
#include <QTimer>

#include <gst/gst.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: fleet_cpu_probe SETTINGS_FILE SECONDS\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    initMediaSystem(&argc, &argv);
    GError *error = nullptr;
    if (GstPlugin *plugin = gst_plugin_load_file(SIMCAM_PLUGIN_PATH, &error))
        gst_object_unref(plugin);
    g_clear_error(&error);

    SettingsKeeper keeper(QString::fromLocal8Bit(argv[1]));
    Station station(&keeper);
    MachineFleet fleet(&station);
    QObject::connect(&fleet, &MachineFleet::problemOccurred,
                     [](const QString &message) { std::fprintf(stderr, "%s\n", qUtf8Printable(message)); });
    fleet.build(MachineList::of(keeper.current()), 10000);
    for (int i = 0; i < fleet.count(); ++i)
        fleet.start(i);
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&fleet] { fleet.step(); });
    step.start(1000);

    // The cameras start and the references are taken first.
    const int seconds = std::atoi(argv[2]);
    double from = 0;
    QTimer::singleShot(5000, [&from] { from = cpuSeconds(); });
    QTimer::singleShot((5 + seconds) * 1000, &app, &QCoreApplication::quit);
    app.exec();
    const double used = cpuSeconds() - from;
    int running = 0;
    for (int i = 0; i < fleet.count(); ++i)
        running += fleet.run(i)->state() == StationState::Running ? 1 : 0;
    std::printf("machines %d running %d cpu %.1f %%\n", fleet.count(), running, 100.0 * used / seconds);
    fleet.clear();
    return 0;
}
