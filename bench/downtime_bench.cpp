// Summarising a journal of 100,000 events: every month's file read from the
// disk, parsed, and a week of days plus the whole range summed, as
// `lampwatch --report` and the dialog do.
#include "records/DowntimeReport.h"
#include "records/DowntimeTable.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int kEvents = 100000;

// A station cycling through started, fault, cleared, camera_lost,
// camera_back, stopped every few minutes for months, one file per month.
QString writeJournal(const QTemporaryDir &dir)
{
    const QString folder = dir.filePath(QStringLiteral("journal"));
    QDir().mkpath(folder);
    static const char *const cycle[] = {"started", "fault (red=on green=off)", "cleared (red=off green=on)",
                                        "camera_lost", "camera_back", "stopped"};
    QDateTime t(QDate(2025, 1, 1), QTime(6, 0));
    QString month;
    QFile file;
    for (int i = 0; i < kEvents; ++i) {
        const QString name = t.toString(QStringLiteral("yyyy-MM"));
        if (name != month) {
            file.close();
            file.setFileName(folder + QLatin1Char('/') + name + QStringLiteral(".csv"));
            file.open(QIODevice::WriteOnly);
            file.write("time,event,camera,red,green,red_reference,green_reference\r\n");
            month = name;
        }
        const int offset = t.offsetFromUtc() / 60;
        const QByteArray line = t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1()
                                + QStringLiteral("%1%2:%3")
                                      .arg(offset < 0 ? '-' : '+')
                                      .arg(qAbs(offset) / 60, 2, 10, QLatin1Char('0'))
                                      .arg(qAbs(offset) % 60, 2, 10, QLatin1Char('0'))
                                      .toLatin1()
                                + ',' + cycle[i % 6] + ",\"USB Camera, left\",400,20,3,500\r\n";
        file.write(line);
        t = t.addSecs(120 + (i * 37) % 600);
    }
    return folder;
}

void BM_SummariseJournal100k(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString folder = writeJournal(dir);
    const QDateTime end(QDate(2026, 1, 1), QTime(0, 0));
    for (auto _ : state) {
        DowntimeReport report;
        report.readFolder(folder, end);
        const DowntimeTable week(report, QDate(2025, 6, 1), QDate(2025, 6, 7));
        benchmark::DoNotOptimize(week.csv());
        benchmark::DoNotOptimize(report.figures(QDate(2025, 1, 1), QDate(2025, 12, 31)));
        if (report.events() != kEvents)
            state.SkipWithError("events lost");
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_SummariseJournal100k)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
