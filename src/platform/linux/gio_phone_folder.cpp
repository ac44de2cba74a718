/*
 * Finds a phone among the mounted devices and moves files between local folders and a sync folder
 * inside its download folder. A call builds one Step, which gathers status lines, error texts and
 * an exit code and passes a stop request to GIO. The calls that take a device position go through
 * navigate, which turns it into a download folder by reading the device list afresh. No device or
 * folder is remembered between calls, so a position from find_phone holds only while the list
 * stays the same.
 */
#include "platform/linux/gio_phone_folder.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace tellwise::platform {
namespace {

// Drops one reference. A GPtr takes over the reference that GIO's creating calls return and adds
// none of its own.
struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// An error that GIO writes through a GError** belongs to the caller, so each failure branch wraps
// it at once.
struct GErrorFree {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// GIO fills in what is asked for here, so a new Entry field that reads another attribute needs
// that attribute in this list too.
constexpr const char* ENTRY_ATTRIBUTES = G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME
    "," G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_TARGET_URI
    "," G_FILE_ATTRIBUTE_STANDARD_SYMLINK_TARGET;

// One entry of a folder listing.
struct Entry {
    std::string name;          // the file name, for reaching it
    std::string display_name;  // what the user sees, for matching and printing
    GFileType type = G_FILE_TYPE_UNKNOWN;
    std::string target_uri;      // where an entry of computer:/// points
    std::string symlink_target;  // where a link points

    // Mountable is the type GIO gives to items that stand for a mount rather than a plain
    // directory; both count as something to look into.
    bool is_folder() const { return type == G_FILE_TYPE_DIRECTORY || type == G_FILE_TYPE_MOUNTABLE; }
};

// An item of the device list.
struct Device {
    std::string name;
    GPtr<GFile> folder;  // absent for items that are not portable devices
};

// Keeps a device or file name from splitting a status line in two. Each break becomes one space,
// so "A\r\nB" turns into "A", two spaces and "B".
std::string without_line_breaks(std::string text) {
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return text;
}

// The length is passed along because a string_view need not end in a zero byte. The result is for
// comparing, not for display.
std::string casefold(std::string_view text) {
    GCharPtr folded(g_utf8_casefold(text.data(), static_cast<gssize>(text.size())));
    return folded ? std::string(folded.get()) : std::string(text);
}

// Names compare as the Windows shell compares them: without regard to case.
bool same_name(std::string_view a, std::string_view b) { return casefold(a) == casefold(b); }

// Both sides are folded before the comparison, and rfind from position 0 can match at the start
// only, so it doesn't search the rest of the name.
bool starts_with_name(std::string_view name, std::string_view prefix) {
    return casefold(name).rfind(casefold(prefix), 0) == 0;
}

// Nine digits at most keep the value at or below 999999999, which std::stoul can hold even where
// unsigned long has 32 bits. Signs and spaces are refused here, though stoul itself would accept
// "-1" or " 1".
bool is_decimal_position(std::string_view text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string path_text(const fs::path& p) { return p.string(); }

// Reports what a step does in status lines and ends it early on a stop
// request (through the cancellable every GIO call gets).
class Step {
public:
    // If the stop was requested before this point, the callback runs right here in the constructor
    // and the step starts out cancelled.
    explicit Step(std::stop_token stop)
        : cancellable_(g_cancellable_new()), on_stop_(std::move(stop), Cancel{cancellable_.get()}) {}

    GCancellable* cancellable() const { return cancellable_.get(); }

    void line(std::string text) { lines_.push_back(std::move(text)); }
    // Adds to the error text without touching the exit code, so a step can note a problem, carry
    // on and still succeed. Entries are separated by a newline, with none after the last.
    void error(std::string_view context, GError* error) {
        if (!errors_.empty()) errors_ += '\n';
        errors_ += std::string(context) + ": " + (error ? error->message : "unknown error");
    }
    // Prints an error status line and marks the step as failed.
    PhoneFolderOutput fail(std::string status) {
        line(std::move(status));
        exit_code_ = 1;
        return finish();
    }
    // Marks the step as failed without adding a status line, for callers where navigate has
    // already written one or where the error text says enough.
    PhoneFolderOutput fail_quietly() {
        exit_code_ = 1;
        return finish();
    }
    // Each status line gets its own newline here, so callers of line() pass text without one.
    PhoneFolderOutput finish() {
        PhoneFolderOutput out;
        for (const auto& l : lines_) out.output += l + '\n';
        out.errors = errors_;
        out.exit_code = exit_code_;
        return out;
    }

    // The folder's entries in the order of their names, or absent (with the
    // error noted) when it cannot be listed.
    std::optional<std::vector<Entry>> list(GFile* folder) {
        GError* raw = nullptr;
        GPtr<GFileEnumerator> entries(
            g_file_enumerate_children(folder, ENTRY_ATTRIBUTES, G_FILE_QUERY_INFO_NONE, cancellable(), &raw));
        if (!entries) {
            ErrorPtr e(raw);
            error(describe(folder), e.get());
            return std::nullopt;
        }
        std::vector<Entry> out;
        for (;;) {
            // Null means either the end of the folder or a failure; only a set error tells them
            // apart. A failure halfway drops the entries read so far, so a caller never takes part
            // of a listing for all of it.
            GPtr<GFileInfo> info(g_file_enumerator_next_file(entries.get(), cancellable(), &raw));
            if (!info) {
                if (!raw) break;
                ErrorPtr e(raw);
                error(describe(folder), e.get());
                return std::nullopt;
            }
            Entry entry;
            entry.name = g_file_info_get_name(info.get());
            const char* display = g_file_info_get_attribute_string(info.get(), G_FILE_ATTRIBUTE_STANDARD_DISPLAY_NAME);
            // Without a display name the file name stands in, so matching and printing have text
            // to work with.
            entry.display_name = display ? display : entry.name;
            entry.type = g_file_info_get_file_type(info.get());
            if (const char* target =
                    g_file_info_get_attribute_string(info.get(), G_FILE_ATTRIBUTE_STANDARD_TARGET_URI))
                entry.target_uri = target;
            if (const char* link = g_file_info_get_symlink_target(info.get())) entry.symlink_target = link;
            out.push_back(std::move(entry));
        }
        // Device positions are indexes into this order. It compares the bytes of the file name,
        // not the display name, so "Pixel 7" comes before "backup" because capitals sort first.
        std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        return out;
    }

    // The first folder entry of that name, without regard to case.
    std::optional<Entry> find_folder(GFile* folder, std::string_view name) {
        auto entries = list(folder);
        if (!entries) return std::nullopt;
        for (auto& e : *entries)
            if (e.is_folder() && same_name(e.display_name, name)) return std::move(e);
        return std::nullopt;
    }

    static std::string describe(GFile* file) {
        GCharPtr name(g_file_get_parse_name(file));
        return name ? name.get() : "?";
    }

private:
    // Runs on whichever thread requests the stop, while the step may be waiting inside a GIO call;
    // GCancellable allows being cancelled from another thread.
    struct Cancel {
        GCancellable* cancellable;
        void operator()() const { g_cancellable_cancel(cancellable); }
    };

    // Must stay declared before on_stop_, which holds a bare pointer to it. Members are destroyed
    // in reverse, so the callback is unregistered, and a running one waited for, before the
    // cancellable goes.
    GPtr<GCancellable> cancellable_;
    std::stop_callback<Cancel> on_stop_;
    std::vector<std::string> lines_;
    std::string errors_;
    int exit_code_ = 0;
};

// Returns a new reference that the caller must own, usually through a GPtr. It only builds a
// location and does not check that anything exists there.
GFile* child(GFile* folder, const std::string& name) { return g_file_get_child(folder, name.c_str()); }

// GVfs mounts a phone in file-transfer mode as mtp://{host}/; through its
// FUSE bridge the same mount is the folder "mtp:host={host}" in
// $XDG_RUNTIME_DIR/gvfs.
bool is_mtp_mount(GFile* mount) {
    if (g_file_has_uri_scheme(mount, "mtp")) return true;
    // Other remote locations are ruled out here; a local folder still counts when its own name
    // starts with "mtp:", as in "mtp:host=X".
    if (!g_file_is_native(mount)) return false;
    GCharPtr name(g_file_get_basename(mount));
    return name && std::string_view(name.get()).rfind("mtp:", 0) == 0;
}

// Where an item of the device list is mounted: what a computer:/// entry
// points at, or where a link in a list of links goes; absent when the item
// is not mounted.
GFile* mount_of(GFile* list, const Entry& e) {
    if (!e.target_uri.empty()) return g_file_new_for_uri(e.target_uri.c_str());
    if (!e.symlink_target.empty()) return g_file_resolve_relative_path(list, e.symlink_target.c_str());
    return nullptr;
}

// The items of the device list in order; absent when there is no list.
std::optional<std::vector<Device>> list_devices(Step& step, const std::optional<fs::path>& devices_root) {
    GPtr<GFile> root(devices_root ? g_file_new_for_path(devices_root->c_str()) : g_file_new_for_uri("computer:///"));
    auto entries = step.list(root.get());
    if (!entries) return std::nullopt;
    std::vector<Device> devices;
    for (const auto& e : *entries) {
        Device d;
        d.name = e.display_name;
        GPtr<GFile> mount(mount_of(root.get(), e));
        // The item is added below even when this test fails, only without a folder. Skipping it
        // would shift the positions of all items after it.
        if (mount && is_mtp_mount(mount.get())) d.folder = std::move(mount);
        devices.push_back(std::move(d));
    }
    return devices;
}

// The first storage volume of a device that holds a download folder, and
// that folder.
struct Storage {
    std::string name;
    GPtr<GFile> download;
};

std::optional<Storage> find_storage(Step& step, GFile* device) {
    auto volumes = step.list(device);
    if (!volumes) return std::nullopt;
    for (const auto& v : *volumes) {
        if (!v.is_folder()) continue;
        GPtr<GFile> volume(child(device, v.name));
        // A volume that cannot be listed looks the same as one without the folder: its error stays
        // in the step and the search moves on to the next volume.
        if (auto download = step.find_folder(volume.get(), PhoneFolder::DOWNLOAD_FOLDER))
            return Storage{v.display_name, GPtr<GFile>(child(volume.get(), download->name))};
    }
    return std::nullopt;
}

// From a device position to the phone's download folder. On failure the
// step holds the error line.
struct Place {
    std::string storage_name;
    GPtr<GFile> download;
};

std::optional<Place> navigate(Step& step, const std::string& device_path, const std::optional<fs::path>& root) {
    // Text that is no position gets the same error line as a position past the end of the list,
    // and the devices are not read at all.
    if (!is_decimal_position(device_path)) {
        step.line("ERROR:Device not found at index");
        return std::nullopt;
    }
    const std::size_t position = std::stoul(device_path);
    auto devices = list_devices(step, root);
    if (!devices || position >= devices->size()) {
        step.line("ERROR:Device not found at index");
        return std::nullopt;
    }
    // Borrowed from the devices vector, which lives until this function returns.
    GFile* device = (*devices)[position].folder.get();
    if (!device) {
        step.line("ERROR:Cannot access device");
        return std::nullopt;
    }
    auto storage = find_storage(step, device);
    if (!storage) {
        step.line("ERROR:No storage with Download folder found");
        return std::nullopt;
    }
    return Place{storage->name, std::move(storage->download)};
}

// A single file name from the phone, safe to use as a local one.
std::string local_name(const Entry& e) {
    const std::string& candidate = e.display_name;
    const bool safe = !candidate.empty() && candidate != "." && candidate != ".." &&
                      candidate.find('/') == std::string::npos && candidate.find('\0') == std::string::npos;
    return safe ? candidate : e.name;
}

}  // namespace

GioPhoneFolder::GioPhoneFolder(std::optional<fs::path> devices_root) : devices_root_(std::move(devices_root)) {}

PhoneFolderOutput GioPhoneFolder::find_phone(std::stop_token stop) {
    Step step(std::move(stop));
    auto devices = list_devices(step, devices_root_);
    if (devices) {
        // The index runs over every item, so with "Backup disk" at 0 and a phone at 1 the line
        // reads "INDEX:1", which is the position navigate expects back.
        for (std::size_t index = 0; index < devices->size(); ++index) {
            const Device& d = (*devices)[index];
            if (!d.folder) continue;
            if (auto storage = find_storage(step, d.folder.get())) {
                step.line("FOUND:" + without_line_breaks(d.name) + "|INDEX:" + std::to_string(index) +
                          "|STORAGE:" + without_line_breaks(storage->name));
                return step.finish();
            }
            // A stop makes the storage search come back empty. Without this check a cancelled
            // search would go on and report that there is no phone.
            if (g_cancellable_is_cancelled(step.cancellable())) return step.fail_quietly();
        }
    }
    // Finding nothing is an answer, not a failure, so the exit code stays 0. An unreadable device
    // list ends here too, with its reason in the errors.
    step.line("NOTFOUND");
    return step.finish();
}

PhoneFolderOutput GioPhoneFolder::prepare_folder(const std::string& device_path, std::stop_token stop) {
    Step step(std::move(stop));
    auto place = navigate(step, device_path, devices_root_);
    if (!place) return step.fail_quietly();
    // Lists the folder itself instead of calling find_folder, so that a failed listing is reported
    // as an error and not mistaken for a missing sync folder, which would be created.
    auto entries = step.list(place->download.get());
    if (!entries) return step.fail("ERROR:Download folder not found");
    const std::string storage = without_line_breaks(place->storage_name);
    for (const auto& e : *entries) {
        if (e.is_folder() && same_name(e.display_name, SYNC_FOLDER)) {
            step.line("OK:Tellwise folder exists (storage: " + storage + ")");
            return step.finish();
        }
    }
    GPtr<GFile> folder(child(place->download.get(), SYNC_FOLDER));
    GError* raw = nullptr;
    // Creates this one level only; its parent is the download folder that was just listed.
    if (!g_file_make_directory(folder.get(), step.cancellable(), &raw)) {
        ErrorPtr e(raw);
        step.error("cannot create " + Step::describe(folder.get()), e.get());
        return step.fail_quietly();
    }
    step.line("OK:Tellwise folder created (storage: " + storage + ")");
    return step.finish();
}

PhoneFolderOutput GioPhoneFolder::copy_to_phone(const std::string& device_path, const fs::path& local_file,
                                                std::stop_token stop) {
    Step step(std::move(stop));
    auto place = navigate(step, device_path, devices_root_);
    if (!place) return step.fail_quietly();
    auto tellwise = step.find_folder(place->download.get(), SYNC_FOLDER);
    if (!tellwise) return step.fail("ERROR:Tellwise folder not found");
    // Uses the name the phone gave, which may differ in case from SYNC_FOLDER.
    GPtr<GFile> folder(child(place->download.get(), tellwise->name));
    GPtr<GFile> source(g_file_new_for_path(local_file.c_str()));
    // The phone's copy takes the local file's own name, and an existing file of that name is
    // replaced.
    GPtr<GFile> target(child(folder.get(), local_file.filename().string()));
    GError* raw = nullptr;
    if (!g_file_copy(source.get(), target.get(), G_FILE_COPY_OVERWRITE, step.cancellable(), nullptr, nullptr,
                     &raw)) {
        ErrorPtr e(raw);
        step.error("cannot copy " + path_text(local_file) + " to " + Step::describe(target.get()), e.get());
        return step.fail_quietly();
    }
    step.line("OK:File copied");
    return step.finish();
}

PhoneFolderOutput GioPhoneFolder::copy_from_phone(const std::string& device_path, const fs::path& staging_dir,
                                                  std::stop_token stop) {
    Step step(std::move(stop));
    auto place = navigate(step, device_path, devices_root_);
    if (!place) return step.fail_quietly();
    auto tellwise = step.find_folder(place->download.get(), SYNC_FOLDER);
    if (!tellwise) {
        // A missing sync folder means there is nothing to fetch, so this ends with exit code 0,
        // while copy_to_phone treats it as a failure.
        step.line("NOTFOUND:Tellwise folder");
        return step.finish();
    }
    GPtr<GFile> folder(child(place->download.get(), tellwise->name));
    auto items = step.list(folder.get());
    if (!items) return step.fail("ERROR:Tellwise folder not found");
    std::string names;
    for (const auto& item : *items) names += (names.empty() ? "" : ", ") + without_line_breaks(item.display_name);
    step.line("DEBUG:Found " + std::to_string(items->size()) + " files in Tellwise folder: " + names);

    GPtr<GFile> staging(g_file_new_for_path(staging_dir.c_str()));
    // The staging folder must already exist; it is not created here. A missing path gives an
    // unknown type and so fails this test as well.
    if (g_file_query_file_type(staging.get(), G_FILE_QUERY_INFO_NONE, step.cancellable()) != G_FILE_TYPE_DIRECTORY)
        return step.fail("ERROR:Cannot access destination folder " + path_text(staging_dir));

    // The items are sorted by file name, so the first in that order wins when several match.
    // Folders with a matching name are passed over.
    const auto item = std::find_if(items->begin(), items->end(), [](const Entry& e) {
        return !e.is_folder() && starts_with_name(e.display_name, PHONE_EXPORT_PREFIX);
    });
    if (item == items->end()) {
        step.line(std::string("NOTFOUND:") + PHONE_EXPORT_FILE);
        return step.finish();
    }
    const std::string name = local_name(*item);
    step.line("DEBUG:Found " + without_line_breaks(item->display_name) + ", copying to " + path_text(staging_dir));

    // Copied under a temporary name and renamed when complete, so a reader
    // of the staging folder never takes a part of the phone's file for all
    // of it.
    GPtr<GFile> source(child(folder.get(), item->name));
    // For "a.json" the temporary file is ".a.json.part". It lies in the staging folder itself, so
    // the move to the final name stays within one folder.
    GPtr<GFile> partial(child(staging.get(), "." + name + ".part"));
    GPtr<GFile> target(child(staging.get(), name));
    GError* raw = nullptr;
    // The move runs only after a complete copy, so at most one of the two sets the error. It gets
    // no cancellable: a stop that arrives after the copy no longer holds back the finished file.
    if (!g_file_copy(source.get(), partial.get(), G_FILE_COPY_OVERWRITE, step.cancellable(), nullptr, nullptr,
                     &raw) ||
        !g_file_move(partial.get(), target.get(), G_FILE_COPY_OVERWRITE, nullptr, nullptr, nullptr, &raw)) {
        ErrorPtr e(raw);
        step.error("cannot copy " + Step::describe(source.get()) + " to " + path_text(staging_dir), e.get());
        // Passes no cancellable, because after a stop the step's own is already cancelled and
        // would make the delete fail too. The result is ignored, as the copy may have failed
        // before creating the file.
        g_file_delete(partial.get(), nullptr, nullptr);
        return step.fail_quietly();
    }
    step.line("OK:Copied");
    return step.finish();
}

std::shared_ptr<PhoneFolder> make_phone_folder() { return std::make_shared<GioPhoneFolder>(); }

}  // namespace tellwise::platform
