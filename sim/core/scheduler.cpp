#include "core/scheduler.h"

#include <utility>

namespace boardsim {

// Takes the pending event of `slot` out of the queue, if it has one.
void Scheduler::remove_slot(uint32_t slot) {
    for (size_t i = 0; i < events_.size(); ++i) {
        if (events_[i].slot != slot) continue;
        remove_at(i);
        update_next();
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
        callbacks_.push_back(std::make_unique<Slot>(Slot{std::move(cb), false, false}));
    }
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
        return;
    }
}

Scheduler::Recurring Scheduler::add_recurring(Callback cb) {
    callbacks_.push_back(std::make_unique<Slot>(Slot{std::move(cb), true, false}));
    return Recurring(callbacks_.size() - 1);
}

void Scheduler::disarm(Recurring r) {
    Slot& s = *callbacks_[r];
    if (!s.armed) return;
    s.armed = false;
    remove_slot(r);
}

}  // namespace boardsim
