// Index files and index contents for tests above the index layer: an empty index for a key
// expression, and every entry of an open index in key order.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"

// Writes an NTX file of one empty root leaf at 1024 for the expression, with the rebuild's
// geometry for the key length, as a generator writes it.
void write_empty_ntx(const std::string& path, const std::string& key_expr, int16_t key_length,
                     bool unique = false, int16_t key_decimals = 0,
                     int16_t signature = kNtxSignature);

// The tree checker's verdict on an index as a rebuild writes it: its key count, or -1 with the
// reason in message. Equal keys come in record order, and every leaf lies at one depth.
int32_t check_rebuilt(int16_t index, std::string* message);

// Every key (key_length bytes) and record number of an open index, in index order, by single
// skips from the first key.
std::vector<std::pair<std::string, int32_t>> index_entries(int16_t index);

// Entries in ascending key order, equal keys by record number: what a fresh rebuild holds.
std::vector<std::pair<std::string, int32_t>> sorted(std::vector<std::pair<std::string, int32_t>> e);
