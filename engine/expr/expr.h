// Expression engine: key expressions compiled into postfix programs and evaluated against the
// current records of the open tables.
//
// What it holds: the parser (e4parse), which writes a program and checks its types; the
// function table of operators and functions, one row per overload (e4functions); the evaluator
// (e4vary, e4eval) and the key builders (e4key); the operations of the named rows
// (operations.h); field references (f4); and the date and number conversions (convert.h).
//
// Invariants: one work area of 3000 bytes (expr_state.work) serves compilation and evaluation,
// the compiler's operator stack in its last 128 bytes; a result lies at its start until the next
// compilation or evaluation. A compiled program is a block of its own that the caller owns and
// frees: a header (the expression's text and its table) and then the instructions, ending with
// kEndCode. Values lie back to back in the work area without alignment (value_io.h); an
// operation that fails has reported its error and leaves a length of -1.
//
// Data flow: the index layer compiles its key at open, and the rebuild and the record writes
// evaluate it for each record; field values are pushed from the current records through the
// table layer, combined in place on the value stack, and the result is normalised into key form
// (numbers as digit text, dates as "CCYYMMDD").
#pragma once

#include <cstdint>

#include "engine/expr/convert.h"

// Value types of expressions, one character each.
inline constexpr int16_t kTypeChar = 'C';     // bytes
inline constexpr int16_t kTypeNum = 'N';      // IEEE double
inline constexpr int16_t kTypeNumText = 'n';  // a numeric field's stored text
inline constexpr int16_t kTypeLog = 'L';      // int16, 0 false
inline constexpr int16_t kTypeDay = 'd';      // day number as IEEE double
inline constexpr int16_t kTypeDate = 'D';     // a date field's "CCYYMMDD"

// One entry of the evaluator's value stack: where the value lies in the work area, its type
// and its length (-1 after a failed operation).
struct ExprValue {
    char* pos;
    int16_t type;
    int16_t len;
};

// The routine that evaluates one row of the function table; it receives the descriptor of its
// first argument, the further arguments following it.
using ExprOperation = void (*)(ExprValue* first);

// One row of the function table.
struct ExprFunction {
    int16_t code;  // rows with equal code are overloads; -1 ends the table
    int16_t name_len;
    char name[12];
    ExprOperation operation;  // null for the push rows
    int16_t priority;
    int16_t result_type;
    int16_t param_count;
    int16_t param_types[3];
};

// The function table, rows 0 to 75 (function_table.cpp).
inline constexpr int16_t kFunctionRows = 76;
extern const ExprFunction e4functions[kFunctionRows];

// Instruction codes of the compiled program that have a fixed meaning.
inline constexpr int16_t kPushCharField = 0;
inline constexpr int16_t kPushLogField = 1;
inline constexpr int16_t kPushDayField = 2;
inline constexpr int16_t kPushDateField = 3;
inline constexpr int16_t kPushNumField = 4;
inline constexpr int16_t kPushNumTextField = 5;
inline constexpr int16_t kPushChar = 6;
inline constexpr int16_t kPushNum = 7;
inline constexpr int16_t kEndCode = -1;

// One entry of the type check's stack: where the instruction that produced the value begins,
// and the value's type.
struct TypeEntry {
    char* pos;
    int16_t type;
};

// Compilation: the length of the program with a new block (owned by the caller, freed with
// u4free) stored in *program; -1 after an error report.
int16_t e4parse(const char* text, char** program);
// Checks the types of the program that begins at first (after the header); 0 or -1.
int16_t e4type_check(char* first);
// Name lookup over rows first to last: prefix mode for a length of 0 or less, else word mode.
int16_t e4lookup(const char* text, int16_t length, int16_t first, int16_t last);
// Chooses the overload for the instruction at instruction with the argument entries args.
int16_t e4match(char* instruction, TypeEntry* args);

// Evaluation against the current records; the result lies at the start of the work area,
// followed by a NUL, until the next compilation or evaluation.
char* e4vary(char* program);
// The evaluation that e4vary gives a program (after its header) of text fields joined with +,
// each perhaps in SUBSTR with constant bounds and UPPER, or a date field in DTOS: true with
// *result set, or false for any other program and where the general loop would report.
bool e4joined(const char* p, char** result);
char* e4eval(char* program);
char* e4key(char* program);
// The key with a numeric field's own text taken as its number: the number form of 17
// characters with 2 decimals that every numeric expression but a lone field gets.
char* e4key_number(char* program);
// True when the program reads only the current record of table (a table reference): that
// table's fields, constants, and operations whose value depends on their arguments alone (not
// the record number, the record count or the clock). Its value for a record is then the same
// for the same record bytes, at any moment.
bool e4record_only(const char* program, int16_t table);
int16_t e4type();
int16_t e4len();
int16_t e4room(ExprValue* value, int16_t bytes);

// Field references: the table's reference number in the high half, the field's number in the
// low half; -1 means none.
int32_t f4ref(const char* name);
// As f4ref, but reports nothing: -1 when the selected table has no field of that name.
int32_t f4find(const char* name);
int16_t f4type(int16_t field, int16_t table);
int16_t f4len(int32_t field_ref);
int16_t f4decimals(int32_t field_ref);
char* f4ptr(int16_t field, int16_t table);
int16_t f4true(int32_t field_ref);

// Engine-wide state of the expression engine.
struct ExprState {
    char* work = nullptr;  // the work area shared by compilation and evaluation
    int16_t work_size = 0;

    // Compilation, valid during one e4parse.
    const char* parse_text = nullptr;  // the whole text, shown by every error report
    const char* parse_pos = nullptr;   // the read position
    int16_t written = 0;               // bytes of program written so far
    int16_t capacity = 0;              // work_size less the operator stack's 128 bytes
    int16_t op_depth = 0;              // entries on the operator stack (kept in the work area)

    // Evaluation.
    int16_t free_bytes = 0;           // from the end of the topmost value to the work end
    int16_t result_type = 0;          // of the last evaluation or type check
    int16_t result_len = 0;           // of the last evaluation
    int16_t expr_table = -1;          // the expression's table, from the program's header
    const char* expr_text = nullptr;  // the expression text inside the program
};
extern ExprState expr_state;
int16_t expr_start();  // allocates the 3000-byte work area
void expr_reset();
