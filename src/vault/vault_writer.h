#pragma once

#include "common/secret_string.h"
#include "vault/durable_replace.h"
#include "vault/records.h"
#include "vault/session.h"
#include "vault/vault_key.h"

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace keldrin {

// Writes the session's vault to its file, one write at a time. Every change to the unlocked vault is
// told here and numbered; a write seals the vault as it stands when the write begins, so it carries
// every change told before that, and the changes told while a write is under way are carried
// together by the next one. On a thread of its own, the thread that changes the vault never waits
// for the disk: it waits for the vault lock at most while the vault is sealed.
class VaultWriter {
public:
    enum class Runs { OnOwnThread, OnCallersThread };

    // What one write did: every change numbered up to `carried` is in the file, or, when the write
    // failed, still only in memory (the next write tries them again).
    struct Outcome {
        std::uint64_t carried = 0;
        bool saved = false;
        friend bool operator==(const Outcome&, const Outcome&) = default;
    };

    // `ended` is called on the writer's thread after each write, once its outcome can be taken.
    VaultWriter(Session& session, Runs runs, std::function<void()> ended = {});
    // Finishes the writes of every change told, then ends its thread.
    ~VaultWriter();
    VaultWriter(const VaultWriter&) = delete;
    VaultWriter& operator=(const VaultWriter&) = delete;

    // Tells of a change made to the unlocked vault, with the vault lock released; the vault file is
    // at `path`, written through `io` (the latest change tells both). Gives the change's number. A write that
    // carries it starts at once unless one is under way, and then right after it; on the caller's thread, it
    // is done on return.
    std::uint64_t changed(std::filesystem::path path, FileIo& io);

    // Seals the vault now for the changes that no write has sealed yet, so that it may be emptied
    // or replaced: call with both session locks held, and pass what they guard.
    void seal_waiting(const std::optional<Keldrin>& vault, const std::optional<VaultKey>& key);

    // The outcomes of the writes ended since the last call, in the order of the writes.
    std::vector<Outcome> take_outcomes();
    // Waits until an outcome can be taken.
    void wait_for_outcome();
    // Waits until every change told has been carried by a write that has ended.
    void wait_until_idle();

private:
    // One write: the sealed image (nothing when the vault could not be sealed) with the key that
    // made it, which creating a missing file needs.
    struct Job {
        std::filesystem::path path;
        FileIo* io = nullptr;
        std::uint64_t carried = 0;
        VaultKey key;
        std::optional<SecretString> image;
    };

    void run();
    void write_one();
    Job take_job();
    static void seal(Job& job, const std::optional<Keldrin>& vault, const std::optional<VaultKey>& key);

    Session& m_session;
    std::function<void()> m_ended;

    // Guards everything below; never held while sealing or writing, and taken after the session's locks.
    std::mutex m_mutex;
    std::condition_variable m_work;    // a change to write, or the end
    std::condition_variable m_settled; // a write has ended
    std::filesystem::path m_path;
    FileIo* m_io = nullptr;
    std::uint64_t m_told = 0;    // the number of the latest change told
    std::uint64_t m_sealed = 0;  // changes up to here are sealed into a write
    std::uint64_t m_written = 0; // changes up to here are carried by a write that has ended
    std::optional<Job> m_presealed;
    std::vector<Outcome> m_outcomes;
    bool m_stopping = false;
    std::thread m_thread; // last: it starts once everything above is there
};

} // namespace keldrin
