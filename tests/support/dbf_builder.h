// Builds small DBF files for tests: fields, rows with their deletion flags, and the odd
// header or tail that a test needs to show a fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DbfField {
    std::string name;
    char type;
    int length;  // up to 65535 for 'C' (stored in bytes 16 and 17)
    int decimals = 0;
};

class DbfBuilder {
  public:
    DbfBuilder& field(const std::string& name, char type, int length, int decimals = 0);
    // One record: each value padded with blanks (or cut) to its field's length.
    DbfBuilder& row(const std::vector<std::string>& values, char flag = ' ');
    // One record given whole, deletion flag included.
    DbfBuilder& raw_row(const std::string& record);
    DbfBuilder& version(uint8_t v);
    DbfBuilder& header_length(int length);                      // instead of 32 + 32 × fields + 1
    DbfBuilder& tail(const std::vector<unsigned char>& bytes);  // after the records; 0x1A
    DbfBuilder& stored_count(uint32_t count);  // header bytes 4 to 7; the row count otherwise

    int record_length() const;
    int computed_header_length() const;
    const std::vector<std::string>& records() const { return records_; }
    std::vector<unsigned char> bytes() const;
    void write(const std::string& path) const;

  private:
    std::vector<DbfField> fields_;
    std::vector<std::string> records_;
    std::vector<unsigned char> tail_ = {0x1A};
    uint8_t version_ = 0x03;
    int header_length_ = -1;
    int64_t stored_count_ = -1;
};

// Removes the journal that a pack of the table at table_path left beside it (its name and
// ".PKJ", in any case), when there is one.
void remove_journal(const std::string& table_path);
