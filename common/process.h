#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// How a child process that the agent started came out.
struct Outcome {
    enum class Kind { Exited, Signaled, StartFailed, PipeFailed, ReadFailed, Abandoned, WaitFailed };
    // The step of a start that failed, in the order they are taken.
    enum class Step { NullDevice, ReportPipe, Fork, Streams, Exec };
    Kind kind = Kind::Exited;
    int number = 0;          // exit code, signal number, or errno of the failure
    Step step = Step::Exec;  // of a StartFailed outcome

    bool ok() const { return kind == Kind::Exited && number == 0; }
};

// Receives the child's standard output piece by piece; answers false when
// it has seen enough, which ends the child.
using OutputSink = std::function<bool(std::string_view)>;

// Starts argv with standard input and standard error on the null device
// and standard output on the null device or, when a sink is given, on a
// pipe into it; waits until the child has ended. The child has default
// signal dispositions, an empty mask and no other descriptor; one whose
// streams cannot be set up runs nothing and counts as not started. With
// searchPath, a bare argv[0] is looked for in each PATH directory as the
// shell does: past every error that means "not here", to the first
// executable found. As process 1 of its namespace it reaps, while it
// waits, every other child that ends: one task at a time may start
// children.
Outcome runProgram(const std::vector<std::string> &argv, bool searchPath, const OutputSink *sink);

// The error text of an outcome that is not ok: "\"name\" failed: reason"
// for an exec that failed, "\"name\" failed to STEP: reason" for an earlier
// step of the start, "exit status N", "signal: SIGNAME" and the pipe, read
// and wait failures.
std::string describeFailure(const Outcome &outcome, const std::string &program);
