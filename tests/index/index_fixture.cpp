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
    slot->index_list = slot->selected_index = -1;
    slot->lock_state = -1;
    table_state.list = table_state.selected = t;
    return t;
}

int16_t IndexFixture::bare_index(const std::string& file, int16_t table, bool on_list) {
    char name[u4name_size];
    u4name(name, file.c_str(), ".NTX");
    int16_t n = h4alloc(&index_state.pool, -1);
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
    for (int16_t b = h4free_head(pool); b < h4capacity(pool); b = h4next(pool, b))
        ++free_count;
    return h4capacity(pool) - free_count;
}

void IndexFixture::set_cur(int16_t index, int16_t cur) {
    blk(ix(index).path).cur = cur;
}

int IndexFixture::open_descriptors() {
    int n = 0;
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
    return int16_t(b[0] | (b[1] << 8));
}

void IndexFixture::write_file16(const std::string& file, long offset, int16_t value) const {
    std::fstream io(path(file), std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(offset);
    char b[2] = {char(value & 0xFF), char((value >> 8) & 0xFF)};
    io.write(b, 2);
}
