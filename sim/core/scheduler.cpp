/*
 * Keeps the less frequent paths of the event queue: growing it, re-arming, cancelling and making
 * slots. Pending events are an unordered array pointing at slots that callbacks_ owns. Removing an
 * entry moves the last one into its place, so update_next() must follow before first_ or the
 * deadline is used.
 */
#include "core/scheduler.h"

#include <algorithm>
#include <utility>

namespace boardsim {

// Takes the pending event of `slot` out of the queue, if it has one.
void Scheduler::remove_slot(const Slot* slot) {
    for (size_t i = 0; i < count_; ++i) {
        if (events_[i].slot != slot) continue;
        remove_at(i);
        update_next();
        return;
    }
}

__attribute__((noinline)) void Scheduler::grow() {
    // Capacity goes 8, 16, 32, so repeated pushes rarely copy.
    const size_t capacity = capacity_ ? 2 * capacity_ : 8;
    std::unique_ptr<Event[]> events(new Event[capacity]);
    std::copy(events_.get(), events_.get() + count_, events.get());
    events_ = std::move(events);
    capacity_ = capacity;
}

// arm() with a time already set, or with the list to grow.
__attribute__((noinline)) void Scheduler::rearm(Slot* s, Cycle when) {
    // The old entry goes first, so a slot never has two events pending.
    if (s->armed) remove_slot(s);
    s->armed = true;
    push(when < now_ ? now_ : when, s);
}

Scheduler::EventId Scheduler::schedule_at(Cycle when, Callback cb) {
    if (when < now_) when = now_;
    Slot* s;
    if (!free_slots_.empty()) {
        s = callbacks_[free_slots_.back()].get();
        free_slots_.pop_back();
    } else {
        callbacks_.push_back(std::make_unique<Slot>());
        s = callbacks_.back().get();
        s->index = uint32_t(callbacks_.size() - 1);
    }
    s->cb = std::move(cb);
    return push(when, s);
}

// Ids are never reused, so a stale one matches nothing.
void Scheduler::cancel(EventId id) {
    for (size_t i = 0; i < count_; ++i) {
        if (events_[i].id != id) continue;
        Slot* s = events_[i].slot;
        remove_at(i);
        // A recurring slot stays with its handle; a one-shot slot is recycled.
        if (s->recurring) {
            s->armed = false;
        } else {
            s->cb = nullptr;
            free_slots_.push_back(s->index);
        }
        update_next();
        return;
    }
}

Scheduler::Recurring Scheduler::add_recurring(Fn fn, void* context) {
    callbacks_.push_back(std::make_unique<Slot>());
    Slot& s = *callbacks_.back();
    s.fn = fn;
    s.context = context;
    s.index = uint32_t(callbacks_.size() - 1);
    s.recurring = true;
    return Recurring(&s);
}

Scheduler::Recurring Scheduler::add_recurring(Callback cb) {
    Recurring r = add_recurring([](void* p) { (*static_cast<Callback*>(p))(); }, nullptr);
    Slot& s = *r.slot_;
    s.cb = std::move(cb);
    // The slot is on the heap, so this pointer survives growth of callbacks_.
    s.context = &s.cb;
    return r;
}

}  // namespace boardsim
