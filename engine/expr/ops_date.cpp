// Date functions and the clock: texts to day numbers and back, the parts of a date, today
// and the time of day.
#include <cstring>
#include <ctime>

#include "engine/core/limits.h"
#include "engine/error/error.h"
#include "engine/expr/operations.h"
#include "engine/expr/value_io.h"
#include "engine/file/platform.h"

namespace {

constexpr const char* kPicture = "MM/DD/YY";

// Up to the first 8 bytes of a text, NUL-terminated; missing bytes count as blanks.
void first_eight(const ExprValue* v, char out[9]) {
    std::memset(out, 0, 9);
    std::memcpy(out, v->pos, size_t(v->len < 8 ? v->len : 8));
}

// Error 515 with the argument's text as the detail line.
[[gnu::noinline]] void illegal_date(ExprValue* v) {
    char text[kExprWorkSize + 1];
    const size_t n = size_t(v->len < kExprWorkSize ? v->len : kExprWorkSize);
    std::memcpy(text, v->pos, n);
    text[n] = '\0';
    u4error(kErrIllegalDate, text);
    v->len = -1;
}

void set_day(ExprValue* v, double day) {
    store_f64(v->pos, day);
    v->type = kTypeDay;
    v->len = 8;
}

// The "CCYYMMDD" text of a day number or of a date field's text (8 blanks for the blank date).
bool date_text(ExprValue* v, char out[9]) {
    if (e4room(v, 8) < 0) return false;
    if (v->type == kTypeDay) {
        C3DT_DBF(out, load_f64(v->pos));
        out[8] = '\0';
    } else {
        first_eight(v, out);
        for (int i = 0; i < 8; ++i)
            if (out[i] == '\0') out[i] = ' ';
    }
    return true;
}

void set_part(ExprValue* v, int from, int16_t count) {
    char text[9];
    if (!date_text(v, text)) return;
    store_f64(v->pos, *c3atod(text + from, count));
    v->type = kTypeNum;
    v->len = 8;
}

void local_now(std::tm* out) {
    os::local_time(int32_t(os::now()), out);
}

}  // namespace

void e4stod(ExprValue* v) {
    if (e4room(v, 8) < 0) return;
    char text[9];
    first_eight(v, text);
    double day = 0;
    if (c3dbf_dt(text, &day) != 0) return illegal_date(v);
    set_day(v, day);
}

void e4ctod(ExprValue* v) {
    if (e4room(v, 8) < 0) return;
    char text[9];
    first_eight(v, text);
    double day = 0;
    if (c3dbf_dt(c3pict_dbf(text, kPicture), &day) != 0) return illegal_date(v);
    set_day(v, day);
}

void e4dtos(ExprValue* v) {
    char text[9];
    if (!date_text(v, text)) return;
    std::memcpy(v->pos, text, 8);
    v->type = kTypeChar;
    v->len = 8;
}

void e4dtoc(ExprValue* v) {
    char text[9];
    if (!date_text(v, text)) return;
    std::memcpy(v->pos, c3dbf_pict(text, kPicture), 8);
    v->type = kTypeChar;
    v->len = 8;
}

// Today by the local calendar.
void e4date(ExprValue* v) {
    if (e4room(v, 8) < 0) return;
    std::tm now{};
    local_now(&now);
    char text[9];
    c3ltoa(now.tm_year + 1900, text, -4);
    c3ltoa(now.tm_mon + 1, text + 4, -2);
    c3ltoa(now.tm_mday, text + 6, -2);
    text[8] = '\0';
    double day = c3blank_day;
    c3dbf_dt(text, &day);
    set_day(v, day);
}

void e4day(ExprValue* v) {
    set_part(v, 6, 2);
}
void e4month(ExprValue* v) {
    set_part(v, 4, 2);
}
void e4year(ExprValue* v) {
    set_part(v, 0, 4);
}

void e4time(ExprValue* v) {
    if (e4room(v, 8) < 0) return;
    std::tm now{};
    local_now(&now);
    c3ltoa(now.tm_hour, v->pos, -2);
    v->pos[2] = ':';
    c3ltoa(now.tm_min, v->pos + 3, -2);
    v->pos[5] = ':';
    c3ltoa(now.tm_sec, v->pos + 6, -2);
    v->type = kTypeChar;
    v->len = 8;
}
