#include "app/ReportCommand.h"

#include "records/DowntimeReport.h"
#include "records/DowntimeTable.h"
#include "records/Journal.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>

namespace {

void print(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// A line on stderr that starts with the program's name, as terminal tools say theirs.
void complain(const QString &message)
{
    //: A line on the terminal: the program's name, then the message.
    const QString line = QCoreApplication::translate("ReportCommand", "lampwatch：%1").arg(message);
    print(stderr, (line + QLatin1Char('\n')).toUtf8());
}

} // namespace

int printReport(const StartOptions &options)
{
    // Only read: a settings file the report cannot read is the station's
    // business, and stays as it is.
    QString problem;
    const StationSettings settings = Settings().loadReadOnly(&problem);
    if (!problem.isEmpty())
        complain(problem);
    const QString folder = settings.journalFolder.isEmpty() ? Journal::defaultFolder() : settings.journalFolder;

    const QDate today = QDate::currentDate();
    const QDate to = options.to.isValid() ? options.to : today;
    const QDate from = options.from.isValid() ? options.from : to.addDays(-6);
    if (from > to) {
        complain(QCoreApplication::translate("ReportCommand", "开始日期 %1 晚于结束日期 %2")
                     .arg(from.toString(Qt::ISODate), to.toString(Qt::ISODate)));
        return 2;
    }

    // A monitoring without its end in the journal is taken to go on now:
    // the station is usually running while someone asks.
    DowntimeReport report;
    QString error;
    if (!report.readFolder(folder, QDateTime::currentDateTime(), &error)) {
        complain(error);
        return 2;
    }
    const DowntimeTable table(report, from, to);
    print(stdout, options.csv ? table.csv() : table.text().toUtf8());
    if (report.skippedLines() > 0)
        complain(QCoreApplication::translate("ReportCommand", "跳过了故障记录中 %1 行不完整或无法识别的记录")
                     .arg(report.skippedLines()));
    if (report.futureLines() > 0)
        complain(QCoreApplication::translate("ReportCommand", "故障记录中有 %1 行的时间晚于现在（时钟曾调错），已跳过")
                     .arg(report.futureLines()));
    if (report.outOfOrderLines() > 0)
        complain(QCoreApplication::translate("ReportCommand",
                                             "故障记录中有 %1 行的时间晚于其后一行（时钟曾调错），已按其后一行的时间计")
                     .arg(report.outOfOrderLines()));
    return 0;
}
