// Opening for reading only: what a checker that writes nothing asks of the engine.
#include "engine_test.h"

namespace {

using ReadOnlyTest = EngineTest;

TEST_F(ReadOnlyTest, FilesOpenForReadingAndRefuseWrites) {
    ASSERT_EQ(d4init(), 0);
    write_file(path("A.DAT"), {'a', 'b', 'c'});
    core_state.open_read_only = 1;
    int16_t h = u4open("A.DAT", kOpenQuiet);
    ASSERT_GE(h, 0);
    char buffer[3] = {};
    EXPECT_EQ(os::read(h, buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    EXPECT_EQ(os::seek(h, 0), 0);
    EXPECT_EQ(os::write(h, "x", 1), 0);  // nothing is written
    // A shared lock needs no write access.
    EXPECT_EQ(os::lock_shared(h, u4lock_base, 1, false), 0);
    os::close(h);
    EXPECT_EQ(read_file(path("A.DAT")), (std::vector<unsigned char>{'a', 'b', 'c'}));
    core_state.open_read_only = 0;
    h = u4open("A.DAT", kOpenQuiet);
    ASSERT_GE(h, 0);
    EXPECT_EQ(os::write(h, "x", 1), 1);
    os::close(h);
}

}  // namespace
