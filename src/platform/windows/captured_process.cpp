/*
 * Starts a program suspended, puts it in a kill-on-close job, reads its two output pipes on two
 * threads and blocks until it ends or a stop is requested. Control runs in a fixed order: pipes
 * and handle list, environment block, job, process, then the readers. The write ends are closed
 * here before reading starts, and the job is terminated before the readers are joined; the pipes
 * reach their end only after both. fail turns a set-up failure into an exception, and Handle
 * closes whatever was open by then.
 */
#include "platform/windows/captured_process.h"

#include <algorithm>
#include <cwchar>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/windows/command_line.h"
#include "platform/windows/utf16_text.h"

namespace tellwise::platform {
namespace {

// CreateFileW reports failure as INVALID_HANDLE_VALUE and the other calls as null, so both count
// as nothing to close; unique_ptr itself skips only null.
struct HandleCloser {
    void operator()(HANDLE h) const {
        if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};
using Handle = std::unique_ptr<void, HandleCloser>;

[[noreturn]] void fail(const char* what) {
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), what);
}

// "PATH=x" gives "PATH" and "=C:=C:\dir" gives "=C:", as the search starts at index 1. An entry
// without a later '=' is all name.
std::wstring name_of(const std::wstring& entry) {
    // "=C:=C:\dir" entries keep their leading '=' as part of the name.
    const std::size_t eq = entry.find(L'=', 1);
    return entry.substr(0, eq == std::wstring::npos ? entry.size() : eq);
}

// Ignores case by ordinal rules, so an override for "Path" replaces an inherited "PATH" whatever
// the locale.
bool same_name(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                  TRUE) == CSTR_EQUAL;
}

// Our environment with `extra` set over it, as the sorted block that
// CreateProcessW expects.
std::vector<wchar_t> environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::wstring> entries;
    std::vector<std::wstring> names;
    for (const auto& [name, value] : extra) names.push_back(widen(name));
    if (wchar_t* block = ::GetEnvironmentStringsW()) {
        for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1) {
            std::wstring entry(p);
            const std::wstring name = name_of(entry);
            if (std::none_of(names.begin(), names.end(), [&](const std::wstring& n) { return same_name(n, name); }))
                entries.push_back(std::move(entry));
        }
        ::FreeEnvironmentStringsW(block);
    }
    for (const auto& [name, value] : extra) entries.push_back(widen(name) + L'=' + widen(value));
    // Sorts by name alone: compared as whole entries, "A1=x" would come before "A=y", since '1' is
    // below '='.
    std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const std::wstring na = name_of(a), nb = name_of(b);
        return ::CompareStringOrdinal(na.c_str(), static_cast<int>(na.size()), nb.c_str(),
                                      static_cast<int>(nb.size()), TRUE) == CSTR_LESS_THAN;
    });
    std::vector<wchar_t> out;
    for (const auto& e : entries) {
        out.insert(out.end(), e.begin(), e.end());
        out.push_back(L'\0');
    }
    out.push_back(L'\0');
    // An empty block still needs two terminators; with entries, "A=1" and "B=2" become A=1, 0,
    // B=2, 0, 0.
    if (entries.empty()) out.push_back(L'\0');
    return out;
}

void drain(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
}

}  // namespace

CapturedOutput run_captured(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                            const std::vector<std::pair<std::string, std::string>>& environment,
                            std::stop_token stop) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE raw_out_read = nullptr, raw_out_write = nullptr, raw_err_read = nullptr, raw_err_write = nullptr;
    if (!::CreatePipe(&raw_out_read, &raw_out_write, &inheritable, 0)) fail("CreatePipe");
    Handle out_read(raw_out_read), out_write(raw_out_write);
    if (!::CreatePipe(&raw_err_read, &raw_err_write, &inheritable, 0)) fail("CreatePipe");
    Handle err_read(raw_err_read), err_write(raw_err_write);
    ::SetHandleInformation(out_read.get(), HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read.get(), HANDLE_FLAG_INHERIT, 0);
    Handle null_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    OPEN_EXISTING, 0, nullptr));
    if (null_input.get() == INVALID_HANDLE_VALUE) fail("open NUL");

    // Only these three handles reach the child, even while other threads
    // create inheritable handles of their own.
    HANDLE inherited[3] = {null_input.get(), out_write.get(), err_write.get()};
    // The first call below only reports the needed size through list_size; its failure return is
    // expected.
    SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    std::vector<unsigned char> list_memory(list_size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &list_size)) fail("InitializeProcThreadAttributeList");
    std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, decltype(&::DeleteProcThreadAttributeList)> attribute_guard(
        attributes, &::DeleteProcThreadAttributeList);
    // The list keeps a pointer to inherited rather than a copy, so the array must stay in place
    // until the process is created.
    if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited,
                                     nullptr, nullptr))
        fail("UpdateProcThreadAttribute");

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = null_input.get();
    startup.StartupInfo.hStdOutput = out_write.get();
    startup.StartupInfo.hStdError = err_write.get();
    startup.lpAttributeList = attributes;

    const std::wstring exe = program.wstring();
    std::vector<wchar_t> command_line = make_command_line(program, arguments);
    std::vector<wchar_t> env = environment_block(environment);

    // The job ends the program and everything it started on a stop, and
    // when we end ourselves.
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    if (!job) fail("CreateJobObject");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

    // Manual-reset and unset at first; turns a stop request into something WaitForMultipleObjects
    // can wait on.
    Handle stop_event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop_event) fail("CreateEvent");

    PROCESS_INFORMATION info{};
    // Suspended, so that the program cannot start children before it is put in the job;
    // CREATE_UNICODE_ENVIRONMENT matches the wchar_t block.
    const DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
    if (!::CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, env.data(), nullptr,
                          &startup.StartupInfo, &info))
        fail(("cannot start " + narrow(exe)).c_str());
    Handle process(info.hProcess), thread(info.hThread);
    ::AssignProcessToJobObject(job.get(), process.get());
    ::ResumeThread(thread.get());
    // Our copies of the write ends go, so the reads end with the program.
    out_write.reset();
    err_write.reset();
    null_input.reset();

    CapturedOutput result;
    // Each pipe has its own thread: a program that fills one pipe blocks in its write, and would
    // not end if nobody read that pipe.
    std::thread out_reader([&] { drain(out_read.get(), result.out); });
    std::thread err_reader([&] { drain(err_read.get(), result.err); });

    {
        HANDLE event = stop_event.get();
        // Runs at once if the stop was requested earlier, so the program is then started and ended
        // again. Leaving the block waits for a callback in progress, so the event is still open
        // when it is set.
        std::stop_callback on_stop(stop, [event] { ::SetEvent(event); });
        HANDLE waits[2] = {process.get(), event};
        // If both are signalled, the lower index wins and the run counts as finished, not stopped.
        // A failed wait takes the stop path too.
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
            result.stopped = true;
            ::TerminateJobObject(job.get(), 1);
            ::WaitForSingleObject(process.get(), INFINITE);
        }
    }
    // Anything the program left running would hold the pipes open.
    ::TerminateJobObject(job.get(), 1);
    out_reader.join();
    err_reader.join();
    DWORD code = 0;
    // After a stop this is normally the 1 given to TerminateJobObject; -1 stays if the code cannot
    // be read. Codes above INT_MAX turn negative, such as 0xC0000005 to -1073741819.
    if (::GetExitCodeProcess(process.get(), &code)) result.exit_code = static_cast<int>(code);
    return result;
}

}  // namespace tellwise::platform
