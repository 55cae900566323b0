// Fuzzes the expression engine: compiles arbitrary text against two small open tables and
// evaluates it on a chosen record with e4vary, e4eval and e4key.
//
// Build and run for a bounded time (here 10 minutes) from the repository root:
//   CXX=clang++ cmake -S . -B build-fuzz -DDBCRUNCH_FUZZ=ON
//   cmake --build build-fuzz --target expr_fuzz -j8
//   mkdir -p build-fuzz/corpus && build-fuzz/fuzz/expr_fuzz build-fuzz/corpus fuzz/seeds \
//       -dict=fuzz/expr.dict -max_total_time=600 -close_fd_mask=2 </dev/null
// Every error report waits for a key: standard input is end of input (Enter). -close_fd_mask=2
// silences the reports; sanitizer and libFuzzer findings are still shown. A finding is saved as
// crash-* in the current folder; replay it with build-fuzz/fuzz/expr_fuzz crash-...
//
// The first byte of an input chooses the record (0 to 3, 0 a blank record), the table
// selected at compilation (PEOPLE, CUST or none) and whether the next 71 bytes replace the
// record's contents (fields as another program may have stored them); the rest is the
// expression text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

struct Field {
    const char* name;
    char type;
    int length;
    int decimals;
};

// Each record: the deletion flag, then one value per field, padded with blanks to its length.
void write_dbf(const std::string& path, const std::vector<Field>& fields,
               const std::vector<std::vector<std::string>>& records) {
    int record_length = 1;
    for (const Field& f : fields)
        record_length += f.length;
    const int header_length = 32 + 32 * int(fields.size()) + 1;
    std::string out(size_t(header_length), '\0');
    out[0] = 3;
    out[4] = char(records.size());
    out[8] = char(header_length);
    out[9] = char(header_length >> 8);
    out[10] = char(record_length);
    for (size_t k = 0; k < fields.size(); ++k) {
        char* d = out.data() + 32 + 32 * k;
        std::memcpy(d, fields[k].name, std::strlen(fields[k].name));
        d[11] = fields[k].type;
        d[16] = char(fields[k].length);
        d[17] = char(fields[k].decimals);
    }
    out[size_t(header_length - 1)] = 0x0D;
    for (const auto& r : records) {
        out += r[0];
        for (size_t k = 0; k < fields.size(); ++k) {
            std::string v = k + 1 < r.size() ? r[k + 1] : "";
            v.resize(size_t(fields[k].length), ' ');
            out += v;
        }
    }
    out += '\x1A';
    std::ofstream(path, std::ios::binary) << out;
}

int16_t people = -1, cust = -1;

void setup() {
    if (!std::freopen("/dev/null", "r", stdin)) std::abort();
    char dir[] = "/tmp/expr-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    // The tables are opened by their short names inside the folder; the fuzzer's own paths are
    // relative to the folder it was started in, so go back there afterwards.
    const std::filesystem::path start = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    // NAME C10, PRICE N8.2, HIRED D8, ACTIVE L1, NOTES M10, QTY N5, FIRED D8, WIDE N20.4
    write_dbf("PEOPLE.DBF",
              {{"NAME", 'C', 10, 0},
               {"PRICE", 'N', 8, 2},
               {"HIRED", 'D', 8, 0},
               {"ACTIVE", 'L', 1, 0},
               {"NOTES", 'M', 10, 0},
               {"QTY", 'N', 5, 0},
               {"FIRED", 'D', 8, 0},
               {"WIDE", 'N', 20, 4}},
              {{" ", "Smith", "   12.50", "19901225", "T", "", "    3", "", "  1234567890123.4567"},
               {"*", "jones", "   -1.50", "", "f", "", "  -42", "19900101", " -99999999999999.999"},
               {" ", std::string("Bro\0wn", 6), "  100.00", "20000229", "?", "", "    0",
                "12345678", std::string(20, '*')}});
    write_dbf("CUST.DBF", {{"NAME", 'C', 8, 0}, {"CITY", 'C', 12, 0}}, {{" ", "ACME", "Paris"}});
    if (d4init() < 0) std::abort();
    cust = d4open("CUST");
    people = d4open("PEOPLE");
    if (cust < 0 || people < 0) std::abort();
    d4select(cust);
    d4go(1);
    d4select(people);
    std::filesystem::current_path(start);
}

// The codes that a failed compilation may leave as the last error.
bool parse_error(int16_t code) {
    switch (code) {
        case 500:
        case 520:
        case 540:
        case 550:
        case 560:
        case 570:
        case 575:
        case 580:
        case 590:
        case 595:
            return true;
        default:
            return false;
    }
}

// The codes that a failed evaluation may leave.
bool eval_error(int16_t code) {
    return code == 540 || code == 515;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (setup(), true);
    (void)ready;
    if (size == 0) return 0;
    const int record = data[0] & 3;
    const int choice = (data[0] >> 2) % 3;
    const bool own_record = (data[0] & 0x40) != 0;
    size_t skip = 1;

    d4select(people);
    d4go(record);
    TableSlot* t = d4slot(people);
    if (own_record) {
        const size_t n = size - 1 < size_t(t->record_length) ? size - 1 : size_t(t->record_length);
        std::memcpy(t->current_record, data + 1, n);
        skip += n;
    }
    const std::string text(reinterpret_cast<const char*>(data + skip), size - skip);
    const int16_t compile_table = choice == 0 ? people : (choice == 1 ? cust : -1);
    if (compile_table < 0)
        d4reselect(-1);
    else
        d4select(compile_table);

    char* program = nullptr;
    error_state.last_error = 0;
    const int16_t len = e4parse(text.c_str(), &program);
    if (d4select(-1) != compile_table) std::abort();  // the selection must be unchanged
    if (len < 0) {
        if (!parse_error(error_state.last_error)) std::abort();
        return 0;
    }
    const int16_t type = e4type();
    d4select(people);

    char* (*runs[])(char*) = {e4vary, e4eval, e4key};
    for (auto run : runs) {
        error_state.last_error = 0;
        const char* result = run(program);
        if (result == nullptr) {
            if (!eval_error(error_state.last_error)) std::abort();
            continue;
        }
        const int16_t n = e4len();
        if (n < 0 || n >= 3000) std::abort();
        // A numeric field's text normalised to a number keeps the field's width as its length,
        // so only the raw result and the key end in a NUL.
        if (run != e4eval && result[n] != '\0') std::abort();
        if (run == e4vary) {
            // The evaluation yields the type that the type check found, in its size.
            if (e4type() != type) std::abort();
            if ((type == 'N' || type == 'd') && n != 8) std::abort();
            if (type == 'L' && n != 2) std::abort();
        }
        if (run == e4key && type == 'N' && n != 17) std::abort();
    }
    u4free(program);
    return 0;
}
