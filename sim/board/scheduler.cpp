#include "board/scheduler.h"

#include <utility>

namespace boardsim {

size_t Scheduler::first() const {
    size_t best = 0;
    for (size_t i = 1; i < events_.size(); ++i)
        if (earlier(events_[i], events_[best])) best = i;
    return best;
}

Scheduler::EventId Scheduler::schedule_at(Cycle when, Callback cb) {
    if (when < now_) when = now_;
    EventId id = next_id_++;
    events_.push_back(Event{when, id, std::move(cb)});
    if (when < next_when_) next_when_ = when;
    if (when < deadline_) deadline_ = when;
    return id;
}

void Scheduler::cancel(EventId id) {
    for (size_t i = 0; i < events_.size(); ++i) {
        if (events_[i].id != id) continue;
        if (i + 1 != events_.size()) events_[i] = std::move(events_.back());
        events_.pop_back();
        update_next();
        update_deadline();
        return;
    }
}

void Scheduler::run_due() {
    while (!events_.empty()) {
        size_t i = first();
        if (events_[i].when > now_) break;
        Callback cb = std::move(events_[i].cb);
        if (i + 1 != events_.size()) events_[i] = std::move(events_.back());
        events_.pop_back();
        update_next();
        cb();  // may schedule further events, also at now_
    }
    break_requested_ = false;
    update_next();
    update_deadline();
}

}  // namespace boardsim
