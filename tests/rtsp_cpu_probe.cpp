// Not a test: takes an IP camera's frames for a while as a monitoring run
// with lamp regions does (the lamps read ten times a second, a whole frame
// converted once a second) and prints the CPU this process spent.
// scripts/measure-rtsp-cpu.sh runs it beside a bare decoding pipeline.
//
//   rtsp_cpu_probe URL SECONDS

#include "monitor/LampSampler.h"
#include "qovdspack/IpCameraFrames.h"

#include <QCoreApplication>
#include <QImage>
#include <QTimer>

#include <gst/gst.h>
#include <sys/resource.h>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    gst_init(&argc, &argv);
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: rtsp_cpu_probe URL SECONDS\n");
        return 2;
    }
    IpCameraFrames camera(RtspAddress::fromText(QString::fromUtf8(argv[1])), QStringLiteral("probe"));
    LampRegions regions;
    regions.green = QRectF(0.18, 0.35, 0.24, 0.30);
    regions.red = QRectF(0.58, 0.35, 0.24, 0.30);
    auto sampler = std::make_shared<LampSampler>(regions);
    camera.sampleLamps(sampler, 10);
    camera.start();
    int frames = 0, samples = 0;
    QTimer step;
    QObject::connect(&step, &QTimer::timeout, [&] {
        QImage frame;
        camera.grab(frame);
        frames += frame.isNull() ? 0 : 1;
        samples += int(sampler->take().size());
    });
    step.start(1000);
    QTimer::singleShot(std::atoi(argv[2]) * 1000, &app, &QCoreApplication::quit);
    app.exec();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("frames %d samples %d user %.2f s system %.2f s\n", frames, samples,
                double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6,
                double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6);
    return 0;
}
