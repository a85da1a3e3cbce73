// The PC stays awake while monitoring: both inhibitors taken on a private
// D-Bus daemon with stand-ins for the screen saver and logind, released on
// stop and when the window closes, and nothing fails without them.
#include "desktop/SleepInhibitor.h"
#include "tests/privatebus.h"
#include "tests/windowtest.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Collects this process's lines of one logging category while it lives.
class LogLines
{
public:
    explicit LogLines(const char *category)
    {
        s_category = category;
        s_lines.clear();
        // Qt takes a plain function pointer here, so the lambda can capture nothing and the
        // category and lines have to be static. Two overlapping objects would therefore share one
        // list. Lines of other categories are dropped while this handler is in place, not passed
        // on to the previous one.
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &text) {
            if (context.category && s_category == context.category)
                s_lines.append(text);
        });
    }
    ~LogLines() { qInstallMessageHandler(m_previous); }
    static inline QStringList s_lines;

private:
    static inline QByteArray s_category;
    QtMessageHandler m_previous;
};

using SleepInhibitorTest = WindowTest;

TEST_F(SleepInhibitorTest, TakenWhileMonitoringReleasedOnStopAndWhenTheWindowCloses)
{
    PrivateBus bus(true);
    ASSERT_TRUE(bus.ready());
    const QString reason = QStringLiteral("正在监视设备指示灯");
    const QStringList taken{"inhibit lampwatch " + reason + " -> 42", "lock sleep:idle lampwatch " + reason + " block"};
    // Compares the whole call log, sorted, because calls on two separate buses arrive in no fixed
    // order. Sorting keeps duplicates, so a repeated inhibit or release fails the match.
    const auto sawExactly = [&](const QStringList &expected) {
        return waitUntil([&] {
            QStringList calls = bus.calls();
            calls.sort();
            QStringList sorted = expected;
            sorted.sort();
            return calls == sorted;
        });
    };

    TForm_main form;
    auto *inhibitor = form.findChild<SleepInhibitor *>();
    ASSERT_NE(inhibitor, nullptr);
    form.handle(&TForm_main::btn1Click);
    ASSERT_TRUE(sawExactly(taken)) << bus.calls().join('\n').toStdString();
    EXPECT_TRUE(waitUntil([&] { return inhibitor->idleInhibited() && inhibitor->sleepLocked(); }));

    form.handle(&TForm_main::btn1Click); // stop
    QStringList expected = taken + QStringList{"uninhibit 42", "lock released"};
    ASSERT_TRUE(sawExactly(expected)) << bus.calls().join('\n').toStdString();
    EXPECT_FALSE(inhibitor->idleInhibited() || inhibitor->sleepLocked());

    form.handle(&TForm_main::btn1Click); // monitoring again, then the program ends
    // The log is never cleared, so the expected list grows. The second run gets cookie 43, and the
    // release below must name 43, not the 42 of the first run.
    expected += QStringList{"inhibit lampwatch " + reason + " -> 43", taken[1]};
    ASSERT_TRUE(sawExactly(expected)) << bus.calls().join('\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return inhibitor->idleInhibited() && inhibitor->sleepLocked(); }));
    form.close();
    expected += QStringList{"uninhibit 43", "lock released"};
    EXPECT_TRUE(sawExactly(expected)) << bus.calls().join('\n').toStdString();
}

TEST_F(SleepInhibitorTest, WithoutTheServicesMonitoringGoesOnAndTheLogSaysSoOncePerBus)
{
    const struct
    {
        const char *name;
        bool daemon;
    } cases[] = {{"a bus without the services", true}, {"no bus at all", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<PrivateBus> bus;
        if (c.daemon) {
            bus.emplace(false);
            ASSERT_TRUE(bus->ready());
        } else {
            PrivateBus::pointBusesAt(QStringLiteral("unix:path=/nonexistent/lampwatch-test-bus"));
        }
        // Declared before the form, so lines logged while the form is built, closed or destroyed
        // are counted too.
        const LogLines log("lampwatch.inhibit");
        ModalAnswer unexpected;
        answerNextMessageBox(&unexpected, 0, std::chrono::milliseconds(500));
        {
            TForm_main form;
            // Two full runs and the start after them make three attempts to inhibit, yet each bus
            // may be reported only once.
            for (int run = 0; run < 2; ++run) {
                form.handle(&TForm_main::btn1Click);
                EXPECT_TRUE(form.Timer1->isActive());
                form.handle(&TForm_main::btn1Click);
            }
            form.handle(&TForm_main::btn1Click);
            // Waits for at least two lines, then gives a surplus one 300 ms to turn up before the
            // exact count below.
            EXPECT_TRUE(waitUntil([] { return LogLines::s_lines.size() >= 2; }));
            processEventsFor(std::chrono::milliseconds(300));
            EXPECT_TRUE(form.Timer1->isActive());
            form.close();
        }
        EXPECT_EQ(LogLines::s_lines.size(), 2) << LogLines::s_lines.join('\n').toStdString();
        // The count alone would also accept two lines about the same bus.
        EXPECT_TRUE(LogLines::s_lines.filter("session bus").size() == 1
                    && LogLines::s_lines.filter("system bus").size() == 1);
        EXPECT_FALSE(unexpected.seen) << "no box for a missing service";
        // The environment belongs to the whole process, so these addresses would otherwise carry
        // over into the next case or test.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

} // namespace
