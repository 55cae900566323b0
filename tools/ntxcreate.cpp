// ntxcreate: writes a new NTX index file for a key expression: the header page with the page
// geometry that the rebuild derives from the key length, and an empty root leaf. The pack then
// fills the index from its table. The key length is given, or derived from the table as the
// rebuild does: the key of a blank record (dates 8, numbers 17 with 2 decimals, a numeric field
// alone its own width and decimals).
//
//   ntxcreate [--unique] [--decimals N] [--index-version N] [--force] <index file>
//             <key expression> <key length>
//   ntxcreate [--unique] [--index-version N] [--force] --table <table> <index file>
//             <key expression>
//   ntxcreate --version
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/engine.h"

namespace {

// Messages go to standard error.
void say(const std::string& text) {
    os::console_write(text.data(), text.size());
}

// The usage text: on standard output when asked for, else on standard error.
void usage(bool asked = false) {
    const char* text =
        "usage: ntxcreate [--unique] [--decimals N] [--index-version N] [--force] <index file> "
        "<key expression> <key length>\n"
        "       ntxcreate [--unique] [--index-version N] [--force] --table <table> <index file> "
        "<key expression>\n"
        "  key length: 1 to 330 (the longest key of which two fit a page)\n"
        "  -h, --help shows this text; --version the program's version\n";
    if (asked)
        os::stdout_write(text);
    else
        say(text);
}

bool to_int(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    *out = v;
    return true;
}

// The key length and decimals of the expression's key for a blank record of the table. The
// table is only read: it is left open, so that its header is not rewritten by a close.
bool derive_key(const char* table, const char* expr, long* key_length, long* decimals) {
    if (d4init() < 0 || d4open(table) < 0) return false;
    char* program = nullptr;
    if (e4parse(expr, &program) < 0) return false;
    d4blank();
    if (e4vary(program) == nullptr) return false;
    int16_t type = e4type();
    *key_length = e4len();
    if (type == 'L') {
        say("ntxcreate: the key expression is logical, which no index accepts\n");
        return false;
    }
    if (type == 'D' || type == 'd') *key_length = 8;
    if (type == 'N' || type == 'n') {
        *key_length = 17;
        *decimals = 2;
        int32_t field = type == 'n' ? f4ref(expr) : -1;
        if (field >= 0) {
            *key_length = f4len(field);
            *decimals = f4decimals(field);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        os::stdout_write("ntxcreate " DBCRUNCH_VERSION "\n");
        return 0;
    }
    bool unique = false, force = false;
    long decimals = 0, version = 0;
    const char* table = nullptr;
    const char* positional[3] = {};
    int npos = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            usage(true);
            return 0;
        } else if (a == "--unique") {
            unique = true;
        } else if (a == "--force") {
            force = true;
        } else if (a == "--table" && i + 1 < argc) {
            table = argv[++i];
        } else if ((a == "--decimals" || a == "--index-version") && i + 1 < argc) {
            long* target = a == "--decimals" ? &decimals : &version;
            if (!to_int(argv[++i], a == "--decimals" ? 0 : -32768, 32767, target)) {
                say("ntxcreate: " + a + " wants a number, not '" + argv[i] + "'\n");
                return 2;
            }
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            usage();
            return 2;
        } else if (npos < 3) {
            positional[npos++] = argv[i];
        } else {
            usage();
            return 2;
        }
    }
    if (npos != (table != nullptr ? 2 : 3)) {
        usage();
        return 2;
    }
    const char* file = positional[0];
    const char* expr = positional[1];
    if (std::strlen(expr) == 0 || std::strlen(expr) >= size_t(kNtxKeyExprSize)) {
        say("ntxcreate: the key expression must have 1 to 255 characters\n");
        return 2;
    }
    long key_length = 0;
    std::string length_text;
    if (table != nullptr) {
        if (!derive_key(table, expr, &key_length, &decimals)) return 1;
        length_text = std::to_string(key_length);
    } else {
        length_text = positional[2];
        if (!to_int(positional[2], 1, kNtxMaxKeyLength, &key_length)) key_length = 0;
    }
    if (key_length < 1 || key_length > kNtxMaxKeyLength ||
        ntx_geometry(int16_t(key_length)).max_items < 2) {
        say("ntxcreate: the key length must be 1 to 330, not " + length_text + "\n");
        return 2;
    }

    NtxGeometry g = ntx_geometry(int16_t(key_length));
    NtxHeader h{};
    h.signature = kNtxSignature;
    h.version = int16_t(version);
    h.root = kNtxPageSize;
    h.free_list = 0;
    h.item_size = g.item_size;
    h.key_length = int16_t(key_length);
    h.key_decimals = int16_t(decimals);
    h.max_items = g.max_items;
    h.half_page = g.half_page;
    std::strncpy(h.key_expr, expr, sizeof h.key_expr - 1);
    h.unique = unique ? 1 : 0;

    uint8_t pages[2 * kNtxPageSize] = {};
    ntx_header_encode(h, pages);
    ntx_page_init(pages + kNtxPageSize, g.max_items, g.item_size);

    if (force) os::remove(file);
    int16_t fd = u4open(file, kOpenCreate | kOpenQuiet);
    if (fd < 0) {
        say(std::string("ntxcreate: cannot create ") + file +
            " (it may exist already; --force replaces it)\n");
        return 1;
    }
    bool ok = u4write_quiet(fd, pages, sizeof pages) == int32_t(sizeof pages);
    if (os::close(fd) != 0) ok = false;
    if (!ok) {
        say(std::string("ntxcreate: cannot write ") + file + "\n");
        os::remove(file);
        return 1;
    }
    return 0;
}
