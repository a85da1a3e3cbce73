#include "ReportCommand.h"

#include "DowntimeReport.h"
#include "DowntimeTable.h"
#include "Journal.h"
#include "Settings.h"

#include <QDateTime>

#include <cstdio>

namespace {

void print(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int printReport(const StartOptions &options)
{
    QString problem;
    const StationSettings settings = Settings().load(&problem);
    if (!problem.isEmpty())
        print(stderr, QStringLiteral("lampwatch：%1\n").arg(problem).toUtf8());
    const QString folder = settings.journalFolder.isEmpty() ? Journal::defaultFolder() : settings.journalFolder;

    const QDate today = QDate::currentDate();
    const QDate to = options.to.isValid() ? options.to : today;
    const QDate from = options.from.isValid() ? options.from : to.addDays(-6);
    if (from > to) {
        print(stderr, QStringLiteral("lampwatch：开始日期 %1 晚于结束日期 %2\n")
                          .arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate))
                          .toUtf8());
        return 2;
    }

    // A monitoring without its end in the journal is taken to go on now:
    // the station is usually running while someone asks.
    DowntimeReport report;
    QString error;
    if (!report.readFolder(folder, QDateTime::currentDateTime(), &error)) {
        print(stderr, QStringLiteral("lampwatch：%1\n").arg(error).toUtf8());
        return 2;
    }
    const DowntimeTable table(report, from, to);
    print(stdout, options.csv ? table.csv() : table.text().toUtf8());
    if (report.skippedLines() > 0)
        print(stderr, QStringLiteral("lampwatch：跳过了故障记录中 %1 行不完整或无法识别的记录\n")
                          .arg(report.skippedLines())
                          .toUtf8());
    return 0;
}
