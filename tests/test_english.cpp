// The interface in Chinese or English, as desktop/language chooses: the
// translation complete, the choice made at start, and the window's texts in
// each language.
#include "app/InterfaceLanguage.h"
#include "app/SettingsDialog.h"
#include "app/Unit_main.h"
#include "qovdspack/MediaPlayer.h"
#include "settings/Settings.h"
#include "tests/windowtest.h"

#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTranslator>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

// Gives the distinct %1-style markers of a text in sorted order, so two texts compare equal when
// they use the same markers, wherever these stand and however often they come. "%2 of %1, %1"
// gives {"%1", "%2"}, as does "%1: %2".
QStringList placeholders(const QString &text)
{
    static const QRegularExpression number(QStringLiteral("%\\d+"));
    QStringList found;
    for (auto it = number.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    found.sort();
    found.removeDuplicates();
    return found;
}

// A text added to the sources and brought in by scripts/update-translations.sh
// comes in unfinished: it shows here until someone translates it.
TEST(Translations, EveryMessageFinished)
{
    // LAMPWATCH_SOURCE_DIR is joined to the path by the preprocessor, so the build has to define
    // it as a string literal. The file read is the one in the source tree.
    QFile file(QStringLiteral(LAMPWATCH_SOURCE_DIR "/app/translations/lampwatch_en.ts"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader ts(&file);
    QString context;
    QString source;
    int messages = 0;
    // The loop relies on the order within a .ts file: a context's name comes before its messages
    // and a message's source before its translation. Thus context and source hold the right texts
    // when a translation is reached.
    while (!ts.atEnd()) {
        if (ts.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (ts.name() == u"name") {
            context = ts.readElementText();
        } else if (ts.name() == u"source") {
            source = ts.readElementText();
        } else if (ts.name() == u"translation") {
            ++messages;
            // Qt's tools mark a translation still to be done with type="unfinished" and leave the
            // attribute out once it is finished. A missing attribute reads as an empty string,
            // which equals QString() below.
            const QString type = ts.attributes().value(QStringLiteral("type")).toString();
            const QString translation = ts.readElementText();
            SCOPED_TRACE((context + QStringLiteral(": ") + source).toStdString());
            EXPECT_EQ(type, QString()) << "not finished";
            EXPECT_FALSE(translation.isEmpty());
            EXPECT_EQ(placeholders(translation), placeholders(source));
        }
    }
    // atEnd() is also true after a parse error, so a damaged file ends the loop early. Without
    // this check the messages read up to there would pass for the whole file.
    EXPECT_FALSE(ts.hasError()) << ts.errorString().toStdString();
    // A floor, not the exact count: it fails when the loop matched few elements or none, where the
    // checks above would pass for want of anything to check.
    EXPECT_GT(messages, 300);
}

// An explicit Chinese or English setting wins over the desktop's locale. System gives English for
// the language English in either territory tried, and Chinese otherwise: a German desktop gets
// Chinese, not English.
TEST(InterfaceLanguage, ChineseUnlessEnglishOrAnEnglishDesktopIsAsked)
{
    const struct
    {
        UiLanguage setting;
        QLocale desktop;
        bool english;
    } cases[] = {
        {UiLanguage::Chinese, QLocale(QLocale::English, QLocale::UnitedStates), false},
        {UiLanguage::Chinese, QLocale(QLocale::Chinese, QLocale::China), false},
        {UiLanguage::English, QLocale(QLocale::Chinese, QLocale::China), true},
        {UiLanguage::English, QLocale(QLocale::German, QLocale::Germany), true},
        {UiLanguage::System, QLocale(QLocale::English, QLocale::UnitedStates), true},
        {UiLanguage::System, QLocale(QLocale::English, QLocale::UnitedKingdom), true},
        {UiLanguage::System, QLocale(QLocale::Chinese, QLocale::China), false},
        {UiLanguage::System, QLocale(QLocale::Chinese, QLocale::Taiwan), false},
        {UiLanguage::System, QLocale(QLocale::German, QLocale::Germany), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(InterfaceLanguage::isEnglish(c.setting, c.desktop), c.english)
            << languageName(c.setting).toStdString() << " on " << c.desktop.name().toStdString();
}

// The note follows the language just chosen, not the one the window is running in: no translator
// is installed here, yet the English sentence is expected.
TEST(InterfaceLanguage, TheRestartNoteIsInTheChosenLanguage)
{
    EXPECT_EQ(InterfaceLanguage::restartNote(UiLanguage::English),
              QStringLiteral("The interface language changes the next time lampwatch starts."));
    EXPECT_EQ(InterfaceLanguage::restartNote(UiLanguage::Chinese), QStringLiteral("界面语言将在 lampwatch 下次启动时更改。"));
}

// The window as the program makes it: the language installed from the
// settings file first, then the window.
class LanguageWindow : public WindowTest
{
protected:
    // The translator and the default locale belong to the whole process, so either one left behind
    // would change the texts that later tests see. The translator is null after a test in Chinese.
    void TearDown() override
    {
        if (m_translator) {
            QCoreApplication::removeTranslator(m_translator);
            delete m_translator;
        }
        QLocale::setDefault(m_locale);
        WindowTest::TearDown();
    }

    // Installs what a settings file with these [desktop] lines asks for.
    bool startWith(const QByteArray &desktopLines)
    {
        // True means that a translator was installed. Chinese needs none and gives false, as does
        // a file that cannot be opened. Call it before making the form, since the form's texts are
        // expected in the language installed at that time.
        const QString path = m_dir.filePath(QStringLiteral("lampwatch.conf"));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write("[desktop]\n" + desktopLines);
        // Closing flushes the buffered text, so that the reader below finds the whole file.
        file.close();
        m_translator = InterfaceLanguage::installFromSettings(path);
        return m_translator != nullptr;
    }

    // A fault as the timer finds it, for a line in the log pane.
    static QString faultLogLine(TForm_main &form)
    {
        // The start sees frames made with (0, 500) and the timer's tick sees (0, 0). That drop
        // between the two is what makes the tick log a fault. The slots are called directly, so no
        // real timer has to run out.
        EXPECT_TRUE(writeTestMp3(alarmFileName(), 500));
        form.MediaPlayer1->setAudioSink(QStringLiteral("fakesink sync=true"));
        handFrames(form, [](QImage &bmp) { bmp = frameWith(0, 500); });
        form.handle(&TForm_main::btn1Click);
        handFrames(form, [](QImage &bmp) { bmp = frameWith(0, 0); });
        form.handle(&TForm_main::Timer1Timer);
        // The whole pane is returned. The caller matches it from ^ to $, so the fault's line has
        // to be the only text there, the notice being gone by then.
        const QString line = form.mmo1->toPlainText();
        handFrames(form, {});
        return line;
    }

    // The members are filled by position from a braced list, so a new one put in the middle shifts
    // every text after it in both tests that use it. The texts are UTF-8.
    struct Texts
    {
        const char *title, *camera, *format, *start, *stop, *show, *quit, *notice, *fault, *ok, *cancel;
    };

    // The order matters: the start button's label and the notice are read first, because
    // faultLogLine presses that button and changes the pane. The stop label is read afterwards,
    // while monitoring still runs.
    static void expectTexts(TForm_main &form, const Texts &t)
    {
        EXPECT_EQ(form.windowTitle(), QString::fromUtf8(t.title));
        EXPECT_EQ(form.lbl1->text(), QString::fromUtf8(t.camera));
        EXPECT_EQ(form.lbl2->text(), QString::fromUtf8(t.format));
        EXPECT_EQ(form.btn1->text(), QString::fromUtf8(t.start));
        EXPECT_EQ(form.N1->text(), QString::fromUtf8(t.show));
        EXPECT_EQ(form.N2->text(), QString::fromUtf8(t.quit));
        EXPECT_EQ(form.mmo1->toPlainText().section(QLatin1Char('\n'), 0, 0), QString::fromUtf8(t.notice));

        // The time is followed by the text with no space between, as in "08:15:30Fault detected".
        // The text goes into the pattern unescaped, so it must hold no character special to
        // regular expressions.
        const QString line = faultLogLine(form);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d") + QString::fromUtf8(t.fault) + "$")
                        .match(line)
                        .hasMatch())
            << line.toStdString();
        EXPECT_EQ(form.btn1->text(), QString::fromUtf8(t.stop));

        // The settings dialog names its buttons itself; a message box has Qt's own.
        SettingsDialog dialog{StationSettings{}};
        auto *buttons = dialog.findChild<QDialogButtonBox *>();
        // A failed ASSERT here leaves only this helper, not the test that called it. It keeps the
        // null pointer from being used below.
        ASSERT_NE(buttons, nullptr);
        EXPECT_EQ(buttons->button(QDialogButtonBox::Ok)->text(), QString::fromUtf8(t.ok));
        EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QString::fromUtf8(t.cancel));
        // The same English labels are expected in both languages, which is why Texts has no
        // members for them. The box is only built, never shown.
        QMessageBox box(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(box.button(QMessageBox::Yes)->text(), QStringLiteral("&Yes"));
        EXPECT_EQ(box.button(QMessageBox::No)->text(), QStringLiteral("&No"));
    }

    QTemporaryDir m_dir;
    // Owned by the fixture and deleted in TearDown. It stays null when no translator was
    // installed.
    QTranslator *m_translator = nullptr;
    // A default-constructed QLocale takes the default in force when the fixture is made, before a
    // test body can change it. TearDown puts that one back.
    QLocale m_locale;
};

TEST_F(LanguageWindow, EnglishWhenTheSettingSaysSo)
{
    ASSERT_TRUE(startWith("language=en\n"));
    TForm_main form;
    expectTexts(form, {"Korvanta Machine Fault Monitor", "Camera", "Format", "Start", "Stop", "Show window", "Quit",
                       "This machine fault monitor is made by Korvanta Software Studio.", "Fault detected", "OK",
                       "Cancel"});
}

// The pane's own view of where its blocks lie (protected in QPlainTextEdit).
struct PaneGeometry : QPlainTextEdit
{
    using QPlainTextEdit::blockBoundingGeometry;
    using QPlainTextEdit::contentOffset;
};

// The English notice is three paragraphs that wrap with the pane: every
// line is as full as the pane lets it be, and all of it shows.
TEST_F(LanguageWindow, TheEnglishNoticeFlowsAndWrapsWithThePane)
{
    ASSERT_TRUE(startWith("language=en\n"));
    TForm_main form;
    // The line breaks measured below depend on the pane's real width, so the window has to be
    // shown and laid out first.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    QPlainTextEdit *memo = form.mmo1;
    EXPECT_EQ(memo->toPlainText(),
              QStringLiteral("This machine fault monitor is made by Korvanta Software Studio.\n"
                             "Website: %1\n"
                             "It watches a machine for faults and sounds the alarm as soon as it sees one. For machines "
                             "with only a green and a red lamp: green means running normally, red means a fault.")
                  .arg(makerUrl()));

    const QRectF pane = memo->viewport()->rect();
    const QFontMetricsF metrics(memo->font());
    // The using-declarations make the names reachable, but the pointer's type still belongs to
    // QPlainTextEdit. It can therefore be applied to a memo that is no PaneGeometry, without a
    // cast.
    const auto offset = (memo->*&PaneGeometry::contentOffset)();
    const QTextBlock description = memo->document()->lastBlock();
    const QTextLayout *layout = description.layout();
    ASSERT_NE(layout, nullptr);
    ASSERT_GT(layout->lineCount(), 3) << "the description wraps in the pane";
    // A line's rectangle is relative to its block. Adding the block's place and the scroll offset
    // turns it into viewport coordinates, in which pane is given.
    const QPointF origin = (memo->*&PaneGeometry::blockBoundingGeometry)(description).topLeft() + offset;
    const QString text = description.text();
    for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        EXPECT_TRUE(pane.contains(line.naturalTextRect().translated(origin))) << "line " << i;
        if (i + 1 == layout->lineCount())
            break;
        // The next line's first word would not have fitted on this one.
        const QTextLine following = layout->lineAt(i + 1);
        const QString word = text.mid(following.textStart(), following.textLength()).section(QLatin1Char(' '), 0, 0);
        const QString here = text.mid(line.textStart(), line.textLength()).trimmed();
        EXPECT_GT(metrics.horizontalAdvance(here + QLatin1Char(' ') + word), line.width() - 1)
            << "ragged: \"" << here.toStdString() << "\" before \"" << word.toStdString() << "\"";
    }
}

// An English desktop (the locale English) keeps the Chinese interface unless
// the setting asks otherwise.
TEST_F(LanguageWindow, ChineseExactlyByDefaultEvenOnAnEnglishDesktop)
{
    // Set before the language is chosen and the form is made, so that both see an English desktop.
    // The settings line below names no language, which leaves the choice to the default.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_FALSE(startWith("notifications=true\n"));
    TForm_main form;
    expectTexts(form, {"Korvanta设备故障监测报警系统", "选择摄像头", "选拍摄规格", "开始监视", "停止监视", "显示窗口",
                       "关闭系统", "本设备监测报警系统由", "监测到故障", "确定", "取消"});
}

// The Chinese notice keeps its own lines, exactly.
TEST_F(LanguageWindow, TheChineseNoticeKeepsItsLines)
{
    // Naming Chinese outright installs no translator either. The notice is then compared whole,
    // including its breaks in mid-sentence, which the English notice does not have.
    EXPECT_FALSE(startWith("language=zh\n"));
    TForm_main form;
    EXPECT_EQ(form.mmo1->toPlainText(),
              QStringLiteral("本设备监测报警系统由\nKorvanta软件工作室开发。\n官方网址：\n%1\n。用于监视设备是否出现\n"
                             "故障，一旦监视到故障发\n生开始报警。适合于设备\n仅有绿灯和红灯的提醒，\n"
                             "绿色表示设备运行正常，\n红灯表示出现故障。")
                  .arg(makerUrl()));
}

} // namespace
