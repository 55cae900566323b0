// ntxcheck: checks an NTX index against its DBF table and changes nothing. It walks the tree
// with the engine's tree checker, then compares the entries with the keys that the index's own
// expression gives for the table's records: every record has its key exactly once (for a unique
// index every distinct key once, with a record that has it), keys in index order, no entry
// beyond the last record.
//
//   ntxcheck <database> <index> [<index> ...]
//
// Standard output: for each index one line per finding (the first 20, then how many more), a
// warning when the leaves lie at different depths (no damage here, but a risk for the programs
// that share the files), and a last line "ok: N keys for N records" or "damaged: ..."; with
// several indexes each line begins with the index's name as given. A table whose pack was
// stopped (its journal is there) gets one line "stopped: ..." instead, and status 1. Exit status
// 0 when every index matches the table, 1 when one does not, 2 on a usage error or when a file
// cannot be opened: the worst of them.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace {

constexpr const char* kUsage = "usage: ntxcheck <database> <index>\n";
constexpr int kShownFindings = 20;

void say(const std::string& text) {
    os::console_write(text.data(), text.size());
}

void print(const std::string& text) {
    os::stdout_write(text.c_str());
}

// A key as a reader can see it: trailing blanks dropped, bytes outside ASCII as \xHH.
std::string show(const std::string& key) {
    std::string k = key;
    k.erase(k.find_last_not_of(' ') + 1);
    std::string out = "'";
    for (const char byte : k) {
        const auto c = static_cast<unsigned char>(byte);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += char(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + "'";
}

// What one index's check prints on standard output: with several indexes every line begins
// with the index's name as given, so that each verdict says which index it is for.
struct Output {
    std::string prefix;
    void line(const std::string& text) const { print(prefix + text + "\n"); }
};

struct Findings {
    const Output& out;
    int count = 0;
    void add(const std::string& line) {
        if (++count <= kShownFindings) out.line(line);
    }
};

// ntxcheck's words for a lock wait: one line at once, on a terminal too, that stays.
NoticeText notice_words(const Notice& notice, bool terminal) {
    switch (notice.kind) {
        case NoticeKind::lock_wait:
            return {
                NoticeForm::line,
                std::string("ntxcheck: waiting for another program to release ") + notice.subject};
        case NoticeKind::lock_granted:
        case NoticeKind::lock_failed:
            return {};
        default:
            return u4notice_words(notice, terminal);
    }
}

// A shared lock that keeps writers out while the files are read; when another program holds
// its lock, says so and waits for it.
bool lock_for_reading(int fd, int32_t first, int32_t length, const char* name) {
    int rc = os::lock_shared(fd, first, length, false);
    if (rc == 13) {
        u4notice(NoticeKind::lock_wait, name);
        rc = os::lock_shared(fd, first, length, true);
        u4notice(rc == 0 || rc == 22 ? NoticeKind::lock_granted : NoticeKind::lock_failed, name);
    }
    if (rc == 0 || rc == 22) return true;
    say(std::string("ntxcheck: cannot lock ") + name + " (error " + std::to_string(rc) + ")\n");
    return false;
}

struct Entry {
    std::string key;
    int32_t recno;
};

// The entries of the tree in index order, as the tree checker passes them.
struct TreeEntries {
    std::vector<Entry> entries;
    int16_t key_length;
};
void take_entry(void* context, const uint8_t* key, int32_t record_number) {
    auto* tree = static_cast<TreeEntries*>(context);
    tree->entries.push_back(
        {std::string(reinterpret_cast<const char*>(key), size_t(tree->key_length)), record_number});
}

// The key of every record, as the rebuild builds it, at the header's key length.
struct TableKeys {
    std::vector<std::string> keys;
    int16_t key_length;
};
int16_t take_key(void* context, const char* key, int32_t) {
    auto* table = static_cast<TableKeys*>(context);
    table->keys.emplace_back(key, size_t(table->key_length));
    return 0;
}

// Entries against a non-unique index's records: each record's key with its record number
// exactly once.
void compare_all(const std::vector<Entry>& entries, const std::vector<std::string>& keys,
                 Findings& f) {
    const int32_t records = int32_t(keys.size());
    std::vector<int> seen(keys.size() + 1, 0);
    for (const Entry& e : entries) {
        if (e.recno < 1 || e.recno > records) {
            f.add("entry " + show(e.key) + " names record " + std::to_string(e.recno) +
                  ", beyond the " + std::to_string(records) + " records");
            continue;
        }
        if (++seen[size_t(e.recno)] == 2)
            f.add("record " + std::to_string(e.recno) + " has more than one entry");
        const std::string& expected = keys[size_t(e.recno - 1)];
        if (e.key != expected)
            f.add("record " + std::to_string(e.recno) + " is indexed under " + show(e.key) +
                  ", its key is " + show(expected));
    }
    for (int32_t r = 1; r <= records; ++r)
        if (seen[size_t(r)] == 0)
            f.add("record " + std::to_string(r) + " (key " + show(keys[size_t(r - 1)]) +
                  ") has no entry");
}

// Entries against a unique index's records: every distinct key exactly once, each with a
// record that has that key.
void compare_unique(const std::vector<Entry>& entries, const std::vector<std::string>& keys,
                    Findings& f) {
    const int32_t records = int32_t(keys.size());
    std::map<std::string, int32_t> first_record;  // each distinct key and its first record
    for (int32_t r = records; r >= 1; --r)
        first_record[keys[size_t(r - 1)]] = r;
    std::set<std::string> indexed;
    for (const Entry& e : entries) {
        if (e.recno < 1 || e.recno > records) {
            f.add("entry " + show(e.key) + " names record " + std::to_string(e.recno) +
                  ", beyond the " + std::to_string(records) + " records");
            continue;
        }
        if (!indexed.insert(e.key).second) f.add("key " + show(e.key) + " has more than one entry");
        const std::string& expected = keys[size_t(e.recno - 1)];
        if (e.key != expected)
            f.add("record " + std::to_string(e.recno) + " is indexed under " + show(e.key) +
                  ", its key is " + show(expected));
    }
    for (const auto& [key, r] : first_record)
        if (indexed.count(key) == 0)
            f.add("key " + show(key) + " (record " + std::to_string(r) + ") has no entry");
}

// Leaves at several depths are no damage for this engine, which reads and keeps such a tree,
// but the programs that share the files assume one depth, and their key additions break it.
std::string depth_warning(const I4CheckLeaves& leaves) {
    std::string where;
    for (int32_t d = 1; d <= kNtxMaxDepth; ++d) {
        if (leaves.at_depth[d] == 0) continue;
        if (!where.empty()) where += ", ";
        where += std::to_string(leaves.at_depth[d]) + " at depth " + std::to_string(d);
    }
    return "warning: leaves at " + std::to_string(leaves.depths()) + " depths (" + where +
           "): the programs that share the file can break such a tree when they add keys; "
           "dbcrunch rebuilds it with every leaf at one depth";
}

// The record count of the table's header against its length, which other programs count by:
// false when the header cannot be read, and then nothing is checked.
bool count_finding(Findings& f, const char* table_name) {
    const int64_t stated = d4stored_count();
    if (stated < 0) {
        say(std::string("ntxcheck: cannot read the table ") + table_name + "\n");
        return false;
    }
    const int32_t held = d4reccount();
    if (held >= 0 && stated != held)
        f.add("the table's header counts " + std::to_string(stated) +
              " records, its length holds " + std::to_string(held));
    return true;
}

// Checks one index of the open table against its records: 0 it matches, 1 it does not, 2 it
// cannot be opened, locked or read, or its key evaluated for every record.
int check_index(const char* table_name, const char* name, const Output& out) {
    const int16_t index = i4open(name);
    if (index < 0) {
        say(std::string("ntxcheck: cannot open the index ") + name + "\n");
        return 2;
    }
    IndexSlot* ix = i4slot(index);
    if (!lock_for_reading(ix->handle, u4lock_base, 1, ix->file_name)) return 2;
    // The header as it is now that writers are kept out.
    uint8_t bytes[kNtxHeaderSize];
    NtxHeader h;
    // A read that fails says nothing of the index: it is not checked (2). A file too short to
    // hold its header is damaged.
    const int32_t got = u4read_upto(ix->handle, 0, bytes, kNtxHeaderSize);
    if (got < 0) {
        say(std::string("ntxcheck: cannot read the index ") + name + "\n");
        return 2;
    }
    if (got < kNtxHeaderSize) {
        out.line("damaged: the index is shorter than its header");
        return 1;
    }
    ntx_header_decode(bytes, &h);
    if (ntx_header_check(h) < 0) {
        out.line("damaged: the index header's page layout is impossible");
        return 1;
    }
    ix = i4slot(index);
    ix->header = h;
    ix->seen_version = h.version;

    Findings f{out};
    char message[512] = {};
    TreeEntries tree{{}, h.key_length};
    I4CheckLeaves leaves;
    const int32_t tree_keys =
        i4check(index, false, message, sizeof message, take_entry, &tree, &leaves);
    if (tree_keys == -2) {
        say(std::string("ntxcheck: cannot read the index ") + name + " (" + message + ")\n");
        return 2;
    }
    if (tree_keys < 0) {
        f.add(std::string("tree: ") + message);
        out.line("damaged: the tree is broken, its entries were not compared with the table");
        return 1;
    }
    const std::vector<Entry>& entries = tree.entries;

    // The key as the rebuild derives it; a different length means the header does not belong
    // to its expression.
    RebuildJob job(index, 0);
    if (i4prepare(job, i4slot(index)->key_program) < 0) {
        say("ntxcheck: the key expression gives no usable key\n");
        return 2;
    }
    if (job.key_length != h.key_length) {
        f.add("the header's key length is " + std::to_string(h.key_length) +
              ", the expression gives keys of " + std::to_string(job.key_length));
        out.line("damaged: the index does not fit its key expression");
        return 1;
    }

    const int32_t records = d4reccount();
    if (records < 0) {  // more records than a table can hold: reported by the engine
        say(std::string("ntxcheck: cannot open the table ") + table_name + "\n");
        return 2;
    }
    if (!count_finding(f, table_name)) return 2;
    TableKeys table{{}, h.key_length};
    table.keys.reserve(size_t(records));
    static char buffer[8192];
    if (i4rebuild_keys(job, records, buffer, sizeof buffer, take_key, &table) < 0) {
        // The engine's report above says why: a record that cannot be read, or a key that
        // cannot be evaluated on one.
        say("ntxcheck: the key cannot be built for every record\n");
        return 2;
    }
    const std::vector<std::string>& keys = table.keys;
    if (ntx_header_unique(h))
        compare_unique(entries, keys, f);
    else
        compare_all(entries, keys, f);

    if (f.count > kShownFindings)
        out.line("... and " + std::to_string(f.count - kShownFindings) + " more findings");
    if (leaves.depths() > 1) out.line(depth_warning(leaves));
    if (f.count > 0) {
        out.line("damaged: " + std::to_string(f.count) + (f.count == 1 ? " finding" : " findings") +
                 ", " + std::to_string(entries.size()) + " keys for " + std::to_string(records) +
                 " records");
        return 1;
    }
    out.line("ok: " + std::to_string(entries.size()) + " keys for " + std::to_string(records) +
             " records");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        print("ntxcheck " DBCRUNCH_VERSION "\n");
        return 0;
    }
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        print(kUsage);
        return 0;
    }
    if (argc < 3) {
        say(kUsage);
        return 2;
    }
    static NoticeConsole console{notice_words, {}};
    u4notice_hook(u4notice_console, &console);
    if (d4init() < 0) return 2;
    core_state.open_read_only = 1;
    // Opening writes nothing; the table is never closed, so its header is never rewritten.
    if (d4open(argv[1]) < 0) {
        say(std::string("ntxcheck: cannot open the table ") + argv[1] + "\n");
        return 2;
    }
    TableSlot* t = d4current();
    if (!lock_for_reading(t->file_handle, u4lock_base, u4lock_whole_length, t->file_name)) return 2;
    // A stopped pack leaves the table unfinished until dbcrunch finishes it: nothing to compare.
    char journal[u4name_size + 8];
    if (d4pack_stopped(journal)) {
        const Output out{};
        Findings f{out};
        if (!count_finding(f, argv[1])) return 2;
        out.line(std::string("stopped: a pack of ") + d4name() + " was stopped (its journal " +
                 journal + " is there); the next run of dbcrunch on the table finishes it");
        return 1;
    }
    // Each index in turn; the status is the worst of theirs.
    int status = 0;
    for (int k = 2; k < argc; ++k) {
        const Output out{argc > 3 ? std::string(argv[k]) + ": " : std::string()};
        status = std::max(status, check_index(argv[1], argv[k], out));
    }
    return status;
}
