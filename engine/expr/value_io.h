// Values in the work area lie back to back without alignment: read and write them bytewise.
#pragma once

#include <cstdint>
#include <cstring>

inline int16_t load_i16(const char* p) {
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store_i16(char* p, int16_t v) {
    std::memcpy(p, &v, sizeof v);
}
inline double load_f64(const char* p) {
    double v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store_f64(char* p, double v) {
    std::memcpy(p, &v, sizeof v);
}
