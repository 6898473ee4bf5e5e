#pragma once

// ScopedOperationsReceiver is the part of a receiver (Storage, Broadcaster,
// ReportQueue) that knows the ScopedActionRun and ScopedRemovalBatch guards
// given it by reference: its destructor releases the guards that have not
// stopped yet, as a kyr::Broadcaster releases its registration guards, so that
// a guard may outlive its receiver. A released guard calls nothing when it
// stops; it reports once that its receiver went first.
//
// The guards join its list when they open and leave it when they stop,
// without allocating. The list has a mutex of its own, since the guards of a
// ReportQueue open and stop on several threads at once; the receiver's
// destruction must still come after every stop that may reach it. It can be
// neither copied nor moved, since its guards refer to it.

#include <mutex>

#include "Application/Log/Issue/KyrIssueExport.h"

namespace kyr::log::issue {

class ListenerInterface;
class ScopedOperationsReceiver;

namespace detail {

/// The part of a guard that its receiver knows: the receiver keeps its open
/// guards in a list through these links, which the guards carry.
class KYR_ISSUE_API ScopedOperationLink {
public:
    ScopedOperationLink(const ScopedOperationLink&) = delete;
    ScopedOperationLink& operator=(const ScopedOperationLink&) = delete;

protected:
    ScopedOperationLink() noexcept = default;
    /// Leaves the list, if it is still in one.
    ~ScopedOperationLink();

    /// Joins the list of `receiver` if that is a ScopedOperationsReceiver;
    /// any other receiver must outlive the guard.
    void link(ListenerInterface& receiver);
    /// Leaves the list. False if the receiver released this: it is destroyed.
    bool leave() noexcept;

private:
    friend class kyr::log::issue::ScopedOperationsReceiver;

    ScopedOperationsReceiver* receiver_ = nullptr;
    ScopedOperationLink* previous_ = nullptr;
    ScopedOperationLink* next_ = nullptr;
    bool released_ = false;
};

}  // namespace detail

class KYR_ISSUE_API ScopedOperationsReceiver {
public:
    ScopedOperationsReceiver(const ScopedOperationsReceiver&) = delete;
    ScopedOperationsReceiver& operator=(const ScopedOperationsReceiver&) = delete;

protected:
    ScopedOperationsReceiver() noexcept = default;
    /// Releases the guards still in the list: their stop calls nothing.
    ~ScopedOperationsReceiver();

private:
    friend class detail::ScopedOperationLink;

    std::mutex mutex_;
    /// The first of the open guards, linked through their links.
    detail::ScopedOperationLink* guards_ = nullptr;
};

}  // namespace kyr::log::issue
