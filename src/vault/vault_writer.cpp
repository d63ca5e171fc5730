/*
 * Numbers each change the caller tells of and turns those changes into writes of the sealed vault,
 * either on a thread of its own or inline in changed. take_job reads the latest number and seals
 * the session's vault under the session's locks, then write_one writes that image with no lock
 * held and queues an Outcome. m_told, m_sealed and m_written only rise, and run keeps taking jobs
 * while m_sealed trails m_told or a presealed job waits.
 */
#include "vault/vault_writer.h"

#include "vault/vault_file.h"

#include <utility>

namespace keldrin {

VaultWriter::VaultWriter(Session& session, Runs runs, std::function<void()> ended)
    : m_session(session), m_ended(std::move(ended)) {
    // Without a thread, each write runs inside changed on the caller's thread.
    if (runs == Runs::OnOwnThread) m_thread = std::thread([this] { run(); });
}

VaultWriter::~VaultWriter() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_one();
    // run returns only once nothing is left unsealed or presealed, so this join waits for the
    // writes of every change told.
    m_thread.join();
}

std::uint64_t VaultWriter::changed(std::filesystem::path path, FileIo& io) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(m_mutex);
        m_path = std::move(path);
        m_io = &io;
        number = ++m_told;
    }
    if (m_thread.joinable())
        m_work.notify_one();
    else
        write_one();
    return number;
}

void VaultWriter::seal_waiting(const std::optional<Keldrin>& vault, const std::optional<VaultKey>& key) {
    std::lock_guard lock(m_mutex);
    if (m_sealed == m_told) return;
    // Whatever was sealed and still waits is older than this vault, which holds its changes too.
    Job job{m_path, m_io, m_told, {}, std::nullopt};
    seal(job, vault, key);
    m_sealed = m_told;
    m_presealed = std::move(job);
    m_work.notify_one();
}

std::vector<VaultWriter::Outcome> VaultWriter::take_outcomes() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_outcomes, {});
}

void VaultWriter::wait_for_outcome() {
    std::unique_lock lock(m_mutex);
    m_settled.wait(lock, [&] { return !m_outcomes.empty(); });
}

void VaultWriter::wait_until_idle() {
    std::unique_lock lock(m_mutex);
    m_settled.wait(lock, [&] { return m_written == m_told; });
}

void VaultWriter::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        // If changes 1 to 3 are told while the write of 1 is under way, m_sealed stays at 1 below
        // m_told at 3, so the next pass carries all three at once.
        m_work.wait(lock, [&] { return m_stopping || m_sealed < m_told || m_presealed; });
        if (m_sealed == m_told && !m_presealed) return; // stopping, and every change is written
        lock.unlock();
        write_one();
        lock.lock();
    }
}

void VaultWriter::seal(Job& job, const std::optional<Keldrin>& vault, const std::optional<VaultKey>& key) {
    if (!vault || !key) return; // emptied without its changes sealed: the write fails
    job.key = *key;
    if (auto image = seal_vault(*key, *vault)) job.image = std::move(*image);
}

VaultWriter::Job VaultWriter::take_job() {
    // Sealed under the session's locks, so nothing changes the vault meanwhile; the file is then
    // written without them.
    auto vault = m_session.lock_vault();
    auto key = m_session.lock_key();
    Job job;
    {
        std::lock_guard lock(m_mutex);
        if (m_presealed) return *std::exchange(m_presealed, std::nullopt);
        job.path = m_path;
        job.io = m_io;
        // Read while the vault lock is held: a change is told only after it is made, so every
        // number up to this one is already in the vault being sealed.
        job.carried = m_told;
    }
    seal(job, *vault, *key);
    std::lock_guard lock(m_mutex);
    m_sealed = job.carried;
    return job;
}

void VaultWriter::write_one() {
    Outcome outcome;
    {
        Job job = take_job();
        outcome.carried = job.carried;
        // saved is false both when sealing gave no image and when the write failed; m_written
        // still advances below, so wait_until_idle does not mean the changes were saved.
        outcome.saved = job.image && write_sealed_vault(job.path, job.key, *job.image, *job.io).has_value();
    } // the image and the key copy are wiped here
    {
        std::lock_guard lock(m_mutex);
        m_written = outcome.carried;
        m_outcomes.push_back(outcome);
    }
    m_settled.notify_all();
    // Called after m_mutex is released, so the callback can call take_outcomes without blocking on
    // it.
    if (m_ended) m_ended();
}

} // namespace keldrin
