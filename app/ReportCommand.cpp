#include "app/ReportCommand.h"

#include "records/DowntimeReport.h"
#include "records/DowntimeTable.h"
#include "records/Journal.h"
#include "settings/MachineList.h"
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

} // namespace

void complain(const QString &message)
{
    //: A line on the terminal: the program's name, then the message.
    const QString line = QCoreApplication::translate("ReportCommand", "lampwatch：%1").arg(message);
    print(stderr, (line + QLatin1Char('\n')).toUtf8());
}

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

    // A station of one machine prints its table as it always has. With
    // machine entries: a table per machine, titled with its name, and one
    // for all of them; or the one machine asked for.
    const MachineList machines = MachineList::of(settings);
    const bool several = !machines.describedSingleMachine();
    QStringList names;
    for (const Machine &m : machines.machines())
        names << m.name;
    const QString first = names.value(0);
    QStringList known = names;
    for (const QString &name : report.machinesNamed())
        if (!known.contains(name))
            known << name;
    if (!options.machine.isEmpty() && !known.contains(options.machine)) {
        complain(QCoreApplication::translate("ReportCommand", "没有名为 “%1” 的机器；已知的机器：%2")
                     .arg(options.machine, known.join(QStringLiteral("、"))));
        return 2;
    }
    const QString all = QStringLiteral("all");
    QList<std::pair<QString, DowntimeReport>> tables;
    if (!options.machine.isEmpty())
        tables.append({options.machine, report.forMachine(options.machine, options.machine == first)});
    else if (!several)
        tables.append({QString(), report});
    else {
        for (const QString &name : names)
            tables.append({name, report.forMachine(name, name == first)});
        tables.append({all, report.forAllMachines(first)});
    }
    QByteArray out;
    for (qsizetype i = 0; i < tables.size(); ++i) {
        const auto &[name, figures] = tables[i];
        const DowntimeTable table(figures, from, to);
        if (!several)
            out += options.csv ? table.csv() : table.text().toUtf8();
        else if (options.csv)
            out += table.csv(name, i == 0);
        else
            out += ((i > 0 ? QStringLiteral("\n") : QString()) + name + QLatin1Char('\n') + table.text()).toUtf8();
    }
    print(stdout, out);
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
