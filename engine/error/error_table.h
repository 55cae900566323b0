// The numbered errors and their fixed messages, searched from the first row to the last.
#pragma once

#include <array>
#include <cstdint>

struct ErrorText {
    int16_t code;
    const char* message;
};

inline constexpr std::array<ErrorText, 48> u4error_table = {{
    {100, "Creating File"},
    {120, "Opening File"},
    {140, "Reading from File"},
    {150, "Seeking to File Position"},
    {160, "Writing to File"},
    {180, "Closing File"},
    {190, "Removing File"},
    {200, "File is not a Database:"},
    {240, "No Open Database"},
    {260, "Record Length is Too Large"},
    {270, "Unrecognized Field"},
    {300, "Building Index File"},
    {310, "Closing Index File"},
    {320, "File is not an Index File"},
    {330, "Index File is out of Date"},
    {335, "Index File Record does not Exist"},
    {340, "Key is not Unique"},
    {350, "Key Evaluates to Logical Result"},
    {360, "Key Length or Type has Changed"},
    {370, "Key Length over 100 Characters"},
    {380, "Seek on Database with no Index File"},
    {595, "Wrong Number of Parameters in Expression"},
    {400, "Locking a File"},
    {450, "Unlocking a File"},
    {500, "Database not Located while Evaluating Expression"},
    {510, "Executing Null Expression"},
    {520, "Expecting \",\" or \")\" while Evaluating Expression"},
    {530, "Expression is not Complete"},
    {515, "Illegal Date"},
    {540, "Overflow while Evaluating Expression"},
    {550, "Parameter or Operator has the Wrong Type"},
    {560, "Right Bracket Missing in Expression"},
    {570, "Unrecognized Function in Expression"},
    {575, "Unrecognized Operator in Expression"},
    {580, "Unrecognized Value in Expression"},
    {590, "Unterminated String in Expression"},
    {600, "Editing Memo File with Editor"},
    {620, "Memo File Name Inconsistency"},
    {640, "Memo File Entry is over 32767 Bytes"},
    {700, "Illegal Window Reference Number"},
    {840, "Relating Databases"},
    {820, "No Controlling Database"},
    {800, "Illegal Related Database"},
    {900, "Out of Memory"},
    {920, "Memory Allocation Error"},
    {950, "Overwritten Memory"},
    {1000, "Not Enough Memory to Sort"},
    {1010, "Too Many Records in Sort"},
}};

// Every code appears once, so the first match is the only one.
constexpr bool u4error_codes_unique() {
    for (size_t i = 0; i < u4error_table.size(); ++i)
        for (size_t j = i + 1; j < u4error_table.size(); ++j)
            if (u4error_table[i].code == u4error_table[j].code) return false;
    return true;
}
static_assert(u4error_table.size() == 48);
static_assert(u4error_codes_unique());
static_assert(u4error_table.front().code == 100 && u4error_table.back().code == 1010);
