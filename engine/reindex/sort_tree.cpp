// The merge's selection tree: a loser tree over the runs, so that each item given costs one
// walk from a leaf to the root (about log2 of the runs compares) instead of a scan of all.
#include "engine/reindex/reindex_internal.h"
#include "engine/reindex/sort_key.h"

namespace {

// Run a comes before run b: a smaller next key, or an equal key in an earlier run.
inline bool run_before(const SortState& s, int16_t a, int16_t b) {
    const uint64_t pa = s.tree.prefix[a], pb = s.tree.prefix[b];
    if (pa != pb) return pa < pb;
    if (s.key_length > 8) {
        const int r = sort_key::compare_rest(s.storage + s.runs[a].current,
                                             s.storage + s.runs[b].current, s.key_length);
        if (r != 0) return r < 0;
    }
    return a < b;
}

inline void load_prefix(SortState& s, int16_t run_index) {
    s.tree.prefix[run_index] =
        sort_key::prefix(s.storage + s.runs[run_index].current, s.key_length);
}

}  // namespace

void s4tree_build() {
    SortState& s = sort_state;
    const int16_t n = s.planned_runs;
    // Leaf i sits at position n + i of a heap-ordered tree; position p plays the winners of
    // positions 2p and 2p + 1, so every position below n has two children.
    int16_t winner[2 * kSortMaxRuns];
    for (int16_t i = 0; i < n; ++i) {
        load_prefix(s, i);
        winner[n + i] = i;
    }
    for (int16_t p = static_cast<int16_t>(n - 1); p >= 1; --p) {
        const int16_t a = winner[2 * p], b = winner[2 * p + 1];
        const bool a_wins = run_before(s, a, b);
        winner[p] = a_wins ? a : b;
        s.tree.node[p] = a_wins ? b : a;
    }
    s.tree.node[0] = winner[1];
    s.tree.leaves = n;
}

void s4tree_replay(int16_t run_index) {
    SortState& s = sort_state;
    load_prefix(s, run_index);
    int32_t candidate = run_index;
    uint64_t candidate_prefix = s.tree.prefix[run_index];
    for (int32_t p = (run_index + s.tree.leaves) / 2; p >= 1; p /= 2) {
        const int32_t loser = s.tree.node[p];
        const uint64_t loser_prefix = s.tree.prefix[loser];
        // The prefixes decide through masks, not a branch that random keys would mispredict;
        // equal prefixes look at the rest of the keys.
        bool loser_first = loser_prefix < candidate_prefix;
        if (loser_prefix == candidate_prefix)
            loser_first =
                run_before(s, static_cast<int16_t>(loser), static_cast<int16_t>(candidate));
        const uint64_t mask = 0 - static_cast<uint64_t>(loser_first);
        const int32_t swap = (loser ^ candidate) & static_cast<int32_t>(mask);
        s.tree.node[p] = static_cast<int16_t>(loser ^ swap);
        candidate ^= swap;
        candidate_prefix ^= (loser_prefix ^ candidate_prefix) & mask;
    }
    s.tree.node[0] = static_cast<int16_t>(candidate);
}
