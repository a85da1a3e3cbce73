#pragma once

#include "qovdspack/Tqovpai.h"
#include "app/Unit_main.h"
#include "settings/Settings.h"
#include "tests/support.h"

#include <QFile>

#include <gtest/gtest.h>

// Each window test starts from the program's start state: the simulated
// cameras as new, the window module's state at its initial values, and no
// update question (a test that wants one sets the draw itself).
class WindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SimPanel::resetAll();
        updateQuestionDraw = [] { return 0; };
    }
    void TearDown() override
    {
        updateQuestionDraw = {};
        campai.reset();
    }
};

// A window test without a settings file, with a short alarm sound beside
// the program; both are gone again afterwards, and the simulated cameras
// are put back as new.
class SoundWindowTest : public WindowTest
{
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        QFile::remove(Settings::defaultPath());
        ASSERT_TRUE(writeTestMp3(alarmFileName(), 300));
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        SimPanel::resetAll();
        QFile::remove(Settings::defaultPath());
        QFile::remove(alarmFileName());
    }
};
