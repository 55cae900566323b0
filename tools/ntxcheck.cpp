// ntxcheck: checks an NTX index against its DBF table and changes nothing. It walks the tree
// with the engine's tree checker, then compares the entries with the keys that the index's own
// expression gives for the table's records: every record has its key exactly once (for a unique
// index every distinct key once, with a record that has it), keys in index order, no entry
// beyond the last record.
//
//   ntxcheck <database> <index>
//
// Standard output: one line per finding (the first 20, then how many more), and a last line
// "ok: N keys for N records" or "damaged: ...". Exit status 0 when the index matches the
// table, 1 when it does not, 2 on a usage error or when the files cannot be opened.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/reindex/reindex_internal.h"

namespace {

constexpr const char* kUsage = "usage: ntxcheck <database> <index>\n";
constexpr int kShownFindings = 20;
constexpr int32_t kWholeFileLength = 1000000000;  // the table lock's range, as the engine's
constexpr int kMaxDepth = 64;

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
    for (unsigned char c : k) {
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

struct Findings {
    int count = 0;
    void add(const std::string& line) {
        if (++count <= kShownFindings) print(line + "\n");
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

// The entries of the tree in index order, read from the file. The tree checker has passed, so
// this walk only guards against what changes under it: pages beyond the file, depth.
bool read_entries(int16_t handle, const NtxHeader& h, int32_t pos, int depth,
                  std::vector<Entry>& out) {
    if (depth > kMaxDepth || pos < kNtxPageSize || pos % kNtxPageSize != 0) return false;
    uint8_t page[kNtxPageSize];
    if (u4read_at(handle, pos, page, kNtxPageSize, kQuiet) < 0) return false;
    const int16_t count = ntx_page_count(page);
    if (count < 0 || count > h.max_items) return false;
    const uint8_t* first = ntx_page_entry(page, 0, h.item_size);
    if (first == nullptr) return false;
    // A leaf by its first entry's child: the slot behind a leaf's keys links nowhere.
    const bool leaf = ntx_entry_child(first) == 0;
    for (int32_t i = 0; i <= count; ++i) {
        const uint8_t* entry = ntx_page_entry(page, i, h.item_size);
        if (entry == nullptr) return false;
        const int32_t child = ntx_entry_child(entry);
        if (!leaf && !read_entries(handle, h, child, depth + 1, out)) return false;
        if (i < count)
            out.push_back({std::string(reinterpret_cast<const char*>(ntx_entry_key(entry)),
                                       size_t(h.key_length)),
                           ntx_entry_recno(entry)});
    }
    return true;
}

// The key of every record, as the rebuild builds it, at the header's key length. Empty with
// *ok false when the expression fails on a record (reported by the engine).
std::vector<std::string> table_keys(RebuildJob& job, int32_t records, int16_t key_length,
                                    bool* ok) {
    const int16_t index = job.index;
    std::vector<std::string> keys;
    *ok = false;
    TableSlot* t = d4current();
    static char buffer[8192];
    if (u4seq_read_init(job.reader, t->file_handle, buffer, sizeof buffer, d4header_length(t)) < 0)
        return keys;
    keys.reserve(size_t(records));
    for (int32_t n = 1; n <= records; ++n) {
        t = d4current();
        t->record_number = n;
        if (u4seq_read(job.reader, t->current_record, t->record_length) < 0) return {};
        char* key = i4rebuild_key(job, i4slot(index)->key_program);
        if (key == nullptr) return {};
        keys.emplace_back(key, size_t(key_length));
    }
    *ok = true;
    return keys;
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
    if (argc != 3) {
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
    if (!lock_for_reading(t->file_handle, u4lock_base, kWholeFileLength, t->file_name)) return 2;
    const int16_t index = i4open(argv[2]);
    if (index < 0) {
        say(std::string("ntxcheck: cannot open the index ") + argv[2] + "\n");
        return 2;
    }
    IndexSlot* ix = i4slot(index);
    if (!lock_for_reading(ix->handle, u4lock_base, 1, ix->file_name)) return 2;
    // The header as it is now that writers are kept out.
    uint8_t bytes[kNtxHeaderSize];
    NtxHeader h;
    if (u4read_at(ix->handle, 0, bytes, kNtxHeaderSize, kQuiet) < 0) {
        print("damaged: the index header cannot be read\n");
        return 1;
    }
    ntx_header_decode(bytes, &h);
    if (ntx_header_check(h) < 0) {
        print("damaged: the index header's page layout is impossible\n");
        return 1;
    }
    ix = i4slot(index);
    ix->header = h;
    ix->seen_version = h.version;

    Findings f;
    char message[512] = {};
    const int32_t tree_keys = i4check(index, false, message, sizeof message);
    if (tree_keys < 0) {
        f.add(std::string("tree: ") + message);
        print("damaged: the tree is broken, its entries were not compared with the table\n");
        return 1;
    }

    // The key as the rebuild derives it; a different length means the header does not belong
    // to its expression.
    RebuildJob job(index, d4reccount());
    const char key_type = ix->key_type;
    if (i4prepare(job) < 0) {
        say("ntxcheck: the key expression gives no usable key\n");
        return 2;
    }
    const int16_t derived = job.key_length;
    ix = i4slot(index);
    ix->header = h;
    ix->key_type = key_type;
    if (derived != h.key_length) {
        f.add("the header's key length is " + std::to_string(h.key_length) +
              ", the expression gives keys of " + std::to_string(derived));
        print("damaged: the index does not fit its key expression\n");
        return 1;
    }
    job.sort_key_length = derived;

    const int32_t records = job.record_count;
    bool keys_ok = false;
    std::vector<std::string> keys = table_keys(job, records, h.key_length, &keys_ok);
    if (!keys_ok) {
        say("ntxcheck: the key expression cannot be evaluated for every record\n");
        return 2;
    }
    std::vector<Entry> entries;
    if (!read_entries(i4slot(index)->handle, h, h.root, 0, entries)) {
        print("damaged: the index changed while it was read\n");
        return 1;
    }
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].key < entries[i - 1].key)
            f.add("entry " + show(entries[i].key) + " (record " + std::to_string(entries[i].recno) +
                  ") is out of index order");
    if (h.unique != 0 || h.signature == kNtxUniqueSignature)
        compare_unique(entries, keys, f);
    else
        compare_all(entries, keys, f);

    if (f.count > kShownFindings)
        print("... and " + std::to_string(f.count - kShownFindings) + " more findings\n");
    if (f.count > 0) {
        print("damaged: " + std::to_string(f.count) + (f.count == 1 ? " finding" : " findings") +
              ", " + std::to_string(entries.size()) + " keys for " + std::to_string(records) +
              " records\n");
        return 1;
    }
    print("ok: " + std::to_string(entries.size()) + " keys for " + std::to_string(records) +
          " records\n");
    return 0;
}
