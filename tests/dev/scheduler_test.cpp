#include "core/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "board_time.h"

namespace boardsim {
namespace {

TEST(Scheduler, RunsEventsInTimeOrderAndSameCycleInScheduleOrder) {
    test::BoardTime t;
    std::string order;
    t.sched.schedule_at(30, [&] { order += 'c'; });
    t.sched.schedule_at(10, [&] { order += 'a'; });
    t.sched.schedule_at(20, [&] { order += 'b'; });
    t.sched.schedule_at(20, [&] { order += 'B'; });
    EXPECT_EQ(t.sched.deadline(), 10u);
    t.advance_to(25);
    EXPECT_EQ(order, "abB");
    EXPECT_EQ(t.sched.deadline(), 30u);
    t.advance_to(30);
    EXPECT_EQ(order, "abBc");
    EXPECT_EQ(t.sched.deadline(), kNever);
}

TEST(Scheduler, EventScheduledForNowFromAnEventRunsInTheSamePass) {
    test::BoardTime t;
    std::string order;
    t.sched.schedule_at(5, [&] {
        order += '1';
        t.sched.schedule_in(0, [&] { order += '2'; });
    });
    t.sched.set_now(5);
    t.sched.run_due();
    EXPECT_EQ(order, "12");
}

// A recurring event keeps its callback; arming it again replaces the time it
// had, and it takes its place among the others by the time it was armed.
TEST(Scheduler, RecurringEventRearmsReplacesAndOrdersLikeAScheduledOne) {
    test::BoardTime t;
    std::string order;
    Scheduler::Recurring tick = t.sched.add_recurring([&] {
        order += 't';
        t.sched.arm(tick, t.sched.now() + 10);  // re-arms itself from its callback
    });
    t.sched.arm(tick, 50);
    t.sched.arm(tick, 10);  // replaces 50: it runs once at 10, not also at 50
    t.sched.schedule_at(10, [&] { order += 'a'; });  // same cycle, scheduled later
    EXPECT_EQ(t.sched.deadline(), 10u);
    t.advance_to(10);
    EXPECT_EQ(order, "ta");
    EXPECT_EQ(t.sched.deadline(), 20u);
    t.advance_to(35);
    EXPECT_EQ(order, "tatt");
    t.sched.disarm(tick);
    EXPECT_EQ(t.sched.deadline(), kNever);
    t.advance_to(100);
    EXPECT_EQ(order, "tatt");
    // One-shot events freed before still run in order around it.
    t.sched.schedule_at(120, [&] { order += 'b'; });
    t.sched.arm(tick, 110);
    t.advance_to(115);
    EXPECT_EQ(order, "tattt");
    t.sched.disarm(tick);
    t.advance_to(130);
    EXPECT_EQ(order, "tatttb");
}

// A recurring event's callback that changes the list before it arms itself
// again (cancelling the event before it, disarming and arming once more)
// leaves it pending once, at the time it armed last.
TEST(Scheduler, RecurringEventThatChangesTheListBeforeRearmingRunsOnceAtItsNewTime) {
    test::BoardTime t;
    std::string order;
    Scheduler::EventId later = 0;
    int round = 0;
    Scheduler::Recurring tick = t.sched.add_recurring([&] {
        order += 't';
        switch (round++) {
            case 0:  // the entry before this one goes, this one moves into its place
                t.sched.cancel(later);
                t.sched.arm(tick, t.sched.now() + 5);
                break;
            case 1:  // armed, taken away, armed again
                t.sched.arm(tick, t.sched.now() + 1);
                t.sched.disarm(tick);
                t.sched.schedule_at(t.sched.now() + 2, [&] { order += 'x'; });
                t.sched.arm(tick, t.sched.now() + 3);
                break;
            default: break;  // not armed again
        }
    });
    later = t.sched.schedule_at(100, [&] { order += 'L'; });
    t.sched.arm(tick, 10);
    t.advance_to(10);
    EXPECT_EQ(order, "t");
    EXPECT_EQ(t.sched.deadline(), 15u);
    t.advance_to(15);
    EXPECT_EQ(t.sched.deadline(), 17u);
    t.advance_to(200);
    EXPECT_EQ(order, "ttxt");
    EXPECT_EQ(t.sched.deadline(), kNever);
}

TEST(Scheduler, CancelledEventNeverRunsAndDeadlineMovesOn) {
    test::BoardTime t;
    int ran = 0;
    auto early = t.sched.schedule_at(10, [&] { ran += 1; });
    t.sched.schedule_at(20, [&] { ran += 10; });
    t.sched.cancel(early);
    EXPECT_EQ(t.sched.deadline(), 20u);
    t.advance_to(100);
    EXPECT_EQ(ran, 10);
    t.sched.cancel(early);  // cancelling again is harmless
}

// A device switches what its event calls while the event is pending: the
// call set last is the one that runs, whether the event runs first or not.
TEST(Scheduler, RecurringEventRunsTheCallSetLastWhileItWasPending) {
    struct Device {
        std::string* log;
        void first_way() { *log += 'a'; }
        void second_way() { *log += 'b'; }
    };
    test::BoardTime t;
    std::string log;
    Device dev{&log};
    Scheduler::Recurring r = t.sched.add_recurring<&Device::first_way>(&dev);
    t.sched.arm(r, 10);  // the earliest event
    t.sched.schedule_at(20, [&] { log += 'x'; });
    t.sched.set_call<&Device::second_way>(r, &dev);
    t.advance_to(10);
    EXPECT_EQ(log, "b");
    t.sched.arm(r, 30);  // behind the one-shot this time
    t.sched.set_call<&Device::first_way>(r, &dev);
    t.advance_to(30);
    EXPECT_EQ(log, "bxa");
    t.sched.set_call<&Device::second_way>(r, &dev);  // not pending: the next arming runs it
    t.sched.arm(r, 35);
    t.advance_to(40);
    EXPECT_EQ(log, "bxab");
}

// The order the board's events run in, as plainly as it can be said: a list
// of pending events, each run in (cycle, order of scheduling or arming).
class ModelScheduler {
public:
    using EventId = uint64_t;
    using Recurring = uint32_t;
    Cycle now() const { return now_; }
    void set_now(Cycle c) { now_ = c; }
    Cycle deadline() const {
        auto e = earliest();
        return e == pending_.end() ? kNever : e->when;
    }
    bool has_events() const { return !pending_.empty(); }
    EventId schedule_at(Cycle when, std::function<void()> cb) { return add(when, -1, std::move(cb)); }
    void cancel(EventId id) {
        pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.id == id; }),
                       pending_.end());
    }
    Recurring add_recurring(std::function<void()> cb) {
        recurring_.push_back(std::move(cb));
        return Recurring(recurring_.size() - 1);
    }
    void arm(Recurring r, Cycle when) {
        disarm(r);
        add(when, int(r), recurring_[r]);
    }
    void disarm(Recurring r) {
        pending_.erase(
            std::remove_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.recurring == int(r); }),
            pending_.end());
    }
    void run_due() {
        for (auto e = earliest(); e != pending_.end() && e->when <= now_; e = earliest()) {
            std::function<void()> cb = e->cb;
            pending_.erase(e);
            cb();
        }
    }

private:
    struct Pending {
        Cycle when;
        EventId id;
        int recurring;
        std::function<void()> cb;
    };
    EventId add(Cycle when, int recurring, std::function<void()> cb) {
        pending_.push_back(Pending{std::max(when, now_), next_id_, recurring, std::move(cb)});
        return next_id_++;
    }
    std::vector<Pending>::const_iterator earliest() const {
        return std::min_element(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
            return a.when != b.when ? a.when < b.when : a.id < b.id;
        });
    }
    Cycle now_ = 0;
    EventId next_id_ = 1;
    std::vector<Pending> pending_;
    std::vector<std::function<void()>> recurring_;
};

// One random sequence of scheduling, cancelling, arming and disarming, with
// callbacks that schedule, arm, disarm and cancel in turn (also at the
// cycle they run at), played on a scheduler; what ran, at which cycle, and
// every deadline on the way, as text.
template <class S>
std::string play(uint32_t seed) {
    S sched;
    std::mt19937 rng(seed);
    std::string log;
    std::vector<typename S::EventId> ids;
    std::vector<typename S::Recurring> recs;
    unsigned next_tag = 0;
    // What a callback does is drawn when its event is made, so both
    // schedulers see the same program as long as they agree.
    struct Action {
        unsigned kind, delay, target;
    };
    auto draw = [&] { return Action{unsigned(rng() % 6), unsigned(rng() % 4), unsigned(rng())}; };
    std::function<void(unsigned, Action)> act;
    std::function<void()> schedule_one = [&] {
        unsigned tag = next_tag++;
        Action a = draw();
        ids.push_back(sched.schedule_at(sched.now() + rng() % 12, [&, tag, a] { act(tag, a); }));
    };
    act = [&](unsigned tag, Action a) {
        log += std::to_string(tag) + "@" + std::to_string(sched.now()) + " ";
        switch (a.kind) {
            case 0:
                sched.schedule_at(sched.now() + a.delay, [&, tag] { log += "child" + std::to_string(tag) + " "; });
                break;
            case 1: sched.arm(recs[a.target % recs.size()], sched.now() + a.delay); break;
            case 2: sched.disarm(recs[a.target % recs.size()]); break;
            case 3:
                if (!ids.empty()) sched.cancel(ids[a.target % ids.size()]);
                break;
            default: break;  // nothing more
        }
    };
    // Recurring events: each re-arms itself unless its draw says otherwise.
    struct Member {
        std::function<void()>* run;
        void fire() { (*run)(); }
    };
    std::vector<std::function<void()>> bodies(3);
    Member member{&bodies[0]};
    for (unsigned r = 0; r < 3; ++r) {
        bodies[r] = [&, r] {
            // What the others look like from inside the call, before and
            // after it arms itself again.
            log += "r" + std::to_string(r) + "@" + std::to_string(sched.now()) + " d" +
                   std::to_string(sched.has_events() ? sched.deadline() : 0) + " ";
            unsigned x = unsigned(rng());
            if (x % 4 != 0) sched.arm(recs[r], sched.now() + x % 9);
            log += "d" + std::to_string(sched.has_events() ? sched.deadline() : 0) + " ";
            if (x % 7 == 0) schedule_one();
        };
        if constexpr (std::is_same_v<S, Scheduler>) {
            if (r == 0) {
                recs.push_back(sched.template add_recurring<&Member::fire>(&member));
                continue;
            }
        }
        recs.push_back(sched.add_recurring([&, r] { bodies[r](); }));
    }
    for (int step = 0; step < 400; ++step) {
        switch (rng() % 6) {
            case 0:
            case 1: schedule_one(); break;
            case 2:
                if (!ids.empty()) sched.cancel(ids[rng() % ids.size()]);
                break;
            case 3: sched.arm(recs[rng() % recs.size()], sched.now() + rng() % 10); break;
            case 4: sched.disarm(recs[rng() % recs.size()]); break;
            default: {  // time passes, every event at its own cycle
                Cycle target = sched.now() + rng() % 8;
                while (sched.deadline() <= target) {
                    if (sched.deadline() > sched.now()) sched.set_now(sched.deadline());
                    sched.run_due();
                }
                sched.set_now(target);
                sched.run_due();
            }
        }
        log += "| " + std::to_string(sched.deadline() == kNever ? 0 : sched.deadline()) + "\n";
    }
    return log;
}

TEST(Scheduler, RunsEveryRandomProgramInTheModelsOrder) {
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        std::string want = play<ModelScheduler>(seed);
        ASSERT_EQ(play<Scheduler>(seed), want) << "seed " << seed;
        ASSERT_NE(want.find("child"), std::string::npos) << "seed " << seed;
    }
}

TEST(IrqLines, DeviceLinesAreLevelsInCauseBits) {
    test::BoardTime t;
    t.irq.raise(7);
    EXPECT_EQ(t.irq.cause_bits(), 0x8000u);
    t.irq.raise(5);
    t.irq.raise(7);
    EXPECT_EQ(t.irq.cause_bits(), 0xA000u);
    t.irq.lower(7);
    EXPECT_EQ(t.irq.cause_bits(), 0x2000u);
    t.irq.raise(0);  // software lines belong to Cause itself
    EXPECT_FALSE(t.irq.level(0));
}

}  // namespace
}  // namespace boardsim
