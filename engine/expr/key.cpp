// Normalised results and index keys built from an evaluation's result.
#include <cstring>

#include "engine/expr/expr.h"
#include "engine/expr/value_io.h"

namespace {

// Every character c of a negative number's key becomes 0x5C - c, so that negative numbers
// sort before positive ones and greater magnitudes first.
void complement(char* text, int len) {
    for (int i = 0; i < len; ++i)
        text[i] = char(0x5C - text[i]);
}

void day_to_text(char* place) {
    char text[9];
    C3DT_DBF(text, load_f64(place));
    std::memcpy(place, text, 8);
}

// A numeric field's stored text becomes the number it holds.
void num_text_to_number(char* result) {
    ExprState& st = expr_state;
    if (st.result_type != kTypeNumText) return;
    store_f64(result, *c3atod(result, st.result_len));
    st.result_type = kTypeNum;
}

}  // namespace

char* e4eval(char* program) {
    char* result = e4vary(program);
    if (result == nullptr) return nullptr;
    ExprState& st = expr_state;
    if (st.result_type == kTypeNumText) {
        num_text_to_number(result);
    } else if (st.result_type == kTypeDay) {
        day_to_text(result);
        st.result_type = kTypeDate;
    }
    return result;
}

namespace {

// Turns the evaluation's result at result into its index key form, in place.
void key_form(char* result) {
    ExprState& st = expr_state;
    switch (st.result_type) {
        case kTypeNum: {
            // 14 integer digits, the point and 2 decimals, as the index's numeric keys.
            const double value = load_f64(result);
            st.result_type = kTypeNumText;
            st.result_len = 17;
            if (c3number_key(value, result)) {
                result[17] = '\0';
                break;
            }
            const char* text = c3dtoa(value < 0 ? -value : value, 17, 2);
            std::memcpy(result, text, 17);
            result[17] = '\0';
            if (result[0] == '*') break;  // more than 14 integer digits (or no number)
            for (int i = 0; i < 17 && result[i] == ' '; ++i)
                result[i] = '0';
            if (value < 0) complement(result, 17);
            break;
        }
        case kTypeNumText: {
            // Without branches on the characters: where the sign falls varies by record. The
            // length is read once, since the writes to result might otherwise change it.
            const int length = st.result_len;
            bool negative = false;
            for (int i = 0; i < length; ++i) {
                const char c = result[i];
                negative |= c == '-';
                result[i] = (c == ' ' || c == '-') ? '0' : c;
            }
            if (negative) complement(result, length);
            break;
        }
        case kTypeDay:
            day_to_text(result);
            result[8] = '\0';
            st.result_type = kTypeDate;
            st.result_len = 8;
            break;
        default:
            break;
    }
}

}  // namespace

char* e4key(char* program) {
    char* result = e4vary(program);
    if (result == nullptr) return nullptr;
    key_form(result);
    return result;
}

char* e4key_number(char* program) {
    char* result = e4vary(program);
    if (result == nullptr) return nullptr;
    num_text_to_number(result);
    key_form(result);
    return result;
}
