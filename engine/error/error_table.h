// The numbered errors and their fixed messages, searched from the first row to the last.
#pragma once

#include <array>
#include <cstdint>

#include "engine/error/error_codes.h"

// Pairs each error number with the text shown for it, in one array fixed at compile time. Two
// constexpr functions scan that array, one for duplicate codes and one for a given code, and the
// static_asserts after them run both during compilation. A lost row, a repeated number or a named
// code without a message therefore stops the build of whatever includes this header, and nothing
// is checked at run time.
struct ErrorText {
    int16_t code;
    // Points to a string literal, which lives as long as the program: it is never freed.
    const char* message;
};

// Rows are not in numeric order: 595 stands between 380 and 400, and 840 comes before 820 and 800.
// A lookup must therefore scan, since a binary search could miss rows. A new row needs the size
// here and the 48 asserted below raised together; too many rows for the size do not compile, while
// too few leave trailing rows with code 0 and a null message.
inline constexpr std::array<ErrorText, 48> u4error_table = {{
    {kErrCreate, "Creating File"},
    {kErrOpen, "Opening File"},
    {kErrRead, "Reading from File"},
    {kErrSeek, "Seeking to File Position"},
    {kErrWrite, "Writing to File"},
    {kErrClose, "Closing File"},
    {kErrRemove, "Removing File"},
    {kErrNotDatabase, "File is not a Database:"},
    {kErrNoDatabase, "No Open Database"},
    {kErrRecordLength, "Record Length is Too Large"},
    {kErrUnknownField, "Unrecognized Field"},
    {kErrIndexBuild, "Building Index File"},
    {kErrIndexClose, "Closing Index File"},
    {kErrNotIndex, "File is not an Index File"},
    {kErrIndexOutOfDate, "Index File is out of Date"},
    {kErrIndexRecord, "Index File Record does not Exist"},
    {kErrKeyUnique, "Key is not Unique"},
    {kErrKeyLogical, "Key Evaluates to Logical Result"},
    {kErrKeyChanged, "Key Length or Type has Changed"},
    {kErrKeyLength, "Key Length over 100 Characters"},
    {kErrSeekNoIndex, "Seek on Database with no Index File"},
    {kErrParamCount, "Wrong Number of Parameters in Expression"},
    {kErrLock, "Locking a File"},
    {kErrUnlock, "Unlocking a File"},
    {kErrExprDatabase, "Database not Located while Evaluating Expression"},
    {kErrExprNull, "Executing Null Expression"},
    {kErrExprComma, "Expecting \",\" or \")\" while Evaluating Expression"},
    {kErrExprIncomplete, "Expression is not Complete"},
    {kErrIllegalDate, "Illegal Date"},
    {kErrOverflow, "Overflow while Evaluating Expression"},
    {kErrWrongType, "Parameter or Operator has the Wrong Type"},
    {kErrRightBracket, "Right Bracket Missing in Expression"},
    {kErrUnknownFunction, "Unrecognized Function in Expression"},
    {kErrUnknownOperator, "Unrecognized Operator in Expression"},
    {kErrUnknownValue, "Unrecognized Value in Expression"},
    {kErrUnterminated, "Unterminated String in Expression"},
    {kErrMemoEdit, "Editing Memo File with Editor"},
    {kErrMemoName, "Memo File Name Inconsistency"},
    {kErrMemoSize, "Memo File Entry is over 32767 Bytes"},
    {kErrWindowRef, "Illegal Window Reference Number"},
    {kErrRelate, "Relating Databases"},
    {kErrNoController, "No Controlling Database"},
    {kErrRelated, "Illegal Related Database"},
    {kErrMemory, "Out of Memory"},
    {kErrAllocation, "Memory Allocation Error"},
    {kErrOverwritten, "Overwritten Memory"},
    {kErrSortMemory, "Not Enough Memory to Sort"},
    {kErrSortRecords, "Too Many Records in Sort"},
}};

// Every code appears once, so the first match is the only one.
constexpr bool u4error_codes_unique() {
    // Starting j at i + 1 compares each pair once and never a row with itself: 48 rows make 48 *
    // 47 / 2 = 1128 comparisons. For the last row the inner loop does not run.
    for (size_t i = 0; i < u4error_table.size(); ++i)
        for (size_t j = i + 1; j < u4error_table.size(); ++j)
            if (u4error_table[i].code == u4error_table[j].code) return false;
    return true;
}
// Whether a code has a row in the table.
constexpr bool u4error_known(int16_t code) {
    // For 120 the second row matches and the answer is true; for 130 all 48 rows are passed and it
    // is false.
    for (const ErrorText& row : u4error_table)
        if (row.code == code) return true;
    return false;
}
// Looks at the declared size only, so it does not notice a missing initialiser.
static_assert(u4error_table.size() == 48);
// Also fails when two or more rows are missing, because the zero-filled rows at the end share code
// 0.
static_assert(u4error_codes_unique());
// Catches a single missing row: the others move up and the last becomes code 0 instead of 1010.
static_assert(u4error_table.front().code == kErrCreate &&
              u4error_table.back().code == kErrSortRecords);
// Every named error number has its row.
static_assert(u4error_known(kErrCreate) && u4error_known(kErrOpen) && u4error_known(kErrRead) &&
              u4error_known(kErrSeek) && u4error_known(kErrWrite) && u4error_known(kErrClose) &&
              u4error_known(kErrRemove) && u4error_known(kErrNotDatabase) &&
              u4error_known(kErrNoDatabase) && u4error_known(kErrRecordLength) &&
              u4error_known(kErrUnknownField) && u4error_known(kErrIndexBuild) &&
              u4error_known(kErrIndexClose) && u4error_known(kErrNotIndex) &&
              u4error_known(kErrIndexOutOfDate) && u4error_known(kErrIndexRecord) &&
              u4error_known(kErrKeyUnique) && u4error_known(kErrKeyLogical) &&
              u4error_known(kErrKeyChanged) && u4error_known(kErrKeyLength) &&
              u4error_known(kErrSeekNoIndex) && u4error_known(kErrLock) &&
              u4error_known(kErrUnlock) && u4error_known(kErrExprDatabase) &&
              u4error_known(kErrExprNull) && u4error_known(kErrIllegalDate) &&
              u4error_known(kErrExprComma) && u4error_known(kErrExprIncomplete) &&
              u4error_known(kErrOverflow) && u4error_known(kErrWrongType) &&
              u4error_known(kErrRightBracket) && u4error_known(kErrUnknownFunction) &&
              u4error_known(kErrUnknownOperator) && u4error_known(kErrUnknownValue) &&
              u4error_known(kErrUnterminated) && u4error_known(kErrParamCount) &&
              u4error_known(kErrMemoEdit) && u4error_known(kErrMemoName) &&
              u4error_known(kErrMemoSize) && u4error_known(kErrWindowRef) &&
              u4error_known(kErrRelated) && u4error_known(kErrNoController) &&
              u4error_known(kErrRelate) && u4error_known(kErrMemory) &&
              u4error_known(kErrAllocation) && u4error_known(kErrOverwritten) &&
              u4error_known(kErrSortMemory) && u4error_known(kErrSortRecords));
