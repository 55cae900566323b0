// A started engine in a fresh folder, for tests of the table layer and the tools that use it.
#pragma once

#include <ctime>
#include <string>

#include "dbf_builder.h"
#include "engine_test.h"

class TableTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(d4init(), 0);
    }
    // Header bytes 1 to 3 that a close on the given local day writes.
    static std::tm local_day(int64_t seconds) {
        std::tm t{};
        os::local_time(seconds, &t);
        return t;
    }
};

// The canonical name of a file in the folder, as the engine stores it.
std::string canonical_path(const std::string& path, const char* extension = ".DBF");
