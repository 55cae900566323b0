// Record writes on indexes that the rebuild wrote: every key a write builds is the key the
// rebuild stored, so the old entry is found and replaced, also for the numbers whose text the
// two could write differently (a negative number of 14 integer digits, a field text that is not
// right-aligned, a lone field in brackets).
#include <cstring>
#include <string>
#include <vector>

#include "index_files.h"
#include "run_process.h"
#include "table_test.h"

namespace {

using Entries = std::vector<std::pair<std::string, int32_t>>;

TEST_F(TableTest, WritesReplaceTheEntriesTheRebuildStored) {
    // QTY N(8,2), AMT N(17,2).
    DbfBuilder b;
    b.field("QTY", 'N', 8, 2).field("AMT", 'N', 17, 2);
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"12.5", "  -12345678901234"},      // left-aligned text; 14 negative integer digits
        {"   -1.50", "           -12.50"},  //
        {"    0.05", "             0.05"},  //
        {"  100.00", "99999999999999.99"},
    };
    for (const auto& [qty, amt] : rows)
        b.row({qty, amt});
    b.write(path("n.dbf"));
    const char* exprs[] = {"QTY", "(QTY)", "AMT*1", "0-AMT"};
    const char* files[] = {"q", "qb", "a", "na"};
    for (int i = 0; i < 4; ++i)
        write_empty_ntx(path(std::string(files[i]) + ".ntx"), exprs[i], i == 0 ? 8 : 17, false, 2);
    ASSERT_EQ(d4open("n"), 0);
    std::vector<int16_t> indexes;
    for (const char* f : files)
        indexes.push_back(i4open(f));
    ASSERT_EQ(i4reindex(-1), 0);
    ASSERT_EQ(i4slot(indexes[0])->header.key_length, 8);   // the field's own text
    ASSERT_EQ(i4slot(indexes[1])->header.key_length, 17);  // brackets: the number form

    // Each record takes the next one's values, the last the first's.
    const std::vector<std::string> before = [&] {
        std::vector<std::string> r;
        for (int32_t n = 1; n <= 4; ++n) {
            EXPECT_EQ(d4go(n), 0);
            r.emplace_back(d4current()->current_record, size_t(d4reclen()));
        }
        return r;
    }();
    for (int32_t n = 1; n <= 4; ++n) {
        ASSERT_EQ(d4go(n), 0);
        const std::string& next = before[size_t(n % 4)];
        std::memcpy(d4current()->current_record, next.data(), next.size());
        ASSERT_EQ(d4write(n), 0) << n;
    }
    std::vector<Entries> written;
    for (int16_t i : indexes) {
        written.push_back(sorted(index_entries(i)));
        EXPECT_EQ(written.back().size(), 4u) << i4name(i);  // no stale entry beside a new one
    }
    ASSERT_EQ(i4reindex(-1), 0);
    for (size_t k = 0; k < indexes.size(); ++k)
        EXPECT_EQ(index_entries(indexes[k]), written[k]) << i4name(indexes[k]);
    ASSERT_EQ(d4close(), 0);
    for (const char* f : files) {
        const ProcessResult check =
            run_process(std::string(TOOLS_DIR) + "/ntxcheck", {"n", f}, dir_);
        EXPECT_EQ(check.status, 0) << f << ": " << check.out;
    }
}

}  // namespace
