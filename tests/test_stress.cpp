// Many camera and format switches through the window's own handlers leave no
// thread, descriptor or (under LeakSanitizer) memory behind.
#include "qovdspack/Tqovpai.h"
#include "app/Unit_main.h"
#include "tests/support.h"

#include <QComboBox>
#include <QDir>

#include <gtest/gtest.h>

namespace {

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

int threads()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
}

#if defined(__SANITIZE_ADDRESS__)
constexpr int switches = 100; // the sanitizer build runs a shorter version
#else
constexpr int switches = 1000;
#endif


TEST(Stress, ThousandCameraAndFormatSwitchesLeaveNothingBehind)
{
    SimPanel::resetAll();
    updateQuestionDraw = [] { return 0; };
    {
        TForm_main form;
        ASSERT_EQ(form.cbb1->count(), 2);
        // Raw 640x480, raw NV12, MJPEG, raw with padded rows.
        const int formats[] = {0, 3, 4, 1};
        auto round = [&](int i) {
            pick(form.cbb1, i % 2);
            pick(form.cbb2, formats[(i / 2) % 4]);
            if (i % 10 == 0) {
                EXPECT_TRUE(waitUntil(cameraHasFrame)) << "switch " << i;
            } else {
                cameraHasFrame();
            }
        };
        for (int i = 0; i < 20; ++i) // warm-up: GStreamer's one-time set-up
            round(i);
        pick(form.cbb1, 0); // stops the preview
        ASSERT_TRUE(waitUntil([] { return threads() > 0; }));
        const int fdsBefore = openDescriptors();
        const int threadsBefore = threads();

        for (int i = 0; i < switches; ++i)
            round(i);

        pick(form.cbb1, 0);
        EXPECT_TRUE(waitUntil([&] { return threads() <= threadsBefore; }, std::chrono::seconds(10)))
            << threads() << " threads, " << threadsBefore << " before";
        EXPECT_LE(openDescriptors(), fdsBefore);
    }
    EXPECT_EQ(campai, nullptr);
    updateQuestionDraw = {};
}

} // namespace
