// libFuzzer target over the parser of pushed payloads (the body of POST
// /api/sync/transcriptions). Anything but a clean SyncRecordError (a crash,
// a sanitizer report, another exception) is a finding. Built and run by
// scripts/sync-fuzz.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sync/record_fields.h"
#include "sync/sync_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const auto payload =
            tellwise::SyncPayload::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        // What is accepted must serialise again and read back the same.
        const auto again = tellwise::SyncPayload::parse(payload.to_json().dump());
        if (!(again == payload)) __builtin_trap();
    } catch (const tellwise::SyncRecordError&) {
    }
    return 0;
}
