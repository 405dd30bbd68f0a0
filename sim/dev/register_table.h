// Register tables: each device declares its registers once, as
// (offset, name, read, write), and one helper dispatches bus accesses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace boardsim {

template <class D>
struct Register {
    uint32_t offset;
    std::string_view name;
    uint32_t (D::*read)();        // nullptr: reads as a bus error
    void (D::*write)(uint32_t);   // nullptr: writes are a bus error
};

// The board's devices decode whole words only: a byte or halfword access, or
// an offset no register claims, is not acknowledged and becomes a bus error.
template <class D, size_t N>
const Register<D>* find_register(const Register<D> (&table)[N], uint32_t offset, unsigned size) {
    if (size != 4) return nullptr;
    for (const Register<D>& r : table)
        if (r.offset == offset) return &r;
    return nullptr;
}

template <class D, size_t N>
bool read_register(D& dev, const Register<D> (&table)[N], uint32_t offset, unsigned size,
                   uint32_t& value) {
    const Register<D>* r = find_register(table, offset, size);
    if (!r || !r->read) return false;
    value = (dev.*(r->read))();
    return true;
}

template <class D, size_t N>
bool write_register(D& dev, const Register<D> (&table)[N], uint32_t offset, unsigned size,
                    uint32_t value) {
    const Register<D>* r = find_register(table, offset, size);
    if (!r || !r->write) return false;
    (dev.*(r->write))(value);
    return true;
}

}  // namespace boardsim
