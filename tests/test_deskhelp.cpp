/*
 * Exercises three desktop helpers: folderPart's cutting of a path, askyesno's modal question and
 * shellopen's choice between opening an address or document and starting a program. A modal box
 * blocks its caller, so each askyesno test arranges the answer first and then asks. The shellopen
 * tests work in temporary folders; a UrlCatcher collects what would have gone to the desktop, and
 * folder listings show what a started program did.
 */
#include "deskhelp/deskhelp.h"
#include "tests/support.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <utility>

namespace {

TEST(FolderPart, CutsAfterLastDelimiter)
{
    // Slash, backslash and colon all count as delimiters, and the last one of any kind wins and is
    // kept: "mixed/dir\\file" is cut after the backslash, "c:foo" after the colon. With no
    // delimiter the folder is empty.
    const struct
    {
        const char *file;
        const char *folder;
    } cases[] = {
        {"C:\\Program Files\\lampwatch\\lampwatch.exe", "C:\\Program Files\\lampwatch\\"},
        {"/usr/bin/touch", "/usr/bin/"},
        {"mixed/dir\\file", "mixed/dir\\"},
        {"mixed\\dir/file", "mixed\\dir/"},
        {"c:foo", "c:"},
        {"c:\\", "c:\\"},
        {"http://x/y", "http://x/"},
        {"http://www.example.com", "http://"},
        {"mailto:someone@example.com", "mailto:"},
        {"dir/", "dir/"},
        {"lampwatch.exe", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(folderPart(QString::fromUtf8(c.file)).toStdString(), c.folder) << c.file;
}

TEST(Askyesno, TrueOnlyForYes)
{
    const struct
    {
        QMessageBox::StandardButton button;
        bool expected;
    } cases[] = {{QMessageBox::Yes, true}, {QMessageBox::No, false}};
    for (const auto &c : cases) {
        ModalAnswer answer;
        // Must come before askyesno, which returns only once its box has been answered.
        answerNextMessageBox(&answer, c.button);
        const QString question = QStringLiteral("是否继续？");
        EXPECT_EQ(askyesno(question), c.expected) << c.button;
        // Stops here if no box was seen, since the recorded title, text and icon would then mean
        // nothing.
        ASSERT_TRUE(answer.seen);
        EXPECT_EQ(answer.title, QStringLiteral("提示"));
        EXPECT_EQ(answer.text, question);
        EXPECT_EQ(answer.icon, QMessageBox::Question);
    }
}

// What the next modal message box offered, recorded before `act` answers it.
struct BoxShape
{
    bool seen = false;
    // This and the modality start out opposite to what the test expects, so a value that was never
    // recorded cannot pass for a right one.
    bool hasParent = true;
    Qt::WindowModality modality = Qt::NonModal;
    QMessageBox::StandardButtons buttons;
};

// Returns at once; the work happens later, inside the box's own event loop. `shape` is kept as a
// pointer and must live until the box has been answered, while `act` is copied into the timer's
// handler.
void onNextBox(BoxShape *shape, const std::function<void(QMessageBox *)> &act)
{
    auto *poll = new QTimer(qApp);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, poll, [=] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        // Everything is read before `act` runs, because `act` closes the box.
        shape->seen = true;
        shape->hasParent = box->parentWidget() != nullptr;
        shape->modality = box->windowModality();
        shape->buttons = box->standardButtons();
        // Stopped before `act`, which may let events run, so the handler cannot fire twice for one
        // box. Deletion is deferred, so the handler and its copy of `act` survive to the end of
        // this call.
        poll->stop();
        poll->deleteLater();
        act(box);
    });
    // A box that never opens leaves the poll to be cleaned up with the application.
    poll->start();
}

TEST(Askyesno, EscapeOrClosingIsNo)
{
    const struct
    {
        const char *name;
        std::function<void(QMessageBox *)> act;
    } cases[] = {
        {"escape", [](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); }},
        {"close", [](QMessageBox *box) { box->close(); }},
    };
    for (const auto &c : cases) {
        BoxShape shape;
        onNextBox(&shape, c.act);
        EXPECT_FALSE(askyesno(QStringLiteral("是否退出？"))) << c.name;
        ASSERT_TRUE(shape.seen) << c.name;
        EXPECT_FALSE(shape.hasParent);
        EXPECT_EQ(shape.modality, Qt::ApplicationModal);
        EXPECT_EQ(shape.buttons, QMessageBox::Yes | QMessageBox::No);
    }
}

TEST(Shellopen, HandsAddressesAndDocumentsToTheDesktop)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The space, the # and the Chinese letters all need encoding in a URL; a bare # would cut the
    // name off as a fragment.
    const QString document = dir.filePath(QStringLiteral("notes #1 说明.txt"));
    {
        QFile f(document);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Parameters given with a web address are dropped, and blank ones given with a document count
    // as none. The addresses must arrive unchanged, with %20 not encoded a second time.
    const struct
    {
        QString file;
        QString params;
        QString expected;
    } cases[] = {
        {"https://example.com/a%20b?q=1&r=2#top", "", "https://example.com/a%20b?q=1&r=2#top"},
        {"http://www.example.com/", "", "http://www.example.com/"},
        {"http://www.example.com/", "--ignored", "http://www.example.com/"},
        {"mailto:someone@example.com?subject=hello", "", "mailto:someone@example.com?subject=hello"},
        {document, "", QUrl::fromLocalFile(document).toString(QUrl::FullyEncoded)},
        {document, "  ", QUrl::fromLocalFile(document).toString(QUrl::FullyEncoded)},
    };
    UrlCatcher catcher;
    for (const auto &c : cases) {
        EXPECT_TRUE(shellopen(c.file, c.params, ShowNormalWindow)) << qPrintable(c.file);
        // Emptied after each call, so one case's URL cannot be taken for the next one's.
        const QList<QUrl> urls = catcher.take();
        ASSERT_EQ(urls.size(), 1) << qPrintable(c.file);
        EXPECT_EQ(urls.front().toString(QUrl::FullyEncoded).toStdString(), c.expected.toStdString());
    }
}

TEST(Shellopen, StartsProgramInItsFolderWithLiteralArguments)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("bin")));
    const QString bin = dir.filePath(QStringLiteral("bin"));
    const QString program = bin + QStringLiteral("/touch");
    // The program is a link in a folder of its own, so files created under relative names show
    // which folder it was started in.
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/touch"), program));

    // Relative names land in the program's folder; a shell would have run
    // the substitution and split at the semicolon.
    const QString literal = QStringLiteral("a;b $(touch pwned) `touch pwned2` & > c.txt");
    // The quotes hold the first argument together, spaces and all, so touch receives exactly two
    // names.
    ASSERT_TRUE(shellopen(program, QStringLiteral("\"%1\" plain").arg(literal), ShowNormalWindow));
    const QDir folder(bin);
    // shellopen may return before touch has finished, so the test waits for both files.
    ASSERT_TRUE(waitUntil([&] { return folder.exists(literal) && folder.exists(QStringLiteral("plain")); }));

    const QStringList expected{literal, QStringLiteral("plain"), QStringLiteral("touch")};
    // The full listing is compared, so a stray "pwned", or a file named after a piece of the split
    // argument, would fail it.
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name), expected);
    // Nothing may appear beside bin either, which a wrong working folder would cause.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("bin")});
}

TEST(Shellopen, FailureIsFalseAndOpensNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString document = dir.filePath(QStringLiteral("notes.txt"));
    {
        QFile f(document);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The last two but one differ from a plain missing file: a bare name is not found as a
    // program, and notes.txt exists but, given a parameter, is treated as a program it cannot be.
    const struct
    {
        QString file;
        QString params;
    } cases[] = {
        {"C:\\nowhere\\report.txt", ""},
        {dir.filePath(QStringLiteral("missing.txt")), ""},
        {dir.filePath(QStringLiteral("no-such-program")), "x"},
        {"lampwatch-no-such-program", "x"},
        {document, "x"},
        {"", ""},
    };
    UrlCatcher catcher;
    for (const auto &c : cases) {
        EXPECT_FALSE(shellopen(c.file, c.params, ShowNormalWindow)) << qPrintable(c.file);
        // A failed call must not fall back to handing the name to the desktop.
        EXPECT_TRUE(catcher.take().isEmpty()) << qPrintable(c.file);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("notes.txt")});
}

} // namespace

