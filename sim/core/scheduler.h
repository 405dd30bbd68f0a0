// The board's time base: a cycle counter and a queue of device events.
#pragma once
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace boardsim {

using Cycle = uint64_t;
constexpr Cycle kNever = std::numeric_limits<Cycle>::max();

// Time is counted in CPU cycles (one instruction per cycle). The CPU runs a
// tight loop up to deadline() and only then are events delivered, so devices
// cost nothing between their events. Devices read now() from inside their
// register callbacks: the CPU stores its cycle count before every device
// access. Events at the same cycle run in the order they were scheduled, which
// keeps every run deterministic.
class Scheduler {
public:
    using EventId = uint64_t;
    using Callback = std::function<void()>;

    Cycle now() const { return now_; }
    void set_now(Cycle c) { now_ = c; }
    // Where now() is kept, for translated code that sets it in place.
    Cycle* now_location() { return &now_; }

    // The cycle up to which the CPU may run without looking at devices:
    // the earliest event. (A device that raises an interrupt line needs no
    // break: the CPU tests the lines after every device access, after
    // delivering events and when a run starts.)
    Cycle deadline() const { return next_when_; }

    EventId schedule_at(Cycle when, Callback cb);
    EventId schedule_in(Cycle delay, Callback cb) { return schedule_at(now_ + delay, std::move(cb)); }
    // Cancelling an id that already ran or was cancelled is harmless.
    void cancel(EventId id);

    // A recurring event (a device's timer): the callback is kept once, and
    // arming it only sets when it runs next, replacing a time already set.
    // It runs in order with the others as if scheduled at arm().
    using Recurring = uint32_t;
    Recurring add_recurring(Callback cb);
    void arm(Recurring r, Cycle when);
    void disarm(Recurring r);

    // Run every event due at or before now(), in order; recompute deadline().
    void run_due();

    bool has_events() const { return !events_.empty(); }
    Cycle next_event() const { return next_when_; }

private:
    struct Event {
        Cycle when;
        EventId id;
        uint32_t slot;  // its callback in callbacks_
    };
    struct Slot {
        Callback cb;
        bool recurring = false;
        bool armed = false;  // a recurring event with a time set
    };
    static bool earlier(const Event& a, const Event& b) { return a.when != b.when ? a.when < b.when : a.id < b.id; }
    // The index of the event that runs first; events_ must not be empty.
    size_t first() const;
    void update_next() { next_when_ = events_.empty() ? kNever : events_[first()].when; }

    Cycle now_ = 0;
    EventId next_id_ = 1;
    // A board has a handful of events pending at a time: an unordered
    // list scanned for the earliest costs less than keeping a heap.
    std::vector<Event> events_;
    // Held apart, so that a running callback stays put while others are added.
    std::vector<std::unique_ptr<Slot>> callbacks_;
    std::vector<uint32_t> free_slots_;
    Cycle next_when_ = kNever;

    void push(Cycle when, EventId id, uint32_t slot);
    void remove_at(size_t i);
    void remove_slot(uint32_t slot);
};

// What runs once a device event falls due (the CPU runs due events from
// inside its loop) is defined here, where the callers can inline it.

inline size_t Scheduler::first() const {
    size_t best = 0;
    for (size_t i = 1; i < events_.size(); ++i)
        if (earlier(events_[i], events_[best])) best = i;
    return best;
}

inline void Scheduler::push(Cycle when, EventId id, uint32_t slot) {
    events_.push_back(Event{when, id, slot});
    if (when < next_when_) next_when_ = when;
}

inline void Scheduler::remove_at(size_t i) {
    if (i + 1 != events_.size()) events_[i] = events_.back();
    events_.pop_back();
}

inline void Scheduler::arm(Recurring r, Cycle when) {
    Slot& s = *callbacks_[r];
    if (s.armed) remove_slot(r);
    s.armed = true;
    if (when < now_) when = now_;
    push(when, next_id_++, r);
}

inline void Scheduler::run_due() {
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
            Callback cb = std::move(s.cb);
            s.cb = nullptr;
            free_slots_.push_back(slot);
            cb();
        }
    }
}

}  // namespace boardsim
