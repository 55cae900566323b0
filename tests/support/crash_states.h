// What a crash could leave on the disk at any moment of a recorded job. The recording double
// (os::record_io) keeps every write, sync, truncation, removal and folder sync in order; from
// that record this rebuilds, after every event, the files as a power loss then could leave
// them: of each file everything up to its last sync, and of its changes since, none, all, or
// any mix, each 512-byte sector of a write and each truncation landing or not on its own. A
// file that the job created (one not named in before), or removed, may be there or not until
// its folder is synced.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/engine.h"

// File contents by absolute path.
using FileImages = std::map<std::string, std::string>;

struct CrashState {
    size_t events;            // how many events of the record had happened
    std::string how;          // which of the changes since the last sync landed
    const FileImages& files;  // the files there, by absolute path
};

// Calls check for every crash state: before the first event and after each one, with none,
// all, all but the truncations, only the truncations, and random_mixes random mixes of the
// changes since each file's last sync. before holds the files as they were on the disk when
// recording began (files not named there begin empty).
void for_each_crash_state(const FileImages& before, const std::vector<os::IoEvent>& record,
                          int random_mixes, uint32_t seed,
                          const std::function<void(const CrashState&)>& check);

// The files whose last write or truncation in the record is not followed by a sync.
std::vector<std::string> unsynced_files(const std::vector<os::IoEvent>& record);

// The records of a table image (the whole ones after the header, whatever the header's count).
std::vector<std::string> table_records(const std::string& image, int header_length,
                                       int record_length);
// The records of a table image kept by a pack: those whose deletion flag is a blank.
std::vector<std::string> kept_records(const std::string& image, int header_length,
                                      int record_length);
// How many of the wanted records the image does not hold at least once.
size_t missing_records(const std::vector<std::string>& wanted, const std::string& image,
                       int header_length, int record_length);

// The absolute path of a file, as the recording double names it.
std::string absolute_path(const std::string& path);
