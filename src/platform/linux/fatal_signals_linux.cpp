#include "platform/fatal_signals.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#define BACKWARD_HAS_DW 1
#include <backward.hpp>

namespace tellwise::platform {
namespace {

std::atomic<FatalFaultCallback> g_callback{nullptr};

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS};

// Big enough for the report writer plus fork(); a stack overflow leaves the
// normal stack unusable, so the handler must not run on it.
constexpr std::size_t ALT_STACK_SIZE = 256 * 1024;
alignas(64) char g_alt_stack[ALT_STACK_SIZE];

// How long the symbolising child may take before its trace is given up.
constexpr int SYMBOLISE_TIMEOUT_MS = 10000;

const char* signal_name(int sig) {
    switch (sig) {
        case SIGSEGV: return "SIGSEGV";
        case SIGABRT: return "SIGABRT";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGBUS: return "SIGBUS";
        default: return "SIGNAL";
    }
}

const char* signal_description(int sig) {
    switch (sig) {
        case SIGSEGV: return "Segmentation fault (invalid memory access)";
        case SIGABRT: return "Aborted";
        case SIGFPE: return "Floating point exception (e.g. integer division by zero)";
        case SIGILL: return "Illegal instruction";
        case SIGBUS: return "Bus error (misaligned or unmapped memory access)";
        default: return "Fatal signal";
    }
}

[[noreturn]] void pass_to_default(int sig) {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    _exit(128 + sig);  // only if the signal could not be delivered
}

void on_fatal_signal(int sig, siginfo_t* info, void*) {
    FatalFault fault;
    fault.code = sig;
    fault.name = signal_name(sig);
    fault.description = signal_description(sig);
    fault.address = info ? info->si_addr : nullptr;
    if (auto cb = g_callback.load()) cb(fault);
    pass_to_default(sig);
}

void write_str(int fd, const char* s) { write_fully(fd, s, std::strlen(s)); }

std::string hex_address(const void* p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%016lx", reinterpret_cast<unsigned long>(p));
    return buf;
}

// Libraries without debug information still export their entry points.
std::string exported_symbol(const void* addr) {
    Dl_info info{};
    if (!dladdr(addr, &info) || !info.dli_sname) return "??";
    int status = 0;
    char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    std::string name = (status == 0 && demangled) ? demangled : info.dli_sname;
    std::free(demangled);
    return name;
}

// One line per frame, innermost first, with inlined calls shown at the frame
// that contains them. Frames we cannot resolve keep their object file.
std::string format_frames(void* const* frames, std::size_t count) {
    backward::TraceResolver resolver;
    resolver.load_addresses(frames, static_cast<int>(count));
    std::string out = "Stack trace (most recent call first):\n";
    for (std::size_t i = 0; i < count; ++i) {
        backward::ResolvedTrace t = resolver.resolve(backward::ResolvedTrace(backward::Trace(frames[i], i)));
        const std::string index = "#" + std::to_string(i);
        for (auto it = t.inliners.rbegin(); it != t.inliners.rend(); ++it) {
            out += "  " + index + "  (inlined) in " + it->function + " at " + it->filename + ":" +
                   std::to_string(it->line) + "\n";
        }
        std::string function = !t.source.function.empty() ? t.source.function : t.object_function;
        if (function.empty()) function = exported_symbol(t.addr);
        out += "  " + index + "  " + hex_address(t.addr) + " in " + function;
        if (!t.source.filename.empty())
            out += " at " + t.source.filename + ":" + std::to_string(t.source.line);
        else if (!t.object_filename.empty())
            out += " (" + t.object_filename + ")";
        out += "\n";
    }
    return out;
}

void sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

}  // namespace

void write_fully(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

void install_fatal_fault_handler(FatalFaultCallback callback) {
    prepare_stack_capture();
    g_callback.store(callback);
    stack_t ss{};
    ss.ss_sp = g_alt_stack;
    ss.ss_size = ALT_STACK_SIZE;
    ss.ss_flags = 0;
    sigaltstack(&ss, nullptr);
    for (int sig : FATAL_SIGNALS) {
        struct sigaction sa {};
        sa.sa_sigaction = on_fatal_signal;
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
}

void prepare_stack_capture() {
    // The first backtrace() loads libgcc_s, which allocates: do it now, not
    // in a signal handler.
    void* frames[4];
    (void)backtrace(frames, 4);
}

std::size_t capture_stack(void** frames, std::size_t max_frames) {
    int n = backtrace(frames, static_cast<int>(max_frames));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void write_trace_for_fault(int fd, void* const* frames, std::size_t count) {
    // Resolving symbols allocates and reads debug information, which is not
    // allowed here. A forked child is a frozen copy of the process and may do
    // it; if it hangs (a lock held by another thread at the moment of the
    // fault) it is killed and the raw frames stand in for it.
    pid_t child = fork();
    if (child == 0) {
        std::string text = format_frames(frames, count);
        write_fully(fd, text.data(), text.size());
        _exit(0);
    }
    if (child > 0) {
        int status = 0;
        for (int waited = 0; waited < SYMBOLISE_TIMEOUT_MS; waited += 20) {
            pid_t r = waitpid(child, &status, WNOHANG);
            if (r == child) {
                if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
                break;
            }
            if (r < 0 && errno != EINTR) break;
            sleep_ms(20);
        }
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        write_str(fd, "\n(symbolised trace unavailable; raw frames follow)\n");
    }
    backtrace_symbols_fd(frames, static_cast<int>(count), fd);
}

std::string current_stack_trace(std::size_t skip) {
    void* frames[128];
    std::size_t n = capture_stack(frames, 128);
    const std::size_t drop = std::min(n, skip + 2);  // capture_stack and this function
    return format_frames(frames + drop, n - drop);
}

}  // namespace tellwise::platform
