// The seam's test double: fault injection at chosen calls, call counting and tracing, the
// recording of every change of a file, and a fixed clock and memory size.
//
// It is part of the one engine library, not a build of its own: the tools run exactly the code
// that the fault sweeps and the crash states tested, and with nothing planned a call costs a
// counter and a look at an empty list.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <string>
#include <vector>

#include "engine/file/platform.h"
#include "engine/file/platform_internal.h"

namespace os {
namespace {

struct PlannedFault {
    Op op;
    int at;  // the call number of op that fails; 0 = every call
    Fault fault;
    int fd = -1;       // only calls on this descriptor count, when not -1
    std::string name;  // only calls on the file of this name count, when not empty
    int seen = 0;      // the calls that counted
};

// A signal sent at a chosen call.
struct PlannedSignal {
    Op op;
    int at;
    int signal_number;
};

struct DoubleState {
    int calls[static_cast<int>(Op::count_)] = {};
    std::vector<PlannedFault> faults;
    std::vector<PlannedSignal> signals;
    int64_t fixed_clock = -1;
    int64_t fixed_monotonic = -1;
    uint64_t fixed_memory = 0;
    bool recording = false;
    std::vector<IoEvent> recorded;
    Op faulted = Op::count_;
    bool tracing = false;
    std::vector<Op> traced;
};

DoubleState& state() {
    static DoubleState s;
    return s;
}

// Whether path ends in name without regard to ASCII case, from a '/' or the start of path.
bool names_file(const std::string& path, const std::string& name) {
    if (name.empty() || name.size() > path.size()) return false;
    size_t from = path.size() - name.size();
    if (from > 0 && path[from - 1] != '/') return false;
    for (size_t i = 0; i < name.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(path[from + i]);
        unsigned char y = static_cast<unsigned char>(name[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Whether a fault aimed at one file is aimed at the file of this call: its descriptor, or
// the name it was called with.
bool aimed_at(const PlannedFault& f, int fd, const char* name) {
    if (f.fd >= 0) return fd == f.fd;
    if (f.name.empty()) return true;
    if (name != nullptr) return names_file(name, f.name);
    const seam::OpenFile* open = seam::open_file(fd);
    return fd >= 0 && open != nullptr && names_file(open->path, f.name);
}

}  // namespace

const Fault* seam::next_call(Op op, int fd, const char* name) {
    DoubleState& s = state();
    int n = ++s.calls[static_cast<int>(op)];
    int any = op == Op::alloc ? 0 : ++s.calls[static_cast<int>(Op::any)];
    if (s.tracing && op != Op::alloc) s.traced.push_back(op);
    const Fault* planned = nullptr;
    for (PlannedFault& f : s.faults) {
        if (f.op == Op::any && any == 0) continue;
        if (f.op != op && f.op != Op::any) continue;
        int counted = f.op == Op::any ? any : n;
        if (f.fd >= 0 || !f.name.empty()) {
            if (!aimed_at(f, fd, name)) continue;
            counted = ++f.seen;
        }
        if (planned == nullptr && (f.at == 0 || f.at == counted)) planned = &f.fault;
    }
    if (planned != nullptr) s.faulted = op;
    for (const PlannedSignal& p : s.signals)
        if ((p.op == op && p.at == n) || (p.op == Op::any && any != 0 && p.at == any))
            std::raise(p.signal_number);
    return planned;
}

int seam::fault_errno(Fault fault) {
    switch (fault) {
        case Fault::errno13:
            return EAGAIN;
        case Fault::errno22:
            return EINVAL;
        default:
            return EIO;
    }
}

bool seam::recording() {
    return state().recording;
}

void seam::record(int fd, IoEvent::Kind kind, int64_t offset, const void* bytes, int32_t count) {
    DoubleState& s = state();
    if (!s.recording) return;
    const OpenFile* open = open_file(fd);
    if (open == nullptr || open->path.empty()) return;  // a file without a name dies with us
    IoEvent e{kind, open->path, offset, {}};
    if (count > 0) e.bytes.assign(static_cast<const char*>(bytes), size_t(count));
    s.recorded.push_back(std::move(e));
}

void seam::record_path(IoEvent::Kind kind, const std::string& path) {
    DoubleState& s = state();
    if (s.recording) s.recorded.push_back(IoEvent{kind, path, 0, {}});
}

int64_t seam::fixed_clock() {
    return state().fixed_clock;
}

int64_t seam::fixed_monotonic() {
    return state().fixed_monotonic;
}

uint64_t seam::fixed_memory() {
    return state().fixed_memory;
}

void inject(Op op, int nth, Fault fault) {
    DoubleState& s = state();
    int at = nth <= 0 ? 0 : s.calls[static_cast<int>(op)] + nth;
    s.faults.push_back({op, at, fault, -1, {}, 0});
}

void inject_on(int fd, Op op, int nth, Fault fault) {
    PlannedFault f{op, nth <= 0 ? 0 : nth, fault, fd, {}, 0};
    state().faults.push_back(f);
}

void inject_on(const char* name, Op op, int nth, Fault fault) {
    PlannedFault f{op, nth <= 0 ? 0 : nth, fault, -1, name, 0};
    state().faults.push_back(f);
}

void raise_at(Op op, int nth, int signal_number) {
    DoubleState& s = state();
    s.signals.push_back({op, s.calls[static_cast<int>(op)] + nth, signal_number});
}

void clear_faults() {
    DoubleState& s = state();
    s.faults.clear();
    s.signals.clear();
    std::fill(std::begin(s.calls), std::end(s.calls), 0);
    s.faulted = Op::count_;
    s.traced.clear();
}

Op faulted() {
    return state().faulted;
}

void trace_calls(bool on) {
    state().tracing = on;
}

const std::vector<Op>& traced_calls() {
    return state().traced;
}

int calls(Op op) {
    return state().calls[static_cast<int>(op)];
}

void set_clock(int64_t seconds) {
    state().fixed_clock = seconds;
}

void set_monotonic_ms(int64_t ms) {
    state().fixed_monotonic = ms;
}

void set_physical_memory(uint64_t bytes) {
    state().fixed_memory = bytes;
}

void reset() {
    clear_faults();
    trace_calls(false);
    state().fixed_clock = -1;
    state().fixed_monotonic = -1;
    state().fixed_memory = 0;
    set_large_pages_slow(false);
    set_last_error(0);
    record_io(false);
}

void record_io(bool on) {
    DoubleState& s = state();
    if (on) s.recorded.clear();
    s.recording = on;
}

const std::vector<IoEvent>& recorded_io() {
    return state().recorded;
}

}  // namespace os
