/*
 * Answers the Hub's HTTP requests from files held in memory and logs each one for the tests. A
 * revision request lists file names and the commit; a resolve request returns small content
 * directly or redirects large content to the /cdn/ route, which finds it by SHA-256 and can break
 * off partway. The server runs on its own thread, so repositories, cuts and the log are shared
 * under mutex_. The constructor installs the routes and starts listening; repositories are added
 * afterwards.
 */
#include "loopback_hub.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <chrono>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/test_support.h"

namespace fs = std::filesystem;

namespace tellwise::test {
namespace {

// Two lowercase digits per byte, zero-padded, so 0x0a becomes "0a". SHA-256 gives 64 digits and
// SHA-1 gives 40; the CDN route accepts exactly 64 digits in lowercase.
std::string digest_hex(const EVP_MD* md, const std::string& data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) hex += fmt::format("{:02x}", out[i]);
    return hex;
}

}  // namespace

// Starting a real hub first yields a port the system has just handed out, so the address is well
// formed and nothing listens there once the hub is destroyed.
std::string unreachable_endpoint() {
    LoopbackHub closed;
    return closed.endpoint();  // its port closes when it goes
}

void clear_proxy_variables(ScopedEnv& env) {
    for (const char* var :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        env.set(var, std::nullopt);
}

std::string sha256_hex(const std::string& data) {
    return digest_hex(EVP_sha256(), data);
}

std::string git_blob_sha1(const std::string& data) {
    // Git hashes a header before the content: for "abc" the input is "blob 3", a zero byte, then
    // "abc". The zero is added as a char because a "\0" string literal would append nothing.
    return digest_hex(EVP_sha1(), "blob " + std::to_string(data.size()) + '\0' + data);
}

// Binding happens here and not on the thread, so port_ is fixed before any caller can ask for
// endpoint().
LoopbackHub::LoopbackHub() : server_(std::make_unique<httplib::Server>()) {
    install_routes();
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("loopback hub: cannot bind 127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits up to 500 times 2 ms, about one second, for the server loop to start, so that a test's
    // first request, or an immediate stop(), meets a running server.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// stop() makes listen_after_bind return, which lets the join finish. The handlers use the members,
// so the thread has to end before those are destroyed.
LoopbackHub::~LoopbackHub() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

// Takes no lock, because port_ doesn't change after construction. The resolve route depends on
// this: it calls endpoint() while holding mutex_, which can't be locked twice.
std::string LoopbackHub::endpoint() const {
    return fmt::format("http://127.0.0.1:{}", port_);
}

// The repository is built in a local object and the lock is taken just to store it, so reading
// large files doesn't hold up requests. Subfolders are skipped. Adding the same id again replaces
// the earlier repository.
void LoopbackHub::add_repository(const std::string& repo_id, const fs::path& folder) {
    Repository repo;
    // The hash depends on the id alone, so it is the same in every run and stays the same when a
    // file is added or changed later.
    repo.commit = git_blob_sha1("commit of " + repo_id);
    auto add = [&](const std::string& name, std::string content) {
        File f;
        f.lfs = content.size() >= LFS_THRESHOLD;
        // The hash has to be taken before the content is moved out. A file of 999,999 bytes gets
        // its git hash; one of 1,000,000 bytes gets its SHA-256.
        f.etag = f.lfs ? sha256_hex(content) : git_blob_sha1(content);
        f.content = std::move(content);
        repo.files[name] = std::move(f);
    };
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file()) add(entry.path().filename().string(), read_file(entry.path()));
    // Added last, so it replaces a README.md from the folder.
    add("README.md", "# " + repo_id + "\n\nServed by the loopback hub.\n");
    std::lock_guard lock(mutex_);
    repos_[repo_id] = std::move(repo);
}

// The repository must have been added before, otherwise at() throws. An existing file of that name
// is replaced.
void LoopbackHub::add_file(const std::string& repo_id, const std::string& name, const std::string& content) {
    std::lock_guard lock(mutex_);
    File f;
    f.lfs = content.size() >= LFS_THRESHOLD;
    f.etag = f.lfs ? sha256_hex(content) : git_blob_sha1(content);
    f.content = content;
    repos_.at(repo_id).files[name] = std::move(f);
}

// XOR with a nonzero value always changes the middle byte, and the stored etag is deliberately
// left alone. The file must not be empty. Tampering twice restores the original bytes.
void LoopbackHub::tamper(const std::string& repo_id, const std::string& file) {
    std::lock_guard lock(mutex_);
    std::string& content = repos_.at(repo_id).files.at(file).content;
    content[content.size() / 2] = static_cast<char>(content[content.size() / 2] ^ 0x5a);
}

// Like the other lookups below, this throws std::out_of_range for an unknown name and returns a
// copy made while the lock is held.
std::string LoopbackHub::commit(const std::string& repo_id) const {
    std::lock_guard lock(mutex_);
    return repos_.at(repo_id).commit;
}

std::string LoopbackHub::etag(const std::string& repo_id, const std::string& file) const {
    std::lock_guard lock(mutex_);
    return repos_.at(repo_id).files.at(file).etag;
}

std::string LoopbackHub::content(const std::string& repo_id, const std::string& file) const {
    std::lock_guard lock(mutex_);
    return repos_.at(repo_id).files.at(file).content;
}

std::vector<std::string> LoopbackHub::files(const std::string& repo_id) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [name, f] : repos_.at(repo_id).files) out.push_back(name);
    return out;
}

// A new call replaces an earlier cut for the same file name. The offset counts from the start of
// the file, not from the start of a resumed range.
void LoopbackHub::cut_transfers(const std::string& file, std::uint64_t offset, int times) {
    std::lock_guard lock(mutex_);
    cuts_[file] = {offset, times};
}

std::vector<HubRequest> LoopbackHub::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackHub::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

// The caller must hold mutex_. If several files have the same content, the first by repository id
// and then by name is returned, and that name decides which cut applies. When nothing matches,
// name is left untouched.
const LoopbackHub::File* LoopbackHub::find_lfs(const std::string& sha256, std::string* name) const {
    for (const auto& [id, repo] : repos_)
        for (const auto& [file_name, f] : repo.files)
            if (f.lfs && f.etag == sha256) {
                *name = file_name;
                return &f;
            }
    return nullptr;
}

// httplib serves requests on several worker threads, so handlers can run at the same time and must
// lock before touching shared state. HEAD requests go through the Get routes too.
void LoopbackHub::install_routes() {
    auto& s = *server_;
    // httplib calls this after the handler has returned, so the lock is free again and the final
    // status is known, including a 206 that httplib sets itself for a range.
    s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        std::lock_guard lock(mutex_);
        requests_.push_back({req.method, req.path, req.get_header_value("Range"), res.status});
    });

    s.Get(R"(/api/models/([^/]+)/([^/]+)/revision/([^/]+))",
          [this](const httplib::Request& req, httplib::Response& res) {
              const std::string repo_id = req.matches[1].str() + "/" + req.matches[2].str();
              const std::string revision = req.matches[3];
              std::lock_guard lock(mutex_);
              auto it = repos_.find(repo_id);
              if (it == repos_.end()) {
                  // The status alone would read as a missing login. The header is what tells the
                  // client that the repository does not exist.
                  res.status = 401;
                  res.set_header("X-Error-Code", "RepoNotFound");
                  res.set_content(R"({"error":"Repository not found"})", "application/json");
                  return;
              }
              if (revision != "main" && revision != it->second.commit) {
                  res.status = 404;
                  res.set_header("X-Error-Code", "RevisionNotFound");
                  res.set_content(R"({"error":"Invalid rev id"})", "application/json");
                  return;
              }
              // Created as an array explicitly, so that a repository without files lists [] and
              // not null.
              nlohmann::json siblings = nlohmann::json::array();
              for (const auto& [name, f] : it->second.files) siblings.push_back({{"rfilename", name}});
              const nlohmann::json body = {{"_id", "0123456789abcdef01234567"},
                                           {"id", repo_id},
                                           {"modelId", repo_id},
                                           {"sha", it->second.commit},
                                           {"private", false},
                                           {"disabled", false},
                                           {"gated", false},
                                           {"tags", {"ctranslate2", "audio"}},
                                           {"siblings", siblings}};
              res.set_content(body.dump(), "application/json");
          });

    // The last group also matches slashes, so names with folders in them reach the lookup, where
    // they are plain map keys.
    s.Get(R"(/([^/]+)/([^/]+)/resolve/([^/]+)/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string repo_id = req.matches[1].str() + "/" + req.matches[2].str();
        const std::string revision = req.matches[3];
        const std::string file = req.matches[4];
        std::lock_guard lock(mutex_);
        auto repo = repos_.find(repo_id);
        if (repo == repos_.end()) {
            res.status = 401;
            res.set_header("X-Error-Code", "RepoNotFound");
            return;
        }
        if (revision != "main" && revision != repo->second.commit) {
            res.status = 404;
            res.set_header("X-Error-Code", "RevisionNotFound");
            return;
        }
        auto f = repo->second.files.find(file);
        if (f == repo->second.files.end()) {
            res.status = 404;
            res.set_header("X-Error-Code", "EntryNotFound");
            res.set_header("X-Error-Message", "Entry not found");
            return;
        }
        // Sent for both kinds of file, and it holds the commit even when the request said "main",
        // so a client can tell which snapshot it is getting.
        res.set_header("X-Repo-Commit", repo->second.commit);
        if (f->second.lfs) {
            // The pointer file's hash as ETag, the content's in X-Linked-*,
            // and the content itself on the "CDN".
            const std::string cdn = endpoint() + "/cdn/" + f->second.etag + "?file=" + file;
            res.status = 302;
            res.set_header("Location", cdn);
            // This differs from the content's hash, so a client that named its blob after the
            // plain ETag would end up with the wrong file name.
            res.set_header("ETag", "\"" + git_blob_sha1("pointer " + f->second.etag) + "\"");
            res.set_header("X-Linked-Etag", "\"" + f->second.etag + "\"");
            // The redirect's own Content-Length covers its short text body, so the real size has
            // to travel in this header.
            res.set_header("X-Linked-Size", std::to_string(f->second.content.size()));
            res.set_content("Found. Redirecting to " + cdn, "text/plain");
            return;
        }
        res.set_header("ETag", "\"" + f->second.etag + "\"");
        res.set_content(f->second.content, "application/octet-stream");
    });

    s.Get(R"(/cdn/([0-9a-f]{64}))", [this](const httplib::Request& req, httplib::Response& res) {
        std::string name;
        // The largest value means no cut, since no position in a file goes beyond it.
        std::uint64_t stop_at = UINT64_MAX;
        const File* f = nullptr;
        {
            // The lock covers the lookup and the cut count, not the transfer, so other requests
            // are served while a large file is being sent.
            std::lock_guard lock(mutex_);
            f = find_lfs(req.matches[1], &name);
            if (f) {
                auto cut = cuts_.find(name);
                // A HEAD sends no content, so it must not use up a cut. A count of 2 goes to 1 and
                // then 0, after which transfers run to the end; -1 is never decremented.
                if (cut != cuts_.end() && cut->second.times != 0 && req.method == "GET") {
                    stop_at = cut->second.offset;
                    if (cut->second.times > 0) --cut->second.times;
                }
            }
        }
        if (!f) {
            res.status = 404;
            return;
        }
        // The provider runs after this handler returns, so it keeps a pointer to the stored
        // content. Map entries don't move when others are added, but this file must not be
        // replaced or changed while it is being sent.
        const std::string* data = &f->content;
        res.set_header("ETag", "\"" + f->etag + "\"");
        // httplib works out the range and passes it as offset and length, so "bytes=3000000-"
        // starts the loop at 3,000,000.
        res.set_content_provider(data->size(), "application/octet-stream",
                                 [data, stop_at](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     constexpr std::size_t CHUNK = 64 * 1024;
                                     const std::size_t end = offset + length;
                                     for (std::size_t pos = offset; pos < end;) {
                                         const std::size_t n = std::min(CHUNK, end - pos);
                                         // With a cut at 3,000,000, 45 full chunks end at
                                         // 2,949,120. The next would reach 3,014,656, so just
                                         // 50,880 bytes are sent before the connection drops. A
                                         // resume that starts at the cut itself sends nothing.
                                         if (pos + n > stop_at) {
                                             if (stop_at > pos) sink.write(data->data() + pos, stop_at - pos);
                                             return false;  // drop the connection
                                         }
                                         if (!sink.write(data->data() + pos, n)) return false;
                                         pos += n;
                                     }
                                     return true;
                                 });
    });
}

}  // namespace tellwise::test
