// Storing records on a table with indexes: what an unchanged, a non-key and a key change do
// to each index, unique refusals in both settings, filters, an index that is out of date, and
// failures that must leave every index as it was.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "index_files.h"
#include "table_test.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Entries = std::vector<std::pair<std::string, int32_t>>;

constexpr int kRecords = 10;

class IndexWriteTest : public TableTest {
  protected:
    // CUST: NAME C(10), CITY C(8), QTY N(4), NOTE C(6); the unique CITY index opened first, the
    // NAME index second, so that a write meets NAME first and CITY after it.
    void SetUp() override {
        TableTest::SetUp();
        DbfBuilder()
            .field("NAME", 'C', 10)
            .field("CITY", 'C', 8)
            .field("QTY", 'N', 4)
            .field("NOTE", 'C', 6)
            .write(path("cust.dbf"));
        write_empty_ntx(path("city.ntx"), "CITY", 8, true);
        write_empty_ntx(path("name.ntx"), "NAME", 10);
        write_empty_ntx(path("calc.ntx"), "1/(QTY-7)", 17, false, 2);
        ASSERT_EQ(d4open("cust"), 0);
        city_ = i4open("city");
        name_ = i4open("name");
        ASSERT_GE(city_, 0);
        ASSERT_GE(name_, 0);
        for (int i = 1; i <= kRecords; ++i) {
            set(row(i));
            ASSERT_EQ(d4append(), 0) << i;
        }
        ASSERT_EQ(d4unlock(-1), 0);
        os::clear_faults();
    }
    static std::string row(int i, const std::string& name = "", const std::string& city = "") {
        char b[64];
        std::snprintf(b, sizeof b, " %-10s%-8s%4d%-6s",
                      name.empty() ? ("n" + std::to_string(i)).c_str() : name.c_str(),
                      city.empty() ? ("c" + std::to_string(i)).c_str() : city.c_str(), i, "note");
        return b;
    }
    static void set(const std::string& record) {
        ASSERT_EQ(record.size(), size_t(d4reclen()));
        std::memcpy(d4current()->current_record, record.data(), record.size());
    }
    std::string stored(int record) const {
        Bytes f = read_file(path("cust.dbf"));
        const size_t at = size_t(d4header_length(d4current()) + (record - 1) * d4reclen());
        return std::string(f.begin() + long(at), f.begin() + long(at) + d4reclen());
    }
    static std::string name_key(int i, const std::string& name = "") {
        return row(i, name).substr(1, 10);
    }
    static std::string city_key(int i, const std::string& city = "") {
        return row(i, "", city).substr(11, 8);
    }
    // Every index as the model would have it after the set-up, with the changes given.
    Entries names() const { return index_entries(name_); }
    Entries cities() const { return index_entries(city_); }
    static Entries all(std::string (*key)(int, const std::string&)) {
        Entries out;
        for (int i = 1; i <= kRecords; ++i)
            out.push_back({key(i, ""), i});
        return sorted(out);
    }
    void expect_sound() const {
        for (int16_t i : {name_, city_}) {
            char message[200];
            EXPECT_GE(i4check(i, false, message, int32_t(sizeof message)), 0) << message;
        }
    }
    int16_t city_ = -1, name_ = -1;
};

TEST_F(IndexWriteTest, UnchangedRecordWritesNothingAndTouchesNoIndex) {
    ASSERT_EQ(d4go(3), 0);
    const Bytes before = read_file(path("cust.dbf"));
    os::clear_faults();
    EXPECT_EQ(d4write(3), 0);
    EXPECT_EQ(os::calls(os::Op::write), 0);
    EXPECT_EQ(i4slot(name_)->locked, 0);
    EXPECT_EQ(i4slot(city_)->locked, 0);
    EXPECT_EQ(read_file(path("cust.dbf")), before);
}

TEST_F(IndexWriteTest, AChangeToAFieldNoKeyUsesLeavesEveryIndexAsItWas) {
    ASSERT_EQ(d4go(4), 0);
    std::memcpy(d4current()->current_record + 23, "other ", 6);
    const std::string changed(d4current()->current_record, size_t(d4reclen()));
    const int16_t names_version = i4slot(name_)->header.version;
    EXPECT_EQ(d4write(4), 0);
    EXPECT_EQ(stored(4), changed);
    EXPECT_EQ(i4slot(name_)->header.version, names_version);
    EXPECT_EQ(i4slot(name_)->locked, 0);
    EXPECT_EQ(names(), all(name_key));
    EXPECT_EQ(cities(), all(city_key));
}

TEST_F(IndexWriteTest, AKeyChangeMovesTheEntry) {
    ASSERT_EQ(d4go(4), 0);
    set(row(4, "zed"));
    d4current()->changed = 1;
    ASSERT_EQ(d4go(5), 0);  // the pending change is written through the same path
    Entries want = all(name_key);
    std::erase(want, std::pair{name_key(4), 4});
    want.push_back({name_key(4, "zed"), 4});
    EXPECT_EQ(names(), want);
    EXPECT_EQ(cities(), all(city_key));
    EXPECT_EQ(stored(4), row(4, "zed"));
    expect_sound();
}

TEST_F(IndexWriteTest, AppendAddsTheKeyToEveryIndex) {
    set(row(11));
    EXPECT_EQ(d4write(0), 0);
    EXPECT_EQ(d4recno(), 11);
    Entries names_want = all(name_key), cities_want = all(city_key);
    names_want.push_back({name_key(11), 11});
    cities_want.push_back({city_key(11), 11});
    EXPECT_EQ(names(), sorted(names_want));
    EXPECT_EQ(cities(), sorted(cities_want));
    expect_sound();
}

// Record 5, then record 6, takes record 2's city and a new name: the unique CITY index refuses it.
TEST_F(IndexWriteTest, AUniqueRefusalWithoutAndWithUniqueError) {
    for (int16_t setting : {0, 1}) {
        SCOPED_TRACE(setting);
        core_state.unique_error = setting;
        const int r = 5 + setting;
        ASSERT_EQ(d4go(r), 0);
        const Bytes before = read_file(path("cust.dbf"));
        const Entries names_before = names(), cities_before = cities();
        ASSERT_EQ(d4go(r), 0);
        set(row(r, "new" + std::to_string(setting), "c2"));
        int16_t rc = 0;
        std::string err = reported([&] { rc = d4write(r); });
        if (setting == 0) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(err, "");
            EXPECT_EQ(stored(r), row(r, "new0", "c2"));
            // No entry of the record in CITY; record 2 keeps its own.
            Entries want = cities_before;
            std::erase(want, std::pair{city_key(r), r});
            EXPECT_EQ(cities(), want);
            EXPECT_EQ(names().size(), names_before.size());
        } else {
            EXPECT_EQ(rc, -3);
            EXPECT_EQ(error_state.last_error, 340);
            EXPECT_NE(err.find("CITY.NTX"), std::string::npos) << err;
            EXPECT_EQ(read_file(path("cust.dbf")), before);
            // Every index as before, the refusing one too.
            EXPECT_EQ(names(), names_before);
            EXPECT_EQ(cities(), cities_before);
        }
        expect_sound();
    }
}

TEST_F(IndexWriteTest, AUniqueRefusalOfAnAppend) {
    for (int16_t setting : {1, 0}) {
        SCOPED_TRACE(setting);
        core_state.unique_error = setting;
        const Bytes before = read_file(path("cust.dbf"));
        const Entries names_before = names(), cities_before = cities();
        const int32_t count = d4reccount();
        set(row(11, "", "c3"));
        int16_t rc = 0;
        reported([&] { rc = d4append(); });
        if (setting == 1) {
            EXPECT_EQ(rc, -3);
            EXPECT_EQ(error_state.last_error, 340);
            EXPECT_EQ(read_file(path("cust.dbf")), before);
            EXPECT_EQ(names(), names_before);
            EXPECT_EQ(d4reccount(), count);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(d4reccount(), count + 1);
            EXPECT_EQ(cities(), cities_before);  // no entry for the new record
            EXPECT_EQ(names().size(), names_before.size() + 1);
        }
        expect_sound();
    }
}

TEST_F(IndexWriteTest, AFilterReturning3CountsAsUpdated) {
    i4slot(name_)->filter = [] { return int16_t(3); };
    ASSERT_EQ(d4go(6), 0);
    set(row(6, "filtered"));
    EXPECT_EQ(d4write(6), 0);
    EXPECT_EQ(stored(6), row(6, "filtered"));
    Entries want = all(name_key);
    std::erase(want, std::pair{name_key(6), 6});
    EXPECT_EQ(names(), want);  // the old key left, the filter kept the new one out
}

TEST_F(IndexWriteTest, AnIndexThatAlreadyHoldsTheNewKeyIsOutOfDate) {
    ASSERT_EQ(i4add(name_, name_key(7, "dup").data(), 7), 0);  // as another program left it
    const Entries names_before = names(), cities_before = cities();
    const Bytes before = read_file(path("cust.dbf"));
    ASSERT_EQ(d4go(7), 0);
    set(row(7, "dup", "c77"));
    int16_t rc = 0;
    std::string err = reported([&] { rc = d4write(7); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error_state.last_error, 330);
    EXPECT_NE(err.find("NAME.NTX"), std::string::npos) << err;
    EXPECT_EQ(read_file(path("cust.dbf")), before);
    EXPECT_EQ(names(), names_before);
    EXPECT_EQ(cities(), cities_before);
}

TEST_F(IndexWriteTest, FailuresOfTheRecordWriteLeaveEveryIndexAsItWas) {
    struct Case {
        const char* what;
        bool append;
        os::Op op;
        int nth;  // with every page cached and every index locked, the record's own write and
                  // seek are the only ones after the stored record's read
        os::Fault fault;
        int16_t error;
    };
    const Case cases[] = {
        {"short record write", false, os::Op::write, 1, os::Fault::short_count, 160},
        {"record seek fails", false, os::Op::seek, 2, os::Fault::fail, 150},
        {"short append", true, os::Op::write, 1, os::Fault::short_count, 160},
        {"append seek fails", true, os::Op::seek, 1, os::Fault::fail, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(d4go(8), 0);
        const Entries names_before = names(), cities_before = cities();
        const int32_t count = d4reccount();
        if (c.append) {
            ASSERT_EQ(d4lock(0, 1), 0);
        }
        ASSERT_EQ(d4go(8), 0);
        set(row(c.append ? 11 : 8, "moved", "faraway"));
        for (int16_t i : {name_, city_})
            ASSERT_GE(i4seek(i, ""), 0);
        os::clear_faults();
        os::inject(c.op, c.nth, c.fault);
        int16_t rc = 0;
        reported([&] { rc = c.append ? d4append() : d4write(8); });
        os::clear_faults();
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(error_state.last_error, c.error);
        EXPECT_EQ(names(), names_before);
        EXPECT_EQ(cities(), cities_before);
        EXPECT_EQ(d4reccount(), count);
        expect_sound();
        ASSERT_EQ(d4unlock(-1), 0);
    }
}

TEST_F(IndexWriteTest, AKeyThatCannotBeBuiltStopsTheWriteBeforeAnyChange) {
    ASSERT_EQ(d4close(), 0);
    ASSERT_EQ(d4open("cust"), 0);
    city_ = i4open("city");
    const int16_t calc = i4open("calc");  // walked first: its key fails for QTY 7
    name_ = i4open("name");
    ASSERT_GE(calc, 0);
    ASSERT_EQ(d4go(3), 0);
    const Entries names_before = names(), cities_before = cities();
    const Bytes before = read_file(path("cust.dbf"));
    ASSERT_EQ(d4go(3), 0);
    std::string record = row(3, "seven", "c77");
    std::memcpy(record.data() + 19, "   7", 4);
    set(record);
    int16_t rc = 0;
    reported([&] { rc = d4write(3); });
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(error_state.last_error, 540);
    EXPECT_EQ(read_file(path("cust.dbf")), before);
    EXPECT_EQ(names(), names_before);  // NAME was moved before CALC failed, and is put back
    EXPECT_EQ(cities(), cities_before);
}

TEST_F(IndexWriteTest, ARefusalUndoesEveryEarlierIndexAlsoBeyondSixteen) {
    // Twenty more NAME indexes, opened after CITY and NAME: a write meets all of them before
    // the unique CITY index refuses its key.
    std::vector<int16_t> extra;
    for (int i = 0; i < 20; ++i) {
        const std::string file = "x" + std::to_string(i);
        write_empty_ntx(path(file + ".ntx"), "NAME", 10);
        extra.push_back(i4open(file.c_str()));
        ASSERT_GE(extra.back(), 0);
    }
    core_state.unique_error = 1;
    set(row(11, "eleven", "c4"));
    int16_t rc = 0;
    reported([&] { rc = d4append(); });
    EXPECT_EQ(rc, -3);
    for (int16_t i : extra)
        EXPECT_EQ(index_entries(i), Entries{}) << i4name(i);
    set(row(11, "eleven", "c11"));
    EXPECT_EQ(d4append(), 0);
    for (int16_t i : extra)
        EXPECT_EQ(index_entries(i), (Entries{{name_key(11, "eleven"), 11}})) << i4name(i);
}

}  // namespace
