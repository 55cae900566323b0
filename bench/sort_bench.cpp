// The sort engine inside the engine's own arena (so that it spools), beside std::stable_sort
// of the same items in memory: items per second, spool bytes written, and the largest counts
// that the arena can lay out. Usage: sort_bench [items]; the spool file goes to the current
// directory and is removed at the end. sort_bench --memory [items] times the in-memory sort
// (s4sort_ptrs) on its own instead, for keys like the rebuild's of UPPER(NAME) on a generated
// table (the best of repeats runs: sort_bench --memory items repeats), for keys like those of
// AMOUNT (a numeric field's text, 12 bytes), UPPER(CITY)+DTOS(BORN) and CITY+NAME, and for random
// keys of 10, 30 and 100 bytes, beside std::stable_sort of the same items.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/expr/convert.h"
#include "engine/reindex/reindex_internal.h"

namespace {

constexpr int16_t kKeyLength = 10;

struct Item {
    std::array<unsigned char, kKeyLength> key;
    int32_t recno;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The largest count for which s4init finds a layout: any (in memory or up to 300 runs), or
// only in memory without a spool file.
int32_t largest_count(int16_t key_length, bool in_memory) {
    int32_t lo = 0, hi = 1 << 24;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo + 1) / 2;
        const int16_t layout = s4init(mid, key_length, 4);
        s4free();
        if (in_memory ? layout == 0 : layout >= 0)
            lo = mid;
        else
            hi = mid - 1;
    }
    return lo;
}

// The names of a generated table: "First Last", in upper case for UPPER(NAME), at key; first
// and last pick the names (any numbers).
void write_name(char* key, uint32_t first_pick, uint32_t last_pick, bool upper) {
    static const char* const first[] = {"Ada",   "Bruno", "Chiara", "Dmitri", "Elif", "Farid",
                                        "Greta", "Hugo",  "Ines",   "Jonas",  "Kofi", "Lena"};
    static const char* const last[] = {"Almeida", "Berg",  "Castro", "Dubois",  "Eriksen",
                                       "Fischer", "Gallo", "Horvat", "Ivanova", "Jansen"};
    char text[32];
    const int length =
        std::snprintf(text, sizeof text, "%s %s", first[first_pick % 12], last[last_pick % 10]);
    for (int i = 0; i < length; ++i)
        key[i] =
            upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(text[i]))) : text[i];
}

// Keys of a generated table's UPPER(NAME): first and last name, blank-padded to 30 bytes,
// about 120 distinct values in arrival order drawn at random.
void name_keys(std::vector<char>& storage, int32_t n, int32_t item_size, std::mt19937& rng) {
    for (int32_t i = 0; i < n; ++i) {
        char* key = storage.data() + size_t(i) * size_t(item_size);
        std::memset(key, ' ', 30);
        const uint32_t h = rng();
        write_name(key, h, h >> 8, true);
    }
}

// Keys of a generated table's AMOUNT, a numeric field N(12,2): its text, such as
// "   -4336.52", in the index's key form (the sign and blanks as zeros, a negative amount's
// characters turned round), of amounts spread evenly over +-1,000,000, nearly all distinct.
void amount_keys(std::vector<char>& storage, int32_t n, int32_t item_size, std::mt19937& rng) {
    for (int32_t i = 0; i < n; ++i) {
        char text[32];
        const int32_t cents = static_cast<int32_t>(rng() % 200000000u) - 100000000;
        const int32_t units = cents / 100, rest = cents < 0 ? -(cents % 100) : cents % 100;
        std::snprintf(text, sizeof text, "%12s",
                      (std::string(cents < 0 && units == 0 ? "-" : "") + std::to_string(units) +
                       "." + (rest < 10 ? "0" : "") + std::to_string(rest))
                          .c_str());
        c3num_key(text, 12);
        std::memcpy(storage.data() + size_t(i) * size_t(item_size), text, 12);
    }
}

// Keys of a generated table's UPPER(CITY)+DTOS(BORN): one of seven cities, blank-padded to 20
// bytes, then a date of 80 years or, one time in eight, a blank one: about 200,000 distinct keys.
// With names, CITY+NAME's keys: the city, then the name as the table holds it.
void city_keys(std::vector<char>& storage, int32_t n, int32_t item_size, std::mt19937& rng,
               bool names) {
    static const char* const cities[] = {"LISBON", "OSLO",  "TURIN", "LYON",
                                         "GDANSK", "PORTO", "GRAZ"};
    for (int32_t i = 0; i < n; ++i) {
        char* key = storage.data() + size_t(i) * size_t(item_size);
        const uint32_t h = rng();
        char text[64];
        std::memset(key, ' ', names ? 50 : 28);
        const char* const city = cities[h % 7];
        std::memcpy(key, city, std::strlen(city));
        if (names) {
            write_name(key + 20, h >> 4, h >> 8, false);
        } else if ((h >> 4) % 8 != 0) {
            std::snprintf(text, sizeof text, "%04d%02d%02d", 1930 + int((h >> 8) % 80),
                          int((h >> 16) % 12) + 1, int((h >> 20) % 28) + 1);
            std::memcpy(key + 20, text, 8);
        }
    }
}

enum class Keys { names, amounts, cities, city_names, random };

// One in-memory case: s4sort_ptrs on n items (key, 4-byte record number) laid out as the sort
// lays them out, and std::stable_sort of the same keys with their record numbers.
template <int16_t key_length>
bool memory_case(const char* name, int32_t n, int32_t repeats, Keys keys) {
    const int32_t item_size = key_length + 4;
    std::vector<char> storage((size_t(n) + 1) * size_t(item_size));
    std::mt19937 rng(20261223);
    if (keys == Keys::names) {
        name_keys(storage, n, item_size, rng);
    } else if (keys == Keys::amounts) {
        amount_keys(storage, n, item_size, rng);
    } else if (keys == Keys::cities || keys == Keys::city_names) {
        city_keys(storage, n, item_size, rng, keys == Keys::city_names);
    } else {
        for (int32_t i = 0; i < n; ++i)
            for (int16_t b = 0; b < key_length; ++b)
                storage[size_t(i) * size_t(item_size) + size_t(b)] = static_cast<char>(rng());
    }
    std::vector<SortPos> pointers(size_t(n) + 1);
    for (int32_t i = 0; i <= n; ++i) {
        pointers[size_t(i)] = SortPos(i) * SortPos(item_size);
        if (i < n) std::memcpy(storage.data() + pointers[size_t(i)] + key_length, &i, 4);
    }
    struct Keyed {
        std::array<unsigned char, key_length> key;
        int32_t recno;
    };
    std::vector<Keyed> keyed(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) {
        std::memcpy(keyed[size_t(i)].key.data(), storage.data() + pointers[size_t(i)], key_length);
        keyed[size_t(i)].recno = i;
    }

    // The best of several runs, each from storage order: the first touch of the sort's memory
    // scatters single runs on a machine whose pages come and go.
    sort_state.storage = storage.data();
    double engine_s = 0;
    auto start = std::chrono::steady_clock::now();
    for (int32_t r = 0; r < repeats; ++r) {
        for (int32_t i = 0; i <= n; ++i)
            pointers[size_t(i)] = SortPos(i) * SortPos(item_size);
        start = std::chrono::steady_clock::now();
        s4sort_ptrs(pointers.data(), n, key_length);
        const double s = seconds_since(start);
        engine_s = r == 0 ? s : std::min(engine_s, s);
    }
    sort_state.storage = nullptr;
    sort_state.sorting = nullptr;

    start = std::chrono::steady_clock::now();
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    const double std_s = seconds_since(start);

    bool same = true;
    for (int32_t i = 0; same && i < n; ++i) {
        int32_t recno;
        std::memcpy(&recno, storage.data() + pointers[size_t(i)] + key_length, 4);
        same = recno == keyed[size_t(i)].recno;
    }
    std::printf("%-24s %8d items: s4sort_ptrs %.4f s, std::stable_sort %.4f s, ratio %.2f%s\n",
                name, n, engine_s, std_s, engine_s / std_s, same ? "" : ", ORDER DIFFERS");
    return same;
}

int memory_main(int32_t n, int32_t repeats) {
    if (d4init() != 0) return 1;
    bool same = memory_case<30>("UPPER(NAME), 30 bytes", n, repeats, Keys::names);
    same = memory_case<12>("AMOUNT, 12 bytes", n, repeats, Keys::amounts) && same;
    same = memory_case<28>("UPPER(CITY)+DTOS(BORN)", n, repeats, Keys::cities) && same;
    same = memory_case<50>("CITY+NAME, 50 bytes", n, repeats, Keys::city_names) && same;
    same = memory_case<10>("random, 10 bytes", n, repeats, Keys::random) && same;
    same = memory_case<30>("random, 30 bytes", n, repeats, Keys::random) && same;
    same = memory_case<100>("random, 100 bytes", n, repeats, Keys::random) && same;
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--memory") == 0)
        return memory_main(argc > 2 ? std::atoi(argv[2]) : 900000,
                           argc > 3 ? std::max(1, std::atoi(argv[3])) : 1);
    const int32_t wanted = argc > 1 ? std::atoi(argv[1]) : 1000000;
    if (d4init() != 0) return 1;
    std::printf("arena: %d bytes\n", m4avail());

    const int32_t max10 = largest_count(10, false), max100 = largest_count(100, false);
    std::printf("largest count s4init lays out, 10-byte keys:  %d (in memory: %d)\n", max10,
                largest_count(10, true));
    std::printf("largest count s4init lays out, 100-byte keys: %d (in memory: %d)\n", max100,
                largest_count(100, true));

    int32_t count = wanted;
    int16_t layout = s4init(count, kKeyLength, 4);
    s4free();
    if (layout < 0) {
        std::printf("s4init(%d, 10, 4) = %d: no layout fits; sorting %d items instead\n", count,
                    layout, max10);
        count = max10;
    }

    std::mt19937 rng(20261222);
    std::vector<Item> items(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        for (auto& b : items[size_t(i)].key)
            b = static_cast<unsigned char>(rng());
        items[size_t(i)].recno = i + 1;
    }

    // The engine's sort.
    auto start = std::chrono::steady_clock::now();
    layout = s4init(count, kKeyLength, 4);
    const int32_t per_run = sort_state.capacity;
    for (const Item& item : items) {
        if (s4put(item.key.data(), &item.recno) != 0) return 1;
    }
    const double fill_s = seconds_since(start);
    const char* p = nullptr;
    if (s4get(&p) != 0) return 1;
    const double last_run_s = seconds_since(start);
    const int32_t spool_bytes = sort_state.spool >= 0 ? os::length(sort_state.spool) : 0;
    std::vector<Item> out;
    out.reserve(items.size());
    while (p != nullptr) {
        Item item;
        std::memcpy(item.key.data(), p, kKeyLength);
        std::memcpy(&item.recno, p + kKeyLength, 4);
        out.push_back(item);
        if (s4get(&p) != 0) return 1;
    }
    const double engine_s = seconds_since(start);
    s4free();

    // The same items with the standard library, all in memory.
    std::vector<Item> copy = items;
    start = std::chrono::steady_clock::now();
    std::stable_sort(copy.begin(), copy.end(),
                     [](const Item& a, const Item& b) { return a.key < b.key; });
    const double std_s = seconds_since(start);

    bool same = out.size() == copy.size();
    for (size_t i = 0; same && i < out.size(); ++i)
        same = out[i].key == copy[i].key && out[i].recno == copy[i].recno;

    std::printf("items: %d, key 10 bytes, record number 4 bytes\n", count);
    std::printf("engine sort: %d runs of %d items, %.3f s, %.0f items/s, spool bytes written %d\n",
                layout, per_run, engine_s, count / engine_s, spool_bytes);
    std::printf(
        "  filling (runs sorted and spooled): %.3f s, last run and merge set-up: %.3f s, "
        "merge: %.3f s\n",
        fill_s, last_run_s - fill_s, engine_s - last_run_s);
    std::printf("std::stable_sort in memory: %.3f s, %.0f items/s\n", std_s, count / std_s);
    std::printf("ratio engine / std::stable_sort: %.2f\n", engine_s / std_s);
    std::printf("same order: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
