// Not a test: a day of monitoring steps (86,400) at full speed against the
// simulated camera, through the window's own handlers, printing resident
// memory and open descriptors as it goes. scripts/soak.sh runs it.
#include "monitor/MonitoringRun.h"
#include "qovdspack/MediaPlayer.h"
#include "qovdspack/MediaSystem.h"
#include "qovdspack/Tqovpai.h"
#include "app/Unit_main.h"
#include "qovImagemath/countcolor.h"
#include "tests/support.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>

#include <gst/gst.h>

#include <cstdio>
#include <cstdlib>

namespace {

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}


} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    initMediaSystem(&argc, &argv);
    const int steps = argc > 1 ? std::atoi(argv[1]) : 86400;

    GError *error = nullptr;
    GstPlugin *plugin = gst_plugin_load_file(SIMCAM_PLUGIN_PATH, &error);
    if (!plugin) {
        std::fprintf(stderr, "cannot load the simulated camera: %s\n", error ? error->message : "?");
        return 2;
    }
    gst_object_unref(plugin);
    SimPanel::resetAll();
    SimPanel lamps(0);

    // A real alarm sound beside the program, played into a silent sink.
    const bool ownSound = !QFile::exists(alarmFileName());
    if (ownSound && !writeTestMp3(alarmFileName(), 300)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(alarmFileName()));
        return 2;
    }

    updateQuestionDraw = [] { return 0; };
    int alarms = 0, cleared = 0;
    {
        TForm_main form;
        form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=false"));
        pick(form.cbb1, 0);
        pick(form.cbb2, 1); // 322 x 240
        if (!waitUntil(cameraHasFrame)) {
            std::fprintf(stderr, "no frame from the simulated camera\n");
            return 2;
        }
        form.handle(&TForm_main::btn1Click);

        auto report = [&](const char *when, int step) {
            std::printf("%-6s step %6d  rss %7ld KiB  fds %4d  alarms %4d  cleared %4d\n", when, step, residentKiB(),
                        openDescriptors(), alarms, cleared);
            std::fflush(stdout);
        };
        report("start", 0);
        // Cycles of 3000 steps: monitoring restarted with both lamps dark (the
        // log cleared, the reference retaken), the red lamp lights (an alarm),
        // then red goes dark and green lights (the fault clears).
        auto setLamps = [&](bool red, bool green) {
            lamps.set("red-on", red);
            lamps.set("green-on", green);
            waitUntil([&] {
                QImage frame;
                campai->pai(frame);
                return !frame.isNull() && (countcolor(0, 30, frame) > 0) == red && (countcolor(1, 30, frame) > 0) == green;
            });
        };
        for (int step = 1; step <= steps; ++step) {
            switch (step % 3000) {
            case 0:
                setLamps(false, false);
                form.handle(&TForm_main::btn1Click);
                form.handle(&TForm_main::btn1Click);
                break;
            case 1000:
                setLamps(true, false);
                break;
            case 2000:
                setLamps(false, true);
                break;
            }
            const bool wasInFault = form.run->inFault();
            form.handle(&TForm_main::Timer1Timer);
            alarms += !wasInFault && form.run->inFault();
            cleared += wasInFault && !form.run->inFault();
            QCoreApplication::processEvents();
            if (step % 10000 == 0)
                report("at", step);
        }
        report("end", steps);
        form.close();
    }
    updateQuestionDraw = {};
    if (ownSound)
        QFile::remove(alarmFileName());
    return 0;
}
