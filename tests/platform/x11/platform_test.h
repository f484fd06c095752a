#pragma once
// The fixture of the X11 tests that drive the real platform: one platform a
// test, and no xclip owner left behind for the next test. Kept apart from
// x11_fixture.h, which the capture benchmark shares without GoogleTest.

#include <gtest/gtest.h>

#include <memory>

#include "platform/x11/x11_platform.h"
#include "platform/x11/x11_fixture.h"

namespace lumeran::x11::testing {

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = create_x11_platform({.atspi_reader = LUMERAN_ATSPI_READER_PATH});
        ASSERT_TRUE(created.ok()) << created.error().text;
        platform = std::move(created).value();
    }
    void TearDown() override { stop_xclip_owners(); }

    std::unique_ptr<X11Platform> platform;
};

}  // namespace lumeran::x11::testing
