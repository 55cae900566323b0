// The whole engine: a program or a test includes this one header and links the one library.
//
// Dependencies between the engine's folders. file, core and error are the base and may use one
// another; the numbers as text that the base and every layer write (core/number_text.h) are in
// core, and no base folder includes anything of the layers above it. Above them the table layer,
// the expression engine (which reads fields through the table layer) and the index layer (which
// builds keys through the expression engine); the table and index layers call each other only
// through each other's declared operations. The rebuild sits on top of those, and the engine level
// (the files beside this header: start-up and reset, which bring up and tear down every subsystem)
// above everything. A file may always include headers of its own folder. .ci/check_includes fails
// on any other include:
//   allow engine: core error file table expr index reindex
//   allow core: error file
//   allow error: core file
//   allow file: core error
//   allow table: core error file expr/convert.h index
//   allow expr: core error file table
//   allow index: core error file expr table
//   allow reindex: core error file expr table index
// One file has wider reach: the table's rebuild entry hands its indexes to the rebuild.
//   allow table/d4reindex.cpp: reindex
#pragma once

#include "engine/core/core.h"
#include "engine/error/error.h"
#include "engine/expr/expr.h"
#include "engine/file/file.h"
#include "engine/index/index.h"
#include "engine/reindex/reindex.h"
#include "engine/reindex/seq_io.h"
#include "engine/reindex/sort.h"
#include "engine/table/table.h"

// Brings every subsystem back to the state before start-up (for tests), freeing what the
// engine holds and closing its files without writing them.
void engine_reset();
