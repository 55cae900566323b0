// A real index written by another program: every key is found where it is, keys added here keep
// the tree readable, and Perl's XBase module (Debian's libdbd-xbase-perl) reads the records back
// through the index in the order this engine keeps.
#include <algorithm>
#include <fstream>
#include <random>

#include "index_fixture.h"
#include "run_process.h"

namespace {

using Entries = std::vector<std::pair<std::string, int32_t>>;

constexpr const char* kPerl = "/usr/bin/perl";

bool perl_xbase_present() {
    if (!file_exists(kPerl)) return false;
    return run_process(kPerl, {"-MXBase", "-e", "1"}, ".").status == 0;
}

class InteropTest : public IndexFixture {
  protected:
    // The fixture's table with more records appended (their V1 values given), written as
    // ntx_char.dbf beside a copy of its index.
    void write_table(const std::vector<std::string>& more) {
        copy_fixture("ntx-char.dbf", path("ntx_char.dbf"));
        copy_fixture("ntx-char.ntx", path("ntx_char.ntx"));
        std::vector<unsigned char> dbf = read_file(path("ntx_char.dbf"));
        uint32_t count = le_get32(&dbf[4]);
        size_t header = le_get16(&dbf[8]), reclen = le_get16(&dbf[10]);
        ASSERT_EQ(reclen, 79u);
        dbf.resize(header + count * reclen);  // no end-of-file byte after the last record
        for (const std::string& v : more) {
            std::string record = " " + ntx_key(v, 78);
            dbf.insert(dbf.end(), record.begin(), record.end());
        }
        le_put32(&dbf[4], uint32_t(count + more.size()));
        write_file(path("ntx_char.dbf"), dbf);
    }
    static std::string field_of(int32_t record) {
        EXPECT_EQ(d4go(record), 0);
        return std::string(d4current()->current_record + 1, 78);
    }
};

TEST_F(InteropTest, RealIndexTakesKeysAndStaysReadableByPerlXBase) {
    // New values: copies of stored ones (they go after their equals), values before and after
    // every stored one, and enough others to split leaves and the root.
    std::mt19937 rng(68);
    std::vector<std::string> more = {"", "0", "~~~~", "1", "3", "8d"};
    for (int i = 0; i < 140; ++i) {
        std::string v;
        for (int n = 1 + int(rng() % 5); n > 0; --n)
            v += "0123456789abcdefghijklmnopqrstuvwxyz"[rng() % 36];
        more.push_back(v);
    }
    write_table(more);
    ASSERT_EQ(d4open("ntx_char"), 0);
    int16_t n = i4open("ntx_char");
    ASSERT_EQ(n, 0);
    const int32_t stored = 68;

    // Every stored key is found by its text, and with its record.
    for (int32_t r = 1; r <= stored; ++r) {
        std::string key = field_of(r);
        ASSERT_EQ(i4seek(n, key.c_str()), 0) << r;
        EXPECT_EQ(current(n).first, key);
        ASSERT_EQ(i4seek_record(n, key.c_str(), r), 0) << r;
        EXPECT_EQ(current(n).second, r);
    }
    Entries model = forward_keys(n);
    ASSERT_EQ(model.size(), size_t(stored));
    ASSERT_EQ(checked_keys(n), stored);

    for (size_t i = 0; i < more.size(); ++i) {
        int32_t r = stored + 1 + int32_t(i);
        std::string key = field_of(r);
        ASSERT_EQ(i4add(n, key.data(), r), 0) << r;
        auto at = std::upper_bound(model.begin(), model.end(), key,
                                   [](const std::string& k, const auto& m) { return k < m.first; });
        model.insert(at, {key, r});
    }
    EXPECT_NE(ix(n).header.root, 7168);  // the root has split
    ASSERT_EQ(checked_keys(n), int32_t(model.size()));
    ASSERT_EQ(forward_keys(n), model);
    ASSERT_EQ(i4flush(n), 0);
    ASSERT_EQ(d4close(), 0);

    if (!perl_xbase_present())
        GTEST_SKIP() << "Perl XBase is not installed (Debian package libdbd-xbase-perl): the "
                        "index was not read back by another program";
    // The module counts records from 0.
    std::ofstream(path("read.pl")) << "use strict; use XBase;\n"
                                      "my $t = XBase->new('ntx_char.dbf') or die XBase->errstr;\n"
                                      "my $c = $t->prepare_select_with_index('ntx_char.ntx', 'V1')"
                                      " or die $t->errstr;\n"
                                      "while (my ($v) = $c->fetch) {\n"
                                      "  print $c->last_fetched + 1, '|', $v, \"\\n\";\n"
                                      "}\n";
    ProcessResult perl = run_process(kPerl, {"read.pl"}, dir_);
    ASSERT_EQ(perl.status, 0) << perl.err;
    std::vector<std::string> lines = split_lines(perl.out);
    ASSERT_EQ(lines.size(), model.size()) << perl.err;
    for (size_t i = 0; i < model.size(); ++i) {
        std::string value = model[i].first;
        value.erase(value.find_last_not_of(' ') + 1);
        std::string expected = std::to_string(model[i].second) + "|" + value;
        EXPECT_EQ(lines[i].substr(0, lines[i].find_last_not_of(' ') + 1), expected) << i;
    }
}

TEST_F(InteropTest, RemovalsKeepTheRealIndexReadableByPerlXBase) {
    // The real index grown past a root split, then most keys removed again in random order:
    // leaves are freed, branch keys replaced by their predecessors, rightmost children dropped.
    std::mt19937 rng(12);
    std::vector<std::string> more;
    for (int i = 0; i < 140; ++i) {
        std::string v;
        for (int n = 1 + int(rng() % 5); n > 0; --n)
            v += "0123456789abcdefghijklmnopqrstuvwxyz"[rng() % 36];
        more.push_back(v);
    }
    write_table(more);
    ASSERT_EQ(d4open("ntx_char"), 0);
    const int16_t n = i4open("ntx_char");
    ASSERT_EQ(n, 0);
    const int32_t records = 68 + int32_t(more.size());
    for (int32_t r = 69; r <= records; ++r) {
        const std::string key = field_of(r);
        ASSERT_EQ(i4add(n, key.data(), r), 0) << r;
    }
    std::vector<int32_t> order;
    for (int32_t r = 1; r <= records; ++r)
        order.push_back(r);
    std::shuffle(order.begin(), order.end(), rng);
    order.resize(size_t(records) - 60);  // 60 records keep their keys
    for (int32_t r : order) {
        const std::string key = field_of(r);
        ASSERT_EQ(i4remove(n, key.data(), r), 0) << r;
    }
    Entries model = forward_keys(n);
    ASSERT_EQ(model.size(), 60u);
    ASSERT_EQ(checked_keys(n), 60);
    EXPECT_NE(ix(n).header.free_list, 0);
    ASSERT_EQ(i4flush(n), 0);
    ASSERT_EQ(d4close(), 0);

    if (!perl_xbase_present())
        GTEST_SKIP() << "Perl XBase is not installed (Debian package libdbd-xbase-perl): the "
                        "index was not read back by another program";
    std::ofstream(path("read.pl")) << "use strict; use XBase;\n"
                                      "my $t = XBase->new('ntx_char.dbf') or die XBase->errstr;\n"
                                      "my $c = $t->prepare_select_with_index('ntx_char.ntx', 'V1')"
                                      " or die $t->errstr;\n"
                                      "while (my ($v) = $c->fetch) {\n"
                                      "  print $c->last_fetched + 1, '|', $v, \"\\n\";\n"
                                      "}\n";
    ProcessResult perl = run_process(kPerl, {"read.pl"}, dir_);
    ASSERT_EQ(perl.status, 0) << perl.err;
    std::vector<std::string> lines = split_lines(perl.out);
    ASSERT_EQ(lines.size(), model.size()) << perl.out;
    for (size_t i = 0; i < model.size(); ++i) {
        std::string value = model[i].first;
        value.erase(value.find_last_not_of(' ') + 1);
        EXPECT_EQ(lines[i].substr(0, lines[i].find_last_not_of(' ') + 1),
                  std::to_string(model[i].second) + "|" + value)
            << i;
    }
}

}  // namespace
