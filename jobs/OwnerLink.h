#pragma once

#include "jobs/PostToOwner.h"

#include <mutex>
#include <utility>

/// A worker thread's way back to the object it works for. Calls posted
/// through it reach the owner on the owner's thread until the owner's end
/// cuts the link; after unlink() returns, nothing more is posted, so a
/// worker left running past its owner's end never touches it.
template <class Owner>
class OwnerLink
{
public:
    explicit OwnerLink(Owner *owner) : m_owner(owner) {}
    OwnerLink(const OwnerLink &) = delete;
    OwnerLink &operator=(const OwnerLink &) = delete;

    /// postToOwner() while linked; any thread.
    template <class Call>
    void post(Call &&call)
    {
        std::lock_guard lock(m_mutex);
        if (m_owner)
            postToOwner(m_owner, std::forward<Call>(call));
    }

    /// The owner's thread, before the owner goes.
    void unlink()
    {
        std::lock_guard lock(m_mutex);
        m_owner = nullptr;
    }

private:
    std::mutex m_mutex;
    Owner *m_owner;
};
