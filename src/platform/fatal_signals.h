#pragma once
// Last-resort hooks for fatal faults (SIGSEGV and friends on POSIX, unhandled
// structured exceptions on Windows) and stack traces.
//
// Everything a FatalFaultCallback does runs in a signal context: only
// async-signal-safe work is allowed there (write(2) on already open files,
// no allocation, no locks). The helpers below marked "signal-safe" keep to that.
#include <cstddef>
#include <string>

namespace tellwise::platform {

struct FatalFault {
    int code = 0;                   // signal number / exception code
    const char* name = "";          // "SIGSEGV"
    const char* description = "";   // "Segmentation fault"
    const void* address = nullptr;  // faulting address, when known
};

using FatalFaultCallback = void (*)(const FatalFault&);

// Installs the callback for every fatal fault, on an alternate stack so a
// stack overflow can still be reported. Calling again replaces the callback.
// When the callback returns, the fault goes on to the system's default
// handling, so the process ends as it would have without us (core dump,
// exit status, error reporting).
void install_fatal_fault_handler(FatalFaultCallback callback);

// Writes all `len` bytes to fd, going on after short writes and interrupted
// calls; gives up silently on any other error (there is nobody left to tell).
// Signal-safe.
void write_fully(int fd, const char* data, std::size_t len);

// Captures return addresses of the calling thread. Signal-safe once
// prepare_stack_capture() has run outside a signal.
std::size_t capture_stack(void** frames, std::size_t max_frames);
void prepare_stack_capture();

// Writes a symbolised trace of the given frames (function, file, line,
// demangled) to fd. Symbolising is not signal-safe, so it runs in a forked
// child with a time limit; if that fails, the frames are written raw
// (module+offset), which is signal-safe. Signal-safe as a whole.
void write_trace_for_fault(int fd, void* const* frames, std::size_t count);

// Symbolised trace of the calling thread, for ordinary (non-signal) contexts.
// skip drops the innermost frames (the caller's own helpers).
std::string current_stack_trace(std::size_t skip = 0);

}  // namespace tellwise::platform
