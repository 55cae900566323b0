// The engine's fixed limits and sizes, defined once: pool sizes, the expression work area,
// the arena, index pages and entries, the screen and the windows' text buffers.
#pragma once

#include <cstdint>

// Handle pools: the elements made at start-up, and how many more each growth adds.
inline constexpr int16_t kTablePoolSize = 10;
inline constexpr int16_t kIndexPoolSize = 10;
inline constexpr int16_t kBlockPoolSize = 12;      // cached index pages
inline constexpr int16_t kWindowPoolSize = 5;      // windows made room for at start-up
inline constexpr int16_t kWindowPoolDefault = 10;  // when a window is defined before start-up
inline constexpr int16_t kPoolGrowthStep = 5;

// The expression work area shared by compilation and evaluation; its last kExprStackBytes
// hold the compiler's operator stack.
inline constexpr int16_t kExprWorkSize = 3000;
inline constexpr int16_t kExprStackBytes = 128;

// The arena: the size asked for at start-up, the least accepted, and the largest block.
inline constexpr int32_t kArenaSize = 64512;
inline constexpr int32_t kArenaMinimum = 0;
inline constexpr int32_t kArenaMaximum = 65536;

// Index pages: the page, the part of the header page that is read and written, and the
// fixed part of an entry (child page and record number) before its key.
inline constexpr int32_t kNtxPageSize = 1024;
inline constexpr int32_t kNtxHeaderSize = 280;
inline constexpr int32_t kNtxEntryKey = 8;
// The most levels an index tree may have. Pages split in halves, so a tree of 2^31 keys has at
// most 31 levels even with two keys a page; a deeper path comes only from a damaged file, and it
// must stop before it fills the block pool (62 pages for all indexes together).
inline constexpr int32_t kNtxMaxDepth = 32;

// The text screen, and the widest number that a window or a conversion writes.
inline constexpr int16_t kScreenRows = 25;
inline constexpr int16_t kScreenColumns = 80;
inline constexpr int16_t kNumberWidthMax = 128;
// The windows' text buffers: the fields that whole numbers are built in, and the run of one
// repeated character written at a time.
inline constexpr int16_t kIntFieldSize = 18;
inline constexpr int16_t kLongFieldSize = 40;
inline constexpr int16_t kRepeatRun = 120;

// The sort: the most runs it lays out for in its spool file.
inline constexpr int16_t kSortMaxRuns = 300;
