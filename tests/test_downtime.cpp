// Downtime figures from the journal: a fixture with known events and the
// figures exactly, the table and the command line as a script sees them, the
// dialog beside running monitoring, and today's figures on a real broker.
#include "app/DowntimeDialog.h"
#include "records/DowntimeReport.h"
#include "records/DowntimeTable.h"
#include "app/DowntimeTimeline.h"
#include "monitor/MonitoringRun.h"
#include "records/Journal.h"
#include "publishing/MqttPublisher.h"
#include "qovdspack/MediaPlayer.h"
#include "records/TodayStats.h"
#include "settings/Settings.h"
#include "app/Unit_main.h"
#include "tests/mqttbroker.h"
#include "tests/windowtest.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <tuple>

using namespace std::chrono_literals;

namespace {

// Berlin's clocks went forward on 2026-03-29 (a 23-hour day) and go back on
// 2026-10-25 (25 hours).
const QByteArray march = "time,event,camera,red,green,red_reference,green_reference\r\n"
                         // a fault across midnight
                         "2026-03-28T22:00:00+01:00,started,灯板 1,0,500,0,500\r\n"
                         "2026-03-28T23:30:00+01:00,fault,灯板 1,400,0,0,500\r\n"
                         "2026-03-29T00:30:00+01:00,cleared,灯板 1,0,500,0,500\r\n"
                         // the camera lost for 20 minutes on the short day
                         "2026-03-29T10:00:00+02:00,camera_lost,灯板 1,0,0,0,500\r\n"
                         "2026-03-29T10:20:00+02:00,camera_back,灯板 1,0,500,0,500\r\n"
                         "2026-03-29T12:00:00+02:00,stopped,灯板 1,0,500,0,500\r\n"
                         // lamp regions' names, a quoted camera, then the power goes mid-line
                         "2026-03-31T08:00:00+02:00,started,\"Cam, left\",0,500,0,500\r\n"
                         "2026-03-31T08:30:00+02:00,camera_lost,\"Cam, left\",0,0,0,500\r\n"
                         "2026-03-31T08:40:00+02:00,camera_back,\"Cam, left\",0,500,0,500\r\n"
                         "2026-03-31T09:00:00+02:00,fault (red=on green=off),\"Cam, left\",400,0,0,500\r\n"
                         "2026-03-31T09:15:00+02:00,cleared (red=off green=on),\"Cam, left\",0,500,0,500\r\n"
                         "2026-03-31T09:2\r\n"
                         // started again without a `stopped`; monitoring on across the month's end
                         "2026-03-31T22:00:00+02:00,started,灯板 1,0,500,0,500\r\n";
// A month written with the pictures' column.
const QByteArray april = "time,event,camera,red,green,red_reference,green_reference,picture\r\n"
                         "2026-04-01T01:00:00+02:00,fault,灯板 1,400,0,0,500,pictures/2026-04/2026-04-01T01-00-00_fault.jpg\r\n"
                         "2026-04-01T01:30:00+02:00,cleared,灯板 1,0,500,0,500,\r\n"
                         "2026-04-01T02:00:00+02:00,door_opened,灯板 1,0,500,0,500,\r\n"
                         // still open at the end of the data
                         "2026-04-01T06:00:00+02:00,fault,灯板 1,400,0,0,500,\r\n";

// A report cuts time into local calendar days, so the expected seconds hold in one time zone only.
// Tests on this fixture run with the process's TZ set to Berlin and hand the previous zone back
// afterwards, since the tests of one binary share its environment.
class Berlin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_tz = qgetenv("TZ");
        // Kept apart from the value because qgetenv returns an empty array both for an unset
        // variable and for one set to nothing, and TearDown has to tell the two apart.
        m_hadTz = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "Europe/Berlin");
        // The C library keeps the zone it has read; without tzset local time conversions could go
        // on with the zone that was in force before the variable changed.
        tzset();
    }
    void TearDown() override
    {
        // An unset TZ means the system's own zone, while an empty one means UTC to the C library.
        // Writing back an empty value where there was none would therefore move later tests to
        // another zone.
        if (m_hadTz)
            qputenv("TZ", m_tz);
        else
            qunsetenv("TZ");
        tzset();
    }

private:
    QByteArray m_tz;
    bool m_hadTz = false;
};

// Parses a time whose text carries its own UTC offset, so the instant doesn't depend on TZ. This
// lets a case name either side of a clock change without ambiguity: 2026-10-25T10:00:00+01:00 is
// already winter time.
QDateTime berlin(const char *iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

// Covers the cutting of time into days, the totals of a range, the values that are undefined, the
// timeline of a day and the list of faults, all from the two months above. The numbers were worked
// out from the rows, so a changed row in either fixture changes several expectations here.
TEST_F(Berlin, FiguresOfAKnownJournalExactly)
{
    DowntimeReport report;
    // The second argument is where the data ends. The journal's last rows leave monitoring on and
    // a fault open at 06:00, so both are counted up to 07:00: 25200 s monitored on 1 April, and
    // 3600 s for that last fault.
    report.readFiles({march, april}, berlin("2026-04-01T07:00:00+02:00"));
    // March gives 6 rows for its first run, 5 for the second and the `started` at 22:00, which
    // makes 12; April adds 3. The torn 09:2 line and door_opened are counted as skipped and not as
    // events.
    EXPECT_EQ(report.events(), 15);
    EXPECT_EQ(report.skippedLines(), 2) << "the torn line and the unknown event";
    EXPECT_FALSE(report.hasWarnings());

    // Seconds are cut at midnight, but a fault is counted, with its full length, on the day it
    // began. The fault from 23:30 to 00:30 thus gives 1800 s to each of two days, while the first
    // alone has faults 1 and longest 3600. The 31st adds 08:00-09:15 (4500 s) and 22:00-24:00
    // (7200 s) to 11700 s.
    const struct
    {
        QDate day;
        qint64 monitored, fault, blind;
        int faults;
        qint64 longest;
    } days[] = {
        {QDate(2026, 3, 28), 7200, 1800, 0, 1, 3600},     // the fault counts here, whole
        {QDate(2026, 3, 29), 39600, 1800, 1200, 0, 0},    // 00:00-12:00 of a 23-hour day
        {QDate(2026, 3, 30), 0, 0, 0, 0, 0},
        {QDate(2026, 3, 31), 11700, 900, 600, 1, 900},    // the dead station watched until 09:15
        {QDate(2026, 4, 1), 25200, 5400, 0, 2, 3600},     // the open fault lasts until the end
    };
    for (const auto &d : days) {
        SCOPED_TRACE(d.day.toString(Qt::ISODate).toStdString());
        const DowntimeReport::Figures f = report.figures(d.day);
        EXPECT_EQ(f.monitoredS, d.monitored);
        EXPECT_EQ(f.faultS, d.fault);
        EXPECT_EQ(f.blindS, d.blind);
        EXPECT_EQ(f.faults, d.faults);
        EXPECT_EQ(f.longestFaultS, d.longest);
    }
    // The range's figures are sums of the days' seconds and faults, except the longest fault,
    // which is a maximum: 7200 + 39600 + 0 + 11700 + 25200 = 83700 monitored and 1800 + 1800 + 900
    // + 5400 = 9900 in fault.
    const DowntimeReport::Figures all = report.figures(QDate(2026, 3, 28), QDate(2026, 4, 1));
    EXPECT_EQ(all.monitoredS, 83700);
    EXPECT_EQ(all.faultS, 9900);
    EXPECT_EQ(all.blindS, 1800);
    EXPECT_EQ(all.faults, 4);
    EXPECT_EQ(all.longestFaultS, 3600);
    // Availability takes off fault time only; the 1800 blind seconds stay in the monitored time
    // and lower nothing. Mean repair time is 9900 / 4 = 2475 s, and mean time between faults is
    // the rest, (83700 - 9900) / 4 = 18450 s.
    EXPECT_DOUBLE_EQ(*all.availability(), 1.0 - 9900.0 / 83700.0);
    EXPECT_DOUBLE_EQ(*all.mttrS(), 2475.0);
    EXPECT_DOUBLE_EQ(*all.mtbfS(), 18450.0);
    // On 29 March there are fault seconds but no fault began, so both means lack a divisor and
    // stay empty instead of becoming 0. On 30 March nothing was monitored, and the availability is
    // empty for the same reason.
    const DowntimeReport::Figures none = report.figures(QDate(2026, 3, 29));
    EXPECT_FALSE(none.mttrS());
    EXPECT_FALSE(none.mtbfS());
    EXPECT_FALSE(report.figures(QDate(2026, 3, 30)).availability());

    using S = DowntimeReport::State;
    const auto at = [](const char *iso) { return berlin(iso).toSecsSinceEpoch(); };
    // The spans adjoin and fill the local day from midnight to midnight, with unmonitored time as
    // a span of its own. No `stopped` follows the row of 09:15, so the next `started` at 22:00
    // shows that the station had died; the time between the two is not monitored rather than
    // running.
    const QList<DowntimeReport::Span> expected{
        {at("2026-03-31T00:00:00+02:00"), at("2026-03-31T08:00:00+02:00"), S::NotMonitored},
        {at("2026-03-31T08:00:00+02:00"), at("2026-03-31T08:30:00+02:00"), S::Running},
        {at("2026-03-31T08:30:00+02:00"), at("2026-03-31T08:40:00+02:00"), S::Blind},
        {at("2026-03-31T08:40:00+02:00"), at("2026-03-31T09:00:00+02:00"), S::Running},
        {at("2026-03-31T09:00:00+02:00"), at("2026-03-31T09:15:00+02:00"), S::Fault},
        {at("2026-03-31T09:15:00+02:00"), at("2026-03-31T22:00:00+02:00"), S::NotMonitored},
        {at("2026-03-31T22:00:00+02:00"), at("2026-04-01T00:00:00+02:00"), S::Running},
    };
    const QList<DowntimeReport::Span> spans = report.timeline(QDate(2026, 3, 31));
    // Fatal on purpose: the loop below indexes `expected` by the size of `spans`, so it must not
    // run when the lists differ in length.
    ASSERT_EQ(spans.size(), expected.size());
    for (qsizetype i = 0; i < spans.size(); ++i) {
        EXPECT_EQ(spans[i].from, expected[i].from) << i;
        EXPECT_EQ(spans[i].to, expected[i].to) << i;
        EXPECT_EQ(spans[i].state, expected[i].state) << i;
    }
    // The length is taken from the instants, not from clock readings, so the day whose clocks go
    // forward has 23 hours. Its first span is already a fault because the one from the evening
    // before goes on past midnight.
    const QList<DowntimeReport::Span> shortDay = report.timeline(QDate(2026, 3, 29));
    EXPECT_EQ(shortDay.back().to - shortDay.front().from, 23 * 3600);
    EXPECT_EQ(shortDay.front().state, S::Fault);

    // The range begins after the 01:00 fault had ended at 01:30, so the one of 06:00 is left. It
    // has no `cleared` row and must be marked open, although its time has an end for counting.
    const QList<DowntimeReport::Fault> open = report.faults(at("2026-04-01T05:00:00+02:00"), at("2026-04-02T00:00:00+02:00"));
    ASSERT_EQ(open.size(), 1);
    EXPECT_TRUE(open.front().open);
}

// A picture that cannot be trusted is blind time as a lost camera is, and
// where both overlap it counts once; the rows as the journal writes them,
// in either layout.
TEST_F(Berlin, ABlindPictureAndALostCameraAreBlindTimeCountedOnce)
{
    using Kind = MonitorEvent::Kind;
    // Monitoring lasts from 08:00 to 10:15, which is 8100 s. The covered picture (09:00-09:20) and
    // the lost camera (09:10-09:30) overlap by ten minutes: added up they would give 40 minutes,
    // while the time that was really blind is 30.
    const struct
    {
        const char *time;
        Kind kind;
        const char *reason;
    } rows[] = {
        {"2026-06-01T08:00:00+02:00", Kind::Started, ""},
        {"2026-06-01T09:00:00+02:00", Kind::Blind, "covered"},
        {"2026-06-01T09:10:00+02:00", Kind::CameraLost, ""},
        {"2026-06-01T09:20:00+02:00", Kind::BlindCleared, "covered"},
        {"2026-06-01T09:30:00+02:00", Kind::CameraBack, ""},
        {"2026-06-01T10:00:00+02:00", Kind::Blind, "frozen"},
        {"2026-06-01T10:05:00+02:00", Kind::Blind, "moved"}, // another reason, still blind
        {"2026-06-01T10:15:00+02:00", Kind::Stopped, ""},   // a stop ends it
    };
    // The same rows are written in both layouts, since a station's folder may hold either, and the
    // figures must not depend on which one was used.
    for (const Journal::Layout layout : {Journal::Layout::Pictures, Journal::Layout::Machines}) {
        SCOPED_TRACE(int(layout));
        QByteArray file = Journal::header(layout) + "\r\n";
        for (const auto &row : rows) {
            MonitorEvent event;
            event.time = berlin(row.time);
            event.kind = row.kind;
            event.camera = QStringLiteral("灯板 1");
            if (*row.reason)
                event.detail = QJsonObject{{QStringLiteral("reason"), QString::fromLatin1(row.reason)}};
            file += Journal::line(event, layout) + "\r\n";
        }
        // The reason has a different place in each layout: the machine layout has a detail column
        // that holds it as JSON, with its quotes doubled for CSV, and the older one puts it behind
        // the event's name. Checking the bytes first makes sure that each round reads the form it
        // is meant to read.
        EXPECT_TRUE(file.contains(layout == Journal::Layout::Machines ? R"("{""reason"":""covered""}")"
                                                                       : "blind (covered)"))
            << file.toStdString();
        DowntimeReport report;
        report.readFiles({file}, berlin("2026-06-02T00:00:00+02:00"));
        EXPECT_EQ(report.skippedLines(), 0);
        const DowntimeReport::Figures f = report.figures(QDate(2026, 6, 1));
        EXPECT_EQ(f.monitoredS, 8100);
        EXPECT_EQ(f.blindS, 30 * 60 + 15 * 60) << "09:00-09:30 and 10:00-10:15";
        EXPECT_EQ(f.faultS, 0);
        // Finds the state at one instant. Spans include their start and exclude their end, so an
        // instant on a border belongs to the later span and to no other.
        const auto stateAt = [&](const char *iso) {
            const qint64 at = berlin(iso).toSecsSinceEpoch();
            for (const DowntimeReport::Span &span : report.timeline(QDate(2026, 6, 1)))
                if (span.from <= at && at < span.to)
                    return span.state;
            return DowntimeReport::State::NotMonitored;
        };
        // Three instants where a simple on/off flag would go wrong: at 09:25 the picture is good
        // again but the camera is still lost, at 09:45 both causes are over, and at 10:10 a second
        // reason has followed the first without a `blind_cleared` between them.
        EXPECT_EQ(stateAt("2026-06-01T09:25:00+02:00"), DowntimeReport::State::Blind);
        EXPECT_EQ(stateAt("2026-06-01T09:45:00+02:00"), DowntimeReport::State::Running);
        EXPECT_EQ(stateAt("2026-06-01T10:10:00+02:00"), DowntimeReport::State::Blind);
        EXPECT_TRUE(DowntimeTable(report, QDate(2026, 6, 1), QDate(2026, 6, 1)).csv().contains(",2700,"));
    }
}

// The counterpart of the short day: 25 October has 25 hours, and monitoring runs through all of
// them. The journal has no faults, so this also covers a report whose only trouble is a warning.
TEST_F(Berlin, ALongDayWarningsAndAStationThatStoppedMonitoring)
{
    const QByteArray october = "time,event,camera,red,green,red_reference,green_reference\r\n"
                               "2026-10-24T12:00:00+02:00,started,灯板 1,0,500,0,500\r\n"
                               "2026-10-25T10:00:00+01:00,warning,灯板 1,0,500,0,500\r\n"
                               "2026-10-25T10:10:00+01:00,warning_cleared,灯板 1,0,500,0,500\r\n"
                               "2026-10-26T12:00:00+01:00,stopped,灯板 1,0,500,0,500\r\n";
    DowntimeReport report;
    // Monitoring that ended in the journal is not stretched to "now".
    report.readFiles({october}, berlin("2026-10-30T00:00:00+01:00"));
    // The end handed in is 30 October, but the `stopped` row of the 26th at noon closes
    // monitoring. The 26th therefore has 12 hours and the 27th none; an end of data extends only
    // what is still open.
    EXPECT_EQ(report.figures(QDate(2026, 10, 25)).monitoredS, 25 * 3600);
    EXPECT_EQ(report.figures(QDate(2026, 10, 25)).warningS, 600);
    EXPECT_EQ(report.figures(QDate(2026, 10, 26)).monitoredS, 12 * 3600);
    EXPECT_EQ(report.figures(QDate(2026, 10, 27)).monitoredS, 0);
    ASSERT_TRUE(report.hasWarnings());
    // The warning column exists only when the journal has warnings, both in the headers for people
    // and in the CSV. A script that reads the CSV should go by column names, as the positions
    // after fault_s shift by one.
    EXPECT_TRUE(DowntimeTable(report, QDate(2026, 10, 25), QDate(2026, 10, 25)).headers().contains("预警时间"));
    EXPECT_TRUE(DowntimeTable(report, QDate(2026, 10, 25), QDate(2026, 10, 25)).csv().startsWith("date,monitored_s,fault_s,warning_s,"));

    DowntimeReport plain;
    plain.readFiles({march}, {});
    EXPECT_FALSE(DowntimeTable(plain, QDate(2026, 3, 28), QDate(2026, 3, 28)).headers().contains("预警时间"));
}

// A clock set three days ahead for one line, then right again; an attention
// call with a note of a picture that could not be kept; and a station that
// started with its clock years ahead.
const QByteArray wrongClock =
    "time,event,camera,red,green,red_reference,green_reference,picture\r\n"
    "2026-05-04T08:00:00+02:00,started,灯板 1,0,500,0,500,\r\n"
    "2026-05-04T09:00:00+02:00,fault,灯板 1,400,0,0,500,\r\n"
    "2026-05-07T12:00:00+02:00,cleared,灯板 1,0,500,0,500,\r\n"
    "2026-05-04T12:00:00+02:00,attention,灯板 1,0,500,0,500,\r\n"
    "2026-05-04T12:00:01+02:00,picture_failed,灯板 1,0,500,0,500,pictures/2026-05/2026-05-04T12-00-00_attention.jpg\r\n"
    "2026-05-04T12:10:00+02:00,attention_cleared,灯板 1,0,500,0,500,\r\n"
    "2026-05-04T17:00:00+02:00,stopped,灯板 1,0,500,0,500,\r\n"
    "2099-05-05T08:00:00+02:00,started,灯板 1,0,500,0,500,\r\n";

// What that journal says for 2026-05-04 and the day after: a three-hour fault
// within nine hours of monitoring, one attention call, nothing afterwards.
const QByteArray wrongClockCsv = "date,monitored_s,fault_s,blind_s,faults,longest_fault_s,attentions,availability,mttr_s,mtbf_s\r\n"
                                 "2026-05-04,32400,10800,0,1,10800,1,0.666667,10800,21600\r\n"
                                 "2026-05-05,0,0,0,0,,0,,,\r\n"
                                 "2026-05-04/2026-05-05,32400,10800,0,1,10800,1,0.666667,10800,21600\r\n";

// One journal with two different clock errors. A row ahead of its successor is still used, with
// its time corrected, while a row later than `now` is left out altogether.
TEST_F(Berlin, AClockSetWrongThenRightAndTheProgramsOwnLines)
{
    DowntimeReport report;
    const QDateTime now = berlin("2026-05-10T12:00:00+02:00");
    // The third argument is the present time, against which rows are judged to lie in the future.
    // The `cleared` row of 7 May is before it and is caught only because the row after it is
    // earlier; the 2099 row lies beyond it.
    report.readFiles({wrongClock}, now, now);
    EXPECT_EQ(report.skippedLines(), 0) << "attention calls and notes are the program's own";
    EXPECT_EQ(report.futureLines(), 1);
    EXPECT_EQ(report.outOfOrderLines(), 1);
    // Eight rows less the 2099 one and the picture_failed note leave 6. The note is neither an
    // event nor a skipped line, so it must not raise the warning about unknown lines either.
    EXPECT_EQ(report.events(), 6);
    ASSERT_TRUE(report.hasAttentions());
    const DowntimeReport::Figures day = report.figures(QDate(2026, 5, 4));
    // The wrongly dated `cleared` can be no later than the row after it, 12:00 on the 4th, so the
    // fault lasts from 09:00 to 12:00. Taken at its word it would have put the machine in fault
    // for more than three days and left nothing right after the 4th.
    EXPECT_EQ(day.monitoredS, 9 * 3600);
    EXPECT_EQ(day.faultS, 3 * 3600);
    EXPECT_EQ(day.longestFaultS, 3 * 3600);
    EXPECT_EQ(day.faults, 1);
    EXPECT_EQ(day.attentions, 1);
    // Goes through the days up to `now` to show that neither the time of the wrong row nor the
    // `started` of 2099 leaves monitored time behind.
    for (QDate d(2026, 5, 5); d <= now.date(); d = d.addDays(1))
        EXPECT_EQ(report.figures(d).monitoredS, 0) << d.toString(Qt::ISODate).toStdString();
    EXPECT_EQ(DowntimeTable(report, QDate(2026, 5, 4), QDate(2026, 5, 5)).csv(), wrongClockCsv);
    EXPECT_TRUE(DowntimeTable(report, QDate(2026, 5, 4), QDate(2026, 5, 4)).headers().contains("呼叫次数"));
}

// A month begun by a station of one machine, going on in the machine layout
// once the station watched several: "Press, 1" (the first machine, with the
// rows that name none), "Press 2", and "=Odd", which the settings no longer
// have (its name marked against spreadsheets) and whose fault has no
// `started` before it. The last row is cut short.
const QByteArray mayOne = "time,event,camera,red,green,red_reference,green_reference,picture\r\n"
                          "2026-05-04T08:00:00+02:00,started,灯板 1,0,500,0,500,\r\n"
                          "2026-05-04T09:00:00+02:00,fault,灯板 1,400,0,0,500,\r\n"
                          "2026-05-04T09:30:00+02:00,cleared,灯板 1,0,500,0,500,\r\n"
                          "2026-05-04T10:00:00+02:00,stopped,灯板 1,0,500,0,500,\r\n";
// The machine layout adds the columns lamps, machine and detail. The last row stops after the
// machine, so it has 10 fields where the header has 11. If it were accepted, it would give Press 2
// a second fault, begun after its `stopped`, and the numbers below would no longer hold.
const QByteArray mayTwo =
    "time,event,camera,red,green,red_reference,green_reference,picture,lamps,machine,detail\r\n"
    "2026-05-04T12:00:00+02:00,started,灯板 1,0,500,0,500,,,\"Press, 1\",\r\n"
    "2026-05-04T12:00:00+02:00,started,灯板 2,0,500,0,500,,,Press 2,\r\n"
    "2026-05-04T13:00:00+02:00,fault,灯板 2,400,0,0,500,,red=on green=off,Press 2,\r\n"
    "2026-05-04T13:10:00+02:00,warning,灯板 1,0,500,0,500,,,\"Press, 1\",\r\n"
    "2026-05-04T13:20:00+02:00,warning_cleared,灯板 1,0,500,0,500,,,\"Press, 1\",\r\n"
    "2026-05-04T14:00:00+02:00,cleared,灯板 2,0,500,0,500,,red=off green=on,Press 2,\r\n"
    "2026-05-04T14:00:01+02:00,picture_failed,灯板 2,,,,,pictures/x.jpg,,Press 2,\"{\"\"reason\"\":\"\"x\"\"}\"\r\n"
    "2026-05-04T15:00:00+02:00,fault,灯板 3,400,0,0,500,,,'=Odd,\r\n"
    "2026-05-04T16:00:00+02:00,stopped,灯板 1,0,500,0,500,,,\"Press, 1\",\r\n"
    "2026-05-04T16:00:00+02:00,stopped,灯板 2,0,500,0,500,,,Press 2,\r\n"
    "2026-05-04T16:00:00+02:00,stopped,灯板 3,0,500,0,500,,,'=Odd,\r\n"
    "2026-05-04T16:10:00+02:00,fault,灯板 2,400,0,0,500,,,Press 2\r\n";

// The two files are read once, and each view is then taken from that one reading: one machine with
// or without the rows that name none, or all machines. Figures of several machines are added, even
// where their times overlap.
TEST_F(Berlin, EachMachineOnItsOwnAndAllOfThemTogether)
{
    DowntimeReport read;
    const QDateTime now = berlin("2026-05-10T12:00:00+02:00");
    read.readFiles({mayOne, mayTwo}, now, now);
    EXPECT_EQ(read.skippedLines(), 1) << "the row without its last column";
    // Names come back as they were given: the quoted comma is part of the first, and the mark in
    // front of =Odd is gone. They stand in the order in which the rows first name them, and a name
    // needs no entry in the settings to be listed.
    EXPECT_EQ(read.machinesNamed(), QStringList({"Press, 1", "Press 2", "=Odd"}));
    EXPECT_TRUE(read.hasWarnings());

    const QDate day(2026, 5, 4);
    // The first machine has 08:00-10:00 from the older file and 12:00-16:00 from the newer one,
    // 7200 + 14400 = 21600 s; without the unnamed rows the first part is missing. =Odd has no
    // `started`, so its fault at 15:00 also begins its monitoring. All together: 21600 + 14400 +
    // 3600 = 39600 s.
    const struct
    {
        const char *what;
        DowntimeReport report;
        qint64 monitored, fault, warning;
        int faults;
        int events;
    } cases[] = {
        {"the first machine, with the rows naming none", read.forMachine("Press, 1", true), 21600, 1800, 600, 1, 8},
        {"the first machine's named rows", read.forMachine("Press, 1", false), 14400, 0, 600, 0, 4},
        {"another", read.forMachine("Press 2", false), 14400, 3600, 0, 1, 4},
        {"one the settings no longer have", read.forMachine("=Odd", false), 3600, 3600, 0, 1, 2},
        {"all", read.forAllMachines("Press, 1"), 39600, 9000, 600, 3, 14},
        {"all as read", read, 39600, 9000, 600, 3, 14},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const DowntimeReport::Figures f = c.report.figures(day);
        EXPECT_EQ(f.monitoredS, c.monitored);
        EXPECT_EQ(f.faultS, c.fault);
        EXPECT_EQ(f.warningS, c.warning);
        EXPECT_EQ(f.faults, c.faults);
        EXPECT_EQ(c.report.events(), c.events);
        // The torn row is a matter of the files, not of a machine, so each view reports the same
        // count, even a view to which the row could not belong.
        EXPECT_EQ(c.report.skippedLines(), 1);
    }

    // All machines' timeline shows the most serious state of any.
    using S = DowntimeReport::State;
    const auto at = [](const char *iso) { return berlin(iso).toSecsSinceEpoch(); };
    // Reduces a timeline to where each span starts and its state, which keeps the expected lists
    // short. The spans' ends are not compared here.
    const auto states = [](const QList<DowntimeReport::Span> &spans) {
        QList<std::pair<qint64, S>> out;
        for (const DowntimeReport::Span &span : spans)
            out.append({span.from, span.state});
        return out;
    };
    // Press 2 is in fault from 13:00 to 14:00, and this hides the warning that the first machine
    // has from 13:10 to 13:20. At 15:00 the fault of =Odd outranks the other two, which are
    // running. Unmonitored time shows only where no machine is monitored, as from 10:00 to 12:00.
    EXPECT_EQ(states(read.forAllMachines("Press, 1").timeline(day)),
              (QList<std::pair<qint64, S>>{{at("2026-05-04T00:00:00+02:00"), S::NotMonitored},
                                           {at("2026-05-04T08:00:00+02:00"), S::Running},
                                           {at("2026-05-04T09:00:00+02:00"), S::Fault},
                                           {at("2026-05-04T09:30:00+02:00"), S::Running},
                                           {at("2026-05-04T10:00:00+02:00"), S::NotMonitored},
                                           {at("2026-05-04T12:00:00+02:00"), S::Running},
                                           {at("2026-05-04T13:00:00+02:00"), S::Fault},
                                           {at("2026-05-04T14:00:00+02:00"), S::Running},
                                           {at("2026-05-04T15:00:00+02:00"), S::Fault},
                                           {at("2026-05-04T16:00:00+02:00"), S::NotMonitored}}));
    // The same day for the first machine alone, from its fifth span on: the warning hidden in the
    // combined timeline is there. The first four spans, up to the stop at 10:00, come from the
    // rows that name no machine.
    EXPECT_EQ(states(read.forMachine("Press, 1", true).timeline(day)).mid(4, 4),
              (QList<std::pair<qint64, S>>{{at("2026-05-04T10:00:00+02:00"), S::NotMonitored},
                                           {at("2026-05-04T12:00:00+02:00"), S::Running},
                                           {at("2026-05-04T13:10:00+02:00"), S::Warning},
                                           {at("2026-05-04T13:20:00+02:00"), S::Running}}));
    const QList<DowntimeReport::Fault> faults = read.faults(at("2026-05-04T00:00:00+02:00"), at("2026-05-05T00:00:00+02:00"));
    ASSERT_EQ(faults.size(), 3);
    EXPECT_EQ(faults[1].from, at("2026-05-04T13:00:00+02:00")) << "in the order they began";
}

// A station of one machine whose alarms are answered, written as the
// journal writes it, over three days of summer time. Day 1: an alarm answered
// in 2 minutes, one whose warning cleared before its answer 10 minutes after
// it began, one ended by a stop; a test of the alarm. Day 2: a test while not
// monitoring, and an alarm answered after midnight, 20:20 after the start its
// answer names. Day 3: a shelved alarm never answered, then another alarm,
// unanswered when the data ends (or the station stops).
QByteArray alarmJournal(bool stoppedAtTheEnd)
{
    using K = MonitorEvent::Kind;
    // The details are the JSON that the rows carry. An answer names the start of its alarm, and
    // the time to answer is counted from there and not from the alarm's row: 23:49:40 to 00:10:00
    // is 1220 s, although the row itself says 23:50:00.
    const struct
    {
        const char *time;
        K kind;
        const char *detail;
    } rows[] = {
        {"2026-06-01T08:00:00", K::Started, ""},
        {"2026-06-01T09:00:00", K::Fault, ""},
        {"2026-06-01T09:00:00", K::Alarm, R"({"cause":"fault"})"},
        {"2026-06-01T09:02:00", K::Acknowledged, R"({"by":"王工","comment":"在修","alarm_started":"2026-06-01T09:00:00+02:00"})"},
        {"2026-06-01T09:30:00", K::Cleared, ""},
        {"2026-06-01T11:00:00", K::Warning, ""},
        {"2026-06-01T11:00:00", K::Alarm, R"({"cause":"warning"})"},
        {"2026-06-01T11:05:00", K::WarningCleared, ""},
        {"2026-06-01T11:10:00", K::Acknowledged,
         R"({"by":"'=cmd","comment":"a, \"quoted\"\ncomment","alarm_started":"2026-06-01T11:00:00+02:00"})"},
        {"2026-06-01T12:00:00", K::Test, R"({"by":"李工"})"},
        {"2026-06-01T13:00:00", K::Fault, ""},
        {"2026-06-01T13:00:00", K::Alarm, R"({"cause":"fault"})"},
        {"2026-06-01T13:20:00", K::Stopped, ""},
        {"2026-06-02T07:00:00", K::Test, R"({"by":"李工"})"},
        {"2026-06-02T08:00:00", K::Started, ""},
        {"2026-06-02T23:50:00", K::Fault, ""},
        {"2026-06-02T23:50:00", K::Alarm, R"({"cause":"fault"})"},
        {"2026-06-03T00:10:00", K::Acknowledged, R"({"by":"王工","comment":"","alarm_started":"2026-06-02T23:49:40+02:00"})"},
        {"2026-06-03T00:20:00", K::Cleared, ""},
        {"2026-06-03T02:00:00", K::Fault, ""},
        {"2026-06-03T02:00:00", K::Alarm, R"({"cause":"fault"})"},
        {"2026-06-03T02:01:00", K::Shelved, R"({"by":"王工","until":"2026-06-03T02:20:00+02:00"})"},
        {"2026-06-03T02:20:00", K::ShelveEnded, ""},
        {"2026-06-03T02:21:00", K::Shelved, R"({"by":"王工","until":"cleared"})"},
        {"2026-06-03T02:22:00", K::Unshelved, R"({"by":"王工"})"},
        {"2026-06-03T02:30:00", K::Cleared, ""},
        {"2026-06-03T04:00:00", K::Warning, ""},
        {"2026-06-03T04:00:00", K::Alarm, R"({"cause":"warning"})"},
        {"2026-06-03T06:00:00", K::Stopped, ""},
    };
    QByteArray out = Journal::header(Journal::Layout::Machines) + "\r\n";
    for (const auto &row : rows) {
        // An earlier row is a `stopped` as well, so the kind alone would not do: the address picks
        // out the last row. Leaving it out makes the journal end with the warning of 04:00 and its
        // alarm still open.
        if (row.kind == K::Stopped && !stoppedAtTheEnd && &row == std::end(rows) - 1)
            break;
        MonitorEvent e;
        e.kind = row.kind;
        e.time = QDateTime::fromString(QString::fromLatin1(row.time) + QStringLiteral("+02:00"), Qt::ISODate);
        e.camera = QStringLiteral("灯板 1");
        e.detail = QJsonDocument::fromJson(row.detail).object();
        out += Journal::line(e, Journal::Layout::Machines) + "\r\n";
    }
    return out;
}

// The alarms' rows are shown to add figures of their own and to change nothing else, by reading
// the same journal with and without them and comparing the two reports.
TEST_F(Berlin, AlarmsAnsweredOrNotAndATestThatIsNoFault)
{
    // The same instant as the `stopped` row that is left out here, so the open warning and the
    // monitoring last exactly as long as in the complete journal.
    const QDateTime end = berlin("2026-06-03T06:00:00+02:00");
    const QByteArray journal = alarmJournal(false);
    DowntimeReport report;
    report.readFiles({journal}, end, end);
    EXPECT_EQ(report.skippedLines(), 0) << "the alarms' rows are the program's own";
    EXPECT_EQ(report.outOfOrderLines(), 0);

    // The same journal without the alarms' rows says the same of the machine.
    QByteArray withoutAlarms;
    // A plain split at commas is enough, because the event's name is the second field and comes
    // before those that may be quoted. The lines keep their carriage return, and the newline that
    // the split took away is put back.
    for (const QByteArray &line : journal.split('\n')) {
        static const QList<QByteArray> alarmRows{"alarm", "acknowledged", "shelved", "unshelved", "shelve_ended", "test"};
        if (!alarmRows.contains(line.split(',').value(1)))
            withoutAlarms += line + '\n';
    }
    DowntimeReport plain;
    plain.readFiles({withoutAlarms}, end, end);
    const QDate first(2026, 6, 1), second(2026, 6, 2), third(2026, 6, 3);
    // The rows taken out are 6 alarms, 3 answers, 2 tests, 2 shelvings, 1 that ended by itself and
    // 1 ended by hand, 15 in all. They count as events, unlike the note about a picture.
    EXPECT_EQ(plain.events() + 15, report.events());
    for (const auto &[from, to] : {std::pair{first, first}, std::pair{second, second}, std::pair{third, third},
                                   std::pair{first, third}}) {
        SCOPED_TRACE(from.toString(Qt::ISODate).toStdString() + "/" + to.toString(Qt::ISODate).toStdString());
        const DowntimeReport::Figures a = report.figures(from, to), b = plain.figures(from, to);
        // The figures of the machine are compared as one tuple. The alarms' own figures are left
        // out, since they are what the two reports differ in.
        EXPECT_EQ(std::tie(a.monitoredS, a.faultS, a.warningS, a.blindS, a.faults, a.longestFaultS, a.attentions),
                  std::tie(b.monitoredS, b.faultS, b.warningS, b.blindS, b.faults, b.longestFaultS, b.attentions));
        const QList<DowntimeReport::Span> spans = report.timeline(to), plainSpans = plain.timeline(to);
        ASSERT_EQ(spans.size(), plainSpans.size());
        for (qsizetype i = 0; i < spans.size(); ++i)
            EXPECT_EQ(std::tie(spans[i].from, spans[i].to, spans[i].state),
                      std::tie(plainSpans[i].from, plainSpans[i].to, plainSpans[i].state));
    }
    EXPECT_EQ(report.figures(first).faults, 2) << "the test is no fault";
    // Monitoring runs from 08:00 to midnight. Had the test at 07:00 been taken as a sign of
    // monitoring, as a fault without `started` is, the day would have 17 hours.
    EXPECT_EQ(report.figures(second).monitoredS, 16 * 3600) << "the test before `started` starts no monitoring";

    // An alarm belongs to the day it began, together with its answer, even when the answer comes
    // after midnight. Day 1 has answers after 120 s and 600 s, a mean of 360; the alarm ended by
    // the stop is unacknowledged and left out of the mean. The range's mean is taken over its
    // three answers and not over the days' means.
    const struct
    {
        QDate from, to;
        int alarms, acknowledged, unacknowledged;
        std::optional<double> mtta;
    } cases[] = {
        {first, first, 3, 2, 1, (120.0 + 600.0) / 2},
        {second, second, 1, 1, 0, 1220.0}, // counted on the day it began
        {third, third, 2, 0, 2, std::nullopt},
        {first, third, 6, 3, 3, (120.0 + 600.0 + 1220.0) / 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from.toString(Qt::ISODate).toStdString() + "/" + c.to.toString(Qt::ISODate).toStdString());
        const DowntimeReport::Figures f = report.figures(c.from, c.to);
        EXPECT_EQ(f.alarms, c.alarms);
        EXPECT_EQ(f.acknowledged, c.acknowledged);
        EXPECT_EQ(f.unacknowledged, c.unacknowledged);
        // Compares optionals, so a day without an answer must give an empty value: a 0 there would
        // read as an immediate answer.
        EXPECT_EQ(f.mttaS(), c.mtta);
        EXPECT_TRUE(report.hasAlarms(c.from, c.to));
    }

    // Without an alarm in the range the table is as it always was.
    const QDate before(2026, 5, 31);
    // Whether a table has the alarm columns depends on the range asked for, not on the whole
    // journal. The day before the first row therefore has to give the same text with and without
    // the alarms' rows.
    EXPECT_FALSE(report.hasAlarms(before, before));
    EXPECT_EQ(DowntimeTable(report, before, before).csv(), DowntimeTable(plain, before, before).csv());
    EXPECT_EQ(DowntimeTable(report, before, before).headers(), DowntimeTable(plain, before, before).headers());
    const DowntimeTable table(report, first, third);
    EXPECT_EQ(table.headers().mid(table.headers().size() - 2), QStringList({"MTTA", "未确认报警"}));
    // The last row is the total. The mean of 1940 / 3 = 646.67 s is rounded to 647 s, which is 10
    // minutes 47 seconds.
    EXPECT_EQ(table.rows().back().mid(table.headers().size() - 2), QStringList({"0:10:47", "3"}));
    EXPECT_EQ(table.rows()[2].mid(table.headers().size() - 2), QStringList({"—", "2"}));

    // Today's figures on the broker name them only once an alarm began that day.
    const QJsonObject today = QJsonDocument::fromJson(TodayStats::json(second, report.figures(second), true)).object();
    EXPECT_EQ(today.value("mtta_s").toDouble(), 1220.0);
    // The default of -1 tells a missing key from a real 0: on this day the one alarm was answered,
    // and the key has to be there all the same.
    EXPECT_EQ(today.value("unacknowledged").toInt(-1), 0);
    const QJsonObject quiet = QJsonDocument::fromJson(TodayStats::json(before, report.figures(before), true)).object();
    EXPECT_FALSE(quiet.contains("mtta_s") || quiet.contains("unacknowledged"));
}

// The program as a script runs it: no display at all.
struct ProcessRun
{
    // Stays at -1 when the program could not be run to its end or crashed, a value that none of
    // the expected exit codes has.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// `lang`, when given, is the desktop's language (LANG, and nothing that
// would override it).
ProcessRun runLampwatch(const QStringList &arguments, const QString &configHome, const char *lang = nullptr)
{
    // Starts the built program as a process of its own with a controlled environment. Settings and
    // journal are looked up below `configHome`, so neither the account's real files nor its time
    // zone have a part in the result.
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    if (lang) {
        // These variables take precedence over LANG, so one left over from the account that runs
        // the tests would decide the language instead of the case.
        for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("LANG"), QString::fromLatin1(lang));
    }
    env.insert(QStringLiteral("TZ"), QStringLiteral("Europe/Berlin"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
    env.insert(QStringLiteral("XDG_DATA_HOME"), configHome + QStringLiteral("/data"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(LAMPWATCH_PATH), arguments);
    ProcessRun run;
    // Also false when the program could not be started. After a timeout the process is killed and
    // waited for, because a QProcess must not be destroyed while its program is still running; the
    // caller then gets the -1.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Runs the program on the journal of the exact-figures test and checks exit codes and both output
// streams. Figures go to stdout and remarks to stderr, so a script can store the CSV while lines
// were skipped. A mistake in the arguments gives exit code 2 and nothing on stdout.
TEST(CommandLine, ReportHelpVersionAndMistakesWithoutADisplay)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString journal = home.filePath(QStringLiteral("journal"));
    ASSERT_TRUE(QDir().mkpath(journal));
    for (const auto &[name, content] : {std::pair{"2026-03.csv", march}, std::pair{"2026-04.csv", april}}) {
        QFile file(journal + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    StationSettings settings;
    settings.journalFolder = journal;
    ASSERT_TRUE(Settings(home.filePath(QStringLiteral("lampwatch/lampwatch.conf"))).save(settings));
    QTemporaryDir other;
    // A second settings home whose journal folder doesn't exist: a report there has to fail and
    // name the folder, rather than print a table of zeros.
    StationSettings missing;
    missing.journalFolder = other.filePath(QStringLiteral("nowhere"));
    ASSERT_TRUE(Settings(other.filePath(QStringLiteral("lampwatch/lampwatch.conf"))).save(missing));

    // Undefined values are empty fields, and the last row is the total with the range in the date
    // column. On the 28th the mean repair time is 1800 although the longest fault is 3600: the
    // mean uses the seconds that fall into the range, the longest uses the whole fault.
    const QByteArray csv = "date,monitored_s,fault_s,blind_s,faults,longest_fault_s,availability,mttr_s,mtbf_s\r\n"
                           "2026-03-28,7200,1800,0,1,3600,0.750000,1800,5400\r\n"
                           "2026-03-29,39600,1800,1200,0,,0.954545,,\r\n"
                           "2026-03-30,0,0,0,0,,,,\r\n"
                           "2026-03-31,11700,900,600,1,900,0.923077,900,10800\r\n"
                           "2026-03-28/2026-03-31,58500,4500,1800,2,3600,0.923077,2250,27000\r\n";
    // The fault open at the end of the journal lasts until now.
    const QByteArray april1 = "2026-04-01,86400,66600,0,2,";
    const struct
    {
        QStringList arguments;
        QString config;
        int exitCode;
        QByteArray out;      // exactly, or a part of it when `exact` is false
        bool exact;
        QByteArray err;      // a part of stderr
    } cases[] = {
        {{"--report", "--from", "2026-03-28", "--to", "2026-03-31", "--csv"}, home.path(), 0, csv, true, "跳过了"},
        {{"--report", "--from", "2026-04-01", "--to", "2026-04-01", "--csv"}, home.path(), 0, april1, false, ""},
        {{"--report", "--from=2026-03-28", "--to=2026-04-01"}, home.path(), 0, "合计", false, ""},
        {{"--report", "-platform", "offscreen", "--from", "2026-03-30", "--to", "2026-03-30", "--csv"}, home.path(), 0,
         "2026-03-30,0,0,0,0,,,,\r\n", false, ""},
        {{"--help"}, home.path(), 0, "--report", false, ""},
        {{"--version"}, home.path(), 0, "lampwatch " LAMPWATCH_TEST_VERSION "\n", true, ""},
        {{"-platform", "offscreen", "--version"}, home.path(), 0, "lampwatch " LAMPWATCH_TEST_VERSION "\n", true, ""},
        {{"--helpme"}, home.path(), 2, "", true, "未知的选项 “--helpme”\n\n用法：lampwatch"},
        {{"--report", "--from"}, home.path(), 2, "", true, "“--from” 后面缺少日期"},
        {{"--report", "--from", "2026-02-30"}, home.path(), 2, "", true, "2026-02-30"},
        {{"--report", "--from", "2026-04-02", "--to", "2026-04-01"}, home.path(), 2, "", true, "晚于"},
        {{"--csv"}, home.path(), 2, "", true, "--report"},
        {{"--report"}, other.path(), 2, "", true, "nowhere"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ProcessRun run = runLampwatch(c.arguments, c.config);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        if (c.exact)
            EXPECT_EQ(run.out, c.out);
        else
            EXPECT_TRUE(run.out.contains(c.out)) << run.out.toStdString();
        EXPECT_TRUE(run.err.contains(c.err)) << run.err.toStdString();
    }
    // Guards against an option that works but is missing from the help text.
    const ProcessRun help = runLampwatch({QStringLiteral("--help")}, home.path());
    for (const char *option :
         {"--resume", "--minimized", "--report", "--from", "--to", "--csv", "--machine", "--find-lamps --machine", "--help",
          "--version"})
        EXPECT_TRUE(help.out.contains(option)) << option;
}

// The table for people follows the interface's language, English only when
// the setting asks for it; the CSV is the same in every language.
TEST(CommandLine, TheReportTableFollowsTheInterfaceLanguage)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString journal = home.filePath(QStringLiteral("journal"));
    ASSERT_TRUE(QDir().mkpath(journal));
    QFile month(journal + QStringLiteral("/2026-03.csv"));
    ASSERT_TRUE(month.open(QIODevice::WriteOnly));
    month.write(march);
    // Closed here so that the rows are on disk before the program, another process, reads them.
    month.close();
    const QStringList table{"--report", "--from", "2026-03-28", "--to", "2026-03-31"};
    const QStringList csv = table + QStringList{"--csv"};
    QByteArray chineseCsv;

    // The desktop's language counts only when the setting says to follow it. A file without the
    // setting gives Chinese even on an English desktop, so an existing station's report doesn't
    // change its language by itself.
    const struct
    {
        std::optional<UiLanguage> setting;
        const char *lang;
        const char *total;
    } cases[] = {
        {std::nullopt, "en_US.UTF-8", "合计"},
        {UiLanguage::Chinese, "en_US.UTF-8", "合计"},
        {UiLanguage::System, "zh_CN.UTF-8", "合计"},
        {UiLanguage::System, "en_US.UTF-8", "Total"},
        {UiLanguage::English, "zh_CN.UTF-8", "Total"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.setting ? qPrintable(languageName(*c.setting)) : "(none)") + " " + c.lang);
        const QString config = home.filePath(QStringLiteral("lampwatch/lampwatch.conf"));
        // Each case starts from no file, so that nothing saved for the case before it can remain
        // in the settings.
        QFile::remove(config);
        StationSettings settings;
        settings.journalFolder = journal;
        if (c.setting)
            settings.language = *c.setting;
        ASSERT_TRUE(Settings(config).save(settings));
        if (!c.setting) {
            // As a station set up before the setting existed has it.
            QFile file(config);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            // Takes out the one line that a save with the default language writes, and leaves the
            // rest of the file as the program wrote it.
            const QByteArray without = file.readAll().replace("language=zh\n", "");
            file.close();
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(without);
        }
        const ProcessRun run = runLampwatch(table, home.path(), c.lang);
        EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
        // The total is the table's last line; trimming first removes the final newline, which
        // would otherwise make the last piece an empty one.
        const QByteArray last = run.out.trimmed().split('\n').last();
        EXPECT_TRUE(last.startsWith(c.total)) << run.out.toStdString();
        const ProcessRun data = runLampwatch(csv, home.path(), c.lang);
        // The first case's CSV becomes the measure for the later ones. For that first case the
        // comparison is with itself, and the check of the header below is what says something
        // about it.
        if (chineseCsv.isEmpty())
            chineseCsv = data.out;
        EXPECT_EQ(data.out, chineseCsv);
        EXPECT_TRUE(data.out.startsWith("date,monitored_s,")) << data.out.toStdString();
    }
}

// A station with machine entries: a table per machine and one for all of
// them, or the one machine asked for; the month read from both its files.
TEST(CommandLine, AReportPerMachine)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString journal = home.filePath(QStringLiteral("journal"));
    ASSERT_TRUE(QDir().mkpath(journal));
    // One month in two files: the older layout under the plain name, and the machine layout in the
    // continuation numbered 2. The report has to join both, or the first machine would lose its
    // hours from 08:00 to 10:00.
    for (const auto &[name, content] : {std::pair{"2026-05.csv", mayOne}, std::pair{"2026-05.2.csv", mayTwo}}) {
        QFile file(journal + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    StationSettings settings;
    settings.journalFolder = journal;
    // Only two machines are set up. =Odd occurs in the journal alone, which is what the cases
    // below need in order to tell known machines from configured ones.
    for (const char *name : {"Press, 1", "Press 2"}) {
        Machine machine;
        machine.name = QString::fromUtf8(name);
        machine.number = int(settings.machines.size()) + 1;
        machine.camera.name = QStringLiteral("Camera %1").arg(machine.number);
        settings.machines.push_back(machine);
    }
    ASSERT_TRUE(Settings(home.filePath(QStringLiteral("lampwatch/lampwatch.conf"))).save(settings));

    // One header serves all the tables, so the warning column is there for Press 2 as well, with a
    // 0, and also when that machine is asked for alone.
    const QByteArray head = "machine,date,monitored_s,fault_s,warning_s,blind_s,faults,longest_fault_s,availability,mttr_s,mtbf_s\r\n";
    const QByteArray first = "\"Press, 1\",2026-05-04,21600,1800,600,0,1,1800,0.916667,1800,19800\r\n"
                             "\"Press, 1\",2026-05-04/2026-05-04,21600,1800,600,0,1,1800,0.916667,1800,19800\r\n";
    const QByteArray second = "Press 2,2026-05-04,14400,3600,0,0,1,3600,0.750000,3600,10800\r\n"
                              "Press 2,2026-05-04/2026-05-04,14400,3600,0,0,1,3600,0.750000,3600,10800\r\n";
    // The hour of =Odd is part of the total although the machine gets no table of its own: 21600 +
    // 14400 + 3600 = 39600 s. Availability is worked out from the sums, 1 - 9000 / 39600 =
    // 0.772727, and is not a mean of the machines' values.
    const QByteArray all = "all,2026-05-04,39600,9000,600,0,3,3600,0.772727,3000,10200\r\n"
                           "all,2026-05-04/2026-05-04,39600,9000,600,0,3,3600,0.772727,3000,10200\r\n";
    const QStringList day{"--report", "--from", "2026-05-04", "--to", "2026-05-04"};
    // A machine that only the journal knows can still be asked for by name, and its name is marked
    // again when it is written to CSV. An unknown name is an error that lists the known ones, with
    // =Odd among them.
    const struct
    {
        QStringList arguments;
        int exitCode;
        QByteArray out; // exactly
        QByteArray err; // a part of stderr
    } cases[] = {
        {day + QStringList{"--csv"}, 0, head + first + second + all, "跳过了故障记录中 1 行"},
        {day + QStringList{"--csv", "--machine", "Press 2"}, 0, head + second, ""},
        {day + QStringList{"--csv", "--machine=Press, 1"}, 0, head + first, ""},
        {day + QStringList{"--csv", "--machine", "=Odd"}, 0,
         head + "'=Odd,2026-05-04,3600,3600,0,0,1,3600,0.000000,3600,0\r\n'=Odd,2026-05-04/2026-05-04,3600,3600,0,0,1,3600,0.000000,3600,0\r\n",
         ""},
        {day + QStringList{"--machine", "Press 3"}, 2, "", "没有名为 “Press 3” 的机器；已知的机器：Press, 1、Press 2、=Odd\n"},
        {{"--machine", "Press 2"}, 2, "", "--machine 只能与 --report 或 --find-lamps 一起使用"},
        {day + QStringList{"--machine"}, 2, "", "缺少机器名称"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const ProcessRun run = runLampwatch(c.arguments, home.path());
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err.toStdString();
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(run.err.contains(c.err)) << run.err.toStdString();
    }

    // As text: each table under its machine's name, all of them last.
    const ProcessRun text = runLampwatch(day, home.path());
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    const QList<QByteArray> lines = text.out.split('\n');
    // Three tables of a name, a header, one day and a total are 12 lines; two empty lines stand
    // between them, and the split adds an empty piece after the final newline. The fixed line
    // numbers below rest on this count.
    ASSERT_EQ(lines.size(), 3 * 4 + 2 + 1) << text.out.toStdString();
    EXPECT_EQ(lines[0], "Press, 1");
    EXPECT_TRUE(lines[1].startsWith("日期")) << lines[1].toStdString();
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "Press 2");
    EXPECT_EQ(lines[10], "all");
    EXPECT_TRUE(lines[13].startsWith("合计")) << lines[13].toStdString();
    EXPECT_TRUE(lines[13].contains("77.27%")) << lines[13].toStdString();
}

// A report only reads: a settings file it cannot read stays under its name
// with its bytes (the defaults are used meanwhile), and the lines of a clock
// set wrong are counted on stderr.
TEST(CommandLine, AReportChangesNothingAndCountsLinesOutOfOrder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The defaults' journal folder.
    const QString journal = home.filePath(QStringLiteral("data/lampwatch/journal"));
    ASSERT_TRUE(QDir().mkpath(journal));
    {
        QFile file(journal + QStringLiteral("/2026-05.csv"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(wrongClock);
    }
    const QString settingsFolder = home.filePath(QStringLiteral("lampwatch"));
    ASSERT_TRUE(QDir().mkpath(settingsFolder));
    // The length is given because the bytes contain a zero; without it the array would end there
    // and the rest of the damage would be missing from the file.
    const QByteArray garbled("[mqtt]\nenabled=true\n\x00\xff\xfe[[[", 26);
    {
        QFile file(settingsFolder + QStringLiteral("/lampwatch.conf"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbled);
    }
    // Lists hidden entries too, so that a backup, a lock or a temporary file left beside the
    // settings would be noticed, and not just a renamed one.
    const auto names = [&] { return QDir(settingsFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); };
    const QStringList before = names();

    const ProcessRun run = runLampwatch({"--report", "--from", "2026-05-04", "--to", "2026-05-05", "--csv"}, home.path());
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.out, wrongClockCsv);
    // Three separate remarks are expected on stderr: the defaults are in use, one line is later
    // than now, and one is later than the line after it.
    for (const char *said : {"默认设置", "有 1 行的时间晚于现在", "有 1 行的时间晚于其后一行"})
        EXPECT_TRUE(run.err.contains(said)) << said << "\n" << run.err.toStdString();
    // The rows for attention calls and the picture note are known to the program, so the remark
    // about unrecognised lines must not appear.
    EXPECT_FALSE(run.err.contains("无法识别")) << run.err.toStdString();
    EXPECT_EQ(names(), before);
    QFile kept(settingsFolder + QStringLiteral("/lampwatch.conf"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), garbled);
}

// The alarms' answers as a script reads them: two more columns, in the
// range that holds alarms only.
TEST(CommandLine, AReportOfAlarmsAnswered)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString journal = home.filePath(QStringLiteral("data/lampwatch/journal"));
    ASSERT_TRUE(QDir().mkpath(journal));
    {
        QFile file(journal + QStringLiteral("/2026-06.csv"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Written with its final `stopped`. Without it monitoring and the last warning would go on
        // until the present, and the third day's figures would change with the time of the run.
        file.write(alarmJournal(true));
    }
    const ProcessRun csv = runLampwatch({"--report", "--from", "2026-06-01", "--to", "2026-06-03", "--csv"}, home.path());
    EXPECT_EQ(csv.exitCode, 0) << csv.err.toStdString();
    // On the third day the mean repair time, 3000 s, is greater than the longest fault, 1800 s:
    // the 1200 s after midnight belong to a fault counted the day before, but they are fault
    // seconds of this day. That day has no answer, so mtta_s is empty while unacknowledged is 2.
    EXPECT_EQ(csv.out, "date,monitored_s,fault_s,warning_s,blind_s,faults,longest_fault_s,availability,mttr_s,mtbf_s,"
                       "mtta_s,unacknowledged\r\n"
                       "2026-06-01,19200,3000,300,0,2,1800,0.843750,1500,8100,360,1\r\n"
                       "2026-06-02,57600,600,0,0,1,1800,0.989583,600,57000,1220,0\r\n"
                       "2026-06-03,21600,3000,7200,0,1,1800,0.861111,3000,18600,,2\r\n"
                       "2026-06-01/2026-06-03,98400,6600,7500,0,4,1800,0.932927,1650,22950,647,3\r\n");
    EXPECT_TRUE(csv.err.isEmpty()) << csv.err.toStdString();

    const ProcessRun text = runLampwatch({"--report", "--from", "2026-06-01", "--to", "2026-06-03"}, home.path());
    ASSERT_EQ(text.exitCode, 0) << text.err.toStdString();
    const QList<QByteArray> lines = text.out.split('\n');
    // A header, three days, the total and the empty piece after the last newline.
    ASSERT_EQ(lines.size(), 6) << text.out.toStdString();
    EXPECT_TRUE(lines[0].endsWith("MTTA  未确认报警")) << lines[0].toStdString();
    EXPECT_TRUE(lines[4].startsWith("合计")) << lines[4].toStdString();
    EXPECT_TRUE(lines[4].endsWith("0:10:47           3")) << lines[4].toStdString();

    const ProcessRun before = runLampwatch({"--report", "--from", "2026-05-31", "--to", "2026-05-31", "--csv"}, home.path());
    // Outside the alarms' days the two last columns are gone, but warning_s stays: that column
    // depends on the whole journal and not on the range.
    EXPECT_EQ(before.out, "date,monitored_s,fault_s,warning_s,blind_s,faults,longest_fault_s,availability,mttr_s,mtbf_s\r\n"
                          "2026-05-31,0,0,0,0,0,,,,\r\n"
                          "2026-05-31/2026-05-31,0,0,0,0,0,,,,\r\n");
}

class DowntimeWindow : public WindowTest
{
};

// Runs the real window with its timer and checks both directions: the open dialog must not hold up
// monitoring, and a fault that monitoring finds must reach the dialog without anyone asking for
// it.
TEST_F(DowntimeWindow, TheDialogOpensWhileMonitoringGoesOn)
{
    ASSERT_TRUE(writeTestMp3(alarmFileName(), 300));
    TForm_main form;
    form.MediaPlayer1->setAudioSink("fakesink sync=true");
    pick(form.cbb1, 0);
    QImage next = frameWith(200, 500);
    // The lambda holds `next` by reference, so assigning another picture to it later changes what
    // the following steps get, without setting up the frames again.
    handFrames(form, [&](QImage &bmp) { bmp = next; });
    form.handle(&TForm_main::btn1Click);
    ASSERT_TRUE(form.Timer1->isActive());

    QAction *action = form.findChild<QAction *>(QStringLiteral("downtimeAction"));
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(form.pictureMenu->actions().contains(action));
    EXPECT_EQ(action->text(), "故障统计…");
    action->trigger();
    auto *dialog = form.findChild<DowntimeDialog *>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    // A modal dialog would block the main window, where monitoring is stopped and alarms are
    // answered.
    EXPECT_FALSE(dialog->isModal());

    // The lamps go red while the dialog is open: Timer1's own steps see it.
    next = frameWith(400, 500);
    // Waits for the timer instead of calling its handler, because a direct call would succeed even
    // if the dialog kept the timer from running.
    ASSERT_TRUE(waitUntil([&] { return form.run->inFault(); }, 10s)) << "monitoring steps go on";
    auto *table = dialog->findChild<QTableWidget *>(QStringLiteral("downtimeTable"));
    ASSERT_NE(table, nullptr);
    // The fault's line is read again by the dialog.
    ASSERT_TRUE(waitUntil([&] {
        // Days run downwards with today in the last row before the total, and column 4 holds the
        // number of faults. The item is checked for null first, since the wait may look at the
        // table before its cells exist.
        return table->rowCount() == DowntimeDialog::days + 1 && table->item(DowntimeDialog::days - 1, 4)
               && table->item(DowntimeDialog::days - 1, 4)->text() == "1";
    }, 10s));
    EXPECT_EQ(table->item(DowntimeDialog::days, 0)->text(), "合计");
    EXPECT_EQ(table->item(DowntimeDialog::days, 4)->text(), "1");

    action->trigger();
    EXPECT_EQ(form.findChildren<DowntimeDialog *>().size(), 1) << "one dialog, raised again";
    auto *timeline = dialog->findChild<DowntimeTimeline *>();
    ASSERT_NE(timeline, nullptr);
    // The position worked out below is in pixels, so the widget needs a known width.
    timeline->resize(760, timeline->sizeHint().height());
    // Today's bar, near its right end... the fault is at the current time of day.
    const QDateTime now = QDateTime::currentDateTime();
    // Follows the widget's geometry: the bar starts at 92 and ends 12 before the right edge, which
    // leaves 656 pixels for the day, so noon lies at 92 + 328 = 420. Rows are 26 high below a top
    // margin of 18, and 13 is the middle of a row. A change of the drawing's margins has to be
    // repeated here.
    const double dayFraction = double(now.time().msecsSinceStartOfDay()) / (24 * 3600 * 1000);
    const int x = 92 + int(dayFraction * (760 - 92 - 12));
    const int y = 18 + (DowntimeDialog::days - 1) * 26 + 13;
    EXPECT_TRUE(timeline->toolTipAt(QPoint(x, y)).startsWith("故障")) << timeline->toolTipAt(QPoint(x, y)).toStdString();
    form.close();
    QFile::remove(alarmFileName());
}

// Today in a journal that grew into the machine layout: the first machine
// ("A") without its name in the older file, then "A" and "B" by name in the
// next one, with alarms: B's answered in 3 s, A's ended by its stop, and a
// test of B's alarm. Empty when too close to midnight for the day to hold it.
QString writeTodayForTwoMachines(const QTemporaryDir &dir)
{
    const QString folder = dir.filePath(QStringLiteral("journal"));
    // The rows lie between 20 and 8 seconds in the past, so none is in the future for the reader.
    // The check below also asks for 20 seconds of today still to come, as the tests that use the
    // folder compare with today's figures.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-20);
    if (start.date() != QDate::currentDate() || start.addSecs(40).date() != QDate::currentDate())
        return {};
    using K = MonitorEvent::Kind;
    const auto event = [&](K kind, int at, const char *machine, const QJsonObject &detail = {}) {
        MonitorEvent e;
        e.kind = kind;
        e.time = start.addSecs(at);
        e.machine = QString::fromUtf8(machine);
        e.detail = detail;
        return e;
    };
    // The name begins with a character that spreadsheets take for a formula, and the comment has a
    // comma, so the row also goes through marking and quoting. The start it names, second 6, is
    // that of B's alarm; the answer at second 9 makes 3 s.
    const QJsonObject answer{{"by", "=王工"}, {"comment", "换保险丝, 好了"},
                             {"alarm_started", Journal::timeText(start.addSecs(6))}};
    {
        // In a block of its own, so that this journal is finished and destroyed before the second
        // one opens the same folder.
        Journal alone(folder);
        for (const MonitorEvent &e : {event(K::Started, 0, ""), event(K::Fault, 1, ""), event(K::Cleared, 3, ""),
                                      event(K::Stopped, 4, "")})
            alone.record(e);
        if (!alone.waitForWritten(10s))
            return {};
    }
    Journal several(folder);
    // The folder's file for this month has the older header, so with this layout the rows go to a
    // second file instead of below columns that don't fit them.
    several.setMachineLayout(true);
    for (const MonitorEvent &e :
         {event(K::Started, 5, "B"), event(K::Started, 5, "A"), event(K::Fault, 6, "B"),
          event(K::Alarm, 6, "B", {{"cause", "fault"}}), event(K::Alarm, 7, "A", {{"cause", "attention"}}),
          event(K::Stopped, 8, "A"), event(K::Acknowledged, 9, "B", answer), event(K::Test, 10, "B", {{"by", "王工"}}),
          event(K::Cleared, 11, "B"), event(K::Stopped, 12, "B")})
        several.record(e);
    if (!several.waitForWritten(10s))
        return {};
    return folder;
}

TEST(DowntimeStats, TodaysFiguresOfOneMachine)
{
    QTemporaryDir dir;
    const QString folder = writeTodayForTwoMachines(dir);
    if (folder.isEmpty())
        GTEST_SKIP() << "too close to midnight";
    // Makes sure that the change of layout really produced a second file; with one file the cases
    // below would not test the joining of the two.
    ASSERT_EQ(DowntimeReport::journalFiles(folder).size(), 2);

    TodayStats stats;
    QJsonObject last;
    QObject::connect(&stats, &TodayStats::updated,
                     [&](const QByteArray &json) { last = QJsonDocument::fromJson(json).object(); });
    stats.setFolder(folder);
    // B is monitored from second 5 to 12 and in fault from 6 to 11. A has 0-4 without its name and
    // 5-8 with it, also 7 s, and its alarm was ended by the stop, so it has no answer. Without a
    // name the seconds of both are added up: 14 and 7.
    const struct
    {
        const char *machine;
        bool first;
        int monitored, fault, faults;
        double mtta; // -1: none acknowledged
        int unacknowledged;
    } cases[] = {
        {"B", false, 7, 5, 1, 3, 0},
        {"A", true, 7, 2, 1, -1, 1},
        {"", false, 14, 7, 2, 3, 1}, // every row
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.machine);
        // A and B both have 7 monitored seconds, so without clearing this the wait for A could end
        // at once on B's figures.
        last = {};
        stats.setMachine(QString::fromUtf8(c.machine), c.first);
        stats.setEnabled(true);
        ASSERT_TRUE(waitUntil([&] { return last.value("monitored_s").toInt() == c.monitored; }, 10s))
            << QJsonDocument(last).toJson().toStdString();
        EXPECT_EQ(last.value("fault_s").toInt(), c.fault);
        EXPECT_EQ(last.value("faults").toInt(), c.faults);
        if (c.mtta < 0)
            EXPECT_TRUE(last.value("mtta_s").isNull());
        else
            EXPECT_EQ(last.value("mtta_s").toDouble(-1), c.mtta);
        EXPECT_EQ(last.value("unacknowledged").toInt(-1), c.unacknowledged);
    }
}

TEST(DowntimeStats, TheDialogShowsAllMachinesOrOne)
{
    QTemporaryDir dir;
    const QString folder = writeTodayForTwoMachines(dir);
    if (folder.isEmpty())
        GTEST_SKIP() << "too close to midnight";
    DowntimeDialog dialog;
    dialog.show();
    auto *box = dialog.findChild<QComboBox *>(QStringLiteral("downtimeMachine"));
    auto *table = dialog.findChild<QTableWidget *>(QStringLiteral("downtimeTable"));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(table, nullptr);
    // Reads a cell of the total row, which follows the days; an absent item becomes an empty
    // string, so a comparison fails instead of crashing.
    const auto total = [&](int column) {
        const QTableWidgetItem *item = table->item(DowntimeDialog::days, column);
        return item ? item->text() : QString();
    };
    int shown = 0;
    // Reading takes place in the background, so the tests count finished refreshes and wait for
    // the next one before they look at the table.
    QObject::connect(&dialog, &DowntimeDialog::refreshed, [&] { ++shown; });

    // A station without machine entries: no selector, every row.
    dialog.refresh(folder, false);
    ASSERT_TRUE(waitUntil([&] { return shown == 1; }, 10s));
    EXPECT_FALSE(box->isVisible());
    EXPECT_EQ(total(4), "2");
    // The alarms' answers are the last two columns, today's alarms' with them.
    ASSERT_EQ(table->columnCount(), 11);
    EXPECT_EQ(table->horizontalHeaderItem(9)->text(), "MTTA");
    EXPECT_EQ(table->horizontalHeaderItem(10)->text(), "未确认报警");
    EXPECT_FALSE(table->horizontalHeaderItem(9)->toolTip().isEmpty());

    dialog.setMachines({QStringLiteral("A"), QStringLiteral("B")});
    // Setting the machines starts a reading by itself, without another call of refresh.
    ASSERT_TRUE(waitUntil([&] { return shown == 2; }, 10s));
    EXPECT_TRUE(box->isVisible());
    ASSERT_EQ(box->count(), 3);
    EXPECT_EQ(box->itemText(0), "全部机器");
    EXPECT_EQ(box->itemText(1), "A");
    EXPECT_EQ(box->itemText(2), "B");
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(total(2), "0:00:07");

    const struct
    {
        int index;
        const char *monitored, *fault, *faults, *mtta, *unacknowledged;
    } choices[] = {{2, "0:00:07", "0:00:05", "1", "0:00:03", "0"},
                   {1, "0:00:07", "0:00:02", "1", "—", "1"},
                   {0, "0:00:14", "0:00:07", "2", "0:00:03", "1"}};
    for (const auto &c : choices) {
        SCOPED_TRACE(c.index);
        const int before = shown;
        box->setCurrentIndex(c.index);
        // setCurrentIndex changes the box but does not emit `activated`, which Qt keeps for a
        // choice made by the user. The test emits it to stand for that choice.
        Q_EMIT box->activated(c.index);
        // Both conditions are needed: a finished refresh since the choice, and none still running,
        // so that the cells are not those of the machine chosen before.
        ASSERT_TRUE(waitUntil([&] { return shown > before && !dialog.isReading(); }, 10s));
        EXPECT_EQ(total(1), c.monitored);
        EXPECT_EQ(total(2), c.fault);
        EXPECT_EQ(total(4), c.faults);
        EXPECT_EQ(total(9), c.mtta);
        EXPECT_EQ(total(10), c.unacknowledged);
    }
}

// Follows today's figures all the way: rows in the journal, TodayStats reading them, MqttPublisher
// sending them, and a subscriber getting them from a real broker.
TEST(DowntimeStats, TodaysFiguresAreRetainedOnTheBrokerWithDiscovery)
{
    MqttBroker broker;
    ASSERT_TRUE(broker.start()) << broker.output().toStdString();
    MqttSubscriber dashboard(broker);
    // The subscription has to stand before anything is published, so that this client sees the
    // messages as they are sent.
    ASSERT_TRUE(waitUntil([&] { return dashboard.subscribed(); }, 10s));

    QTemporaryDir dir;
    Journal journal(dir.filePath(QStringLiteral("journal")));
    MqttPublisher publisher;
    TodayStats stats;
    QObject::connect(&stats, &TodayStats::updated, &publisher, &MqttPublisher::publishStats);
    stats.setFolder(journal.folder());
    StationSettings s;
    s.mqttEnabled = true;
    s.mqttHost = QStringLiteral("127.0.0.1");
    s.mqttPort = broker.port();
    s.mqttStation = QStringLiteral("line-07");
    publisher.configure(s);
    stats.setEnabled(true);

    const QString topic = QStringLiteral("lampwatch/line-07/stats");
    const auto figures = [&] { return QJsonDocument::fromJson(dashboard.last(topic)).object(); };
    ASSERT_TRUE(waitUntil([&] { return !dashboard.last(topic).isEmpty(); }, 10s));
    EXPECT_EQ(figures().value("date").toString(), QDate::currentDate().toString(Qt::ISODate));
    // With -1 as the default this fails when the key is missing, whereas a plain toInt would give
    // 0 for that as well.
    EXPECT_EQ(figures().value("faults").toInt(-1), 0);
    EXPECT_TRUE(figures().value("availability").isNull()) << "no monitoring yet: undefined";
    EXPECT_TRUE(figures().value("mttr_s").isNull());

    // A fault of five seconds, written as the journal writes it.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-10);
    for (const auto &[kind, at] : {std::pair{MonitorEvent::Kind::Started, 0}, std::pair{MonitorEvent::Kind::Fault, 2},
                                   std::pair{MonitorEvent::Kind::Cleared, 7}, std::pair{MonitorEvent::Kind::Stopped, 10}}) {
        MonitorEvent event;
        event.kind = kind;
        event.time = start.addSecs(at);
        if (event.time.date() != QDate::currentDate())
            GTEST_SKIP() << "too close to midnight";
        journal.record(event);
        // record returns before the row is on disk. Announcing it too early could make the
        // statistics read the file without the row.
        ASSERT_TRUE(journal.waitForWritten(10s));
        stats.noteWritten();
    }
    ASSERT_TRUE(waitUntil([&] { return figures().value("faults").toInt() == 1; }, 10s)) << dashboard.last(topic).toStdString();
    const QJsonObject f = figures();
    // Ten seconds monitored with a fault from second 2 to 7: availability 1 - 5 / 10 = 0.5, and
    // both means are 5 s, as there is one fault with 5 s of fault and 5 s of other time.
    EXPECT_EQ(f.value("monitored_s").toInt(), 10);
    EXPECT_EQ(f.value("fault_s").toInt(), 5);
    EXPECT_EQ(f.value("blind_s").toInt(), 0);
    EXPECT_EQ(f.value("longest_fault_s").toInt(), 5);
    EXPECT_DOUBLE_EQ(f.value("availability").toDouble(), 0.5);
    EXPECT_EQ(f.value("mttr_s").toInt(), 5);
    EXPECT_EQ(f.value("mtbf_s").toInt(), 5);
    const bool retained = [&] {
        for (const MqttSubscriber::Message &m : dashboard.messages())
            if (m.topic == topic)
                return true;
        return false;
    }();
    EXPECT_TRUE(retained);

    // A dashboard that subscribes later gets the retained figures and the sensors.
    MqttSubscriber late(broker);
    ASSERT_TRUE(waitUntil([&] { return !late.last(topic).isEmpty(); }, 10s));
    EXPECT_EQ(QJsonDocument::fromJson(late.last(topic)).object().value("faults").toInt(), 1);
    // Home Assistant finds a sensor through its config topic. Each of them has to point at the
    // topic the figures are published on, or the sensor would exist and never get a value.
    for (const char *sensor : {"availability_today", "faults_today"}) {
        const QString config = QStringLiteral("homeassistant/sensor/line-07/%1/config").arg(QLatin1String(sensor));
        ASSERT_TRUE(waitUntil([&] { return !late.last(config).isEmpty(); }, 10s)) << sensor;
        const QJsonObject discovery = QJsonDocument::fromJson(late.last(config)).object();
        EXPECT_EQ(discovery.value("state_topic").toString(), topic);
    }
    EXPECT_EQ(QJsonDocument::fromJson(late.last("homeassistant/sensor/line-07/availability_today/config"))
                  .object()
                  .value("unit_of_measurement")
                  .toString(),
              "%");
}

} // namespace
