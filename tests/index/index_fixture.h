// A started engine with helpers to look into the index layer's lists.
#pragma once

#include <string>
#include <vector>

#include "engine_test.h"
#include "ntx_files.h"

class IndexFixture : public EngineTest {
  protected:
    void SetUp() override;

    // A table slot without a file, on the table list and selected: enough for the page cache
    // and the lock, which know a table only by its index list.
    int16_t bare_table();
    // An index attached to a table (or to none, with -1) without compiling its key, so that
    // the cache and the lock are tested apart from the expression engine. With on_list false
    // the index names the table but is not on its list.
    int16_t bare_index(const std::string& file, int16_t table, bool on_list = true);

    static IndexSlot& ix(int16_t index) { return *i4slot(index); }
    static BlockSlot& blk(int16_t block) { return *b4slot(block); }
    // File positions of the path from the root to the head, and of the released list from the
    // oldest to the newest.
    static std::vector<int32_t> path_pages(int16_t index);
    static std::vector<int32_t> released_pages(int16_t index);
    // Blocks of the pool in use.
    static int used_blocks();
    // Sets the current entry of the path head.
    static void set_cur(int16_t index, int16_t cur);
    // Open file descriptors of this process: what a failed open must leave as it was.
    static int open_descriptors();
    // An index of one empty root leaf at 1024 with the rebuild's geometry for the key length
    // (or the given shape), attached to the table without compiling its key.
    int16_t empty_index(const std::string& file, int16_t key_length, int16_t table,
                        bool unique = false);
    int16_t shaped_index(const std::string& file, const NtxShape& shape, int16_t table);
    // The tree checker's key count; a violation fails the test with the checker's text.
    static int32_t checked_keys(int16_t index, bool ascending_records = false);
    // The key and record at the current position (empty key when there is none).
    static std::pair<std::string, int32_t> current(int16_t index);
    // Every key and record in index order, by single skips from the top (or from the bottom,
    // returned in forward order).
    static std::vector<std::pair<std::string, int32_t>> forward_keys(int16_t index);
    static std::vector<std::pair<std::string, int32_t>> backward_keys(int16_t index);

    // Reads two bytes of a file at an offset, as another program would.
    int16_t file16(const std::string& file, long offset) const;
    void write_file16(const std::string& file, long offset, int16_t value) const;
};
