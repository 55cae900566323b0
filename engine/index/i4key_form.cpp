// The form of an index's key, from one evaluation on a blank record: its type and length and
// what the header says of it. The open judges the key by it, the rebuild writes the header
// from it.
#include <cstring>

#include "engine/expr/expr.h"
#include "engine/index/index.h"
#include "engine/table/table.h"

namespace {

// Every numeric key but a lone numeric field: the number form of 17 characters, 2 decimals.
constexpr int16_t kNumericKeyLength = 17;
constexpr int16_t kNumericKeyDecimals = 2;

}  // namespace

int16_t i4key_form(char* program, const char* key_expr, IndexKeyForm* form) {
    *form = IndexKeyForm{};
    d4blank();
    const char* key = e4vary(program);
    if (key == nullptr) return -1;
    const int16_t type = e4type();
    form->text_length = int32_t(std::strlen(key));
    form->type = char(type == kTypeNumText ? kTypeNum : type == kTypeDay ? kTypeDate : type);
    form->key_length = e4len();
    if (form->type == kTypeDate) form->key_length = 8;
    if (form->type == kTypeNum) {
        form->key_length = kNumericKeyLength;
        form->key_decimals = kNumericKeyDecimals;
        form->as_number = true;
        // A numeric field alone keeps its own text as the key. Only when the expression's
        // text names that very field does the shortcut apply; any other numeric key (a
        // field of another table, in brackets, after a blank) takes the number form.
        if (type == kTypeNumText) {
            const int32_t field = f4find(key_expr);
            if (field >= 0 && f4len(field) == e4len()) {
                form->key_length = f4len(field);
                form->key_decimals = f4decimals(field);
                form->as_number = false;
            }
        }
    }
    return 0;
}
