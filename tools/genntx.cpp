// genntx: writes a new NTX index file for a key expression: the header page with the page
// geometry that the rebuild derives from the key length, and an empty root leaf. The pack then
// fills the index from its table.
//
//   genntx [--unique] [--decimals N] [--version N] [--force] <index file> <key expression>
//          <key length>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/engine.h"

namespace {

// Messages go to standard error.
void say(const std::string& text) {
    os::console_write(text.data(), text.size());
}

void usage() {
    say("usage: genntx [--unique] [--decimals N] [--version N] [--force] <index file> "
        "<key expression> <key length>\n"
        "  key length: 1 to 330 (the longest key of which two fit a page)\n");
}

// The result is stored as a long; the limits given by the callers make the later narrowing to
// int16_t lossless. Trailing characters and empty text are refused, and *out is then unchanged.
bool to_int(const char* text, long low, long high, long* out) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < low || v > high) return false;
    *out = v;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool unique = false, force = false;
    long decimals = 0, version = 0;
    const char* positional[3] = {};
    int npos = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--unique") {
            unique = true;
        } else if (a == "--force") {
            force = true;
        } else if ((a == "--decimals" || a == "--version") && i + 1 < argc) {
            long* target = a == "--decimals" ? &decimals : &version;
            // The value is taken whatever it starts with, so "--version -1" works; decimals cannot
            // be negative.
            if (!to_int(argv[++i], a == "--decimals" ? 0 : -32768, 32767, target)) {
                say("genntx: " + a + " wants a number, not '" + argv[i] + "'\n");
                return 2;
            }
        } else if (a.size() > 1 && a[0] == '-' && a[1] == '-') {
            usage();
            return 2;
        } else if (npos < 3) {
            // Words with a single dash land here as well, so a key expression may start with a
            // minus sign.
            positional[npos++] = argv[i];
        } else {
            usage();
            return 2;
        }
    }
    if (npos != 3) {
        usage();
        return 2;
    }
    const char* file = positional[0];
    const char* expr = positional[1];
    long key_length = 0;
    // The order matters: the range is checked before the length is narrowed for ntx_geometry. A
    // page must then have room for at least two keys.
    if (!to_int(positional[2], 1, kNtxMaxKeyLength, &key_length) ||
        ntx_geometry(int16_t(key_length)).max_items < 2) {
        say(std::string("genntx: the key length must be 1 to 330, not '") + positional[2] + "'\n");
        return 2;
    }
    // One byte of the field is kept for the terminating zero.
    if (std::strlen(expr) == 0 || std::strlen(expr) >= size_t(kNtxKeyExprSize)) {
        say("genntx: the key expression must have 1 to 255 characters\n");
        return 2;
    }

    NtxGeometry g = ntx_geometry(int16_t(key_length));
    NtxHeader h{};
    h.signature = kNtxSignature;
    h.version = int16_t(version);
    // The root is given as a file offset: the page right after the header page.
    h.root = kNtxPageSize;
    // Offset 0 is the header page, so it can stand for an empty list.
    h.free_list = 0;
    h.item_size = g.item_size;
    h.key_length = int16_t(key_length);
    h.key_decimals = int16_t(decimals);
    h.max_items = g.max_items;
    h.half_page = g.half_page;
    // The header was zeroed above, so the byte that strncpy leaves untouched ends the string.
    std::strncpy(h.key_expr, expr, sizeof h.key_expr - 1);
    h.unique = unique ? 1 : 0;

    uint8_t pages[2 * kNtxPageSize] = {};
    ntx_header_encode(h, pages);
    // The root page gets the same item count and item size as the header, because its layout has
    // to agree with them.
    ntx_page_init(pages + kNtxPageSize, g.max_items, g.item_size);

    // The old file is removed once the arguments have passed and both pages are ready in memory.
    if (force) os::remove(file);
    int fd = os::create_new(file);
    if (fd < 0) {
        say(std::string("genntx: cannot create ") + file +
            " (it may exist already; --force replaces it)\n");
        return 1;
    }
    // Header and root go out in one write; a short count is a failure.
    bool ok = os::write(fd, pages, sizeof pages) == int32_t(sizeof pages);
    if (os::close(fd) != 0) ok = false;
    if (!ok) {
        say(std::string("genntx: cannot write ") + file + "\n");
        // Removes the incomplete index, so a later run without --force is not stopped by it.
        os::remove(file);
        return 1;
    }
    return 0;
}
