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
    struct Slot;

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
    // It runs in order with the others as if scheduled at arm(). A device
    // passes a plain function and its context (or a member function, below),
    // which costs the event less than a std::function.
    // The handle holds the event's own slot, which stays put for the
    // scheduler's life, so arming it takes no lookup.
    using Fn = void (*)(void* context);
    class Recurring {
    public:
        Recurring() = default;

    private:
        friend class Scheduler;
        explicit Recurring(Slot* slot) : slot_(slot) {}
        Slot* slot_ = nullptr;
    };
    Recurring add_recurring(Fn fn, void* context);
    Recurring add_recurring(Callback cb);
    template <auto Method, class T>
    Recurring add_recurring(T* object) {
        return add_recurring([](void* p) { (static_cast<T*>(p)->*Method)(); }, object);
    }
    void arm(Recurring r, Cycle when);
    void disarm(Recurring r);
    // What the event calls from now on (a device that has two ways of doing
    // its work picks one when its state changes, not at each run).
    template <auto Method, class T>
    void set_call(Recurring r, T* object) {
        r.slot_->fn = [](void* p) { (static_cast<T*>(p)->*Method)(); };
        r.slot_->context = object;
    }

    // Run every event due at or before now(), in order; recompute deadline().
    void run_due();

    bool has_events() const { return count_ != 0; }
    Cycle next_event() const { return next_when_; }

private:
    struct Slot {
        Fn fn = nullptr;  // a recurring event's call
        void* context = nullptr;
        Callback cb;  // a one-shot event's, or a recurring one given as a std::function
        uint32_t index = 0;  // in callbacks_
        bool recurring = false;
        bool armed = false;  // a recurring event with a time set
    };
    struct Event {
        Cycle when;
        EventId id;
        Slot* slot;
    };
    static bool earlier(const Event& a, const Event& b) { return a.when != b.when ? a.when < b.when : a.id < b.id; }
    // Finds the event that runs first and sets first_ and next_when_.
    void update_next();

    Cycle now_ = 0;
    EventId next_id_ = 1;
    // A board has a handful of events pending at a time: an unordered
    // list scanned for the earliest costs less than keeping a heap.
    // Kept by hand rather than in a vector, so that adding one is three
    // stores and a count.
    std::unique_ptr<Event[]> events_;
    size_t count_ = 0, capacity_ = 0;
    size_t first_ = 0;  // the event that runs first, while there is one
    Cycle next_when_ = kNever;  // its time, kNever while there is none
    // Held apart, so that a running callback stays put while others are added.
    std::vector<std::unique_ptr<Slot>> callbacks_;
    std::vector<uint32_t> free_slots_;

    EventId push(Cycle when, Slot* slot);
    void remove_at(size_t i);
    void remove_slot(const Slot* slot);
    void grow();
    void rearm(Slot* s, Cycle when);
};

// What runs once a device event falls due (the CPU runs due events from
// inside its loop) is defined here, where the callers can inline it.

inline void Scheduler::update_next() {
    const size_t n = count_;
    if (n == 0) {
        next_when_ = kNever;
        return;
    }
    size_t best = 0;
    for (size_t i = 1; i < n; ++i)
        if (earlier(events_[i], events_[best])) best = i;
    first_ = best;
    next_when_ = events_[best].when;
}

// The new event has the highest id, so it runs first only when it is
// earlier than every other or the only one.
inline Scheduler::EventId Scheduler::push(Cycle when, Slot* slot) {
    const EventId id = next_id_++;
    if (count_ == capacity_) grow();
    Event& e = events_[count_];
    e.when = when;
    e.id = id;
    e.slot = slot;
    if (when < next_when_ || count_ == 0) {
        next_when_ = when;
        first_ = count_;
    }
    ++count_;
    return id;
}

inline void Scheduler::remove_at(size_t i) {
    if (--count_ != i) events_[i] = events_[count_];
}

inline void Scheduler::arm(Recurring r, Cycle when) {
    Slot* s = r.slot_;
    // Most often a device arms its event from its own callback, when it has
    // none pending and there is room: that takes no call.
    if (s->armed || count_ == capacity_) return rearm(s, when);
    s->armed = true;
    push(when < now_ ? now_ : when, s);
}

inline void Scheduler::disarm(Recurring r) {
    Slot* s = r.slot_;
    if (!s->armed) return;
    s->armed = false;
    remove_slot(s);
}

inline void Scheduler::run_due() {
    while (next_when_ <= now_) {
        Slot* s = events_[first_].slot;
        remove_at(first_);
        update_next();
        if (s->recurring) {
            s->armed = false;
            s->fn(s->context);  // may arm itself again, or schedule others, also at now_
        } else {
            Callback cb = std::move(s->cb);
            s->cb = nullptr;
            free_slots_.push_back(s->index);
            cb();
        }
    }
}

}  // namespace boardsim
