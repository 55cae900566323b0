// Canonical file names: what the engine stores, compares and shows in messages.
#include <cstring>

#include "engine/file/file.h"

void u4name(char* result, const char* name, const char* default_extension) {
    // Whole names up to the path limit; anything longer is kept long enough to fail at open.
    int32_t len = 0;
    while (len < u4name_max && name[len] != '\0')
        ++len;
    std::memcpy(result, name, static_cast<size_t>(len));
    while (len > 0 && (result[len - 1] == ' ' || result[len - 1] == '\0'))
        --len;
    result[len] = result[len + 1] = '\0';

    for (int32_t i = 0; i < len; ++i) {
        if (result[i] >= 'a' && result[i] <= 'z') result[i] = static_cast<char>(result[i] - 32);
    }

    for (int32_t i = len - 1; i >= 0; --i) {
        char c = result[i];
        if (c == '.') return;  // the name has an extension, possibly an empty one
        if (c == '/' || c == '\\') break;
    }
    if (default_extension[0] != '.') result[len++] = '.';
    for (int32_t i = 0; default_extension[i] != '\0' && len < u4name_size - 2; ++i)
        result[len++] = default_extension[i];
    result[len] = result[len + 1] = '\0';
}

int16_t u4name_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return 1;
    return c == '\\' || c == '.' || c == '_' || c == ':' ? 1 : 0;
}
