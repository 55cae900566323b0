// The sort: items of a fixed size (the key, then the record number) laid out for a count
// announced at the start, added one by one and taken back in key order. One sort runs at a
// time, with its state engine-wide; its layout comes from the arena and goes back there, and
// while its keys stay few it keeps them in a block of its own from the system instead.
#pragma once

#include <cstdint>

// s4init: 0 when all items fit in memory, the runs (2 to 300) when they will spill to a spool
// file, -2 when nothing fits; reports nothing.
int16_t s4init(int32_t count, int16_t key_length, int16_t recno_length);
// Copies key (key length bytes) and record number (its length) in: 0, or -1 with the sort
// freed (reported). A put into a sort that is freed or already delivering is error 950.
int16_t s4put(const void* key, const void* record_number);
// How many of the next puts, the first with record number first_number and the others after
// it one by one, surely go into memory that the sort already holds: no spill, no memory asked
// for, no report. Such puts touch nothing but the sort's own state, and may run on a helper
// thread while the caller leaves the sort alone.
int32_t s4put_room(int32_t first_number);
// out: the next item (key, then record number), valid until the next call; null when all
// are delivered. Equal keys come in the order added. 0, or -1 with the sort freed (reported).
int16_t s4get(const char** out);
// Counts the distinct keys among all the items, in a delivery of its own (the items are sorted
// or merged as s4get would give them), then sets the delivery back to the first item: 0 with the
// count in distinct, or -1 with the sort freed (reported). Only before the first s4get.
int16_t s4count_distinct(int32_t* distinct);
// Closes the spool file (which has no name on the disk) and gives the arena back; safe to
// call again.
void s4free();
// Ends a running sort (its spool file closed, its memory given back) and clears the state.
void sort_reset();
