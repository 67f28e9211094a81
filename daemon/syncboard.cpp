/*
 * Counts the running synchronisations of each account and publishes the resulting state through
 * m_writer, so overlapping ones share a single entry.
 */
#include "syncboard.h"

#include <QtDebug>

void SyncBoard::begin(qulonglong account)
{
    // A new account starts from 0. A second, overlapping synchronisation raises the count to 2 and
    // sets the published progress back to 0.
    ++m_running[account];
    write(account, Synchronising, 0);
}

void SyncBoard::progress(qulonglong account, int progress)
{
    if (isSynchronising(account))
        write(account, Synchronising, progress);
}

void SyncBoard::end(qulonglong account)
{
    auto it = m_running.find(account);
    // Ignores an end without a matching begin, such as one arriving after clear.
    if (it == m_running.end())
        return;
    // With two running, the first end leaves 1 and the account stays synchronising; the second
    // publishes idle.
    if (--it.value() > 0)
        return;
    m_running.erase(it);
    write(account, Idle, 0);
}

bool SyncBoard::isSynchronising(qulonglong account) const
{
    return m_running.value(account) > 0;
}

void SyncBoard::set(qulonglong account, int syncState, int syncProgress)
{
    // Bypasses the count, so the next begin or accepted progress overwrites these values.
    write(account, syncState, syncProgress);
}

void SyncBoard::clear()
{
    m_running.clear();
    m_writer.clear();
}

void SyncBoard::write(qulonglong account, int syncState, int syncProgress)
{
    // Readers then see a stale state; the daemon goes on, but the output of a failing test
    // should say why.
    if (!m_writer.set(account, syncState, syncProgress))
        qWarning("asdaemon-standin: cannot publish the sync information of account %llu", account);
}
