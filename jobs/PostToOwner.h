#pragma once

#include <QMetaObject>
#include <QObject>

#include <concepts>
#include <type_traits>
#include <utility>

/// Runs `call` later on the thread of `owner`, handed the owner when it takes
/// one (`call(Owner &)` or `call()`). The call is dropped, never run, when the
/// owner is gone by then: Qt deletes the calls posted to an object with it.
/// The owner must be alive when this is called; a thread that is not the
/// owner's needs its end to wait for the post (see OwnerLink).
template <std::derived_from<QObject> Owner, class Call>
void postToOwner(Owner *owner, Call &&call)
{
    QMetaObject::invokeMethod(
        owner,
        [owner, call = std::forward<Call>(call)]() mutable {
            if constexpr (std::is_invocable_v<Call &, Owner &>)
                call(*owner);
            else
                call();
        },
        Qt::QueuedConnection);
}
