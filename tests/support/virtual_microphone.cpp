/*
 * Runs a private PulseAudio daemon whose null sink "vsink" acts as a microphone: sound played into
 * the sink comes out of its monitor, which is made the default source. The constructor prepares
 * folders, configuration and environment before it starts the daemon. Starting, stopping, freezing
 * and restarting all work on one process id, which is -1 after a stop. The command-line tools that
 * control the daemon and make or play sounds run with the settings from environment().
 */
#include "support/virtual_microphone.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace tellwise::test {
namespace {

// A program that times out or dies from a signal keeps exit_code -1, so it throws here too.
std::string run_checked(const std::vector<std::string>& argv,
                        const std::map<std::string, std::optional<std::string>>& env) {
    const ProcessResult r = run_process(argv, env, std::chrono::seconds(30));
    if (r.exit_code != 0)
        throw std::runtime_error(argv[0] + " failed (exit " + std::to_string(r.exit_code) + "): " + r.err + r.out);
    return r.out;
}

}  // namespace

// "speakers" defines playback alone, into a null device, so it offers nothing to record from.
void VirtualMicrophone::write_alsa_config(const fs::path& home) {
    write_file(home / ".asoundrc",
               "pcm.!default { type pulse }\n"
               "ctl.!default { type pulse }\n"
               "pcm.speakers { type asym playback.pcm \"null\" }\n");
}

VirtualMicrophone::VirtualMicrophone() {
    home_ = dir_ / "home";
    runtime_ = dir_ / "run";
    fs::create_directories(home_ / ".config" / "pulse");
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
    write_alsa_config(home_);
    // Clients must never start a daemon of their own.
    write_file(home_ / ".config" / "pulse" / "client.conf", "autospawn = no\n");
    // Set in the test process itself, so audio libraries loaded there reach this daemon too.
    // environment() builds on home_ and runtime_, which must be filled by now.
    for (const auto& [k, v] : environment()) env_.set(k, v);

    start_daemon();
}

void VirtualMicrophone::start_daemon() {
    const fs::path log = dir_ / "pulseaudio.log";
    // The daemon's own folders, whatever a test has since done to HOME or
    // XDG_RUNTIME_DIR (an isolated user moves them); built before the fork.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : environment())
        if (v) merged[k] = *v;
    std::vector<std::string> entries;
    for (const auto& [k, v] : merged) entries.push_back(k + "=" + v);
    std::vector<char*> envp;
    // The pointers lead into entries, which must be complete by now: growing it could move the
    // strings.
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t parent = getpid();
    daemon_pid_ = fork();
    if (daemon_pid_ < 0) throw std::runtime_error("fork failed");
    if (daemon_pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test process
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent pid shows that.
        if (getppid() != parent) _exit(1);
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        // With -n the default start-up script is skipped, so the modules to load are named here.
        // An idle time of -1 keeps the daemon up while no client is connected.
        execle("/usr/bin/pulseaudio", "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
               "--use-pid-file=no", "--disallow-exit", "--log-target=stderr",
               "--load=module-native-protocol-unix", "--load=module-null-sink sink_name=vsink",
               "--load=module-always-sink", static_cast<char*>(nullptr), envp.data());
        _exit(127);
    }
    // Ready once a client can talk to it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        int status = 0;
        if (waitpid(daemon_pid_, &status, WNOHANG) == daemon_pid_) {
            // Already reaped, so stop_daemon must not signal or wait for this pid later.
            daemon_pid_ = -1;
            throw std::runtime_error("pulseaudio exited at start: " + read_file(log));
        }
        if (run_process({"/usr/bin/pactl", "info"}, environment(), std::chrono::seconds(20)).exit_code == 0) break;
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("pulseaudio did not come up: " + read_file(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A new daemon does not know this choice, so it is made after each start.
    run_checked({"/usr/bin/pactl", "set-default-source", "vsink.monitor"}, environment());
}

bool VirtualMicrophone::wait_for_recording_stream(std::chrono::milliseconds timeout) const {
    return wait_until(
        [&] {
            const ProcessResult r =
                run_process({"/usr/bin/pactl", "list", "source-outputs"}, environment(), std::chrono::seconds(20));
            // A stream that is open but paused is listed as corked, so its presence alone is not
            // enough.
            return r.exit_code == 0 && r.out.find("Corked: no") != std::string::npos;
        },
        timeout, std::chrono::milliseconds(50));
}

VirtualMicrophone::~VirtualMicrophone() {
    stop_daemon(SIGTERM);
}

void VirtualMicrophone::stop_daemon(int sig) {
    // kill with 0 or -1 would signal a whole set of processes.
    if (daemon_pid_ <= 0) return;
    ::kill(daemon_pid_, sig);
    ::kill(daemon_pid_, SIGCONT);  // a frozen daemon acts on SIGTERM only once it runs
    // 50 tries 20 ms apart give the daemon about a second. SIGKILL cannot be ignored, so the
    // blocking wait after it can end.
    for (int i = 0; i < 50; ++i) {
        int status = 0;
        if (waitpid(daemon_pid_, &status, WNOHANG) == daemon_pid_) {
            daemon_pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(daemon_pid_, SIGKILL);
    waitpid(daemon_pid_, nullptr, 0);
    daemon_pid_ = -1;
}

void VirtualMicrophone::kill_daemon() {
    stop_daemon(SIGKILL);
    // A killed daemon leaves its socket behind; the next one makes its own.
    std::error_code ignored;
    fs::remove(runtime_ / "pulse" / "native", ignored);
}

// The process and its socket remain but nothing answers, unlike after kill_daemon, where
// connecting fails.
void VirtualMicrophone::freeze_daemon() {
    if (daemon_pid_ > 0) ::kill(daemon_pid_, SIGSTOP);
}

void VirtualMicrophone::thaw_daemon() {
    if (daemon_pid_ > 0) ::kill(daemon_pid_, SIGCONT);
}

// The new daemon gets the same folders and socket path, so the address that clients hold stays
// valid.
void VirtualMicrophone::restart_daemon() {
    kill_daemon();
    start_daemon();
}

std::map<std::string, std::optional<std::string>> VirtualMicrophone::environment() const {
    return {
        {"HOME", home_.string()},
        {"XDG_RUNTIME_DIR", runtime_.string()},
        {"XDG_CONFIG_HOME", (home_ / ".config").string()},
        {"PULSE_SERVER", "unix:" + (runtime_ / "pulse" / "native").string()},
        {"PULSE_CLIENTCONFIG", (home_ / ".config" / "pulse" / "client.conf").string()},
    };
}

void VirtualMicrophone::play(const fs::path& sound_file) const {
    // paplay returns once the sound has played, so this call lasts as long as the sound; one that
    // needs more than run_checked's 30 seconds throws.
    run_checked({"/usr/bin/paplay", "-d", "vsink", sound_file.string()}, environment());
}

fs::path VirtualMicrophone::make_speech(const std::string& text) const {
    const fs::path out = dir_ / ("speech-" + std::to_string(std::hash<std::string>{}(text)) + ".wav");
    run_checked({"/usr/bin/espeak-ng", "-v", "en-us", "-s", "150", "-w", out.string(), text}, environment());
    return out;
}

fs::path VirtualMicrophone::make_tone(double frequency_hz, double seconds) const {
    // Named by whole hertz: 440.5 gives tone-440.wav, and a later tone with the same whole number
    // replaces it. At volume 0.5 the sine peaks at half scale, an RMS of about 0.35.
    const fs::path out = dir_ / ("tone-" + std::to_string(static_cast<int>(frequency_hz)) + ".wav");
    run_checked({"/usr/bin/sox", "-n", "-r", "16000", "-c", "1", "-b", "16", out.string(), "synth",
                 std::to_string(seconds), "sine", std::to_string(frequency_hz), "vol", "0.5"},
                environment());
    return out;
}

}  // namespace tellwise::test
