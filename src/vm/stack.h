// The data stack, the return stack and the fault cell, all in the data space.
#pragma once

#include "dict/layout.h"
#include "vm/machine.h"

namespace wexla::vm {

// Fault codes of vm_error.
constexpr int kStackOverflow = 1;
constexpr int kStackUnderflow = 2;
constexpr int kReturnOverflow = 3;
constexpr int kReturnUnderflow = 4;

/// One of the two stacks: its cells and depth cell in the data space, and its fault codes.
/// No operation ever stops anything: a failure sets vm_error, yields 0 or stores nothing.
/// Positions count from the top (1 is the top); a position below 1 or above the depth fails
/// as an underflow, so no operation reaches outside the stack's own cells.
class StackRef {
public:
    StackRef(DataSpace& ds, Addr cells, Addr depth_cell, int over, int under)
        : ds_(ds), cells_(cells), depth_cell_(depth_cell), over_(over), under_(under) {}

    int depth() const { return ds_.ucell(depth_cell_); }
    void set_depth(int d) { ds_.set_cell(depth_cell_, d); }

    Cell push(Cell v) {
        int d = depth();
        if (d >= layout::kStackCells) return fault(over_);
        ds_.set_cell(slot(d), v);
        set_depth(d + 1);
        return v;
    }
    Cell pop() {
        int d = depth();
        if (d == 0 || d > layout::kStackCells) return fault(under_);
        set_depth(d - 1);
        return ds_.cell(slot(d - 1));
    }
    Cell peek(int n) const {
        int d = depth();
        if (!valid(n, d)) return fault(under_);
        return ds_.cell(slot(d - n));
    }
    Cell poke(int n, Cell v) {
        int d = depth();
        if (!valid(n, d)) return fault(under_);
        ds_.set_cell(slot(d - n), v);
        return v;
    }
    void roll(int n) {
        int d = depth();
        if (!valid(n, d)) {
            fault(under_);
            return;
        }
        Cell t = ds_.cell(slot(d - n));
        for (int i = d - n; i <= d - 2; ++i) ds_.set_cell(slot(i), ds_.cell(slot(i + 1)));
        ds_.set_cell(slot(d - 1), t);
    }
    void sink(int n) {
        int d = depth();
        if (!valid(n, d)) {
            fault(under_);
            return;
        }
        Cell t = ds_.cell(slot(d - 1));
        for (int i = d - 1; i >= d - n + 1; --i) ds_.set_cell(slot(i), ds_.cell(slot(i - 1)));
        ds_.set_cell(slot(d - n), t);
    }

private:
    static bool valid(int n, int d) { return n >= 1 && n <= d && d <= layout::kStackCells; }
    Addr slot(int k) const { return static_cast<Addr>(cells_ + 2 * k); }
    Cell fault(int code) const {
        ds_.set_cell(layout::kVmError, code);
        return 0;
    }

    DataSpace& ds_;
    Addr cells_, depth_cell_;
    int over_, under_;
};

inline StackRef data_stack(Machine& m) {
    return StackRef(m.ds, layout::kDataStack, layout::kDataDepth, kStackOverflow,
                    kStackUnderflow);
}
inline StackRef return_stack(Machine& m) {
    return StackRef(m.ds, layout::kReturnStack, layout::kReturnDepth, kReturnOverflow,
                    kReturnUnderflow);
}

inline Cell data_push(Machine& m, Cell v) { return data_stack(m).push(v); }
inline Cell data_pop(Machine& m) { return data_stack(m).pop(); }
inline Cell data_peek(Machine& m, int n) { return data_stack(m).peek(n); }
inline Cell data_poke(Machine& m, int n, Cell v) { return data_stack(m).poke(n, v); }
inline void data_roll(Machine& m, int n) { data_stack(m).roll(n); }
inline void data_sink(Machine& m, int n) { data_stack(m).sink(n); }
inline int data_depth(Machine& m) { return data_stack(m).depth(); }
inline Cell return_push(Machine& m, Cell v) { return return_stack(m).push(v); }
inline Cell return_pop(Machine& m) { return return_stack(m).pop(); }
inline Cell return_peek(Machine& m, int n) { return return_stack(m).peek(n); }
inline Cell return_poke(Machine& m, int n, Cell v) { return return_stack(m).poke(n, v); }
inline int return_depth(Machine& m) { return return_stack(m).depth(); }

/// Empties both stacks; vm_error and the cells stay as they are.
inline void clear_stacks(Machine& m) {
    m.ds.set_cell(layout::kDataDepth, 0);
    m.ds.set_cell(layout::kReturnDepth, 0);
}

inline int vm_error(const Machine& m) { return m.ds.cell(layout::kVmError); }
inline void set_vm_error(Machine& m, int code) { m.ds.set_cell(layout::kVmError, code); }

/// The message text of the current fault code (no newline).
const char* error_message(const Machine& m);

/// The checkpoint: when a fault is pending, writes its message in fmt ("%s\n" or
/// "compile: %s\n"), clears it and returns true.
bool report_fault(Machine& m, const char* fmt);

}  // namespace wexla::vm
