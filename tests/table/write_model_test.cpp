// Record writes against a model: thousands of appends, rewrites of key and other fields, and
// removals (records marked deleted leave the indexes whose filter skips them), on a table with
// a non-unique index of key length 30 and a unique one of key length 100. After every batch each
// index holds exactly the model's entries and the tree checker holds; the trees grow to three
// levels and more and shrink back to one page.
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "index_files.h"
#include "run_process.h"
#include "table_test.h"

namespace {

using Entries = std::vector<std::pair<std::string, int32_t>>;

constexpr int kNameLength = 30;
constexpr int kCodeLength = 100;
constexpr int kNoteLength = 8;
constexpr int kRecordLength = 1 + kNameLength + kCodeLength + kNoteLength;

// Records marked deleted are left out of an index with this filter, as a rebuild leaves them out.
int16_t skip_deleted() {
    const TableSlot* t = d4current();
    return t != nullptr && t->current_record[0] != ' ' ? int16_t(3) : int16_t(0);
}

struct Setting {
    int16_t unique_error;
    bool filter_names;  // the unique CODE index always skips deleted records
};

class WriteModelTest : public TableTest, public ::testing::WithParamInterface<Setting> {
  protected:
    void SetUp() override {
        TableTest::SetUp();
        DbfBuilder()
            .field("NAME", 'C', kNameLength)
            .field("CODE", 'C', kCodeLength)
            .field("NOTE", 'C', kNoteLength)
            .write(path("m.dbf"));
        write_empty_ntx(path("code.ntx"), "CODE", kCodeLength, true);
        write_empty_ntx(path("name.ntx"), "NAME", kNameLength);
        ASSERT_EQ(d4open("m"), 0);
        code_ = i4open("code");  // walked second: a refusal there undoes NAME
        name_ = i4open("name");
        ASSERT_GE(code_, 0);
        ASSERT_GE(name_, 0);
        i4slot(code_)->filter = skip_deleted;
        if (GetParam().filter_names) i4slot(name_)->filter = skip_deleted;
        core_state.unique_error = GetParam().unique_error;
    }

    static std::string name_of(const std::string& r) { return r.substr(1, kNameLength); }
    static std::string code_of(const std::string& r) {
        return r.substr(1 + kNameLength, kCodeLength);
    }

    std::string random_record(bool deleted) {
        std::string r(kRecordLength, ' ');
        if (deleted) r[0] = '*';
        // Few names, so that many keys are equal; codes from a space where some collide.
        const std::string name = "name" + std::to_string(rng_() % 40);
        const std::string code = "code" + std::to_string(rng_() % 3000);
        std::memcpy(&r[1], name.data(), name.size());
        std::memcpy(&r[1 + kNameLength], code.data(), code.size());
        // Codes that differ only far into the key.
        r[1 + kNameLength + kCodeLength - 1] = char('a' + rng_() % 3);
        set_note(r);
        return r;
    }
    void set_note(std::string& r) {
        const std::string note = std::to_string(rng_() % 100000);
        std::memcpy(&r[1 + kNameLength + kCodeLength], note.data(), note.size());
    }

    // The model's answer to storing contents as record r (0: a new record), applied to the model
    // when the write goes through: 0, or -3 for a refusal with unique_error on.
    int16_t model_write(int32_t r, const std::string& contents) {
        const bool deleted = contents[0] != ' ';
        const bool is_new = r == 0;
        const int32_t rec = is_new ? int32_t(records_.size()) + 1 : r;
        const std::string* old = is_new ? nullptr : &records_[size_t(r - 1)];
        if (old != nullptr && *old == contents) return 0;

        // The unique index refuses a code that another record's entry holds; a deleted record
        // is skipped by its filter before that.
        const std::string code = code_of(contents), name = name_of(contents);
        const auto holder = code_holders_.find(code);
        const bool refused = !deleted && holder != code_holders_.end() && holder->second != rec;
        if (refused && GetParam().unique_error != 0) return -3;
        // Without a filter an unchanged key leaves the entry (or its absence) as it is.
        if (old == nullptr || GetParam().filter_names || name_of(*old) != name) {
            names_.erase(rec);
            if (!(GetParam().filter_names && deleted)) names_[rec] = name;
        }
        if (const auto had = codes_.find(rec); had != codes_.end()) {
            code_holders_.erase(had->second);
            codes_.erase(had);
        }
        if (!deleted && !refused) {
            codes_[rec] = code;
            code_holders_[code] = rec;
        }
        if (is_new)
            records_.push_back(contents);
        else
            records_[size_t(r - 1)] = contents;
        return 0;
    }

    // One operation through the engine, checked against the model's answer.
    void store(int32_t r, const std::string& contents) {
        if (r > 0) {
            ASSERT_EQ(d4go(r), 0);
        }
        std::memcpy(d4current()->current_record, contents.data(), contents.size());
        const int16_t want = model_write(r, contents);
        int16_t rc = 0;
        std::string err = reported([&] {
            if (r > 0)
                rc = d4write(r);
            else
                rc = (rng_() % 2) ? d4append() : d4write(0);
        });
        ASSERT_EQ(rc, want) << "record " << r << err;
        if (want == -3) {
            ASSERT_EQ(error_state.last_error, 340);
        } else {
            ASSERT_EQ(err, "");
        }
        ++ops_;
    }

    static Entries entries(const std::map<int32_t, std::string>& m) {
        Entries out;
        for (const auto& [rec, key] : m)
            out.push_back({key, rec});
        return sorted(out);
    }
    void expect_in_step() {
        for (auto [index, model] : {std::pair{name_, &names_}, std::pair{code_, &codes_}}) {
            char message[200];
            const int32_t keys = i4check(index, false, message, int32_t(sizeof message));
            ASSERT_GE(keys, 0) << i4name(index) << ": " << message << " after " << ops_;
            ASSERT_EQ(sorted(index_entries(index)), entries(*model))
                << i4name(index) << " after " << ops_;
        }
        const std::vector<unsigned char> f = read_file(path("m.dbf"));
        const size_t header = size_t(d4header_length(d4current()));
        ASSERT_GE(f.size(), header + records_.size() * kRecordLength);
        for (size_t i = 0; i < records_.size(); ++i)
            ASSERT_EQ(std::string(f.begin() + long(header + i * kRecordLength),
                                  f.begin() + long(header + (i + 1) * kRecordLength)),
                      records_[i])
                << "record " << i + 1;
    }
    // Levels of an index's tree: the pages from the root down to its first leaf.
    static int depth(int16_t index) {
        if (i4top(index) < 0) return -1;
        int n = 0;
        for (int16_t b = i4slot(index)->path; b >= 0; b = h4prev(index_state.block_pool, b))
            ++n;
        return n;
    }
    int32_t random_record_number() { return int32_t(rng_() % records_.size()) + 1; }
    // A record that still has an entry in an index that skips deleted records.
    int32_t random_indexed_record() {
        std::vector<int32_t> candidates;
        for (const auto& [rec, key] : codes_)
            candidates.push_back(rec);
        if (GetParam().filter_names)
            for (const auto& [rec, key] : names_)
                candidates.push_back(rec);
        if (candidates.empty()) return random_record_number();
        return candidates[rng_() % candidates.size()];
    }
    size_t live() const { return codes_.size(); }

    // One random operation; grow and shrink weigh appends and deletions.
    void step(bool grow, bool shrink) {
        const unsigned pick = rng_() % 100;
        if (records_.empty() || (grow && pick < 55) || (!grow && !shrink && pick < 20)) {
            store(0, random_record(rng_() % 10 == 0));
            return;
        }
        const int32_t r = shrink ? random_indexed_record() : random_record_number();
        std::string c = records_[size_t(r - 1)];
        if (shrink ? pick < 75 : pick < 70 && pick >= 60) {
            c[0] = '*';  // the record leaves the filtered indexes
        } else if (!shrink && pick >= 90) {
            c[0] = ' ';
        } else if (pick % 3 == 0) {
            set_note(c);  // no key changes
        } else if (pick % 3 == 1) {
            const std::string fresh = random_record(c[0] != ' ');
            std::memcpy(&c[1], &fresh[1], kNameLength);  // a new name, the same code
        } else {
            c = random_record(c[0] != ' ');  // both keys change
        }
        store(r, c);
    }

    std::mt19937 rng_{12345};
    std::vector<std::string> records_;
    std::map<int32_t, std::string> names_, codes_;  // record -> key, for the records indexed
    std::map<std::string, int32_t> code_holders_;   // the unique index: key -> its record
    int16_t name_ = -1, code_ = -1;
    int ops_ = 0;
};

TEST_P(WriteModelTest, IndexesStayInStepThroughGrowthAndShrinking) {
    rng_.seed(uint32_t(1000 + GetParam().unique_error * 10 + GetParam().filter_names));
    // Growth: mostly appends, until both trees have three levels or more.
    while (records_.size() < 700) {
        ASSERT_NO_FATAL_FAILURE(step(true, false));
        if (ops_ % 250 == 0) {
            ASSERT_NO_FATAL_FAILURE(expect_in_step());
        }
        if (ops_ % 250 == 0) {  // everything reaches the files
            ASSERT_EQ(d4unlock(-1), 0);
        }
    }
    ASSERT_NO_FATAL_FAILURE(expect_in_step());
    EXPECT_GE(depth(code_), 4);
    EXPECT_GE(depth(name_), 3);

    // Rewrites of every kind, without growth.
    for (int i = 0; i < 800; ++i) {
        ASSERT_NO_FATAL_FAILURE(step(false, false));
        if (ops_ % 250 == 0) {
            ASSERT_NO_FATAL_FAILURE(expect_in_step());
        }
    }

    // Shrinking: records are marked deleted until at most two are left in the unique index,
    // which is then a single page, as the name index is when it skips deleted records too.
    while (live() > 2 || (GetParam().filter_names && names_.size() > 2)) {
        ASSERT_NO_FATAL_FAILURE(step(false, true));
        if (ops_ % 250 == 0) {
            ASSERT_NO_FATAL_FAILURE(expect_in_step());
        }
    }
    ASSERT_NO_FATAL_FAILURE(expect_in_step());
    EXPECT_EQ(depth(code_), 1);
    if (GetParam().filter_names) {
        EXPECT_EQ(depth(name_), 1);
    }
    EXPECT_NE(i4slot(code_)->header.free_list, 0);

    // Growing again takes the freed pages before the file grows.
    ASSERT_EQ(d4unlock(-1), 0);
    const size_t code_file = read_file(path("code.ntx")).size();
    for (int i = 0; i < 100; ++i)
        ASSERT_NO_FATAL_FAILURE(step(true, false));
    ASSERT_NO_FATAL_FAILURE(expect_in_step());
    ASSERT_EQ(d4unlock(-1), 0);
    EXPECT_EQ(read_file(path("code.ntx")).size(), code_file);
    EXPECT_GT(ops_, 2000);

    // Settling: every record goes back into both indexes, undeleted and, where the unique index
    // has no entry for it, with a code of its own.
    for (int32_t r = 1; r <= int32_t(records_.size()); ++r) {
        std::string c = records_[size_t(r - 1)];
        if (c[0] != ' ' || codes_.count(r) == 0) {
            c[0] = ' ';
            const std::string code = "final" + std::to_string(r);
            std::memset(&c[1 + kNameLength], ' ', kCodeLength);
            std::memcpy(&c[1 + kNameLength], code.data(), code.size());
        }
        ASSERT_NO_FATAL_FAILURE(store(r, c));
    }
    ASSERT_NO_FATAL_FAILURE(expect_in_step());
    ASSERT_EQ(names_.size(), records_.size());
    ASSERT_EQ(codes_.size(), records_.size());

    // The indexes as the writes left them are what the checking tool accepts for the table, and
    // what a fresh rebuild of the same table writes.
    ASSERT_EQ(d4close(), 0);
    for (const char* index : {"name", "code"}) {
        const ProcessResult check =
            run_process(std::string(TOOLS_DIR) + "/ntxcheck", {"m", index}, dir_);
        EXPECT_EQ(check.status, 0) << index << ": " << check.out << check.err;
        const std::string n = std::to_string(records_.size());
        EXPECT_EQ(check.out, "ok: " + n + " keys for " + n + " records\n") << index;
    }
    ASSERT_EQ(d4open("m"), 0);
    const int16_t code = i4open("code"), name = i4open("name");
    const Entries written_codes = sorted(index_entries(code));
    const Entries written_names = sorted(index_entries(name));
    ASSERT_EQ(i4reindex(-1), 0);
    EXPECT_EQ(index_entries(code), written_codes);
    EXPECT_EQ(index_entries(name), written_names);
    for (int16_t i : {code, name}) {
        std::string message;
        EXPECT_EQ(check_rebuilt(i, &message), int32_t(records_.size())) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, WriteModelTest,
                         ::testing::Values(Setting{0, false}, Setting{1, false}, Setting{0, true},
                                           Setting{1, true}),
                         [](const ::testing::TestParamInfo<Setting>& info) {
                             return std::string("UniqueError") +
                                    std::to_string(info.param.unique_error) +
                                    (info.param.filter_names ? "BothFiltered" : "UniqueFiltered");
                         });

}  // namespace
