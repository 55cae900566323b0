// Pack durability: whatever moment a power loss strikes during a pack and close, the table on
// the disk holds every record the pack keeps, at least once, and the close reports success
// only once the table is on the disk.
#include <algorithm>
#include <string>
#include <vector>

#include "crash_states.h"
#include "index_files.h"
#include "table_test.h"

namespace {

struct RecordedJob {
    FileImages before;
    std::vector<os::IoEvent> record;
    std::vector<std::string> kept;
    int header_length = 0, record_length = 0;
    int table_syncs = 0;  // syncs of the table before the close
};

// Records of 12 bytes, each one different; flags[i] is the deletion flag of record i + 1.
DbfBuilder numbered(const std::string& flags) {
    DbfBuilder b;
    b.field("N", 'C', 6).field("V", 'N', 5, 1);
    for (size_t i = 0; i < flags.size(); ++i)
        b.row({"r" + std::to_string(i + 1), std::to_string(i % 1000)}, flags[i]);
    return b;
}

// Records of 1001 bytes, each one different.
DbfBuilder wide(const std::string& flags) {
    DbfBuilder b;
    b.field("N", 'C', 6).field("P", 'C', 994);
    for (size_t i = 0; i < flags.size(); ++i)
        b.row({"r" + std::to_string(i + 1), std::string(994, char('a' + i % 26))}, flags[i]);
    return b;
}

std::string pattern(size_t count, bool (*deleted)(size_t)) {
    std::string flags(count, ' ');
    for (size_t i = 0; i < count; ++i)
        if (deleted(i)) flags[i] = '*';
    return flags;
}

// The header and the records of a table image that its header counts.
std::string counted(const std::string& image, const RecordedJob& job) {
    if (image.size() < 8) return image;
    uint32_t count = uint8_t(image[4]) | uint32_t(uint8_t(image[5])) << 8 |
                     uint32_t(uint8_t(image[6])) << 16 | uint32_t(uint8_t(image[7])) << 24;
    size_t size = size_t(job.header_length) + size_t(count) * size_t(job.record_length);
    return image.substr(0, std::min(size, image.size()));
}

class PackDurabilityTest : public TableTest {
  protected:
    // Packs and closes t.dbf (an arena of arena bytes, 0 for the default) while the double
    // records every write, sync and truncation.
    RecordedJob pack_recorded(const DbfBuilder& table, int32_t arena) {
        RecordedJob job;
        table.write(path("t.dbf"));
        std::vector<unsigned char> bytes = read_file(path("t.dbf"));
        std::string image(bytes.begin(), bytes.end());
        job.header_length = table.computed_header_length();
        job.record_length = table.record_length();
        job.kept = kept_records(image, job.header_length, job.record_length);
        job.before[absolute_path(path("t.dbf"))] = image;
        if (arena > 0) m4setup(arena, 0, 1);
        EXPECT_GE(d4open_excl("t"), 0);
        os::clear_faults();
        os::record_io(true);
        EXPECT_EQ(d4pack(), 0);
        job.table_syncs = os::calls(os::Op::sync);
        EXPECT_EQ(d4close(), 0);
        os::record_io(false);
        job.record = os::recorded_io();
        return job;
    }

    // The first crash state that lacks a kept record among the records its header counts (the
    // next run reads no others), or "" when every one holds them all.
    static std::string first_loss(const RecordedJob& job, int random_mixes) {
        std::string loss;
        for_each_crash_state(job.before, job.record, random_mixes, 14, [&](const CrashState& s) {
            if (!loss.empty()) return;
            for (const auto& [name, image] : s.files) {
                size_t missing = missing_records(job.kept, counted(image, job), job.header_length,
                                                 job.record_length);
                if (missing > 0)
                    loss = std::to_string(missing) + " kept records lost after event " +
                           std::to_string(s.events) + " of " + std::to_string(job.record.size()) +
                           ", " + s.how;
            }
        });
        return loss;
    }
};

TEST_F(PackDurabilityTest, EveryCrashStateHoldsEveryKeptRecord) {
    struct Case {
        const char* what;
        std::string flags;
        int32_t arena;    // 0: the default
        int table_syncs;  // -1: not checked here
    };
    const Case cases[] = {
        {"nothing deleted", pattern(300, [](size_t) { return false; }), 12 * 40, 0},
        {"the first record deleted: each chunk goes through a staging slot",
         pattern(200, [](size_t i) { return i == 0; }), 12 * 40, 7},
        {"every third deleted", pattern(900, [](size_t i) { return i % 3 == 1; }), 12 * 40, 10},
        {"half deleted, unevenly", pattern(900, [](size_t i) { return (i * 7919) % 13 < 6; }),
         12 * 40, 7},
        {"a run deleted in the middle", pattern(600, [](size_t i) { return i >= 200 && i < 300; }),
         12 * 40, 3},
        {"only the last records deleted", pattern(300, [](size_t i) { return i >= 250; }), 12 * 40,
         0},
        {"every record deleted", pattern(100, [](size_t) { return true; }), 12 * 40, 0},
        {"one chunk of the default arena", pattern(1500, [](size_t i) { return i % 10 == 3; }), 0,
         3},
        {"records two at a time (no arena)", pattern(60, [](size_t i) { return i % 4 == 0; }), 1,
         10},
        {"only the first of thousands deleted, many chunks",
         pattern(2000, [](size_t i) { return i == 0; }), 12 * 40, -1},
        {"only the first few deleted", pattern(2000, [](size_t i) { return i < 3; }), 12 * 40, -1},
        {"deletions only in the first half",
         pattern(2000, [](size_t i) { return i < 1000 && i % 7 == 2; }), 12 * 40, -1},
    };
    // Tables past the large work area (1 MB): while the records move down by less than a chunk
    // of the arena's, they go in large chunks.
    const Case wide_cases[] = {
        {"past the large work area, the first record deleted",
         pattern(1100, [](size_t i) { return i == 0; }), 0, 4},
        {"past the large work area, every tenth deleted",
         pattern(1100, [](size_t i) { return i % 10 == 3; }), 0, -1},
        {"past the large work area, a run deleted near the end",
         pattern(1100, [](size_t i) { return i >= 1000 && i < 1010; }), 0, -1},
    };
    std::vector<std::pair<const Case*, DbfBuilder>> tables;
    for (const Case& c : cases)
        tables.emplace_back(&c, numbered(c.flags));
    for (const Case& c : wide_cases)
        tables.emplace_back(&c, wide(c.flags));
    for (const auto& [case_, table] : tables) {
        const Case& c = *case_;
        SCOPED_TRACE(c.what);
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        RecordedJob job = pack_recorded(table, c.arena);
        if (c.table_syncs >= 0) {
            EXPECT_EQ(job.table_syncs, c.table_syncs);
        }

        EXPECT_EQ(first_loss(job, 12), "");
        // The close reported success with everything on the disk.
        EXPECT_EQ(unsynced_files(job.record), std::vector<std::string>{});
    }
}

TEST_F(PackDurabilityTest, WholeJobWithItsIndex) {
    // The tool's job: the table opened whole, its index, the pack with the rebuild (in a small
    // arena, so that it spills to a spool file) and the close.
    DbfBuilder table = numbered(pattern(2000, [](size_t i) { return i % 6 == 2; }));
    table.write(path("t.dbf"));
    write_empty_ntx(path("t.ntx"), "N", 6);
    std::vector<unsigned char> bytes = read_file(path("t.dbf"));
    RecordedJob job;
    job.header_length = table.computed_header_length();
    job.record_length = table.record_length();
    job.before[absolute_path(path("t.dbf"))] = std::string(bytes.begin(), bytes.end());
    bytes = read_file(path("t.ntx"));
    job.before[absolute_path(path("t.ntx"))] = std::string(bytes.begin(), bytes.end());
    job.kept = kept_records(job.before.begin()->second, job.header_length, job.record_length);
    m4setup(12000, 0, 1);
    ASSERT_EQ(d4open_excl("t"), 0);
    ASSERT_EQ(i4open("t"), 0);
    i4select(0);
    os::clear_faults();
    os::record_io(true);
    ASSERT_EQ(d4pack(), 0);
    ASSERT_EQ(d4close_all(), 0);
    os::record_io(false);
    job.record = os::recorded_io();
    EXPECT_GE(os::calls(os::Op::create), 1);  // the spool file

    std::string loss;
    const std::string table_path = absolute_path(path("t.dbf"));
    for_each_crash_state(job.before, job.record, 8, 14, [&](const CrashState& s) {
        if (!loss.empty()) return;
        size_t missing =
            missing_records(job.kept, s.files.at(table_path), job.header_length, job.record_length);
        if (missing > 0)
            loss = std::to_string(missing) + " kept records lost after event " +
                   std::to_string(s.events) + ", " + s.how;
    });
    EXPECT_EQ(loss, "");
    // The table and the index were on the disk when the close reported success; the spool
    // file is gone and needs no sync.
    std::vector<std::string> unsynced = unsynced_files(job.record);
    std::erase_if(unsynced, [&](const std::string& f) { return !file_exists(f); });
    EXPECT_EQ(unsynced, std::vector<std::string>{});
}

TEST_F(PackDurabilityTest, WithoutTheSyncsACrashLosesKeptRecords) {
    // The checker sees the loss that moving records without syncs allows.
    RecordedJob job =
        pack_recorded(numbered(pattern(300, [](size_t i) { return i % 5 == 0; })), 12 * 40);
    ASSERT_GT(job.table_syncs, 0);
    std::erase_if(job.record, [](const os::IoEvent& e) { return e.kind == os::IoEvent::sync; });
    EXPECT_NE(first_loss(job, 12), "");
}

TEST_F(PackDurabilityTest, SyncsStayWithinAboutOnePerChunk) {
    // However little the records move, a chunk of the work area takes at most one sync of its
    // own, not one per record. Records of 12 bytes, 40 to a chunk.
    struct Case {
        const char* what;
        size_t count;
        bool (*deleted)(size_t);
    };
    const Case cases[] = {
        {"only the first record deleted", 20000, [](size_t i) { return i == 0; }},
        {"only the first few deleted", 20000, [](size_t i) { return i < 3; }},
        {"a tenth deleted evenly", 20000, [](size_t i) { return i % 10 == 3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine_reset();
        ASSERT_EQ(d4init(), 0);
        numbered(pattern(c.count, c.deleted)).write(path("t.dbf"));
        m4setup(12 * 40, 0, 1);
        ASSERT_GE(d4open_excl("t"), 0);
        os::clear_faults();
        ASSERT_EQ(d4pack(), 0);
        const int chunks = int((c.count + 39) / 40);
        EXPECT_LE(os::calls(os::Op::sync), chunks + 2);
        ASSERT_EQ(d4close(), 0);
    }
}

}  // namespace
