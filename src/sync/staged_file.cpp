/*
 * Streams bytes into a temporary file and swaps it into place on commit; until that succeeds, the
 * destructor deletes the temporary file.
 */
#include "sync/staged_file.h"

#include <stdexcept>
#include <system_error>

#include "sync/record_fields.h"

namespace fs = std::filesystem;

namespace tellwise {

StagedFile::StagedFile(fs::path target) : target_(std::move(target)) {
    // Staying in the target's folder keeps the rename within one file system. A target a.wav gives
    // ".a.wav.", eight characters of a new UUID, then ".part".
    temp_ = target_.parent_path() / ("." + target_.filename().string() + "." + new_uuid4().substr(0, 8) + PART_SUFFIX);
    out_.open(temp_, std::ios::binary | std::ios::trunc);
    if (!out_) throw std::runtime_error("cannot create '" + temp_.string() + "'");
}

StagedFile::~StagedFile() {
    if (committed_) return;
    out_.close();
    std::error_code ec;
    fs::remove(temp_, ec);
}

void StagedFile::write(const char* data, std::size_t size) {
    out_.write(data, static_cast<std::streamsize>(size));
    if (!out_) throw std::runtime_error("cannot write '" + temp_.string() + "'");
    size_ += size;
}

void StagedFile::commit() {
    // Closing flushes the buffer, so a late write error shows here, before the old target is
    // replaced.
    out_.close();
    if (!out_) throw std::runtime_error("cannot finish writing '" + temp_.string() + "'");
    std::error_code ec;
    fs::rename(temp_, target_, ec);
    if (ec) throw std::runtime_error("cannot replace '" + target_.string() + "': " + ec.message());
    committed_ = true;
}

}  // namespace tellwise
