/*
 * Holds callbacks to be run at given cycles. A one-shot event borrows a slot in callbacks_ and
 * gives it back when it fires or is cancelled; a recurring one keeps its slot and is armed again
 * as needed. events_ is unsorted, so the next event is found by a scan, and next_when_ caches its
 * time for run_due's loop test.
 */
#include "board/scheduler.h"

#include <utility>

namespace boardsim {

size_t Scheduler::first() const {
    size_t best = 0;
    for (size_t i = 1; i < events_.size(); ++i)
        if (earlier(events_[i], events_[best])) best = i;
    return best;
}

// A new event can only bring the two cached times nearer, so a minimum is enough here; a removal
// needs the update functions.
void Scheduler::push(Cycle when, EventId id, uint32_t slot) {
    events_.push_back(Event{when, id, slot});
    if (when < next_when_) next_when_ = when;
    if (when < deadline_) deadline_ = when;
}

void Scheduler::remove_at(size_t i) {
    if (i + 1 != events_.size()) events_[i] = events_.back();
    events_.pop_back();
}

// Takes the pending event of `slot` out of the queue, if it has one.
void Scheduler::remove_slot(uint32_t slot) {
    for (size_t i = 0; i < events_.size(); ++i) {
        if (events_[i].slot != slot) continue;
        remove_at(i);
        update_next();
        update_deadline();
        return;
    }
}

Scheduler::EventId Scheduler::schedule_at(Cycle when, Callback cb) {
    if (when < now_) when = now_;
    uint32_t slot;
    if (!free_slots_.empty()) {
        slot = free_slots_.back();
        free_slots_.pop_back();
        callbacks_[slot]->cb = std::move(cb);
    } else {
        slot = uint32_t(callbacks_.size());
        // Slots live behind pointers, so run_due's reference to one stays good when its callback
        // adds more.
        callbacks_.push_back(std::make_unique<Slot>(Slot{std::move(cb), false, false}));
    }
    // A fresh id per event lets a late cancel find nothing, though the slot may already serve
    // another event.
    EventId id = next_id_++;
    push(when, id, slot);
    return id;
}

void Scheduler::cancel(EventId id) {
    for (size_t i = 0; i < events_.size(); ++i) {
        if (events_[i].id != id) continue;
        uint32_t slot = events_[i].slot;
        remove_at(i);
        Slot& s = *callbacks_[slot];
        if (s.recurring) {
            s.armed = false;
        } else {
            s.cb = nullptr;
            free_slots_.push_back(slot);
        }
        update_next();
        update_deadline();
        return;
    }
}

Scheduler::Recurring Scheduler::add_recurring(Callback cb) {
    callbacks_.push_back(std::make_unique<Slot>(Slot{std::move(cb), true, false}));
    return Recurring(callbacks_.size() - 1);
}

// At most one event per recurring slot is pending: arming again replaces the earlier time.
void Scheduler::arm(Recurring r, Cycle when) {
    Slot& s = *callbacks_[r];
    if (s.armed) remove_slot(r);
    s.armed = true;
    if (when < now_) when = now_;
    push(when, next_id_++, r);
}

void Scheduler::disarm(Recurring r) {
    Slot& s = *callbacks_[r];
    if (!s.armed) return;
    s.armed = false;
    remove_slot(r);
}

void Scheduler::run_due() {
    while (next_when_ <= now_) {
        size_t i = first();
        uint32_t slot = events_[i].slot;
        remove_at(i);
        update_next();
        Slot& s = *callbacks_[slot];
        if (s.recurring) {
            s.armed = false;
            s.cb();  // may arm itself again, or schedule others, also at now_
        } else {
            // The callback is moved out and its slot freed first, so it can schedule a new event
            // into this same slot without overwriting itself.
            Callback cb = std::move(s.cb);
            s.cb = nullptr;
            free_slots_.push_back(slot);
            cb();
        }
    }
    break_requested_ = false;
    update_deadline();
}

}  // namespace boardsim
