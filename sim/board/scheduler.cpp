#include "board/scheduler.h"

#include <algorithm>

namespace boardsim {

Scheduler::EventId Scheduler::schedule_at(Cycle when, Callback cb) {
    if (when < now_) when = now_;
    EventId id = next_id_++;
    heap_.push_back(Event{when, id, std::move(cb)});
    std::push_heap(heap_.begin(), heap_.end(), later);
    if (when < deadline_) deadline_ = when;
    return id;
}

void Scheduler::cancel(EventId id) {
    auto it = std::find_if(heap_.begin(), heap_.end(), [id](const Event& e) { return e.id == id; });
    if (it == heap_.end()) return;
    heap_.erase(it);
    std::make_heap(heap_.begin(), heap_.end(), later);
    update_deadline();
}

void Scheduler::run_due() {
    while (!heap_.empty() && heap_.front().when <= now_) {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        Event e = std::move(heap_.back());
        heap_.pop_back();
        e.cb();  // may schedule further events, also at now_
    }
    break_requested_ = false;
    update_deadline();
}

}  // namespace boardsim
