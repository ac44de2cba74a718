#pragma once
// Finding and starting other programs, and handing addresses to the desktop.
//
//   auto exe = tellwise::platform::find_executable("ollama");
//   if (!exe.empty()) tellwise::platform::start_detached(exe, {"serve"});
//
// Programs are started from an argument list, never through a shell, so no
// argument can change what is run. All functions are safe to call from any
// thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tellwise::platform {

// The program of that name on the command search path (PATH), or an empty
// path. Only absolute search-path entries are searched: a program is never
// picked up from whatever the current folder happens to be.
std::filesystem::path find_executable(std::string_view name);

// Starts `program` with `args` as a process of its own: detached from ours
// (we neither wait for it nor stop it, and it outlives us), without a console
// window or terminal, its standard streams on the null device. Throws
// std::system_error when the program cannot be started.
void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// Opens a web or mail address (http, https or mailto) in the user's default
// program. Throws std::invalid_argument for any other kind of address and
// std::system_error when no program could be started for it.
void open_url(const std::string& url);

// Throws std::invalid_argument unless `url` is an address open_url accepts.
void check_openable_url(std::string_view url);

// Where Ollama's own installer puts its executable for this user, or an empty
// path where it has no such place. The file may not exist.
std::filesystem::path ollama_install_path();

}  // namespace tellwise::platform
