// The key of an index for the current record: the rebuild's form for every key, exactly
// key_length bytes.
#include <string>

#include "index_fixture.h"

namespace {

class KeyTest : public IndexFixture {
  protected:
    void SetUp() override {
        IndexFixture::SetUp();
        write_dbf(path("t.dbf"),
                  {{"NAME", 'C', 10}, {"QTY", 'N', 8, 2}, {"AMT", 'N', 17, 2}, {"HIRED", 'D', 8}},
                  {
                      {"Smith", "   12.50", "            12.50", "19901225"},  // 1
                      {"Jones", "   -1.50", "           -12.50", ""},          // 2
                      {"Brown", "12.5", "  -12345678901234", "20000229"},      // 3
                      {"Green", "    0.05", "   -0.001", "19700101"},          // 4
                      {"Black", "    7.00", " 123456789012345", "20240305"},   // 5
                      {"White", "       0", "             0.05", "19991231"},  // 6
                  });
        ASSERT_EQ(d4open("t"), 0);
    }
    // Opens an index of the expression with that key length and decimals.
    int16_t index(const std::string& expr, int16_t key_length, int16_t decimals = 0) {
        NtxShape shape = ntx_shape(expr, key_length);
        shape.key_decimals = decimals;
        const std::string file = "k" + std::to_string(++files_) + ".ntx";
        write_ntx(path(file), shape, {ntx_key_page(shape, {})});
        return i4open(file.c_str());
    }
    // The key of the index for record r, as bytes; checks the NUL after it.
    static std::string key(int16_t index, int32_t r) {
        EXPECT_EQ(d4go(r), 0);
        const char* k = i4key(index);
        if (k == nullptr) return "<null>";
        const size_t n = size_t(i4slot(index)->header.key_length);
        EXPECT_EQ(k[n], '\0');
        return std::string(k, n);
    }
    int files_ = 0;
};

std::string complemented(std::string s) {
    for (char& c : s)
        c = char(0x5C - c);
    return s;
}

TEST_F(KeyTest, EveryKindOfKeyInTheRebuildsForm) {
    struct Case {
        const char* expr;
        int16_t key_length, decimals;
        int32_t record;
        std::string key;
    };
    const std::string zeros183(183, '0');
    const Case cases[] = {
        {"NAME", 10, 0, 1, "Smith     "},
        // A text shorter than the key is padded with blanks, as the rebuild pads it.
        {"IIF(QTY>5,\"AB\",\"ABCDEFGHIJ\")", 10, 0, 5, "AB        "},
        {"IIF(QTY>5,\"AB\",\"ABCDEFGHIJ\")", 10, 0, 6, "ABCDEFGHIJ"},
        // A numeric field alone keeps its own text, also when it is not right-aligned.
        {"QTY", 8, 2, 1, "00012.50"},
        {"QTY", 8, 2, 2, complemented("00001.50")},
        {"QTY", 8, 2, 3, "12.50.00"},  // the field's point lands at its place, as always
        // Not a field by its text, or not of the field's width: the number form.
        {"(QTY)", 17, 2, 1, "00000000000012.50"},
        {"(QTY)", 17, 2, 3, "00000000000012.50"},
        {"QTY", 17, 2, 3, "00000000000012.50"},
        {"QTY*1", 17, 2, 4, "00000000000000.05"},
        {"QTY*1", 17, 2, 2, complemented("00000000000001.50")},
        // 14 integer digits of a negative number fit: the sign is the complement, not a digit.
        {"AMT*1", 17, 2, 3, complemented("12345678901234.00")},
        {"AMT*1", 17, 2, 5, std::string(17, '*')},
        {"AMT*1", 17, 2, 4, complemented("00000000000000.00")},  // rounds to 0, stays negative
        {"QTY*1", 10, 3, 1, "000012.500"},
        // Longer than the conversions write: leading zeros up to the key length.
        {"AMT*1", 200, 2, 1, zeros183 + "00000000000012.50"},
        {"AMT*1", 200, 2, 2, complemented(zeros183 + "00000000000012.50")},
        {"HIRED", 8, 0, 1, "19901225"},
        {"HIRED", 8, 0, 2, "        "},
        {"HIRED+1", 8, 0, 3, "20000301"},
        {"HIRED+0", 8, 0, 2, "        "},
    };
    for (const Case& c : cases) {
        const int16_t ix = index(c.expr, c.key_length, c.decimals);
        ASSERT_GE(ix, 0) << c.expr;
        EXPECT_EQ(key(ix, c.record), c.key) << c.expr << " record " << c.record;
    }
}

TEST_F(KeyTest, SameBytesAsTheRebuildsKeyForEveryNumber) {
    const char* exprs[] = {"QTY", "AMT", "QTY*1", "AMT*1", "AMT/100"};
    for (const char* expr : exprs) {
        const int16_t ix = index(expr, std::string(expr) == "QTY" ? 8 : 17, 2);
        ASSERT_GE(ix, 0) << expr;
        for (int32_t r = 1; r <= 6; ++r) {
            const std::string mine = key(ix, r);
            const char* theirs = e4key(i4slot(ix)->key_program);
            ASSERT_NE(theirs, nullptr);
            EXPECT_EQ(mine, std::string(theirs, size_t(e4len()))) << expr << " record " << r;
        }
    }
}

TEST_F(KeyTest, AFailingEvaluationGivesNoKey) {
    const int16_t ix = index("1/(QTY-7)", 17, 2);
    ASSERT_GE(ix, 0);
    ASSERT_EQ(d4go(5), 0);
    const char* k = reinterpret_cast<const char*>(1);
    reported([&] { k = i4key(ix); });
    EXPECT_EQ(k, nullptr);
    EXPECT_EQ(error_state.last_error, 540);  // division by zero
}

}  // namespace
