// Record writes with every system call failing in turn: whatever fails, the write reports and
// returns a failure, nothing crashes, and afterwards every index holds exactly the keys of the
// records as they are in the file.
#include <cstring>
#include <string>
#include <vector>

#include "index_files.h"
#include "table_test.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Entries = std::vector<std::pair<std::string, int32_t>>;

constexpr int kRecords = 40;  // more than a page of each index
constexpr int kLength = 1 + 100 + 8;

class WriteSweepTest : public TableTest {
  protected:
    // T: NAME C(100), CITY C(8); NAME non-unique (8 keys a page), CITY unique.
    void SetUp() override {
        TableTest::SetUp();
        DbfBuilder().field("NAME", 'C', 100).field("CITY", 'C', 8).write(path("t.dbf"));
        write_empty_ntx(path("city.ntx"), "CITY", 8, true);
        write_empty_ntx(path("name.ntx"), "NAME", 100);
        ASSERT_NO_FATAL_FAILURE(open());
        for (int i = 1; i <= kRecords; ++i) {
            set(record(i, "n" + std::to_string(i % 7), "c" + std::to_string(i)));
            ASSERT_EQ(d4append(), 0);
        }
        ASSERT_EQ(d4close(), 0);
        for (const char* f : {"t.dbf", "city.ntx", "name.ntx"})
            pristine_.push_back(read_file(path(f)));
    }
    void open() {
        ASSERT_EQ(d4open("t"), 0);
        ASSERT_GE(i4open("city"), 0);
        ASSERT_GE(i4open("name"), 0);
    }
    void restart() {
        engine_reset();
        const char* files[] = {"t.dbf", "city.ntx", "name.ntx"};
        for (size_t i = 0; i < 3; ++i)
            write_file(path(files[i]), pristine_[i]);
        ASSERT_EQ(d4init(), 0);
        ASSERT_NO_FATAL_FAILURE(open());
    }
    static std::string record(int, const std::string& name, const std::string& city) {
        std::string r(kLength, ' ');
        std::memcpy(&r[1], name.data(), name.size());
        std::memcpy(&r[101], city.data(), city.size());
        return r;
    }
    static void set(const std::string& r) {
        std::memcpy(d4current()->current_record, r.data(), r.size());
    }

    // Every index against the records in the file, after the engine has written what it holds.
    // When `undone` names a record, a failure while the write was being undone may have left
    // that record's own entries missing or stale; every other record's must still be exact.
    void expect_indexes_match_the_file(const std::string& what, int32_t undone = 0) {
        ASSERT_EQ(d4unlock(-1), 0) << what;
        const Bytes f = read_file(path("t.dbf"));
        const size_t header = size_t(d4header_length(d4current()));
        Entries names, cities;
        for (int32_t r = 1; header + size_t(r) * kLength <= f.size(); ++r) {
            const std::string rec(f.begin() + long(header + size_t(r - 1) * kLength),
                                  f.begin() + long(header + size_t(r) * kLength));
            names.push_back({rec.substr(1, 100), r});
            cities.push_back({rec.substr(101, 8), r});
        }
        const int16_t name = i4lookup("name"), city = i4lookup("city");
        for (int16_t ix : {name, city}) {
            char message[200];
            ASSERT_GE(i4check(ix, false, message, int32_t(sizeof message)), 0)
                << what << ": " << message;
        }
        auto others = [&](Entries e) {
            std::erase_if(e, [&](const auto& entry) { return entry.second == undone; });
            return sorted(e);
        };
        EXPECT_EQ(others(index_entries(name)), others(names)) << what;
        EXPECT_EQ(others(index_entries(city)), others(cities)) << what;
    }

    std::vector<Bytes> pristine_;
};

TEST_F(WriteSweepTest, EveryFailingCallOfARewriteAndAnAppend) {
    struct Operation {
        const char* what;
        int16_t unique_error;
        int32_t record;  // 0 appends
        const char* name;
        const char* city;
    };
    const Operation operations[] = {
        {"rewrite moving both keys", 0, 9, "zz moved", "c99"},
        {"rewrite refused by the unique index", 1, 9, "zz moved", "c3"},
        {"append", 0, 0, "a new one", "c41"},
    };
    const os::Op ops[] = {os::Op::read,   os::Op::write, os::Op::seek,
                          os::Op::length, os::Op::lock,  os::Op::unlock};
    int faults = 0;
    for (const Operation& o : operations) {
        for (os::Op op : ops) {
            // The record count of an append is measured by the table's count, which ends the
            // program with error 950 when the file length cannot be had.
            if (o.record == 0 && op == os::Op::length) continue;
            for (int nth = 1;; ++nth) {
                const std::string what = std::string(o.what) + ", call " + std::to_string(nth) +
                                         " of op " + std::to_string(int(op));
                ASSERT_NO_FATAL_FAILURE(restart());
                // The indexes are unlocked with nothing cached: the write locks them, reads
                // their pages, changes them and writes the record.
                core_state.unique_error = o.unique_error;
                if (o.record > 0) {
                    ASSERT_EQ(d4go(o.record), 0);
                    ASSERT_EQ(d4unlock(-1), 0);
                }
                set(record(0, o.name, o.city));
                os::clear_faults();
                os::inject(op, nth, os::Fault::fail);
                int16_t rc = 0;
                std::string err = reported([&] { rc = d4write(o.record); });
                const bool hit = os::calls(op) >= nth;
                os::clear_faults();
                if (!hit) break;  // the whole operation ran without reaching call nth
                ++faults;
                EXPECT_LE(rc, 0) << what;
                if (rc == -1) {
                    EXPECT_NE(err, "") << what;  // a failure is always reported
                }
                const bool refused = o.unique_error != 0;
                ASSERT_NO_FATAL_FAILURE(
                    expect_indexes_match_the_file(what, refused && rc == -1 ? o.record : 0));
            }
        }
    }
    EXPECT_GT(faults, 20);
}

}  // namespace
