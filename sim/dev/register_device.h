// The base of the board's register devices: each declares its registers
// once, as named rows, and the base dispatches bus accesses to them and
// names them for the access log.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/device.h"

namespace boardsim {

// One row of a device's register table: a single register at `offset`, or
// a range of `count` registers from `offset`, `stride` bytes apart (a window
// of codec registers, a FIFO's words). A range's handlers are given the
// index of the register accessed. A missing handler makes that direction a
// bus error.
template <class D>
struct Register {
    using Read = uint32_t (D::*)();
    using Write = void (D::*)(uint32_t);
    using ReadAt = uint32_t (D::*)(unsigned index);
    using WriteAt = void (D::*)(unsigned index, uint32_t);

    std::string_view name;
    uint32_t offset;
    uint32_t count = 1;
    uint32_t stride = 4;
    Read read = nullptr;
    Write write = nullptr;
    ReadAt read_at = nullptr;
    WriteAt write_at = nullptr;

    static constexpr Register single(std::string_view name, uint32_t offset, Read r, Write w) {
        return Register{name, offset, 1, 4, r, w, nullptr, nullptr};
    }
    static constexpr Register range(std::string_view name, uint32_t offset, uint32_t count, uint32_t stride,
                                    ReadAt r, WriteAt w) {
        return Register{name, offset, count, stride, nullptr, nullptr, r, w};
    }

    bool is_range() const { return read_at || write_at; }
    // Whether `off` falls on one of this row's registers; its index if so.
    bool holds(uint32_t off, unsigned& index) const {
        if (count == 1) {
            index = 0;
            return off == offset;
        }
        if (off < offset) return false;
        uint32_t rel = off - offset;
        if (rel % stride != 0 || rel / stride >= count) return false;
        index = rel / stride;
        return true;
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
        unsigned index = 0;
        const Register<D>* r = find(offset, size, index);
        if (!r) return false;
        D& self = static_cast<D&>(*this);
        if (r->read_at) {
            value = (self.*(r->read_at))(index);
            return true;
        }
        if (!r->read || r->is_range()) return false;
        value = (self.*(r->read))();
        return true;
    }

    bool write(uint32_t offset, unsigned size, uint32_t value) override {
        unsigned index = 0;
        const Register<D>* r = find(offset, size, index);
        if (!r) return false;
        D& self = static_cast<D&>(*this);
        if (r->write_at) {
            (self.*(r->write_at))(index, value);
            return true;
        }
        if (!r->write || r->is_range()) return false;
        (self.*(r->write))(value);
        return true;
    }

    // "status", "codec[3]"; empty for an offset no register claims.
    std::string register_name(uint32_t offset) const override {
        unsigned index = 0;
        const Register<D>* r = find(offset, 4, index);
        if (!r) return {};
        std::string s(r->name);
        if (r->is_range()) s += "[" + std::to_string(index) + "]";
        return s;
    }

protected:
    template <size_t N>
    RegisterDevice(std::string_view name, const Register<D> (&table)[N]) : name_(name), table_(table), rows_(N) {}

private:
    const Register<D>* find(uint32_t offset, unsigned size, unsigned& index) const {
        if (size != 4) return nullptr;
        for (size_t i = 0; i < rows_; ++i)
            if (table_[i].holds(offset, index)) return &table_[i];
        return nullptr;
    }

    std::string_view name_;
    const Register<D>* table_;
    size_t rows_;
};

}  // namespace boardsim
