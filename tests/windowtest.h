#pragma once

#include "qovdspack/Tqovpai.h"
#include "app/Unit_main.h"
#include "tests/support.h"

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
