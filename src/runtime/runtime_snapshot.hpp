#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "gateway/rules/hard_wall.hpp"
#include "runtime/engine_runtime.hpp"

// What the shell sees after every command that changes or shows the runtime:
// the model, the connection, whether a key is stored, the hard wall, and the
// stored world page both as stored and as displayed, with its revision.
namespace vantrel {

// Built fresh for each answer and consumed by serialize_runtime_snapshot.
struct RuntimeSnapshot {
    std::string model;
    bool connected = false;
    // A key is stored; a failed read of the store counts as none.
    bool has_credential = false;
    // The wall's message when a wall is raised.
    std::optional<std::string> connection_error;
    std::optional<HardWall> hard_wall;
    // hash_page_revision of index_html (never of the display page).
    std::string revision;
    // World/index.html as stored.
    std::string index_html;
    // The same page with the frame-bridge script injected.
    std::string rendered_index_html;
};

// In order: resources_ready (else the LocalState refusal RESOURCES_NOT_READY,
// nothing read); the model, connected and the wall copied under the state
// lock, which is released at once; the stored page read and assembled for
// display (their errors returned as they are); the credential store read
// without the lock (the key itself is dropped at once, a failure read as no
// key and never reported); the revision of the stored page. Takes neither
// the permit nor the persistence gate, so it may run beside a turn; it reads
// the state before the page, so the page may be newer than the state.
Result<RuntimeSnapshot> build_runtime_snapshot(EngineRuntime& runtime);

// One compact JSON object with exactly the keys model, connected,
// has_credential, connection_error, hard_wall {kind, message, occurred_at},
// revision, index_html, rendered_index_html in this order; an absent value is
// written as null. occurred_at is RFC 3339 UTC ending in "Z". The page texts
// are written straight into one buffer sized in advance, so the answer costs
// no copy of a page beyond its own bytes. Text that is not UTF-8 cannot be
// written as JSON: an InvalidData error.
Result<std::string> serialize_runtime_snapshot(RuntimeSnapshot snapshot);

// The runtime_state command: the snapshot as JSON, or the error of building
// or writing it. Changes nothing.
Result<std::string> runtime_state(EngineRuntime& runtime);

}  // namespace vantrel
