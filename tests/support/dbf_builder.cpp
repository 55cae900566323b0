/*
 * Collects fields, rows and header overrides through chained setters and lays them out as a DBF
 * table when the bytes are asked for. Each row is formatted against the fields known at that
 * moment, so fields have to be added before the rows that use them. The header's lengths and count
 * are derived from the collected data unless a test overrides them. Two path helpers serve the
 * same tests.
 */
#include "dbf_builder.h"

#include <cctype>
#include <filesystem>

#include "engine_test.h"
#include "table_test.h"

DbfBuilder& DbfBuilder::field(const std::string& name, char type, int length, int decimals) {
    fields_.push_back({name, type, length, decimals});
    return *this;
}

// Missing values become blanks and surplus ones are ignored. With fields of lengths 5 and 3, the
// single value "ab" gives the flag, "ab" with three blanks, then three blanks: 9 bytes.
DbfBuilder& DbfBuilder::row(const std::vector<std::string>& values, char flag) {
    std::string record(1, flag);
    for (size_t i = 0; i < fields_.size(); ++i) {
        std::string v = i < values.size() ? values[i] : "";
        v.resize(size_t(fields_[i].length), ' ');
        record += v;
    }
    records_.push_back(record);
    return *this;
}

// The length is not compared with record_length(), so a record can be shorter or longer than the
// header says.
DbfBuilder& DbfBuilder::raw_row(const std::string& record) {
    records_.push_back(record);
    return *this;
}

DbfBuilder& DbfBuilder::version(uint8_t v) {
    version_ = v;
    return *this;
}

DbfBuilder& DbfBuilder::header_length(int length) {
    header_length_ = length;
    return *this;
}

DbfBuilder& DbfBuilder::tail(const std::vector<unsigned char>& bytes) {
    tail_ = bytes;
    return *this;
}

DbfBuilder& DbfBuilder::stored_count(uint32_t count) {
    // The member is a signed 64-bit number, so -1 can mean "not set" while every 32-bit count, 0
    // and 4294967295 included, can still be stored.
    stored_count_ = count;
    return *this;
}

int DbfBuilder::record_length() const {
    // Starts at 1 for the deletion flag in front of the fields.
    int length = 1;
    for (const DbfField& f : fields_)
        length += f.length;
    return length;
}

int DbfBuilder::computed_header_length() const {
    return 32 + 32 * int(fields_.size()) + 1;
}

std::vector<unsigned char> DbfBuilder::bytes() const {
    int hlen = header_length_ >= 0 ? header_length_ : computed_header_length();
    // The buffer has room for every descriptor even when a shorter header is asked for, which
    // keeps the writes below in bounds. One field with a header length of 40 gets 65 bytes here
    // and is cut to 40 later.
    std::vector<unsigned char> out(size_t(std::max(hlen, computed_header_length())), 0);
    out[0] = version_;
    out[1] = 99;  // 1999-12-31, so that a close's rewrite shows
    out[2] = 12;
    out[3] = 31;
    uint32_t count = stored_count_ >= 0 ? uint32_t(stored_count_) : uint32_t(records_.size());
    for (int i = 0; i < 4; ++i)
        out[size_t(4 + i)] = uint8_t(count >> (8 * i));
    // Lengths are stored low byte first: 97 gives 97 and 0.
    out[8] = uint8_t(hlen);
    out[9] = uint8_t(hlen >> 8);
    int rlen = record_length();
    out[10] = uint8_t(rlen);
    out[11] = uint8_t(rlen >> 8);
    for (size_t i = 0; i < fields_.size(); ++i) {
        unsigned char* d = out.data() + 32 * (i + 1);
        // At most 10 bytes of the name are copied, so byte 10 stays zero and ends it.
        for (size_t k = 0; k < fields_[i].name.size() && k < 10; ++k)
            d[k] = uint8_t(fields_[i].name[k]);
        d[11] = uint8_t(fields_[i].type);
        d[16] = uint8_t(fields_[i].length);
        // A 'C' field of length 300 stores 44 in byte 16 and 1 here; other types keep their
        // decimals here.
        d[17] =
            fields_[i].type == 'C' ? uint8_t(fields_[i].length >> 8) : uint8_t(fields_[i].decimals);
    }
    out[32 * (fields_.size() + 1)] = 0x0D;
    out.resize(size_t(hlen));  // a header length shorter than the descriptors cuts them
    for (const std::string& r : records_)
        out.insert(out.end(), r.begin(), r.end());
    out.insert(out.end(), tail_.begin(), tail_.end());
    return out;
}

void DbfBuilder::write(const std::string& path) const {
    // A table written afresh is a new table: the journal of a pack of an earlier one goes.
    remove_journal(path);
    write_file(path, bytes());
}

std::string canonical_path(const std::string& path, const char* extension) {
    std::vector<char> out(u4name_size);
    u4name(out.data(), path.c_str(), extension);
    return out.data();
}

void remove_journal(const std::string& table_path) {
    namespace fs = std::filesystem;
    const fs::path table(table_path);
    const fs::path folder = table.has_parent_path() ? table.parent_path() : fs::path(".");
    std::string wanted = table.filename().string() + ".PKJ";
    for (char& c : wanted)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) {
        std::string name = e.path().filename().string();
        for (char& c : name)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (name == wanted) fs::remove(e.path(), ec);
    }
}
