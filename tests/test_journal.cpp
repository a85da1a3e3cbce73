// The fault journal: dated CSV lines per month, written as they happen, a
// torn line closed, an unwritable folder reported once, and the folder
// opened from the picture's menu.
#include "FaultMonitor.h"
#include "Journal.h"
#include "MediaPlayer.h"
#include "Unit_main.h"
#include "windowtest.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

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
        const char *expected; // after the time field
    };
    const Case cases[] = {
        {"灯板 1", "", "fault,灯板 1,400,20,3,500"},
        {"Cam, left", "", "fault,\"Cam, left\",400,20,3,500"},
        {"the \"big\" one", "", "fault,\"the \"\"big\"\" one\",400,20,3,500"},
        {"=HYPERLINK(\"x\")", "", "fault,\"'=HYPERLINK(\"\"x\"\")\",400,20,3,500"},
        {"", "red=on green=off", "fault (red=on green=off),,400,20,3,500"},
    };
    const QDateTime time(QDate(2024, 6, 11), QTime(14, 3, 7), Qt::OffsetFromUTC, 8 * 3600);
    for (const Case &c : cases) {
        MonitorEvent event = eventAt(time);
        event.camera = QString::fromUtf8(c.camera);
        event.lamps = QString::fromUtf8(c.lamps);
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
    monitorFrameSource = [&](QImage &bmp) { bmp = next; };
    form.handle(&TForm_main::btn1Click);
    next = frameWith(400, 500);
    form.handle(&TForm_main::Timer1Timer);
    ASSERT_TRUE(infault);
    next = frameWith(50, 480);
    form.handle(&TForm_main::Timer1Timer);
    ASSERT_FALSE(infault);

    const QString month = QDate::currentDate().toString("yyyy-MM");
    EXPECT_TRUE(readAll(folder + "/" + month + ".csv").startsWith(Journal::header() + "\r\n"));
    const QList<QByteArray> lines = records(folder);
    ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
    const QString time = "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d";
    const QString expected[] = {time + ",started," + camera + ",200,500,200,500",
                                time + ",fault," + camera + ",400,500,200,500",
                                time + ",cleared," + camera + ",50,480,200,500"};
    for (int i = 0; i < 3; ++i) {
        const QString line = QString::fromUtf8(lines[i]);
        EXPECT_TRUE(QRegularExpression("^" + expected[i] + "$").match(line).hasMatch()) << line.toStdString();
        const QDateTime written = QDateTime::fromString(line.section(',', 0, 0), Qt::ISODate);
        EXPECT_LT(qAbs(written.secsTo(QDateTime::currentDateTime())), 60) << line.toStdString();
    }
    EXPECT_EQ(form.mmo1->toPlainText().split('\n').size(), 2) << "the log pane is as described";
}

TEST(Journal, TornLastLineIsFollowedByAWholeNewLine)
{
    QTemporaryDir dir;
    Journal journal(dir.path());
    const MonitorEvent event = eventAt(QDateTime(QDate(2024, 3, 5), QTime(8, 0)));
    const QString path = journal.filePath(event.time);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Journal::header() + "\r\n2024-03-05T07:59:00+08:00,fau");
    }
    ASSERT_TRUE(journal.record(event));
    EXPECT_EQ(readAll(path), Journal::header() + "\r\n2024-03-05T07:59:00+08:00,fau\r\n" + Journal::line(event) + "\r\n");
}

TEST(Journal, MonthChangeStartsANewFile)
{
    QTemporaryDir dir;
    Journal journal(dir.path());
    const MonitorEvent last = eventAt(QDateTime(QDate(2024, 1, 31), QTime(23, 59, 59)));
    const MonitorEvent first = eventAt(QDateTime(QDate(2024, 2, 1), QTime(0, 0, 0)), MonitorEvent::Kind::Cleared);
    ASSERT_TRUE(journal.record(last));
    ASSERT_TRUE(journal.record(first));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), QStringList({"2024-01.csv", "2024-02.csv"}));
    EXPECT_EQ(readAll(dir.filePath("2024-01.csv")), Journal::header() + "\r\n" + Journal::line(last) + "\r\n");
    EXPECT_EQ(readAll(dir.filePath("2024-02.csv")), Journal::header() + "\r\n" + Journal::line(first) + "\r\n");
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
    monitorFrameSource = [&](QImage &bmp) { bmp = next; };
    form.handle(&TForm_main::btn1Click);
    ASSERT_TRUE(waitUntil([&] { return box.seen; }));
    EXPECT_TRUE(box.text.contains("故障记录")) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(QDir::toNativeSeparators(changed.journalFolder))) << box.text.toStdString();

    ModalAnswer second;
    answerNextMessageBox(&second, 0, std::chrono::seconds(2));
    for (int round = 0; round < 2; ++round) {
        next = frameWith(400, 500);
        form.handle(&TForm_main::Timer1Timer);
        EXPECT_TRUE(infault);
        next = frameWith(50, 500);
        form.handle(&TForm_main::Timer1Timer);
        EXPECT_FALSE(infault);
    }
    processEventsFor(std::chrono::milliseconds(500));
    qInstallMessageHandler(previous);
    EXPECT_FALSE(second.seen) << "a second box: " << second.text.toStdString();
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_EQ(form.mmo1->toPlainText().split('\n').size(), 4) << "monitoring goes on";
    EXPECT_EQ(journalWarnings.size(), 5) << "each lost line is in the diagnostic log";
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
