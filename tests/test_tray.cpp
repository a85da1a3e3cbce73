// Tray residence without a notification area, the update question at
// start-up and the link in the notice pane (offscreen: no tray here).
#include "qovdspack/Tqovpai.h"
#include "app/Unit_main.h"
#include "tests/windowtest.h"

#include <QMessageBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QSystemTrayIcon>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Tray = WindowTest;

// This case is the fallback for a desktop that has no tray: the window must stay reachable by
// ordinary means, so minimising may not hide it.
TEST_F(Tray, WithoutANotificationAreaMinimisingMinimises)
{
    // With a tray present, minimising would hide the window instead and the checks below would
    // test the wrong case.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    TForm_main form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.setWindowState(Qt::WindowMinimized);
    processEventsFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(form.isMinimized());
    EXPECT_TRUE(form.isVisible()) << "hiding would leave no way back to the window";

    // Called directly, as no tray icon is there to offer it; here it has to restore a window that
    // is minimised but was never hidden.
    form.handle(&TForm_main::N1Click);
    EXPECT_FALSE(form.isMinimized());
    EXPECT_TRUE(form.isVisible());
}

TEST_F(Tray, UpdateQuestionComesOnADrawOfThreeOnly)
{
    const struct
    {
        int draw;
        int answer; // QMessageBox::StandardButton, 0 = not asked
        bool opens;
    } cases[] = {
        {0, 0, false}, {1, 0, false}, {2, 0, false}, {4, 0, false},
        {3, QMessageBox::Yes, true}, {3, QMessageBox::No, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.draw);
        UrlCatcher urls;
        // The form asks while it is being constructed, so the draw and the prepared answer must
        // both be in place before it exists.
        updateQuestionDraw = [&] { return c.draw; };
        ModalAnswer asked;
        // Where no question is expected, No stands ready, so that a box that does come up opens no
        // address.
        answerNextMessageBox(&asked, c.answer ? c.answer : QMessageBox::No, std::chrono::milliseconds(2000));
        {
            TForm_main form;
            EXPECT_EQ(asked.seen, c.answer != 0);
            if (asked.seen) {
                EXPECT_EQ(asked.title, "提示");
                EXPECT_EQ(asked.text, "是否到Korvanta软件工作室官方网站查看更新软件？");
                EXPECT_EQ(asked.icon, int(QMessageBox::Question));
            }
            EXPECT_EQ(form.cbb1->count(), 2) << "start-up goes on after the question";
        }
        // Opening the address may come after the constructor, so events get a moment to run before
        // the addresses are counted.
        processEventsFor(std::chrono::milliseconds(50));
        if (c.opens) {
            ASSERT_EQ(urls.urls.size(), 1);
            EXPECT_EQ(urls.urls.first().toString(), makerUrl());
        } else {
            EXPECT_TRUE(urls.urls.isEmpty());
        }
        // The controller is global and TearDown runs once after the loop, so each pass has to drop
        // it for the next one.
        campai.reset();
    }
}

TEST_F(Tray, EveryClickOnTheNoticePaneOpensTheMakersAddress)
{
    UrlCatcher urls;
    TForm_main form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // A text pane gets its mouse events through its viewport, so the click is sent there.
    QTest::mouseClick(form.mmo1->viewport(), Qt::LeftButton);
    ASSERT_EQ(urls.urls.size(), 1);
    EXPECT_EQ(urls.urls.first().toString(), makerUrl());

    form.handle(&TForm_main::btn1Click); // the pane now holds the log
    QTest::mouseClick(form.mmo1->viewport(), Qt::LeftButton);
    QTest::mouseClick(form.mmo1->viewport(), Qt::RightButton);
    // The count runs from the start of the test: one address from the first click, and one more
    // for the two clicks on the log.
    EXPECT_EQ(urls.urls.size(), 2);
}

} // namespace
