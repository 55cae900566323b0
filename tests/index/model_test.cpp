// Thousands of random insertions against a sorted model: many equal keys, keys of 0x00 and 0xFF
// bytes, every geometry from the widest pages to two keys a page, the tree checked as it grows,
// and the file read back after a close.
#include <algorithm>
#include <random>

#include "index_fixture.h"

namespace {

using Entries = std::vector<std::pair<std::string, int32_t>>;

class ModelTest : public IndexFixture, public ::testing::WithParamInterface<int> {
  protected:
    static void expect_matches(int16_t index, const Entries& model);
};

// Compares the index with the model by full walks both ways and by seeking every entry.
void ModelTest::expect_matches(int16_t index, const Entries& model) {
    ASSERT_EQ(forward_keys(index), model);
    ASSERT_EQ(backward_keys(index), model);
    int16_t key_length = i4slot(index)->header.key_length;
    for (size_t i = 0; i < model.size(); ++i) {
        const auto& [key, recno] = model[i];
        ASSERT_EQ(i4seek_record_bytes(index, key.data(), key_length, recno), 0) << i;
        ASSERT_EQ(current(index), model[i]) << i;
        if (i == 0 || model[i - 1].first != key) {
            // The first of a run of equal keys is where a seek lands.
            ASSERT_EQ(i4seek_bytes(index, key.data(), key_length), 0) << i;
            ASSERT_EQ(current(index), model[i]) << i;
        }
    }
}

TEST_P(ModelTest, RandomInsertionsMatchASortedModel) {
    const int16_t key_length = int16_t(GetParam());
    // A key of one byte has few values: its long runs of equal keys are walked by every insertion
    // and every seek of a record, so fewer insertions show as much.
    const int insertions = key_length == 1 ? 2000 : key_length >= 100 ? 1500 : 4000;
    const int checked_each = 400;  // the checker after every one of the first insertions
    std::mt19937 rng(uint32_t(key_length) * 7919u);
    // Few distinct bytes, so that equal keys and shared prefixes are common.
    const uint8_t alphabet[] = {0x00, 0x00, 0x01, 'A', 'B', 0x7F, 0x80, 0xFE, 0xFF, 0xFF};
    auto random_key = [&] {
        std::string key(size_t(key_length), '\0');
        size_t varied = std::min<size_t>(size_t(key_length), 3);
        for (size_t i = 0; i < varied; ++i)
            key[i] = char(alphabet[rng() % sizeof alphabet]);
        if (rng() % 4 == 0) std::fill(key.begin(), key.end(), char(rng() % 2 ? 0x00 : 0xFF));
        return key;
    };

    int16_t table = bare_table();
    int16_t index = empty_index("m.ntx", key_length, table);
    Entries model;
    for (int n = 1; n <= insertions; ++n) {
        std::string key = random_key();
        int32_t recno = n;
        if (!model.empty() && rng() % 50 == 0) {
            // A pair that is already there is refused and changes nothing.
            const auto& again = model[rng() % model.size()];
            ASSERT_EQ(i4add(index, again.first.data(), again.second), 2);
            continue;
        }
        ASSERT_EQ(i4add(index, key.data(), recno), 0) << n;
        auto at = std::upper_bound(model.begin(), model.end(), key,
                                   [](const std::string& k, const auto& m) { return k < m.first; });
        model.insert(at, {key, recno});
        if (n <= checked_each) {
            ASSERT_EQ(checked_keys(index), int32_t(model.size())) << n;
        }
        if (n % 500 == 0) {
            ASSERT_NO_FATAL_FAILURE(expect_matches(index, model)) << n;
        }
        if (n % 1000 == 0) {
            // Another lock between batches: pages stay cached, the version moves once per lock.
            ASSERT_EQ(i4flush(index), 0);
        }
    }
    ASSERT_EQ(checked_keys(index), int32_t(model.size()));
    ASSERT_NO_FATAL_FAILURE(expect_matches(index, model));

    ASSERT_EQ(i4flush(index), 0);
    ASSERT_EQ(i4close(index), 0);
    EXPECT_EQ(read_file(path("m.ntx")).size() % 1024, 0u);
    index = bare_index("m.ntx", table);
    ASSERT_EQ(checked_keys(index), int32_t(model.size()));
    ASSERT_NO_FATAL_FAILURE(expect_matches(index, model));
}

INSTANTIATE_TEST_SUITE_P(KeyLengths, ModelTest, ::testing::Values(1, 10, 100, 330),
                         [](const auto& info) { return "Length" + std::to_string(info.param); });

}  // namespace
