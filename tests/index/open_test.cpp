// Opening an index: the real fixture walked through the cache, the header checks, the key
// test on a blank record, and selection.
#include <cstring>
#include <functional>

#include "engine/error/screen.h"
#include "index_fixture.h"
#include "run_process.h"

namespace {

class OpenTest : public IndexFixture {
  protected:
    // A table CUST with NAME C(10), CODE C(12), PRICE N(8,2), FLAG L and three records.
    int16_t cust_table() {
        write_dbf(path("cust.dbf"),
                  {{"NAME", 'C', 10}, {"CODE", 'C', 12}, {"PRICE", 'N', 8, 2}, {"FLAG", 'L', 1}},
                  {{"Smith", "C1", "   12.50", "T"},
                   {"Jones", "C2", "    1.00", "F"},
                   {"Brown", "C3", "   -3.25", "T"}});
        return d4open("cust");
    }
    // An index file whose single page is an empty root leaf.
    void index_file(const std::string& file, const NtxShape& shape) {
        write_ntx(path(file), shape, {ntx_key_page(shape, {})});
    }
    // The open of `name` is refused with `error` (0: an error of the parser) and leaves no slot
    // taken, no file open, and the selected table's index list and selection as they were.
    void expect_refused(const char* name, int16_t error, const std::string& what) {
        const int fds = open_descriptors();
        const int16_t free_head = h4free_head(index_state.pool);
        const int16_t list = d4current()->index_list;
        const int16_t selected = d4current()->selected_index;
        error_state.last_error = 0;
        EXPECT_EQ(i4open(name), -1) << what;
        if (error > 0) {
            EXPECT_EQ(error_state.last_error, error) << what;
        } else {
            EXPECT_NE(error_state.last_error, 0) << what;
        }
        EXPECT_EQ(open_descriptors(), fds) << what;
        EXPECT_EQ(h4free_head(index_state.pool), free_head) << what;
        EXPECT_EQ(d4current()->index_list, list) << what;
        EXPECT_EQ(d4current()->selected_index, selected) << what;
    }
};

struct KeyEntry {
    std::string key;
    int32_t recno;
};

// Walks an index in key order through the cache: every leaf key and every branch key, in order.
void walk(int16_t index, int16_t key_length, std::vector<KeyEntry>& out) {
    auto entry_at = [&](int16_t cur) {
        BlockSlot* b = b4slot(i4slot(index)->path);
        b->cur = cur;
        const uint8_t* e = b4entry(index);
        return KeyEntry{
            std::string(reinterpret_cast<const char*>(ntx_entry_key(e)), size_t(key_length)),
            ntx_entry_recno(e)};
    };
    int16_t count = ntx_page_count(b4slot(i4slot(index)->path)->page);
    if (b4leaf(index)) {
        for (int16_t i = 0; i < count; ++i)
            out.push_back(entry_at(i));
        return;
    }
    for (int16_t i = 0; i <= count; ++i) {
        b4slot(i4slot(index)->path)->cur = i;
        ASSERT_GE(b4down(index, -1), 0);
        walk(index, key_length, out);
        ASSERT_GE(b4up(index), 0);
        if (i < count) out.push_back(entry_at(i));
    }
}

TEST_F(OpenTest, RealIndexOpensWithItsTableAndYieldsItsKeysInOrder) {
    copy_fixture("ntx-char.dbf", path("ntx_char.dbf"));
    copy_fixture("ntx-char.ntx", path("ntx_char.ntx"));
    int16_t t = d4open("ntx_char");
    ASSERT_EQ(t, 0);
    int16_t ix0 = i4open("ntx_char");
    ASSERT_EQ(ix0, 0);
    EXPECT_EQ(i4select(ix0), 0);
    const IndexSlot& s = ix(ix0);
    EXPECT_STREQ(i4name(ix0), "NTX_CHAR.NTX");
    EXPECT_EQ(s.header.key_length, 78);
    EXPECT_EQ(s.header.version, 25);
    EXPECT_EQ(s.header.root, 7168);
    EXPECT_EQ(s.key_type, 'C');
    EXPECT_EQ(s.locked, 0);
    EXPECT_EQ(s.released_limit, 20);

    ASSERT_EQ(i4lock(ix0, 1), 0);
    ASSERT_GE(b4down(ix0, -1), 0);
    std::vector<KeyEntry> keys;
    walk(ix0, 78, keys);
    ASSERT_EQ(keys.size(), 68u);
    std::vector<bool> seen(69, false);
    for (size_t k = 0; k < keys.size(); ++k) {
        if (k > 0) {
            EXPECT_LE(std::memcmp(keys[k - 1].key.data(), keys[k].key.data(), 78), 0) << k;
        }
        int32_t r = keys[k].recno;
        ASSERT_TRUE(r >= 1 && r <= 68) << r;
        EXPECT_FALSE(seen[size_t(r)]);
        seen[size_t(r)] = true;
        ASSERT_EQ(d4go(r), 0);
        EXPECT_EQ(std::string(d4current()->current_record + 1, 78), keys[k].key) << r;
    }
    EXPECT_EQ(i4flush(ix0), 0);
    EXPECT_EQ(d4close(), 0);
}

TEST_F(OpenTest, HeaderChecksRefuseInTheirOrder) {
    ASSERT_EQ(cust_table(), 0);
    NtxShape good = ntx_shape("NAME", 10);
    index_file("first.ntx", good);
    int16_t first = i4open("first");
    ASSERT_EQ(first, 0);

    struct Case {
        const char* what;
        std::function<void(NtxShape&)> change;
    };
    const Case cases[] = {
        {"key length 339",
         [](NtxShape& s) { s = ntx_shape("NAME", 339), s.half_page = 1, s.max_items = 2; }},
        {"key length 0", [](NtxShape& s) { s.key_length = 0, s.item_size = 8; }},
        {"odd max_items", [](NtxShape& s) { s.max_items = 49; }},
        {"half_page 0", [](NtxShape& s) { s.half_page = 0, s.max_items = 0; }},
        {"item_size", [](NtxShape& s) { s.item_size = 19; }},
        {"signature 7", [](NtxShape& s) { s.signature = 7; }},
        // Geometries whose slots would outrun the page.
        {"key length 338",
         [](NtxShape& s) { s = ntx_shape("NAME", 338), s.half_page = 1, s.max_items = 2; }},
        {"too many items", [](NtxShape& s) { s.half_page = 26, s.max_items = 52; }},
        // The first failing check decides; all of these give the same answer.
        {"negative half_page", [](NtxShape& s) { s.half_page = -1, s.max_items = -2; }},
    };
    for (const Case& c : cases) {
        NtxShape shape = good;
        c.change(shape);
        index_file("bad.ntx", shape);
        expect_refused("bad", 320, c.what);
    }
    EXPECT_EQ(d4current()->index_list, first);
}

TEST_F(OpenTest, AcceptedHeaders) {
    ASSERT_EQ(cust_table(), 0);
    // The longest key of which two fit a page, with the last slot ending at byte 1022.
    write_dbf(path("wide.dbf"), {{"TEXT", 'C', 330}}, {});
    ASSERT_EQ(d4open("wide"), 1);
    NtxShape wide = ntx_shape("TEXT", 330);
    index_file("wide.ntx", wide);
    int16_t w = i4open("wide");
    ASSERT_GE(w, 0);
    EXPECT_EQ(ix(w).table_ref, 1);

    ASSERT_EQ(d4select(0), 1);
    NtxShape unique = ntx_shape("NAME", 10);
    unique.signature = 262;
    index_file("uniq.ntx", unique);
    int16_t u = i4open("uniq");
    ASSERT_GE(u, 0);
    EXPECT_EQ(ix(u).header.unique, 1);
    EXPECT_EQ(ix(u).header.signature, 262);

    // Numeric keys pass whatever their length.
    NtxShape num = ntx_shape("PRICE", 17);
    index_file("price.ntx", num);
    int16_t p = i4open("price");
    ASSERT_GE(p, 0);
    EXPECT_EQ(ix(p).key_type, 'N');
    NtxShape num2 = ntx_shape("PRICE * 2", 4);
    index_file("price2.ntx", num2);
    EXPECT_GE(i4open("price2"), 0);
}

TEST_F(OpenTest, KeyTestOnABlankRecord) {
    ASSERT_EQ(cust_table(), 0);
    NtxShape good = ntx_shape("NAME", 10);
    index_file("first.ntx", good);
    int16_t first = i4open("first");
    ASSERT_EQ(first, 0);
    ASSERT_EQ(d4go(2), 0);
    std::string before(d4current()->current_record, 32);

    struct Case {
        const char* expr;
        int16_t key_length;
        int16_t error;
    };
    const Case cases[] = {
        {"FLAG", 1, 350},        // a logical key
        {"NAME = 'x'", 2, 350},  // a comparison is logical too
        {"CODE", 10, 360},       // 12 characters against 10
        {"CODE", 14, 360},       // 12 characters against 14: shorter than the header's
        {"NAME + CODE", 21, 360},
        {"NOSUCHFIELD", 10, 0},  // reported by the parser
        {"NAME +", 10, 0},
        {"PRICE / 0", 17, 540},  // the evaluation fails: its program is freed too
    };
    for (const Case& c : cases) {
        index_file("bad.ntx", ntx_shape(c.expr, c.key_length));
        expect_refused("bad", c.error, c.expr);
    }
    EXPECT_EQ(d4current()->index_list, first);
    // The current record and its number are as before every try.
    EXPECT_EQ(d4recno(), 2);
    EXPECT_EQ(std::string(d4current()->current_record, 32), before);
    index_file("code.ntx", ntx_shape("CODE", 12));
    EXPECT_EQ(i4open("code"), 1);
    EXPECT_EQ(d4recno(), 2);
    EXPECT_EQ(std::string(d4current()->current_record, 32), before);
}

TEST_F(OpenTest, ShortOrUnreadableHeaderAndMissingFile) {
    ASSERT_EQ(cust_table(), 0);
    index_file("good.ntx", ntx_shape("NAME", 10));
    ASSERT_EQ(i4open("good"), 0);
    write_file(path("short.ntx"), std::vector<unsigned char>(279, 0));
    expect_refused("short", 140, "279 header bytes");
    expect_refused("missing", 120, "no such file");
    const std::string too_long(size_t(u4name_max) + 10, 'N');  // longer than any path
    expect_refused(too_long.c_str(), 120, "a name longer than the path limit");

    // A read that fails for a moment (the region held) is tried again, and given up after 5
    // tries; an I/O error, or a seek that fails, refuses the open at once.
    index_file("other.ntx", ntx_shape("NAME", 10));
    os::inject(os::Op::read, 1, os::Fault::errno13);
    error_state.last_error = 0;
    int16_t other = i4open("other");
    EXPECT_EQ(other, 1);
    EXPECT_EQ(error_state.last_error, 0);
    EXPECT_EQ(i4close(other), 0);
    os::inject(os::Op::read, 0, os::Fault::errno13);
    int reads = os::calls(os::Op::read);
    expect_refused("other", 140, "reads that keep failing for a moment");
    EXPECT_EQ(os::calls(os::Op::read) - reads, 5);
    os::clear_faults();
    for (os::Op op : {os::Op::read, os::Op::seek}) {
        os::inject(op, 1, os::Fault::fail);
        reads = os::calls(os::Op::read);
        expect_refused("other", 140, "a read or seek that fails");
        EXPECT_LE(os::calls(os::Op::read) - reads, 1);
        os::clear_faults();
    }
}

// Indexes that other programs write for what this engine does not keep are refused at the open,
// with the reason; the byte behind the header image is read where the file has it.
TEST_F(OpenTest, ConditionAndDescendingOrderAreRefusedWithTheReason) {
    ASSERT_EQ(cust_table(), 0);
    struct Case {
        const char* what;
        std::function<void(std::vector<unsigned char>&)> change;
        const char* reason;  // null: the index opens
    };
    const Case cases[] = {
        {"signature 7", [](std::vector<unsigned char>& f) { f[0] = 7, f[1] = 0; },
         "an index with a FOR condition is not supported"},
        {"byte 280 is 1", [](std::vector<unsigned char>& f) { f[280] = 1; },
         "a descending index is not supported"},
        {"byte 280 is 0", [](std::vector<unsigned char>&) {}, nullptr},
        {"the header image alone", [](std::vector<unsigned char>& f) { f.resize(280); }, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        index_file("flags.ntx", ntx_shape("NAME", 10));
        std::vector<unsigned char> file = read_file(path("flags.ntx"));
        c.change(file);
        write_file(path("flags.ntx"), file);
        screen::push_keys({13});
        if (c.reason == nullptr) {
            const int16_t opened = i4open("flags");
            ASSERT_GE(opened, 0);
            EXPECT_EQ(i4close(opened), 0);
            continue;
        }
        std::string err = reported([&] { expect_refused("flags", 320, c.what); });
        EXPECT_EQ(err, error_screen(320, "File is not an Index File", {"FLAGS.NTX", c.reason}));
    }
}

TEST_F(OpenTest, SecondOpenAndSelection) {
    ASSERT_EQ(cust_table(), 0);
    index_file("one.ntx", ntx_shape("NAME", 10));
    index_file("two.ntx", ntx_shape("CODE", 12));
    int16_t one = i4open("one");
    int16_t two = i4open("two");
    ASSERT_EQ(one, 0);
    ASSERT_EQ(two, 1);
    TableSlot* t = d4current();
    EXPECT_EQ(t->index_list, two);
    EXPECT_EQ(t->selected_index, two);
    EXPECT_EQ(ix(two).prev, one);  // walking the list meets the newer index first
    EXPECT_EQ(i4current(), two);

    // The same file by another spelling: the first reference, the selection unchanged.
    EXPECT_EQ(i4select(one), two);
    for (const char* name : {"one", "ONE.NTX", "One.ntx", "one.NTX"})
        EXPECT_EQ(i4open(name), one);
    EXPECT_EQ(t->selected_index, one);
    EXPECT_EQ(i4lookup("two"), two);
    EXPECT_EQ(i4lookup("tw"), -1);  // whole names only
    EXPECT_EQ(i4lookup("two "), two);

    // An index of another table deselects.
    write_dbf(path("other.dbf"), {{"NAME", 'C', 10}}, {});
    ASSERT_EQ(d4open("other"), 1);
    index_file("three.ntx", ntx_shape("NAME", 10));
    int16_t three = i4open("three");
    ASSERT_EQ(three, 2);
    ASSERT_EQ(d4select(0), 1);
    // Opened again for this table: the other table's index, nothing selected or added here.
    EXPECT_EQ(i4open("three"), three);
    EXPECT_EQ(t->selected_index, one);
    EXPECT_EQ(t->index_list, two);
    EXPECT_EQ(ix(three).table_ref, 1);
    EXPECT_EQ(i4select(three), one);
    EXPECT_EQ(t->selected_index, -1);
    EXPECT_EQ(i4current(), two);  // none selected: the index the list names
    EXPECT_EQ(i4select(-1), -1);

    // A filter goes to the current index.
    static int16_t (*const keep)() = [] { return int16_t(0); };
    EXPECT_EQ(i4filter(keep), 0);
    EXPECT_EQ(ix(two).filter, keep);
    ASSERT_EQ(d4select(-1), 0);
}

TEST_F(OpenTest, SelectingFlushesAndUnlocksThePreviousIndex) {
    ASSERT_EQ(cust_table(), 0);
    index_file("one.ntx", ntx_shape("NAME", 10));
    index_file("two.ntx", ntx_shape("CODE", 12));
    int16_t one = i4open("one");
    int16_t two = i4open("two");
    ASSERT_EQ(i4lock(two, 1), 0);
    ix(two).header.version = int16_t(ix(two).seen_version + 1);
    EXPECT_EQ(i4select(one), two);
    EXPECT_EQ(ix(two).locked, 0);
    EXPECT_EQ(file16("two.ntx", 2), 1);
}

}  // namespace
