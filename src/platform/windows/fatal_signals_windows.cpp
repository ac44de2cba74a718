/*
 * Reports structured exceptions that nothing else handled to one registered callback, and turns
 * call stacks into readable text. Capturing and formatting are separate steps: capture_stack fills
 * the caller's array with raw addresses, and write_trace_for_fault later formats such an array and
 * writes it to a file descriptor. current_stack_trace does both at once and returns the text.
 */
#include "platform/fatal_signals.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <io.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace tellwise::platform {
namespace {

std::atomic<FatalFaultCallback> g_callback{nullptr};

const char* exception_name(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION: return "EXCEPTION_ACCESS_VIOLATION";
        case EXCEPTION_STACK_OVERFLOW: return "EXCEPTION_STACK_OVERFLOW";
        case EXCEPTION_INT_DIVIDE_BY_ZERO: return "EXCEPTION_INT_DIVIDE_BY_ZERO";
        case EXCEPTION_ILLEGAL_INSTRUCTION: return "EXCEPTION_ILLEGAL_INSTRUCTION";
        case EXCEPTION_DATATYPE_MISALIGNMENT: return "EXCEPTION_DATATYPE_MISALIGNMENT";
        default: return "STRUCTURED_EXCEPTION";
    }
}

// Runs on the faulting thread. The code is stored as a signed int, so an access violation,
// 0xC0000005, appears as -1073741819. Missing exception details give code 0 and a null address.
LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* info) {
    FatalFault fault;
    const DWORD code = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionCode : 0;
    fault.code = static_cast<int>(code);
    fault.name = exception_name(code);
    fault.description = "Unhandled structured exception";
    fault.address = info && info->ExceptionRecord ? info->ExceptionRecord->ExceptionAddress : nullptr;
    if (auto cb = g_callback.load()) cb(fault);
    return EXCEPTION_CONTINUE_SEARCH;  // on to Windows error reporting
}

// An offset from the module's load address stays comparable between runs even when the module is
// loaded elsewhere: address 0x180001234 in a module based at 0x180000000 ends in "+0x1234". When
// no module contains the address, the name stays "?" and the offset is the full address. The
// lookup takes no reference on the module, so there is none to release.
std::string module_and_offset(void* addr) {
    HMODULE module = nullptr;
    char name[MAX_PATH] = "?";
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(addr), &module)) {
        GetModuleFileNameA(module, name, MAX_PATH);
    }
    char line[MAX_PATH + 64];
    std::snprintf(line, sizeof line, "%s+0x%llx", name,
                  static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(addr) -
                                                  reinterpret_cast<uintptr_t>(module)));
    return line;
}

std::string format_frames(void* const* frames, std::size_t count) {
    std::string out = "Stack trace (most recent call first):\n";
    for (std::size_t i = 0; i < count; ++i)
        out += "  #" + std::to_string(i) + "  " + module_and_offset(frames[i]) + "\n";
    return out;
}

}  // namespace

// _write may accept fewer bytes than asked, so the loop continues from where it stopped. Chunks
// are capped at 1 GiB to keep the count within its int result. An error ends the loop silently,
// leaving the rest unwritten.
void write_fully(int fd, const char* data, std::size_t len) {
    while (len > 0) {
        const unsigned chunk = len > 0x40000000u ? 0x40000000u : static_cast<unsigned>(len);
        const int n = ::_write(fd, data, chunk);
        if (n <= 0) return;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
}

// The callback is stored before the filter is installed, so a fault arriving in between cannot
// reach the filter without it. Both are process-wide, and a later call replaces the callback.
void install_fatal_fault_handler(FatalFaultCallback callback) {
    g_callback.store(callback);
    SetUnhandledExceptionFilter(on_unhandled_exception);
}

void prepare_stack_capture() {}

std::size_t capture_stack(void** frames, std::size_t max_frames) {
    return CaptureStackBackTrace(0, static_cast<DWORD>(max_frames), frames, nullptr);
}

void write_trace_for_fault(int fd, void* const* frames, std::size_t count) {
    std::string text = format_frames(frames, count);
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD written = 0;
    if (h != INVALID_HANDLE_VALUE) WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string current_stack_trace(std::size_t skip) {
    void* frames[128];
    // The extra 1 leaves out this function's own frame, so skip 0 starts at the caller. At most
    // 128 frames are kept.
    std::size_t n = CaptureStackBackTrace(static_cast<DWORD>(skip + 1), 128, frames, nullptr);
    return format_frames(frames, n);
}

}  // namespace tellwise::platform
