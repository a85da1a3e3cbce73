// The fault journal: dated CSV lines per month, written as they happen on a
// thread of their own, a torn line closed, an unwritable folder reported
// once, a full disk told as such, a picture named only once it is on the
// disk, files for the owner's group only, and the folder opened from the
// picture's menu.
#include "monitor/MonitoringRun.h"
#include "records/FaultPictures.h"
#include "records/Journal.h"
#include "qovdspack/MediaPlayer.h"
#include "app/Unit_main.h"
#include "tests/windowtest.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <optional>

#include <cerrno>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every record of every month's file in the folder, header lines left out.
QList<QByteArray> records(const QString &folder)
{
    QList<QByteArray> lines;
    for (const QString &name : QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name)) {
        for (const QByteArray &line : readAll(QDir(folder).filePath(name)).split('\n')) {
            const QByteArray trimmed = line.chopped(line.endsWith('\r') ? 1 : 0);
            if (!trimmed.isEmpty() && trimmed != Journal::header())
                lines.append(trimmed);
        }
    }
    return lines;
}

MonitorEvent eventAt(const QDateTime &time, MonitorEvent::Kind kind = MonitorEvent::Kind::Fault)
{
    MonitorEvent event;
    event.kind = kind;
    event.time = time;
    event.camera = QStringLiteral("灯板 1");
    event.red = 400;
    event.green = 20;
    event.redReference = 3;
    event.greenReference = 500;
    return event;
}

class JournalWindow : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        ASSERT_TRUE(writeTestMp3(alarmFileName(), 300));
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        QFile::remove(alarmFileName());
    }
};

TEST(Journal, LineQuotesAsCsvAndMarksTheLamps)
{
    struct Case
    {
        const char *camera;
        const char *lamps;
        const char *picture;
        const char *expected; // after the time field
    };
    const Case cases[] = {
        {"灯板 1", "", "", "fault,灯板 1,400,20,3,500,"},
        {"Cam, left", "", "", "fault,\"Cam, left\",400,20,3,500,"},
        {"the \"big\" one", "", "", "fault,\"the \"\"big\"\" one\",400,20,3,500,"},
        {"=HYPERLINK(\"x\")", "", "", "fault,\"'=HYPERLINK(\"\"x\"\")\",400,20,3,500,"},
        {"", "red=on green=off", "", "fault (red=on green=off),,400,20,3,500,"},
        {"灯板 1", "", "pictures/2024-06/2024-06-11T14-03-07_fault.jpg",
         "fault,灯板 1,400,20,3,500,pictures/2024-06/2024-06-11T14-03-07_fault.jpg"},
    };
    const QDateTime time(QDate(2024, 6, 11), QTime(14, 3, 7), Qt::OffsetFromUTC, 8 * 3600);
    for (const Case &c : cases) {
        MonitorEvent event = eventAt(time);
        event.camera = QString::fromUtf8(c.camera);
        event.lamps = QString::fromUtf8(c.lamps);
        event.picture = QString::fromUtf8(c.picture);
        EXPECT_EQ(Journal::line(event), QByteArray("2024-06-11T14:03:07+08:00,") + c.expected) << c.camera;
    }
    EXPECT_EQ(Journal::timeText(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::OffsetFromUTC, -(5 * 3600 + 1800))),
              "2024-01-02T03:04:05-05:30");
    EXPECT_EQ(Journal::timeText(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)), "2024-01-02T03:04:05+00:00");
}

TEST_F(JournalWindow, FaultAndItsClearingGiveDatedLinesInTheMonthsFile)
{
    TForm_main form;
    form.MediaPlayer1->setAudioSink("fakesink sync=true");
    pick(form.cbb1, 0);
    const QString camera = form.cbb1->itemText(0);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
                           + "/lampwatch/journal";
    ASSERT_EQ(form.journal->folder(), folder);

    QImage next = frameWith(200, 500);
    handFrames(form, [&](QImage &bmp) { bmp = next; });
    form.handle(&TForm_main::btn1Click);
    next = frameWith(400, 500);
    form.handle(&TForm_main::Timer1Timer);
    ASSERT_TRUE(form.run->inFault());
    next = frameWith(50, 480);
    form.handle(&TForm_main::Timer1Timer);
    ASSERT_FALSE(form.run->inFault());
    ASSERT_TRUE(form.journal->waitForWritten(20s));

    const QString month = QDate::currentDate().toString("yyyy-MM");
    EXPECT_TRUE(readAll(folder + "/" + month + ".csv").startsWith(Journal::header() + "\r\n"));
    const QList<QByteArray> lines = records(folder);
    ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
    const QString time = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d";
    const QString expected[] = {time + ",started," + camera + ",200,500,200,500,",
                                time + ",fault," + camera + ",400,500,200,500,pictures/\\d{4}-\\d\\d/[^,]+_fault\\.jpg",
                                time + ",cleared," + camera + ",50,480,200,500,"};
    for (int i = 0; i < 3; ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        EXPECT_TRUE(QRegularExpression("^" + expected[i] + "$").match(line).hasMatch()) << line.toStdString();
        const QDateTime written = QDateTime::fromString(line.section(',', 0, 0), Qt::ISODate);
        EXPECT_LT(qAbs(written.secsTo(QDateTime::currentDateTime())), 60) << line.toStdString();
    }
    EXPECT_EQ(form.mmo1->toPlainText().split('\n').size(), 2) << "the log pane is as described";
}

// A strict RFC 4180 reader: CRLF between records, quotes only around whole
// fields, every record as wide as the first. Nothing when the text breaks a rule.
std::optional<QList<QList<QByteArray>>> parseCsv(const QByteArray &text)
{
    QList<QList<QByteArray>> records;
    QList<QByteArray> record;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n) {
        QByteArray field;
        if (text[i] == '"') {
            for (++i;; ++i) {
                if (i >= n)
                    return std::nullopt;
                if (text[i] == '"') {
                    if (i + 1 < n && text[i + 1] == '"') {
                        ++i;
                    } else {
                        ++i;
                        break;
                    }
                }
                field += text[i];
            }
        } else {
            for (; i < n && text[i] != ',' && text[i] != '\r' && text[i] != '\n'; ++i) {
                if (text[i] == '"')
                    return std::nullopt;
                field += text[i];
            }
        }
        record.append(field);
        if (i < n && text[i] == ',') {
            ++i;
            if (i == n)
                record.append(QByteArray());
            continue;
        }
        if (i < n && !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n'))
            return std::nullopt;
        i += 2;
        records.append(std::exchange(record, {}));
    }
    if (!record.isEmpty())
        records.append(record);
    for (const auto &r : records) {
        if (r.size() != records.first().size())
            return std::nullopt;
    }
    return records;
}

QList<QByteArray> fieldsOf(const QByteArray &line)
{
    const auto parsed = parseCsv(line + "\r\n");
    return parsed && parsed->size() == 1 ? parsed->first() : QList<QByteArray>();
}

TEST(Journal, ARecordCutAnywhereIsClosedSoTheNextEventIsARowOfItsOwn)
{
    const QDateTime time(QDate(2024, 3, 5), QTime(8, 0), Qt::OffsetFromUTC, 8 * 3600);
    MonitorEvent plain = eventAt(time.addSecs(-60));
    plain.picture = QStringLiteral("pictures/2024-03/2024-03-05T07-59-00_fault.jpg");
    MonitorEvent awkward = eventAt(time.addSecs(-30));
    awkward.camera = QStringLiteral("the \"big\" one,\r\nleft");
    awkward.lamps = QStringLiteral("red=on, green=blinking");
    awkward.machine = QStringLiteral("=Press, \"2\"");
    MonitorEvent next = eventAt(time, MonitorEvent::Kind::Cleared);
    next.machine = QStringLiteral("Press 1");
    using L = Journal::Layout;
    const auto in = [](L layout) { return [layout](const MonitorEvent &e) { return Journal::line(e, layout); }; };
    // A month's file begun before the picture column keeps its seven
    // columns: every row stays as wide as its header. A station of several
    // machines completes a header cut short as its own.
    const struct
    {
        const char *what;
        QByteArray header;
        std::function<QByteArray(const MonitorEvent &)> line;
        bool machineLayout;
    } formats[] = {
        {"with pictures", Journal::header(), in(L::Pictures), false},
        {"seven columns", "time,event,camera,red,green,red_reference,green_reference", &Journal::oldLine, false},
        {"several machines", "time,event,camera,red,green,red_reference,green_reference,picture,lamps,machine,detail",
         in(L::Machines), true},
    };
    for (const auto &format : formats) {
        SCOPED_TRACE(format.what);
        const QByteArray head = format.header + "\r\n";
        const QList<QByteArray> rows{format.line(plain) + "\r\n", format.line(awkward) + "\r\n"};
        const QByteArray whole = head + rows.join();
        ASSERT_TRUE(parseCsv(whole)) << "the reader takes the journal's own lines";

        for (qsizetype cut = 0; cut <= whole.size(); ++cut) {
            SCOPED_TRACE(testing::Message() << "cut after byte " << cut << ": " << whole.left(cut).toStdString());
            QTemporaryDir dir;
            Journal journal(dir.path());
            journal.setMachineLayout(format.machineLayout);
            const QString path = journal.filePath(next.time);
            {
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write(whole.left(cut));
            }
            next.picture = QStringLiteral("pictures/2024-03/2024-03-05T08-00-00_fault.jpg");
            journal.record(next);
            ASSERT_TRUE(journal.waitForWritten(20s));
            const QByteArray written = readAll(path);
            ASSERT_TRUE(written.startsWith(whole.left(cut))) << "what was there stays";
            const auto records = parseCsv(written);
            ASSERT_TRUE(records) << written.toStdString();

            // A header cut short is completed as the header of today.
            const bool headerWhole = cut > format.header.size();
            const L today = format.machineLayout ? L::Machines : L::Pictures;
            QList<QList<QByteArray>> expected{fieldsOf(headerWhole ? format.header : Journal::header(today))};
            qsizetype end = head.size();
            bool torn = false;
            for (const QByteArray &row : rows) {
                if (cut >= end + row.size())
                    expected.append(fieldsOf(row.chopped(2)));
                else if (cut > end)
                    torn = true;
                end += row.size();
            }
            ASSERT_EQ(records->size(), expected.size() + (torn ? 2 : 1));
            for (qsizetype i = 0; i < expected.size(); ++i)
                EXPECT_EQ(records->at(i), expected[i]) << "record " << i;
            EXPECT_EQ(records->last(), fieldsOf(headerWhole ? format.line(next) : Journal::line(next, today)));
            EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
        }
    }
}

TEST(Journal, MonthChangeStartsANewFile)
{
    QTemporaryDir dir;
    Journal journal(dir.path());
    const MonitorEvent last = eventAt(QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59)));
    const MonitorEvent first = eventAt(QDateTime(QDate(2024, 2, 1), QTime(0, 0, 0)), MonitorEvent::Kind::Cleared);
    journal.record(last);
    journal.record(first);
    ASSERT_TRUE(journal.waitForWritten(20s));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), QStringList({"2024-01.csv", "2024-02.csv"}));
    EXPECT_EQ(readAll(dir.filePath("2024-01.csv")), Journal::header() + "\r\n" + Journal::line(last) + "\r\n");
    EXPECT_EQ(readAll(dir.filePath("2024-02.csv")), Journal::header() + "\r\n" + Journal::line(first) + "\r\n");
}

TEST(Journal, TheMachineLayoutHasColumnsOfItsOwn)
{
    const QDateTime time(QDate(2024, 6, 11), QTime(14, 3, 7), Qt::OffsetFromUTC, 8 * 3600);
    MonitorEvent event = eventAt(time);
    event.lamps = QStringLiteral("red=on green=off");
    event.machine = QStringLiteral("冲床 1");
    event.picture = QStringLiteral("pictures/2024-06/2024-06-11T14-03-07_fault.jpg");
    using L = Journal::Layout;
    EXPECT_EQ(Journal::line(event, L::Machines),
              "2024-06-11T14:03:07+08:00,fault,灯板 1,400,20,3,500,pictures/2024-06/2024-06-11T14-03-07_fault.jpg,"
              "red=on green=off,冲床 1,");
    EXPECT_EQ(Journal::line(event, L::Pictures), Journal::line(event)) << "the other layouts as they were";
    EXPECT_EQ(fieldsOf(Journal::pictureFailedLine(event, "磁盘已满, 无法写入", L::Machines)),
              QList<QByteArray>({"2024-06-11T14:03:07+08:00", "picture_failed", "灯板 1", "", "", "", "",
                                 event.picture.toUtf8(), "", "冲床 1", R"({"reason":"磁盘已满, 无法写入"})"}));
    // A name a spreadsheet would run, and one that begins with the mark.
    for (const auto &[name, written] : {std::pair{"=SUM(A1)", "'=SUM(A1)"}, std::pair{"'Press", "''Press"}}) {
        event.machine = QString::fromUtf8(name);
        EXPECT_EQ(fieldsOf(Journal::line(event, L::Machines)).value(9), written);
    }
    // An alarm's answer carries what came from outside in its detail: one
    // JSON object on one line, which a spreadsheet takes as text beginning
    // with '{' whatever the name or comment holds.
    const QJsonObject answer{{"by", "'=HYPERLINK(\"x\")"},
                             {"comment", "+1, \"again\"\nand\tagain"},
                             {"alarm_started", "2024-06-11T14:00:07+08:00"}};
    for (const auto &[kind, detail] : {std::pair{MonitorEvent::Kind::Acknowledged, answer},
                                       std::pair{MonitorEvent::Kind::Test, QJsonObject{{"by", "-x"}}},
                                       std::pair{MonitorEvent::Kind::Shelved, QJsonObject{{"by", "@x"}, {"until", "cleared"}}}}) {
        MonitorEvent told = eventAt(time, kind);
        told.detail = detail;
        const QByteArray line = Journal::line(told, L::Machines);
        EXPECT_FALSE(line.contains('\n') || line.contains('\r')) << line.toStdString();
        const QList<QByteArray> fields = fieldsOf(line);
        ASSERT_EQ(fields.size(), 11) << line.toStdString();
        EXPECT_EQ(fields[1], eventName(kind).toUtf8());
        EXPECT_TRUE(fields[10].startsWith('{')) << fields[10].toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(fields[10]).object(), detail);
    }
    for (const auto &[name, part, month] : {std::tuple{"2024-06.csv", 1, "2024-06"}, std::tuple{"2024-06.2.csv", 2, "2024-06"},
                                            std::tuple{"2024-06.12.csv", 12, "2024-06"}, std::tuple{"2024-06.1.csv", 0, ""},
                                            std::tuple{"2024-06.csv.bak", 0, ""}, std::tuple{"notes.csv", 0, ""}}) {
        QString of;
        EXPECT_EQ(Journal::partOf(QString::fromLatin1(name), &of), part) << name;
        EXPECT_EQ(of, QString::fromLatin1(month)) << name;
    }
    EXPECT_EQ(Journal::fileName(QStringLiteral("2024-06"), 3), "2024-06.3.csv");
}

// A month begun by a station of one machine goes on in a file of its own
// once the station watches several; a station of one machine writes on in
// that file, naming no machine.
TEST(Journal, AMonthGrowsIntoTheMachineLayoutInItsNextFile)
{
    using L = Journal::Layout;
    const struct
    {
        const char *what;
        QByteArray before; // the month's newest file
    } cases[] = {
        {"seven columns", Journal::header(L::Counts) + "\r\n"},
        {"with pictures, its last record cut short", Journal::header() + "\r\n2024-03-05T07:00:00+08:00,sta"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const MonitorEvent started = eventAt(QDateTime(QDate(2024, 3, 5), QTime(8, 0)), MonitorEvent::Kind::Started);
        {
            QFile file(dir.filePath("2024-03.csv"));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.before);
        }
        MonitorEvent a = eventAt(started.time.addSecs(60));
        a.machine = QStringLiteral("Press, 1");
        a.lamps = QStringLiteral("red=on green=off");
        MonitorEvent b = eventAt(started.time.addSecs(120), MonitorEvent::Kind::Cleared);
        b.machine = QStringLiteral("Press 2");
        {
            Journal several(dir.path());
            several.setMachineLayout(true);
            several.record(a);
            several.record(b);
            ASSERT_TRUE(several.waitForWritten(20s));
        }
        const MonitorEvent alone = eventAt(started.time.addSecs(180), MonitorEvent::Kind::Stopped);
        Journal one(dir.path());
        one.record(alone);
        ASSERT_TRUE(one.waitForWritten(20s));

        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), QStringList({"2024-03.2.csv", "2024-03.csv"}));
        EXPECT_EQ(readAll(dir.filePath("2024-03.csv")), c.before) << "the older file stays as it was";
        const QByteArray next = readAll(dir.filePath("2024-03.2.csv"));
        EXPECT_EQ(next, Journal::header(L::Machines) + "\r\n" + Journal::line(a, L::Machines) + "\r\n"
                            + Journal::line(b, L::Machines) + "\r\n" + Journal::line(alone, L::Machines) + "\r\n");
        ASSERT_TRUE(parseCsv(next));
        EXPECT_EQ(parseCsv(next)->last().value(9), "") << "a station of one machine names none";

        // Written on by the same journal: the new file, not the older one.
        Journal again(dir.path());
        again.setMachineLayout(true);
        MonitorEvent later = b;
        later.time = b.time.addSecs(600);
        again.record(later);
        ASSERT_TRUE(again.waitForWritten(20s));
        EXPECT_TRUE(readAll(dir.filePath("2024-03.2.csv")).endsWith(Journal::line(later, L::Machines) + "\r\n"));
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }
}

QStringList journalWarnings;
void keepJournalWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && qstrcmp(context.category, "lampwatch.journal") == 0)
        journalWarnings.append(text);
}

TEST_F(JournalWindow, UnwritableFolderGivesOneBoxAndMonitoringGoesOn)
{
    QTemporaryDir dir;
    // Below a plain file no folder can be made, whoever runs the test.
    QFile blocker(dir.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    TForm_main form;
    form.MediaPlayer1->setAudioSink("fakesink sync=true");
    StationSettings changed = form.settings;
    changed.journalFolder = blocker.fileName() + "/journal";
    form.applySettings(changed);
    ASSERT_EQ(form.journal->folder(), changed.journalFolder);

    journalWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepJournalWarnings);
    ModalAnswer box;
    answerNextMessageBox(&box);
    QImage next = frameWith(200, 500);
    handFrames(form, [&](QImage &bmp) { bmp = next; });
    form.handle(&TForm_main::btn1Click);
    ASSERT_TRUE(waitUntil([&] { return box.seen; }));
    EXPECT_TRUE(box.text.contains("故障记录")) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QDir::toNativeSeparators(changed.journalFolder))) << box.text.toStdString();

    ModalAnswer second;
    answerNextMessageBox(&second, 0, std::chrono::seconds(2));
    for (int round = 0; round < 2; ++round) {
        next = frameWith(400, 500);
        form.handle(&TForm_main::Timer1Timer);
        EXPECT_TRUE(form.run->inFault());
        next = frameWith(50, 500);
        form.handle(&TForm_main::Timer1Timer);
        EXPECT_FALSE(form.run->inFault());
    }
    ASSERT_TRUE(form.journal->waitForWritten(20s));
    processEventsFor(std::chrono::milliseconds(500));
    qInstallMessageHandler(previous);
    EXPECT_FALSE(second.seen) << "a second box: " << second.text.toStdString();
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(form.mmo1->toPlainText().split('\n').size(), 4) << "monitoring goes on";
    EXPECT_EQ(journalWarnings.size(), 5) << "each lost line is in the diagnostic log";
}

// The month's file as a pipe nobody reads: opening it for writing waits in
// the kernel, as a hung network folder or a dying stick does, until a reader
// comes. The reader takes the lines as they come.
class StuckFile
{
public:
    explicit StuckFile(const QString &path)
        : m_path(QFile::encodeName(path))
    {
        m_made = ::mkfifo(m_path.constData(), 0600) == 0;
    }
    ~StuckFile()
    {
        if (m_reader >= 0)
            ::close(m_reader);
    }
    bool made() const { return m_made; }
    void unblock() { m_reader = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }
    // Whatever the writer has put in so far.
    QByteArray take()
    {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(m_reader, buffer, sizeof buffer)) > 0)
            m_taken.append(buffer, got);
        return m_taken;
    }

private:
    QByteArray m_path;
    bool m_made = false;
    int m_reader = -1;
    QByteArray m_taken;
};

TEST_F(JournalWindow, AJournalThatHangsHoldsUpNeitherTheAlarmNorAnyListener)
{
    QTemporaryDir dir;
    // Made before the window, so that whatever the window records as it
    // goes still finds the reader.
    const QString month = dir.filePath(QDate::currentDate().toString("yyyy-MM") + ".csv");
    StuckFile stuck(month);
    ASSERT_TRUE(stuck.made());
    QList<MonitorEvent::Kind> heard; // by a listener connected after the journal
    TForm_main form;
    form.MediaPlayer1->setAudioSink("fakesink sync=true");
    StationSettings changed = form.settings;
    changed.journalFolder = dir.path();
    form.applySettings(changed);
    ASSERT_EQ(form.journal->filePath(QDateTime::currentDateTime()), month);

    QObject::connect(form.run, &MonitoringRun::eventOccurred, &form,
                     [&](const MonitorEvent &event) { heard.append(event.kind); });
    QImage next = frameWith(200, 500);
    handFrames(form, [&](QImage &bmp) { bmp = next; });
    form.handle(&TForm_main::btn1Click);
    next = frameWith(400, 500);
    form.handle(&TForm_main::Timer1Timer);
    EXPECT_TRUE(form.run->inFault());
    EXPECT_TRUE(form.MediaPlayer1->isPlaying()) << "the alarm sounds";
    next = frameWith(50, 480);
    form.handle(&TForm_main::Timer1Timer);
    EXPECT_FALSE(form.run->inFault());
    EXPECT_EQ(heard, QList({MonitorEvent::Kind::Started, MonitorEvent::Kind::Fault, MonitorEvent::Kind::Cleared}));
    EXPECT_EQ(form.mmo1->toPlainText().split('\n').size(), 2) << "the log line is there";
    processEventsFor(300ms);
    EXPECT_EQ(form.journal->unwritten(), 3) << "not one line has reached the disk meanwhile";

    stuck.unblock();
    QByteArray lines;
    ASSERT_TRUE(waitUntil([&] { return (lines = stuck.take()).count('\n') >= 3; }, 20s)) << lines.toStdString();
    ASSERT_TRUE(form.journal->waitForWritten(20s));
    const QList<QByteArray> written = lines.trimmed().split('\n');
    ASSERT_EQ(written.size(), 3) << lines.toStdString();
    const char *names[] = {",started,", ",fault,", ",cleared,"};
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(written[i].contains(names[i])) << written[i].toStdString();
}

QStringList exitWarnings;
void keepExitWarnings(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg && qstrcmp(context.category, "lampwatch.journal") == 0)
        exitWarnings.append(text);
}

TEST(Journal, AnEndWaitsForADeadDiskOnlySoLongAndLogsWhatIsLost)
{
    QTemporaryDir dir;
    const MonitorEvent first = eventAt(QDateTime(QDate(2024, 3, 5), QTime(8, 0)));
    const MonitorEvent second = eventAt(first.time.addSecs(5), MonitorEvent::Kind::Cleared);
    QElapsedTimer clock;
    auto journal = std::make_unique<Journal>(dir.path());
    StuckFile stuck(journal->filePath(first.time));
    ASSERT_TRUE(stuck.made());
    journal->setExitWait(500ms);
    journal->record(first);
    journal->record(second);

    exitWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keepExitWarnings);
    clock.start();
    journal.reset();
    const qint64 took = clock.elapsed();
    qInstallMessageHandler(previous);
    EXPECT_GE(took, 400);
    EXPECT_LT(took, 10000);
    ASSERT_EQ(exitWarnings.size(), 2) << exitWarnings.join('\n').toStdString();
    EXPECT_TRUE(exitWarnings[0].contains("2 event(s) not written")) << exitWarnings[0].toStdString();
    EXPECT_TRUE(exitWarnings[1].contains(QString::fromUtf8(Journal::line(second)))) << exitWarnings[1].toStdString();

    // The disk comes back before the program's end: the line the writer was
    // stuck on arrives whole, the one given up on does not.
    stuck.unblock();
    QByteArray lines;
    ASSERT_TRUE(waitUntil([&] { return (lines = stuck.take()).endsWith('\n'); }, 20s));
    processEventsFor(300ms);
    EXPECT_EQ(stuck.take(), Journal::line(first) + "\r\n");
}

// A small disk of its own, mounted over a temporary folder where the tests
// may mount one, and gone with it.
class SmallDisk
{
public:
    SmallDisk()
    {
        m_mounted = m_dir.isValid()
                    && ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, "size=64k") == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool mounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    // Writes a file until the disk takes no more.
    bool fill()
    {
        const int fd = ::open(QFile::encodeName(m_dir.filePath("filler")).constData(),
                              O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const QByteArray block(4096, 'x');
        ssize_t written;
        while ((written = ::write(fd, block.constData(), block.size())) > 0) {
        }
        const bool full = written < 0 && errno == ENOSPC;
        ::close(fd);
        return full;
    }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

QImage redFrame()
{
    QImage frame(64, 48, QImage::Format_RGB32);
    frame.fill(Qt::red);
    return frame;
}

TEST(Journal, AFullDiskIsToldAsSuchAndARowNamesNoPictureThatIsNotThere)
{
    const QString full = qt_error_string(ENOSPC);
    const MonitorEvent started = eventAt(QDateTime(QDate(2024, 3, 5), QTime(8, 0)), MonitorEvent::Kind::Started);
    const struct
    {
        const char *what;
        bool journalBegun; // a row on the disk before it fills: room for a few more in its block
    } cases[] = {
        {"the journal's disk full", false},
        {"the pictures' disk full, the journal's file begun", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SmallDisk disk;
        if (!disk.mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here";
        Journal journal(disk.path());
        FaultPictures pictures;
        pictures.configure(disk.path(), true, 3650, 500);
        pictures.setFrameSource(redFrame);
        journal.setPictures(&pictures);
        QStringList messages;
        QObject::connect(&journal, &Journal::failed, [&](const QString &m) { messages << m; });
        QObject::connect(&pictures, &FaultPictures::failed, [&](const QString &m) { messages << m; });
        if (c.journalBegun) {
            journal.record(started);
            ASSERT_TRUE(journal.waitForWritten(20s));
        }
        ASSERT_TRUE(disk.fill());

        MonitorEvent fault = eventAt(started.time.addSecs(60));
        fault.picture = pictures.take(fault);
        ASSERT_FALSE(fault.picture.isEmpty());
        journal.record(fault);
        ASSERT_TRUE(pictures.waitForWritten(20s));
        ASSERT_TRUE(journal.waitForWritten(20s));
        ASSERT_TRUE(waitUntil([&] { return messages.size() >= (c.journalBegun ? 1 : 2); }))
            << messages.join('\n').toStdString();
        for (const QString &message : messages) {
            EXPECT_TRUE(message.contains(full)) << message.toStdString();
            EXPECT_FALSE(message.contains("Unknown error")) << message.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(disk.path() + "/" + fault.picture));
        if (!c.journalBegun)
            continue;
        MonitorEvent unnamed = fault;
        unnamed.picture.clear();
        EXPECT_EQ(readAll(journal.filePath(fault.time)),
                  Journal::header() + "\r\n" + Journal::line(started) + "\r\n" + Journal::line(unnamed) + "\r\n"
                      + Journal::pictureFailedLine(fault, full) + "\r\n");
        const QList<QByteArray> told = fieldsOf(Journal::pictureFailedLine(fault, full));
        EXPECT_EQ(told, QList<QByteArray>({Journal::timeText(fault.time).toUtf8(), "picture_failed", "灯板 1",
                                           full.toUtf8(), "", "", "", fault.picture.toUtf8()}));
    }
}

// The files made with the default mask of the desktop, 022.
class UsualMask
{
public:
    UsualMask() : m_previous(::umask(022)) {}
    ~UsualMask() { ::umask(m_previous); }

private:
    mode_t m_previous;
};

TEST(Journal, ARowNamesItsPictureOnceOnTheDiskAndNoneOfItIsForEveryone)
{
    UsualMask mask;
    QTemporaryDir dir;
    const QString folder = dir.filePath("records");
    Journal journal(folder);
    FaultPictures pictures;
    pictures.configure(folder, true, 3650, 500);
    pictures.setFrameSource(redFrame);
    journal.setPictures(&pictures);
    MonitorEvent fault = eventAt(QDateTime::currentDateTime());
    fault.picture = pictures.take(fault);
    journal.record(fault);
    ASSERT_TRUE(journal.waitForWritten(20s));
    EXPECT_TRUE(QFileInfo(folder + "/" + fault.picture).isFile()) << "on the disk before its row";
    EXPECT_EQ(records(folder), QList<QByteArray>{Journal::line(fault)});
    ASSERT_TRUE(pictures.waitForWritten(20s));

    const struct
    {
        QString path;
        mode_t mode;
    } made[] = {
        {folder, 0750},
        {folder + "/pictures", 0750},
        {QFileInfo(folder + "/" + fault.picture).absolutePath(), 0750},
        {journal.filePath(fault.time), 0640},
        {folder + "/" + fault.picture, 0640},
    };
    for (const auto &m : made) {
        struct stat info;
        ASSERT_EQ(::stat(QFile::encodeName(m.path).constData(), &info), 0) << m.path.toStdString();
        EXPECT_EQ(info.st_mode & 07777, m.mode) << m.path.toStdString();
    }
}

TEST_F(JournalWindow, PictureMenuOpensTheJournalFolder)
{
    UrlCatcher catcher;
    TForm_main form;
    QAction *open = nullptr;
    for (QAction *action : form.pictureMenu->actions()) {
        if (action->text() == "打开故障记录")
            open = action;
    }
    ASSERT_NE(open, nullptr);
    open->trigger();
    EXPECT_EQ(catcher.take(), QList<QUrl>{QUrl::fromLocalFile(form.journal->folder())});
    EXPECT_TRUE(QDir(form.journal->folder()).exists()) << "the file manager is shown a folder that exists";
}

} // namespace
