// Shared support of the sort tests: items with a reference order, running a whole sort, and
// a look at the spool files in the test's folder.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/error/screen.h"
#include "engine/reindex/reindex_internal.h"
#include "engine_test.h"

struct SortItem {
    std::vector<unsigned char> key;
    int32_t recno = 0;
    bool operator==(const SortItem&) const = default;
};

// The expected order: by key bytes compared unsigned, equal keys in arrival order.
inline std::vector<SortItem> reference_order(std::vector<SortItem> items) {
    std::stable_sort(items.begin(), items.end(),
                     [](const SortItem& a, const SortItem& b) { return a.key < b.key; });
    return items;
}

// count items whose keys are drawn from `distinct` random keys over the given byte values,
// so that equal keys are frequent; record numbers are random, so that only arrival order can
// explain how equal keys come out.
inline std::vector<SortItem> random_items(int32_t count, int16_t key_length, int32_t distinct,
                                          const std::vector<unsigned char>& symbols,
                                          uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<unsigned char>> pool(static_cast<size_t>(std::max(distinct, 1)));
    for (auto& key : pool) {
        key.resize(static_cast<size_t>(key_length));
        for (auto& b : key)
            b = symbols[rng() % symbols.size()];
    }
    std::vector<SortItem> items(static_cast<size_t>(count));
    for (auto& item : items) {
        item.key = pool[rng() % pool.size()];
        item.recno = static_cast<int32_t>(rng() & 0x7FFFFFFF);
    }
    return items;
}

// A test name from a case's name: letters and digits kept, everything else '_'.
struct CaseName {
    template <class Info>
    std::string operator()(const Info& info) const {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    }
};

// Byte values that stress an unsigned comparison.
inline const std::vector<unsigned char> kEdgeBytes = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};

// A started engine (so that errors go to the error window); each test sizes the arena.
class SortTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        ASSERT_EQ(d4init(), 0);
        screen::push_keys({13, 13, 13, 13});  // the key that each error report waits for
    }
    void give_arena(int32_t bytes) { ASSERT_EQ(m4setup(bytes, 0, 1), bytes); }
    // Items go to the storage even where few keys would keep them in the dictionary, for the
    // tests that sort the storage's pointers themselves.
    static void items_in_storage() { i4sort_memory(0); }

    // Puts every item; the result of the first failing put, else 0.
    static int16_t put_all(const std::vector<SortItem>& items) {
        for (const SortItem& item : items) {
            int16_t rc = s4put(item.key.data(), &item.recno);
            if (rc != 0) return rc;
        }
        return 0;
    }

    // Takes every item back until the sort gives none; stops at a failing get.
    static int16_t get_all(int16_t key_length, std::vector<SortItem>& out) {
        for (;;) {
            const char* p = nullptr;
            int16_t rc = s4get(&p);
            if (rc != 0) return rc;
            if (p == nullptr) return 0;
            SortItem item;
            item.key.assign(p, p + key_length);
            std::memcpy(&item.recno, p + key_length, 4);
            out.push_back(item);
        }
    }

    // The largest count that s4init lays out in memory (result 0) for this key length.
    static int32_t in_memory_capacity(int16_t key_length) {
        int32_t lo = 0, hi = 1 << 20;
        while (lo < hi) {
            int32_t mid = lo + (hi - lo + 1) / 2;
            bool fits = s4init(mid, key_length, 4) == 0;
            s4free();
            if (fits)
                lo = mid;
            else
                hi = mid - 1;
        }
        return lo;
    }

    // The bytes of the open spool file, which has no name on the disk to read it by.
    static std::vector<unsigned char> spool_bytes() {
        return read_file("/proc/self/fd/" + std::to_string(sort_state.spool));
    }
    // A file system without files that have no name: the spool is then a named file whose
    // name is removed at once.
    static void without_unnamed_files() { os::inject(os::Op::create, 1, os::Fault::errno22); }

    // Names of the spool files in the test's folder.
    std::vector<std::string> spool_files() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            std::string name = e.path().filename().string();
            if (name.rfind("T4", 0) == 0) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};
