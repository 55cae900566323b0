// The key of an index for the current record, built the way the index rebuild builds it, so
// that a record write finds again what the rebuild stored: always key_length bytes.
#include <cstring>

#include "engine/core/limits.h"
#include "engine/error/error.h"
#include "engine/expr/expr.h"
#include "engine/index/index.h"

namespace {

// A number value of the work area, which lies there without alignment.
double number_at(const char* place) {
    double v;
    std::memcpy(&v, place, sizeof v);
    return v;
}

void complement(char* text, int32_t len) {
    for (int32_t i = 0; i < len; ++i)
        text[i] = char(0x5C - static_cast<unsigned char>(text[i]));
}

// A number as key text of the index's length and decimals: the magnitude right-aligned with
// leading zeros, every character complemented for a negative number; asterisks throughout when
// the magnitude does not fit. For 17 characters and 2 decimals this is the rebuild's form.
void number_key(double value, int16_t key_length, int16_t decimals, char* key) {
    const int16_t width = key_length < kNumberWidthMax ? key_length : kNumberWidthMax;
    const char* text = c3dtoa(value < 0 ? -value : value, width, decimals);
    if (text[0] == '*') {
        std::memset(key, '*', size_t(key_length));
        return;
    }
    const int32_t lead = key_length - width;
    std::memset(key, '0', size_t(lead));
    std::memcpy(key + lead, text, size_t(width));
    for (int32_t i = lead; i < key_length && key[i] == ' '; ++i)
        key[i] = '0';
    if (value < 0) complement(key, key_length);
}

// A numeric field's own text in key form, as the rebuild keys a lone numeric field.
void field_text_key(char* text, int16_t len) {
    bool negative = false;
    for (int16_t i = 0; i < len; ++i) {
        if (text[i] == '-') negative = true;
        if (text[i] == ' ' || text[i] == '-') text[i] = '0';
    }
    if (negative) complement(text, len);
}

}  // namespace

char* i4key(int16_t index) {
    const IndexSlot* ix = i4slot(index);
    if (ix == nullptr || ix->file_name == nullptr || ix->key_program == nullptr)
        u4fatal(kErrOverwritten, "i4key");
    char* result = e4vary(ix->key_program);
    if (result == nullptr) return nullptr;
    ix = i4slot(index);
    const int16_t key_length = ix->header.key_length;
    const int16_t type = e4type();
    const int16_t len = e4len();
    // The key lies where the result lay, in the work area, which holds more than any key.
    if (type == kTypeNumText && len == key_length && f4find(ix->header.key_expr) >= 0) {
        field_text_key(result, len);
    } else if (type == kTypeNumText) {
        number_key(*c3atod(result, len), key_length, ix->header.key_decimals, result);
    } else if (type == kTypeNum) {
        number_key(number_at(result), key_length, ix->header.key_decimals, result);
    } else {
        int16_t have = len;
        if (type == kTypeDay) {
            char text[9];
            C3DT_DBF(text, number_at(result));
            std::memcpy(result, text, 8);
            have = 8;
        }
        // Texts of another length are cut, or padded with blanks as the rebuild pads them.
        if (have < key_length) std::memset(result + have, ' ', size_t(key_length - have));
    }
    result[key_length] = '\0';
    return result;
}
