// The engine's error numbers by name. Every report site names its error with one of these;
// error_table.h checks at compile time that each one has a row in the error table.
// Style: kErr followed by what failed, in CamelCase (kErrOpen, kErrRead, ...).
#pragma once

#include <cstdint>

// Files.
inline constexpr int16_t kErrCreate = 100;  // "Creating File"
inline constexpr int16_t kErrOpen = 120;    // "Opening File"
inline constexpr int16_t kErrRead = 140;    // "Reading from File"
inline constexpr int16_t kErrSeek = 150;    // "Seeking to File Position"
inline constexpr int16_t kErrWrite = 160;   // "Writing to File"
inline constexpr int16_t kErrClose = 180;   // "Closing File"
inline constexpr int16_t kErrRemove = 190;  // "Removing File"

// Tables.
inline constexpr int16_t kErrNotDatabase = 200;   // "File is not a Database:"
inline constexpr int16_t kErrNoDatabase = 240;    // "No Open Database"
inline constexpr int16_t kErrRecordLength = 260;  // "Record Length is Too Large"
inline constexpr int16_t kErrUnknownField = 270;  // "Unrecognized Field"

// Indexes.
inline constexpr int16_t kErrIndexBuild = 300;      // "Building Index File"
inline constexpr int16_t kErrIndexClose = 310;      // "Closing Index File"
inline constexpr int16_t kErrNotIndex = 320;        // "File is not an Index File"
inline constexpr int16_t kErrIndexOutOfDate = 330;  // "Index File is out of Date"
inline constexpr int16_t kErrIndexRecord = 335;     // "Index File Record does not Exist"
inline constexpr int16_t kErrKeyUnique = 340;       // "Key is not Unique"
inline constexpr int16_t kErrKeyLogical = 350;      // "Key Evaluates to Logical Result"
inline constexpr int16_t kErrKeyChanged = 360;      // "Key Length or Type has Changed"
inline constexpr int16_t kErrKeyLength = 370;       // "Key Length over 100 Characters"
inline constexpr int16_t kErrSeekNoIndex = 380;     // "Seek on Database with no Index File"

// Locks.
inline constexpr int16_t kErrLock = 400;    // "Locking a File"
inline constexpr int16_t kErrUnlock = 450;  // "Unlocking a File"

// Expressions.
inline constexpr int16_t kErrExprDatabase = 500;     // "Database not Located while Evaluating..."
inline constexpr int16_t kErrExprNull = 510;         // "Executing Null Expression"
inline constexpr int16_t kErrIllegalDate = 515;      // "Illegal Date"
inline constexpr int16_t kErrExprComma = 520;        // "Expecting \",\" or \")\" while ..."
inline constexpr int16_t kErrExprIncomplete = 530;   // "Expression is not Complete"
inline constexpr int16_t kErrOverflow = 540;         // "Overflow while Evaluating Expression"
inline constexpr int16_t kErrWrongType = 550;        // "Parameter or Operator has the Wrong Type"
inline constexpr int16_t kErrRightBracket = 560;     // "Right Bracket Missing in Expression"
inline constexpr int16_t kErrUnknownFunction = 570;  // "Unrecognized Function in Expression"
inline constexpr int16_t kErrUnknownOperator = 575;  // "Unrecognized Operator in Expression"
inline constexpr int16_t kErrUnknownValue = 580;     // "Unrecognized Value in Expression"
inline constexpr int16_t kErrUnterminated = 590;     // "Unterminated String in Expression"
inline constexpr int16_t kErrParamCount = 595;       // "Wrong Number of Parameters in Expression"

// Memo files, windows, relations.
inline constexpr int16_t kErrMemoEdit = 600;      // "Editing Memo File with Editor"
inline constexpr int16_t kErrMemoName = 620;      // "Memo File Name Inconsistency"
inline constexpr int16_t kErrMemoSize = 640;      // "Memo File Entry is over 32767 Bytes"
inline constexpr int16_t kErrWindowRef = 700;     // "Illegal Window Reference Number"
inline constexpr int16_t kErrRelated = 800;       // "Illegal Related Database"
inline constexpr int16_t kErrNoController = 820;  // "No Controlling Database"
inline constexpr int16_t kErrRelate = 840;        // "Relating Databases"

// Memory and the sort. 900, 920 and 950 end the program.
inline constexpr int16_t kErrMemory = 900;        // "Out of Memory"
inline constexpr int16_t kErrAllocation = 920;    // "Memory Allocation Error"
inline constexpr int16_t kErrOverwritten = 950;   // "Overwritten Memory"
inline constexpr int16_t kErrSortMemory = 1000;   // "Not Enough Memory to Sort"
inline constexpr int16_t kErrSortRecords = 1010;  // "Too Many Records in Sort"
