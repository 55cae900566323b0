// Fault sweeps: an operation run once per platform call that it makes, the nth call failing in
// the nth run, with an invariant checked after every run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"

struct SweepRun {
    int nth;                     // the call that failed, counted over calls of every kind but alloc
    os::Op op;                   // its kind
    os::Fault fault;             // what it suffered
    int result;                  // what the operation returned
    std::string report;          // what the reporter wrote to standard error meanwhile
    std::vector<os::Op> before;  // the kinds of the calls before the failing one, in order
};

struct SweepOptions {
    // Fault::short_count sweeps only the reads and writes, each transferring half of its bytes.
    os::Fault fault = os::Fault::fail;
    // The calls whose failure ends the program (an error that the reporter ends with status
    // 1), by kind and by how many calls of that kind came before and with it (from 1): those
    // runs are death tests and are not checked further.
    std::function<bool(os::Op, int)> ends_program;
};

// prepare sets the state up afresh before every run (the faults are cleared after it), and
// operation runs under the fault. A first run without faults counts the calls; then each call
// in turn fails and check sees the run. Returns the number of calls of the run without faults.
int sweep_faults(const std::function<void()>& prepare, const std::function<int()>& operation,
                 const std::function<void(const SweepRun&)>& check,
                 const SweepOptions& options = {});

// The name of a kind of call, for messages.
const char* op_name(os::Op op);
