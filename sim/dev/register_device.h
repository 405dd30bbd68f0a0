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
    uint32_t span;    // bytes from offset the row covers: 4, or count * stride
    uint32_t stride;  // a range's register spacing; 0 for a single register
    Read read = nullptr;
    Write write = nullptr;
    ReadAt read_at = nullptr;
    WriteAt write_at = nullptr;

    static constexpr Register single(std::string_view name, uint32_t offset, Read r, Write w) {
        return Register{name, offset, 4, 0, r, w, nullptr, nullptr};
    }
    static constexpr Register range(std::string_view name, uint32_t offset, uint32_t count, uint32_t stride,
                                    ReadAt r, WriteAt w) {
        stride = stride ? stride : 4;
        return Register{name, offset, count * stride, stride, nullptr, nullptr, r, w};
    }

    bool is_range() const { return stride != 0; }
    // Whether the word at `off` is one of this row's registers; its index
    // if so. (Offsets are word aligned: a single register's span of 4
    // holds its own offset only.)
    bool holds(uint32_t off, unsigned& index) const {
        uint32_t rel = off - offset;
        if (rel >= span) return false;
        if (stride == 0) {
            index = 0;
            return true;
        }
        if (rel % stride != 0) return false;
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
        if (r->is_range()) {
            if (!r->read_at) return false;
            value = (self.*(r->read_at))(index);
            return true;
        }
        if (!r->read) return false;
        value = (self.*(r->read))();
        return true;
    }

    bool write(uint32_t offset, unsigned size, uint32_t value) override {
        unsigned index = 0;
        const Register<D>* r = find(offset, size, index);
        if (!r) return false;
        D& self = static_cast<D&>(*this);
        if (r->is_range()) {
            if (!r->write_at) return false;
            (self.*(r->write_at))(index, value);
            return true;
        }
        if (!r->write) return false;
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
