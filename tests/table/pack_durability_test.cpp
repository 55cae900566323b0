// Pack durability: whatever moment a power loss strikes during the job (the journal written,
// the moves, the cut and the count, the rebuild, the close, the journal's removal), and
// whatever of the writes since each file's last sync has landed, sector by sector, the next job
// leaves the table and its index byte for byte as an uninterrupted job does; so too when that
// next job is itself stopped at any moment.
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../reindex/rebuild_fixture.h"
#include "crash_states.h"
#include "engine/table/journal_format.h"
#include "index_files.h"
#include "pack_job.h"
#include "table_test.h"

namespace {

// Records of 300 bytes, each one different, keys out of record order; flags[i] is the
// deletion flag of record i + 1. An arena of 12000 bytes takes 40 of them a chunk, and holds
// the rebuild of an index on N beside.
DbfBuilder numbered(const std::string& flags) {
    DbfBuilder b;
    b.field("N", 'C', 6).field("V", 'N', 5, 1).field("P", 'C', 288);
    for (size_t i = 0; i < flags.size(); ++i)
        b.row({"r" + std::to_string((i * 7919) % flags.size() + 1), std::to_string(i % 1000),
               std::string(1 + i % 280, char('a' + i % 26))},
              flags[i]);
    return b;
}
constexpr int32_t kForty = 12000;

std::string pattern(size_t count, const std::function<bool(size_t)>& deleted) {
    std::string flags(count, ' ');
    for (size_t i = 0; i < count; ++i)
        if (deleted(i)) flags[i] = '*';
    return flags;
}

// The journal among the files, made as the previous build wrote it (version 1: no checksum of
// the staged records, which it made durable before their record); the newest record's staged
// records, or -1 when there is no whole journal.
int32_t as_version_one(FileImages& files) {
    for (auto& [name, bytes] : files) {
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".PKJ") != 0) continue;
        auto* p = reinterpret_cast<uint8_t*>(bytes.data());
        PkjHeader h;
        if (bytes.size() < size_t(kPkjSector) || !pkj_header_decode(p, &h)) return -1;
        h.version = kPkjVersionStagedSynced;
        pkj_header_encode(h, p);
        const PkjLayout l = pkj_layout(h);
        PkjSlot newest;
        for (int64_t at : l.slot_at) {
            PkjSlot slot;
            if (bytes.size() < size_t(at + kPkjSector) || !pkj_slot_decode(p + at, &slot)) continue;
            slot.staged_sum = 0;
            pkj_slot_encode(slot, p + at);
            if (slot.sequence > newest.sequence) newest = slot;
        }
        return newest.sequence == 0 ? -1 : newest.staged_kept;
    }
    return -1;
}

struct Recorded {
    FileImages before, after;
    std::vector<os::IoEvent> record;
    int syncs = 0;
};

class PackDurabilityTest : public TableTest {
  protected:
    void SetUp() override {
        in_memory_folder([&] { TableTest::SetUp(); });
    }
    PackJob job(int32_t arena) const {
        PackJob j;
        j.dir = dir_;
        j.indexes = {"t"};
        j.arena = arena;
        j.sort_memory = 0;  // the rebuild's sort in the arena, spilling where the case says
        return j;
    }
    // Writes the table and an empty index on N, and records the whole job.
    Recorded record_job(const PackJob& j, const DbfBuilder& table) {
        table.write(path("t.dbf"));
        write_index(path("t.ntx"), "N", 6);
        Recorded r;
        r.before = folder_files(dir_);
        EXPECT_EQ(j.run(&r.record, &r.syncs), 0);
        r.after = folder_files(dir_);
        EXPECT_FALSE(holds_journal(r.after));
        return r;
    }
    // The first crash state of the record (files before as given) that the next job does not
    // finish exactly, or "". Equal states are checked once.
    std::string first_unfinished(const PackJob& j, const Recorded& r, const FileImages& from,
                                 const std::vector<os::IoEvent>& record, int random_mixes) {
        std::string failure;
        std::set<size_t> seen;
        for_each_crash_state(from, record, random_mixes, 14, [&](const CrashState& s) {
            if (!failure.empty()) return;
            size_t hash = 0;
            for (const auto& [name, bytes] : s.files)
                hash = hash * 31 + std::hash<std::string>()(name + '\0' + bytes);
            if (!seen.insert(hash).second) return;
            std::string why = check_stopped_job(j, r.before, r.after, s.files);
            if (!why.empty())
                failure = "after event " + std::to_string(s.events) + " of " +
                          std::to_string(record.size()) + ", " + s.how + ": " + why;
        });
        return failure;
    }
    // The job run on files a stopped job left gives the uninterrupted job's files, and so does
    // every crash state of that run.
    void finishes_from(const PackJob& j, const Recorded& r, const FileImages& stop) {
        put_files(dir_, stop);
        std::vector<os::IoEvent> next;
        ASSERT_EQ(j.run(&next), 0);
        EXPECT_EQ(compare_files(r.after, folder_files(dir_)), "");
        EXPECT_EQ(first_unfinished(j, r, stop, next, 2), "");
    }
};

TEST_F(PackDurabilityTest, EveryCrashStateOfTheJobIsFinishedExactly) {
    struct Case {
        const char* what;
        std::string flags;
        int32_t arena;  // 0: the engine's own
    };
    const Case cases[] = {
        {"nothing deleted", pattern(300, [](size_t) { return false; }), kForty},
        {"only the first deleted: every chunk staged",
         pattern(200, [](size_t i) { return i == 0; }), kForty},
        {"every third deleted", pattern(600, [](size_t i) { return i % 3 == 1; }), kForty},
        {"half deleted, unevenly", pattern(600, [](size_t i) { return (i * 7919) % 13 < 6; }),
         kForty},
        {"a run deleted in the middle", pattern(600, [](size_t i) { return i >= 200 && i < 300; }),
         kForty},
        {"only the last records deleted", pattern(300, [](size_t i) { return i >= 250; }), kForty},
        {"every record deleted", pattern(100, [](size_t) { return true; }), kForty},
        {"one chunk of the engine's arena", pattern(150, [](size_t i) { return i % 4 == 0; }), 0},
        {"a rebuild that spills to a spool file",
         pattern(2000, [](size_t i) { return i % 6 == 2; }), kForty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PackJob j = job(c.arena);
        Recorded r = record_job(j, numbered(c.flags));
        EXPECT_EQ(first_unfinished(j, r, r.before, r.record, 3), "");
        // Every change was on the disk when the close reported success.
        EXPECT_EQ(unsynced_files(r.record), std::vector<std::string>{});
    }
}

TEST_F(PackDurabilityTest, TheNextJobStoppedAtAnyMomentIsFinishedExactly) {
    // A job stopped in its moves, after them, and in its rebuild; the next job recorded, and
    // every crash state of that one finished by a third.
    PackJob j = job(kForty);
    Recorded r =
        record_job(j, numbered(pattern(600, [](size_t i) { return (i * 7919) % 13 < 6; })));
    std::vector<FileImages> stops;
    const size_t moments[] = {r.record.size() / 5, r.record.size() / 3, r.record.size() / 2};
    for_each_crash_state(r.before, r.record, 1, 7, [&](const CrashState& s) {
        for (size_t m : moments)
            if (s.events == m && s.how == "random mix 1" && holds_journal(s.files))
                stops.push_back(s.files);
    });
    ASSERT_EQ(stops.size(), std::size(moments));
    for (const FileImages& stop : stops) {
        finishes_from(j, r, stop);
    }
}

TEST_F(PackDurabilityTest, AJournalOfThePreviousVersionIsFinishedByItsOwnRules) {
    // A pack that the previous build stopped left a journal of version 1, whose records count
    // without a checksum of their staged records. The next job finishes it exactly, and keeps
    // its order (staged records durable before their record) so that every crash state of
    // that job is finished exactly too. Every chunk staged.
    PackJob j = job(kForty);
    Recorded r = record_job(j, numbered(pattern(240, [](size_t i) { return i == 0; })));
    std::vector<FileImages> stops;
    for_each_crash_state(r.before, r.record, 0, 7, [&](const CrashState& s) {
        if (s.how != "all") return;
        FileImages files = s.files;
        if (as_version_one(files) > 0) stops.push_back(files);
    });
    ASSERT_GE(stops.size(), 3u);
    for (const FileImages& stop : {stops.front(), stops[stops.size() / 2], stops.back()}) {
        finishes_from(j, r, stop);
    }
}

TEST_F(PackDurabilityTest, WithoutItsSyncsAStoppedJobIsNotFinishedExactly) {
    // The checker sees what moving records without syncs allows.
    PackJob j = job(kForty);
    Recorded r = record_job(j, numbered(pattern(300, [](size_t i) { return i % 5 == 0; })));
    std::vector<os::IoEvent> unsynced = r.record;
    std::erase_if(unsynced, [](const os::IoEvent& e) { return e.kind == os::IoEvent::sync; });
    EXPECT_NE(first_unfinished(j, r, r.before, unsynced, 3), "");
}

TEST_F(PackDurabilityTest, SyncsStayWithinTwoPerChunk) {
    // However little the records move, a chunk of the work area costs at most a sync of the
    // table and one of the journal, beside the few of the journal's writing and the close.
    // 40 records to a chunk.
    struct Case {
        const char* what;
        size_t count;
        bool (*deleted)(size_t);
    };
    const Case cases[] = {
        {"only the first record deleted", 20000, [](size_t i) { return i == 0; }},
        {"only the first few deleted", 20000, [](size_t i) { return i < 3; }},
        {"a tenth deleted evenly", 20000, [](size_t i) { return i % 10 == 3; }},
        {"nothing deleted", 20000, [](size_t) { return false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        numbered(pattern(c.count, c.deleted)).write(path("t.dbf"));
        write_index(path("t.ntx"), "N", 6);
        PackJob j = job(kForty);
        int syncs = 0;
        ASSERT_EQ(j.run(nullptr, &syncs), 0);
        const int chunks = int((c.count + 39) / 40);
        EXPECT_LE(syncs, 2 * chunks + 10);
        // With nothing deleted nothing moves: the journal's, the cut's and the close's alone.
        if (c.deleted(0) == false && c.deleted(3) == false) {
            EXPECT_LE(syncs, 10);
        }
    }
}

}  // namespace
