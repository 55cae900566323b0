/*
 * Runs an operation once without faults to record its platform calls, then repeats it from a
 * freshly prepared state with one more call failing each time. This relies on the operation making
 * the same calls in every run up to the failing one, which is checked after each run that does not
 * end the program.
 */
#include "fault_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>

const char* op_name(os::Op op) {
    static const char* const names[] = {"open",   "create", "read",     "write",     "seek",
                                        "close",  "length", "truncate", "remove",    "lock",
                                        "unlock", "alloc",  "sync",     "writeback", "any"};
    // Adding a kind of call without a name here stops the build.
    static_assert(std::size(names) == size_t(os::Op::count_));
    return op < os::Op::count_ ? names[int(op)] : "none";
}

int sweep_faults(const std::function<void()>& prepare, const std::function<int()>& operation,
                 const std::function<void(const SweepRun&)>& check, const SweepOptions& options) {
    prepare();
    os::clear_faults();
    os::trace_calls(true);
    operation();
    os::trace_calls(false);
    const std::vector<os::Op> trace = os::traced_calls();
    const bool short_counts = options.fault == os::Fault::short_count;

    for (size_t i = 0; i < trace.size(); ++i) {
        const os::Op op = trace[i];
        if (short_counts && op != os::Op::read && op != os::Op::write) continue;
        // The number is the position in the whole trace, so calls skipped in a short-count sweep
        // still count.
        const int nth = int(i) + 1;
        SCOPED_TRACE(testing::Message() << "call " << nth << " (" << op_name(op) << ") fails");
        prepare();
        os::clear_faults();
        os::inject(os::Op::any, nth, options.fault);
        // Includes the failing call: in open, read, write, read, the last call has nth 4 and
        // of_kind 2.
        const int of_kind = int(std::count(trace.begin(), trace.begin() + long(i) + 1, op));
        if (options.ends_program && options.ends_program(op, of_kind)) {
            // The death test runs the operation in a child process, so its exit does not end the
            // sweep.
            EXPECT_EXIT(operation(), testing::ExitedWithCode(1), "");
            continue;
        }
        SweepRun run{nth, op, options.fault, 0, {}, {trace.begin(), trace.begin() + long(i)}};
        testing::internal::CaptureStderr();
        run.result = operation();
        run.report = testing::internal::GetCapturedStderr();
        // The run took the same path up to the failing call, and the failure hit that call.
        EXPECT_EQ(os::faulted(), op);
        check(run);
    }
    return int(trace.size());
}
