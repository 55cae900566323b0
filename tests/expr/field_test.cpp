// Field references: finding a field of the selected table by name, and what a reference
// answers.
#include <string>

#include "expr_fixture.h"

namespace {

class FieldTest : public ExprTest {
  protected:
    // Packs a reference as f4ref returns it: table in the high 16 bits, field in the low 16. Table
    // 2, field 5 gives 131077. The field must not be negative, as its sign bits would overwrite
    // the table half.
    int32_t ref(int16_t table, int16_t field) { return (int32_t(table) << 16) | field; }
};

TEST_F(FieldTest, FindsWholeNamesWithoutRegardToCase) {
    // The last two spellings show that a name ends at its first blank, whatever follows.
    const char* names[] = {"name", "Name", "NAME", "NAME  ", "NAME x"};
    for (const char* n : names)
        EXPECT_EQ(f4ref(n), ref(people_, 0)) << n;
    EXPECT_EQ(f4ref("qty"), ref(people_, 5));
    d4select(flags_);
    EXPECT_EQ(f4ref("tenletters"), ref(flags_, 3));
    EXPECT_EQ(f4ref("TENLETTERSXY"), ref(flags_, 3));  // only the first 10 count
}

TEST_F(FieldTest, ReportsWhatItCannotFind) {
    struct Case {
        const char* name;
        int code;
        std::vector<std::string> details;
    };
    // A leading part such as NAM does not match, nor does a longer name. With " NAME" the name
    // ends before it begins, so the report has no detail, just as for empty text.
    const Case cases[] = {
        {"NAM", 270, {"NAM"}}, {"nosuch", 270, {"nosuch"}}, {"NAMEX", 270, {"NAMEX"}},
        {"", 270, {}},         {" NAME", 270, {}},
    };
    for (const Case& c : cases) {
        // Starts at 0, which could be a valid reference, so the -1 checked below must come from
        // the call.
        int32_t result = 0;
        auto r = capture_reports([&] { result = f4ref(c.name); });
        EXPECT_EQ(result, -1) << c.name;
        ASSERT_EQ(r.size(), 1u) << c.name;
        EXPECT_EQ(r[0].code, c.code) << c.name;
        EXPECT_EQ(r[0].details, c.details) << c.name;
    }
    // With no table selected the report changes: code 240, with the calling function in place of
    // the field name.
    d4reselect(-1);
    int32_t result = 0;
    auto r = capture_reports([&] { result = f4ref("NAME"); });
    EXPECT_EQ(result, -1);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].code, 240);
    EXPECT_EQ(r[0].details, std::vector<std::string>{"When Calling 'f4ref()'"});
}

TEST_F(FieldTest, QuietLookupFindsWhatTheReportingOneFindsAndReportsNothing) {
    // One capture spans all the lookups, so a single report from any of them fails the test.
    auto r = capture_reports([&] {
        EXPECT_EQ(f4find("name"), ref(people_, 0));
        EXPECT_EQ(f4find("NAME x"), ref(people_, 0));
        for (const char* n : {"NAM", "nosuch", "", " NAME", "(NAME)", "PEOPLE->NAME"})
            EXPECT_EQ(f4find(n), -1) << n;
        d4reselect(-1);
        EXPECT_EQ(f4find("NAME"), -1);
    });
    EXPECT_TRUE(r.empty());
}

TEST_F(FieldTest, AnswersTypeLengthDecimalsAndPlace) {
    EXPECT_EQ(f4type(1, people_), 'N');
    EXPECT_EQ(f4type(4, people_), 'M');
    EXPECT_EQ(f4len(ref(people_, 1)), 8);
    EXPECT_EQ(f4decimals(ref(people_, 1)), 2);
    EXPECT_EQ(f4len(ref(people_, 0)), 10);
    EXPECT_EQ(f4decimals(ref(people_, 0)), 0);
    // Field text has no terminator, so the length is given. HIRED starts at byte 19 of the record:
    // 1 leading byte, 10 for NAME, 8 for PRICE.
    EXPECT_EQ(std::string(f4ptr(2, people_), 8), "19901225");
    EXPECT_EQ(f4ptr(0, people_), d4slot(people_)->current_record + 1);
    d4select(cust_);  // the reference names its own table, whichever is selected
    EXPECT_EQ(std::string(f4ptr(1, cust_), 5), "Paris");
    EXPECT_EQ(std::string(f4ptr(0, people_), 5), "Smith");

    // References that name no field.
    const int16_t count = d4slot(people_)->field_count;
    // Fields count from 0, so count is the first number past the end. The answer for "no such
    // field" differs by function: 0 from f4type, -1 from f4len and f4decimals, null from f4ptr.
    EXPECT_EQ(f4type(count, people_), 0);
    EXPECT_EQ(f4len(ref(people_, count)), -1);
    EXPECT_EQ(f4decimals(ref(people_, count)), -1);
    EXPECT_EQ(f4ptr(count, people_), nullptr);
    EXPECT_EQ(f4type(0, -1), 0);
    EXPECT_EQ(f4type(-1, people_), 0);
    EXPECT_EQ(f4len(-1), -1);
    EXPECT_EQ(f4ptr(0, 9), nullptr);
}

TEST_F(FieldTest, TruthOfLogicalFields) {
    const int32_t active = ref(people_, 3);
    const int16_t expected[] = {1, 0, 0};  // "T", "f", "?"
    for (int r = 1; r <= 3; ++r) {
        go(r);
        EXPECT_EQ(f4true(active), expected[r - 1]) << r;
    }
    // Points into the record buffer that f4true reads, so storing a letter here tests it without a
    // table row of its own.
    char* p = f4ptr(3, people_);
    for (char c : {'t', 'Y', 'y'}) {
        *p = c;
        EXPECT_EQ(f4true(active), 1) << c;
    }
    for (char c : {'N', 'n', ' ', 'F'}) {
        *p = c;
        EXPECT_EQ(f4true(active), 0) << c;
    }
}

}  // namespace
