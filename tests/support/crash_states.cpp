/*
 * Replays a record of file events and passes a checker the disk contents that a stop between
 * events could leave. Each file is held as durable bytes plus the changes since its last sync;
 * events move that state forward, and crash images are copies with some of the pending changes
 * applied. The remaining functions find files with unsynced changes, or compare fixed-length
 * records in an image.
 */
#include "crash_states.h"

#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string_view>
#include <unordered_set>

namespace {

// Writes are split at multiples of this, so one write can land in part.
constexpr int64_t kSector = 512;

// One change since a file's last sync: a sector's share of a write, or a truncation.
struct Change {
    bool truncate;
    int64_t offset;  // write: where; truncate: the new length
    std::string bytes;
};

// Either kind of change can lengthen the image, and the gap is filled with zero bytes: 3 bytes
// written at offset 10 of a 4-byte image give 13 bytes, with zeros at 4 to 9.
void apply(std::string& image, const Change& c) {
    if (c.truncate) {
        image.resize(size_t(c.offset), '\0');
        return;
    }
    size_t end = size_t(c.offset) + c.bytes.size();
    if (image.size() < end) image.resize(end, '\0');
    image.replace(size_t(c.offset), c.bytes.size(), c.bytes);
}

struct FileState {
    std::string durable;
    std::vector<Change> pending;
    bool exists = true;  // as the folder holds it durably
    // A creation or removal since the folder's last sync: whether the file is there then.
    std::optional<bool> exists_pending;
};

// The result is compared as text with the folder named in a sync_folder event, so both must be
// spelt alike: "a/b" gives "a", "/b" gives "/", and "b" gives an empty string.
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : slash == 0 ? "/" : path.substr(0, slash);
}

// Adds an event to the state of the files.
void take(std::map<std::string, FileState>& files, const os::IoEvent& e) {
    if (e.kind == os::IoEvent::sync_folder) {
        for (auto& [name, f] : files)
            if (folder_of(name) == e.file && f.exists_pending) {
                f.exists = *f.exists_pending;
                f.exists_pending.reset();
            }
        return;
    }
    auto [at, created] = files.try_emplace(e.file);
    FileState& f = at->second;
    // An empty optional is not equal to false, so the second test holds only while a removal is
    // pending.
    if (created || (f.exists_pending == false)) {
        // A file the job made: nothing of it is durable, and its name only once its folder is.
        f.durable.clear();
        f.pending.clear();
        if (created) f.exists = false;
        f.exists_pending = true;
    }
    switch (e.kind) {
        case os::IoEvent::sync:
            for (const Change& c : f.pending)
                apply(f.durable, c);
            f.pending.clear();
            break;
        case os::IoEvent::truncate:
            f.pending.push_back({true, e.offset, {}});
            break;
        case os::IoEvent::write:
            // A write of 600 bytes at offset 500 becomes three changes: 500 to 512, 512 to 1024
            // and 1024 to 1100.
            for (int64_t at = e.offset; at < e.offset + int64_t(e.bytes.size());) {
                int64_t end =
                    std::min((at / kSector + 1) * kSector, e.offset + int64_t(e.bytes.size()));
                f.pending.push_back(
                    {false, at, e.bytes.substr(size_t(at - e.offset), size_t(end - at))});
                at = end;
            }
            break;
        case os::IoEvent::remove:
            f.exists_pending = false;
            break;
        case os::IoEvent::sync_folder:
            break;
    }
}

}  // namespace

// Calls check (record.size() + 1) * (4 + random_mixes) times: 10 events and 2 random mixes give 66
// calls. The same seed repeats the same mixes.
void for_each_crash_state(const FileImages& before, const std::vector<os::IoEvent>& record,
                          int random_mixes, uint32_t seed,
                          const std::function<void(const CrashState&)>& check) {
    std::map<std::string, FileState> files;
    for (const auto& [name, bytes] : before)
        files[name].durable = bytes;
    std::mt19937 random(seed);
    FileImages images;
    // The state before the first event is checked too, and the loop ends only after the state
    // following the last one.
    for (size_t done = 0;; ++done) {
        // Which changes land: 0 none, 1 all, 2 all but truncations, 3 only truncations, then
        // mixes. Creations and removals land with the writes.
        for (int mix = 0; mix < 4 + random_mixes; ++mix) {
            images.clear();
            for (const auto& [name, f] : files) {
                bool there = f.exists;
                if (f.exists_pending) {
                    bool lands = mix == 1 || mix == 2 || (mix >= 4 && (random() & 1) != 0);
                    if (lands) there = *f.exists_pending;
                }
                // An absent file is left out of the images, which keeps it distinct from an empty
                // one.
                if (!there) continue;
                std::string image = f.durable;
                for (const Change& c : f.pending) {
                    // Each change is drawn separately but applied in recorded order, so a later
                    // sector can land without an earlier one. The four fixed mixes draw no random
                    // numbers.
                    bool lands = mix == 1 || (mix == 2 && !c.truncate) ||
                                 (mix == 3 && c.truncate) || (mix >= 4 && (random() & 1) != 0);
                    if (lands) apply(image, c);
                }
                images[name] = std::move(image);
            }
            static const char* const kinds[] = {"none", "all", "all but truncations",
                                                "only truncations"};
            std::string how = mix < 4 ? kinds[mix] : "random mix " + std::to_string(mix - 3);
            check(CrashState{done, how, images});
        }
        if (done == record.size()) break;
        take(files, record[done]);
    }
}

// The last event of a file other than a folder sync decides: a write after a sync lists it again,
// while a removal takes it off.
std::vector<std::string> unsynced_files(const std::vector<os::IoEvent>& record) {
    std::set<std::string> open;
    for (const os::IoEvent& e : record) {
        if (e.kind == os::IoEvent::sync || e.kind == os::IoEvent::remove)
            open.erase(e.file);
        else if (e.kind != os::IoEvent::sync_folder)
            open.insert(e.file);
    }
    return {open.begin(), open.end()};
}

// A partial record at the end is dropped: with a header of 32 and records of 10, a 55-byte image
// gives those at 32 and 42. The record length must be above zero, or the loop would not end.
std::vector<std::string> table_records(const std::string& image, int header_length,
                                       int record_length) {
    std::vector<std::string> out;
    for (size_t at = size_t(header_length); at + size_t(record_length) <= image.size();
         at += size_t(record_length))
        out.push_back(image.substr(at, size_t(record_length)));
    return out;
}

std::vector<std::string> kept_records(const std::string& image, int header_length,
                                      int record_length) {
    std::vector<std::string> out;
    for (std::string& r : table_records(image, header_length, record_length))
        if (r[0] == ' ') out.push_back(std::move(r));
    return out;
}

// Records are matched by content, wherever they stand. One copy in the image satisfies any number
// of equal wanted records, while an absent record counts as often as it is wanted.
size_t missing_records(const std::vector<std::string>& wanted, const std::string& image,
                       int header_length, int record_length) {
    // The views point into image, which must stay unchanged while the set is used.
    std::unordered_set<std::string_view> present;
    for (size_t at = size_t(header_length); at + size_t(record_length) <= image.size();
         at += size_t(record_length))
        present.insert(std::string_view(image).substr(at, size_t(record_length)));
    size_t missing = 0;
    for (const std::string& r : wanted)
        missing += present.count(r) == 0;
    return missing;
}

// Dots are resolved in the text alone, without following links, so the file need not exist.
std::string absolute_path(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}
