#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.hpp"
#include "gateway/engine_context.hpp"
#include "gateway/gateway_client.hpp"
#include "gateway/rules/hard_wall.hpp"
#include "platform/cancel_signal.hpp"
#include "platform/files.hpp"
#include "runtime/locks.hpp"
#include "state/settings.hpp"
#include "state/state_gate.hpp"
#include "world_files/world_folder.hpp"

// The one runtime object of the engine, built once at start-up and shared by
// every command until the process ends.
//
// Threads and locks. Every command but cancel_turn runs on a worker thread of
// its own; cancel_turn runs on the main thread and must never wait long.
// Lock order: the turn permit first; after it at most one of the two mutexes
// (state, pending_turn) at a time, never both, and neither while waiting for
// the other. The diagnostics log's own lock may be taken under pending_turn.
// Nothing waits on the network or another thread while holding a mutex.
namespace vantrel {

// The changeable data of the runtime, behind its state lock.
struct EngineState {
    // The in-memory copy of settings.json, as loaded at start-up or last saved:
    // a command changes a copy and puts it back only after it was written.
    PersistedSettings settings;
    // What stops turns until cleared; changed only together with connected.
    std::optional<HardWall> hard_wall;
    // The context of the model it was built for; none until one is built.
    std::optional<EngineContext> context;
    // The gateway is usable with the stored key and the selected model.
    bool connected = false;
};

// The turn request between its "turn.inference.start" and
// "turn.inference.finish" lines. The program's close waits here for a
// cancelled request to write its finish, so the log never keeps a start
// without one; once the close has begun, no request starts. Its mutex is
// held only inside these calls, with no other lock, and never across a wait
// for anything but the request's end.
class InferenceWatch {
public:
    InferenceWatch() = default;
    InferenceWatch(const InferenceWatch&) = delete;
    InferenceWatch& operator=(const InferenceWatch&) = delete;

    // Before the start line: false once the close has begun, and then the
    // turn must not start its request.
    bool enter();
    // After the finish line.
    void leave();
    // From now on no request starts.
    void close();
    // Waits until no request is in flight, or the deadline passes (false).
    bool wait_until_idle(Deadline deadline);

private:
    std::mutex mutex_;
    std::condition_variable left_;
    // Only the holder of the turn permit starts a request, so at most one is in flight.
    bool in_flight_ = false;
    bool closing_ = false;
};

// The system credential store. The gateway-key operations (gateway_key.hpp)
// open its one entry themselves, so the handle carries no data.
struct CredentialStore {};

struct EngineRuntime {
    EngineRuntime(WorldFolder world_folder, GatewayClient gateway, std::filesystem::path settings_path,
                  StateGate state_gate, EngineState initial_state);
    EngineRuntime(const EngineRuntime&) = delete;
    EngineRuntime& operator=(const EngineRuntime&) = delete;

    const WorldFolder world_folder;
    const GatewayClient gateway;
    // state-v2/settings.json
    const std::filesystem::path settings_path;
    // Passed to every local write.
    const StateGate state_gate;
    // Guards the EngineState; held only to copy values in or out (no file
    // work, no network, no waiting inside). Second in the lock order, never
    // together with pending_turn.
    Locked<EngineState> state;
    // One turn or one state-changing command at a time; first in the lock
    // order, held across the whole command. Taken through TurnPermit.
    OnePermitSemaphore turn_permit;
    // Every advance invalidates the turn in progress; only ever grows by one.
    std::atomic<std::uint64_t> epoch{0};
    // The cancel signal of the most recently begun turn until that turn
    // enters the persistence gate. The mutex is the persistence gate itself:
    // it may be held across one commit's file work, never across a wait.
    // Second in the lock order, never together with state.
    Locked<std::optional<CancelSignal>> pending_turn;
    // The packaged resources are validated and merged and the world
    // reconciled: published with release ordering, read with acquire
    // (resources_are_ready, set_resources_ready).
    std::atomic<bool> resources_ready{false};
    const CredentialStore credentials{};
    // The state root's lock (state/state_lock.hpp), taken by initialize_runtime
    // before its first write and held as long as the runtime lives; none in a
    // runtime built without it.
    std::optional<FileLock> state_lock;
    // The working turn's request between its start and finish lines.
    InferenceWatch inference;
};

// The right to change state, held from the moment it is taken until it is
// destroyed (on every path of the command). It remembers the epoch at the
// moment it was taken, so a cancel that lands before its turn begins is not
// lost (begin_turn).
class TurnPermit {
public:
    // Adopts the permit of a semaphore the caller has just acquired.
    TurnPermit(OnePermitSemaphore& taken, std::uint64_t epoch_when_taken)
        : semaphore_(&taken), epoch_when_taken_(epoch_when_taken) {}
    TurnPermit(TurnPermit&& other) noexcept
        : semaphore_(std::exchange(other.semaphore_, nullptr)), epoch_when_taken_(other.epoch_when_taken_) {}
    TurnPermit& operator=(TurnPermit&&) = delete;
    TurnPermit(const TurnPermit&) = delete;
    TurnPermit& operator=(const TurnPermit&) = delete;
    ~TurnPermit() {
        if (semaphore_ != nullptr) semaphore_->release();
    }

    std::uint64_t epoch_when_taken() const { return epoch_when_taken_; }

private:
    OnePermitSemaphore* semaphore_;
    std::uint64_t epoch_when_taken_;
};

// The refusal of every command that needs the packaged resources before a
// bootstrap has validated them.
inline constexpr std::string_view RESOURCES_NOT_READY =
    "Vantrel Engine is unavailable because packaged resources have not completed validation";

// Start-up, once, on the main thread: opens local state in a fixed order
// (state roots, the state root's lock, legacy migration, compatibility gate
// and record, diagnostics log, world folder, the removal of what interrupted
// writes left, the current page against the title page, settings),
// builds the gateway client and returns the runtime disconnected behind the
// missing-credential wall, with resources_ready false. It reads no key, makes
// no network request, leaves the seed alone and loads no contract: bootstrap
// does all of that. The first failure is returned unchanged; nothing an
// earlier step did is undone.
Result<std::unique_ptr<EngineRuntime>> initialize_runtime();

bool resources_are_ready(const EngineRuntime& runtime);
void set_resources_ready(EngineRuntime& runtime, bool ready);

// The LocalState refusal RESOURCES_NOT_READY when resources_ready is not set.
Result<void> check_resources_ready(const EngineRuntime& runtime);

}  // namespace vantrel
