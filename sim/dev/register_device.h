// The base of the board's register devices: each declares its registers
// once, as named rows, and the base dispatches bus accesses to them and
// names them for the access log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/device.h"

namespace boardsim {

// One row of a device's register table: a single register at `offset`, or
// a range of `count` registers from `offset`, `stride` bytes apart (a window
// of codec registers, a FIFO's words). A range's handlers are given the
// index of the register accessed. A missing handler (nullptr) makes that
// direction a bus error. The handlers are the device's own member functions,
// given as template arguments so that each row calls them directly:
//   R::single<&Uart::read_status, nullptr>("status", kStatus)
//   R::range<&Ac97::read_codec, &Ac97::write_codec>("codec", 0x400, 64, 4)
template <class D>
struct Register {
    using ReadFn = uint32_t (*)(D&, unsigned index);
    using WriteFn = void (*)(D&, unsigned index, uint32_t value);
    // A quiet register's read without its effect, and when its value may
    // next change (left as it is when only events and accesses change it);
    // and the count a read keeps, for reads made without the device.
    using PeekFn = uint32_t (*)(D&, uint64_t& stable_until);
    using CountFn = void (*)(D&, uint64_t n);

    std::string_view name;
    uint32_t offset;
    uint32_t count;
    uint32_t stride;
    ReadFn read;
    WriteFn write;
    bool is_quiet = false;
    PeekFn peek = nullptr;
    CountFn count_reads = nullptr;

    // A single register whose read has no effect: a wait loop polling it
    // may be skipped. Peek gives the value where it changes by itself
    // between events (a clock), Count counts reads where the read counts
    // them (nullptr: the plain read, nothing counted):
    //   R::single<&Uart::read_status, nullptr>("status", kStatus)
    //       .quiet<&Uart::peek_status, &Uart::count_status_reads>()
    template <auto Peek = nullptr, auto Count = nullptr>
    constexpr Register quiet() const {
        Register r = *this;
        r.is_quiet = true;
        if constexpr (!std::is_same_v<decltype(Peek), std::nullptr_t>)
            r.peek = [](D& d, uint64_t& until) -> uint32_t { return (d.*Peek)(until); };
        if constexpr (!std::is_same_v<decltype(Count), std::nullptr_t>)
            r.count_reads = [](D& d, uint64_t n) { (d.*Count)(n); };
        return r;
    }

    template <auto Read, auto Write>
    static constexpr Register single(std::string_view name, uint32_t offset) {
        return Register{name, offset, 1, 4, read_fn<Read, false>(), write_fn<Write, false>()};
    }
    template <auto Read, auto Write>
    static constexpr Register range(std::string_view name, uint32_t offset, uint32_t count, uint32_t stride) {
        return Register{name, offset, count, stride, read_fn<Read, true>(), write_fn<Write, true>()};
    }

private:
    template <auto F, bool kIndexed>
    static constexpr ReadFn read_fn() {
        if constexpr (std::is_same_v<decltype(F), std::nullptr_t>) {
            return nullptr;
        } else if constexpr (kIndexed) {
            return [](D& d, unsigned i) -> uint32_t { return (d.*F)(i); };
        } else {
            return [](D& d, unsigned) -> uint32_t { return (d.*F)(); };
        }
    }
    template <auto F, bool kIndexed>
    static constexpr WriteFn write_fn() {
        if constexpr (std::is_same_v<decltype(F), std::nullptr_t>) {
            return nullptr;
        } else if constexpr (kIndexed) {
            return [](D& d, unsigned i, uint32_t v) { (d.*F)(i, v); };
        } else {
            return [](D& d, unsigned, uint32_t v) { (d.*F)(v); };
        }
    }
};

// The board's devices decode whole words only: a byte or halfword access,
// or an offset no register claims, is not acknowledged and becomes a bus
// error. D derives from RegisterDevice<D> and hands its table to the base
// in a constructor defined after the table (where its size is known).
template <class D>
class RegisterDevice : public Device {
public:
    std::string_view name() const override { return name_; }

    bool read(uint32_t offset, unsigned size, uint32_t& value) override {
        const Slot* s = find(offset, size);
        if (!s || !s->row->read) return false;
        value = s->row->read(static_cast<D&>(*this), s->index);
        return true;
    }

    bool write(uint32_t offset, unsigned size, uint32_t value) override {
        const Slot* s = find(offset, size);
        if (!s || !s->row->write) return false;
        s->row->write(static_cast<D&>(*this), s->index, value);
        return true;
    }

    bool peek_quiet(uint32_t offset, uint32_t& value, uint64_t& stable_until) override {
        const Slot* s = find(offset, 4);
        if (!s || !s->row->is_quiet || s->row->count != 1) return false;
        D& self = static_cast<D&>(*this);
        stable_until = ~uint64_t(0);
        if (s->row->peek) {
            value = s->row->peek(self, stable_until);
            return true;
        }
        if (!s->row->read) return false;
        value = s->row->read(self, 0);
        return true;
    }

    void note_reads(uint32_t offset, uint64_t n) override {
        const Slot* s = find(offset, 4);
        if (s && s->row->is_quiet && s->row->count_reads) s->row->count_reads(static_cast<D&>(*this), n);
    }

    // "status", "codec[3]"; empty for an offset no register claims.
    std::string register_name(uint32_t offset) const override {
        const Slot* s = find(offset, 4);
        if (!s) return {};
        std::string name(s->row->name);
        if (s->row->count > 1) name += "[" + std::to_string(s->index) + "]";
        return name;
    }

protected:
    template <size_t N>
    RegisterDevice(std::string_view name, const Register<D> (&table)[N]) : name_(name) {
        // Every word a row claims gets a slot: a lookup is one index.
        for (const Register<D>& r : table) {
            for (uint32_t k = 0; k < r.count; ++k) {
                const uint32_t at = r.offset + k * r.stride;
                if (at & 3) continue;  // never reached: accesses are whole aligned words
                if (at / 4 >= slot_table_.size()) slot_table_.resize(at / 4 + 1);
                slot_table_[at / 4] = Slot{&r, k};
            }
        }
        slots_ = slot_table_.data();
        slot_count_ = uint32_t(slot_table_.size());
    }

private:
    struct Slot {
        const Register<D>* row = nullptr;  // nullptr: no register here
        uint32_t index = 0;
    };

    const Slot* find(uint32_t offset, unsigned size) const {
        if (size != 4 || offset / 4 >= slot_count_) return nullptr;
        const Slot* s = slots_ + offset / 4;
        return s->row ? s : nullptr;
    }

    std::string_view name_;
    std::vector<Slot> slot_table_;
    const Slot* slots_ = nullptr;
    uint32_t slot_count_ = 0;
};

}  // namespace boardsim
