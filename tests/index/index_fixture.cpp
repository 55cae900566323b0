/*
 * Builds table and index slots directly in the engine's global pools and reads the same pools
 * back, so tests can watch cache, lock and tree state from inside. A test makes a table slot
 * first, then attaches an index whose header is decoded from a real file; the list walkers, key
 * readers and tree check then work from the returned slot number. The two-byte file helpers go
 * round the engine and see only what has been flushed to disk.
 */
#include "index_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>

void IndexFixture::SetUp() {
    EngineTest::SetUp();
    ASSERT_EQ(d4init(), 0);
}

int16_t IndexFixture::bare_table() {
    int16_t t = h4alloc(&table_state.pool, table_state.list);
    TableSlot* slot = h4ptr<TableSlot>(table_state.pool, t);
    slot->file_handle = -1;
    // -1 marks an empty index list; bare_index later puts its slot at the head.
    slot->index_list = slot->selected_index = -1;
    slot->lock_state = -1;
    table_state.list = table_state.selected = t;
    return t;
}

int16_t IndexFixture::bare_index(const std::string& file, int16_t table, bool on_list) {
    char name[u4name_size];
    u4name(name, file.c_str(), ".NTX");
    int16_t n = h4alloc(&index_state.pool, -1);
    // ASSERT macros work only in functions returning void, so a failure here is recorded and the
    // code runs on.
    EXPECT_GE(n, 0);
    IndexSlot& s = ix(n);
    s.file_name = static_cast<char*>(u4alloc(uint16_t(std::strlen(name) + 1)));
    std::strcpy(s.file_name, name);
    s.handle = u4open(name, 0);
    EXPECT_GE(s.handle, 0);
    uint8_t bytes[kNtxHeaderSize] = {};
    EXPECT_EQ(os::read(s.handle, bytes, kNtxHeaderSize), kNtxHeaderSize);
    ntx_header_decode(bytes, &s.header);
    s.path = s.released_oldest = s.released_newest = -1;
    s.released_limit = core_state.released_page_limit;
    s.key_type = 'C';
    s.table_ref = table;
    if (table >= 0 && on_list) {
        // With on_list false, table_ref still names the table, but the table's list and selection
        // stay as they were.
        TableSlot* t = d4slot(table);
        h4add(&index_state.pool, t->index_list, n, 0);
        t->index_list = t->selected_index = n;
    }
    return n;
}

std::vector<int32_t> IndexFixture::path_pages(int16_t index) {
    std::vector<int32_t> out;
    int16_t b = ix(index).path;
    if (b < 0) return out;
    // The path field holds the head, the deepest page, so the walk first goes back to the root.
    for (b = h4first(&index_state.block_pool, b); b >= 0; b = h4next(index_state.block_pool, b))
        out.push_back(blk(b).page_pos);
    return out;
}

std::vector<int32_t> IndexFixture::released_pages(int16_t index) {
    std::vector<int32_t> out;
    for (int16_t b = ix(index).released_oldest; b >= 0; b = h4next(index_state.block_pool, b))
        out.push_back(blk(b).page_pos);
    return out;
}

int IndexFixture::used_blocks() {
    int free_count = 0;
    char* pool = index_state.block_pool;
    // The free chain ends at an index not below the capacity, whereas the block lists above end at
    // a negative one.
    for (int16_t b = h4free_head(pool); b < h4capacity(pool); b = h4next(pool, b))
        ++free_count;
    return h4capacity(pool) - free_count;
}

void IndexFixture::set_cur(int16_t index, int16_t cur) {
    // Needs a loaded path: a path of -1 is not caught here.
    blk(ix(index).path).cur = cur;
}

int IndexFixture::open_descriptors() {
    int n = 0;
    // The iterator's own descriptor is counted too, so compare two results rather than reading one
    // as exact.
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

int16_t IndexFixture::file16(const std::string& file, long offset) const {
    std::ifstream in(path(file), std::ios::binary);
    in.seekg(offset);
    unsigned char b[2] = {};
    in.read(reinterpret_cast<char*>(b), 2);
    // Low byte first: bytes 6 and 1 give 6 + 256 = 262. A failed read leaves zeros and returns 0.
    return int16_t(b[0] | (b[1] << 8));
}

void IndexFixture::write_file16(const std::string& file, long offset, int16_t value) const {
    // Opening with in as well as out keeps the file's contents; out alone would truncate it.
    std::fstream io(path(file), std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(offset);
    char b[2] = {char(value & 0xFF), char((value >> 8) & 0xFF)};
    io.write(b, 2);
}

int16_t IndexFixture::shaped_index(const std::string& file, const NtxShape& shape, int16_t table) {
    write_ntx(path(file), shape, {ntx_key_page(shape, {})});
    return bare_index(file, table);
}

int16_t IndexFixture::empty_index(const std::string& file, int16_t key_length, int16_t table,
                                  bool unique) {
    NtxShape shape = ntx_shape("KEY", key_length);
    if (unique) shape.unique = 1;
    return shaped_index(file, shape, table);
}

int32_t IndexFixture::checked_keys(int16_t index, bool ascending_records) {
    char message[200];
    int32_t keys = i4check(index, ascending_records, message, int32_t(sizeof message));
    EXPECT_GE(keys, 0) << message;
    return keys;
}

std::pair<std::string, int32_t> IndexFixture::current(int16_t index) {
    const uint8_t* e = b4entry(index);
    if (e == nullptr || ix(index).path < 0) return {"", 0};
    const BlockSlot& b = blk(ix(index).path);
    // An entry number equal to the count holds no key; in a branch page it is the rightmost child.
    if (b.cur < 0 || b.cur >= ntx_page_count(b.page)) return {"", 0};
    // The explicit length keeps NUL bytes inside the key.
    return {std::string(reinterpret_cast<const char*>(ntx_entry_key(e)),
                        size_t(ix(index).header.key_length)),
            ntx_entry_recno(e)};
}

std::vector<std::pair<std::string, int32_t>> IndexFixture::forward_keys(int16_t index) {
    std::vector<std::pair<std::string, int32_t>> out;
    if (i4top(index) != 0) return out;
    // i4top already stands on the first key, so it is stored before any skip; a skip result other
    // than 1 ends the walk.
    do
        out.push_back(current(index));
    while (i4skip(index, 1) == 1);
    return out;
}

std::vector<std::pair<std::string, int32_t>> IndexFixture::backward_keys(int16_t index) {
    std::vector<std::pair<std::string, int32_t>> out;
    if (i4bottom(index) != 0) return out;
    do
        out.push_back(current(index));
    while (i4skip(index, -1) == -1);
    return {out.rbegin(), out.rend()};
}
