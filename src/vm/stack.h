// The data stack, the return stack and the fault cell, all in the data space.
#pragma once

#include "vm/layout.h"
#include "vm/machine.h"

namespace wexla::vm {

// Fault codes of vm_error.
constexpr int kStackOverflow = 1;
constexpr int kStackUnderflow = 2;
constexpr int kReturnOverflow = 3;
constexpr int kReturnUnderflow = 4;

/// Where one of the two stacks lives: its cells, its depth cell and its fault codes.
struct StackShape {
    Addr cells;
    Addr depth_cell;
    int over, under;
};
inline constexpr StackShape kDataShape{layout::kDataStack, layout::kDataDepth, kStackOverflow,
                                       kStackUnderflow};
inline constexpr StackShape kReturnShape{layout::kReturnStack, layout::kReturnDepth,
                                         kReturnOverflow, kReturnUnderflow};

// The stacks, their depths, the fault cell and the registers are the system's own cells:
// written with set_system_cell, as no code is ever decoded below the dictionary arena.
static_assert(layout::kDataStack + 2 * layout::kStackCells <= layout::kArenaStart);
static_assert(layout::kReturnStack + 2 * layout::kStackCells <= layout::kArenaStart);
static_assert(layout::kReturnDepth + 2 <= layout::kArenaStart &&
              layout::kRegA + 2 <= layout::kArenaStart);

/// The operations of one stack on a depth d that the caller holds: d is the value of the
/// depth cell, and every change of it is written through to that cell at once, so the data
/// space always shows the stack as it is (unless kThrough is false: then the caller writes
/// the depth back before anything else can read it). No operation ever stops anything: a failure
/// sets vm_error (and alarm, for a caller that keeps its own note of pending faults), yields 0 or
/// stores nothing. Positions count from the top (1 is the top); a position below 1 or above
/// the depth fails as an underflow, so no operation reaches outside the stack's own cells.
template <const StackShape& S>
struct StackOps {
    template <bool kThrough = true, class A>
    [[gnu::always_inline]] static Cell push(DataSpace& ds, int& d, A& alarm, Cell v) {
        if (d >= layout::kStackCells) [[unlikely]]
            return fault(ds, alarm, S.over);
        ds.set_system_cell(slot(d), v);
        set_depth<kThrough>(ds, d, d + 1);
        return v;
    }
    template <bool kThrough = true, class A>
    [[gnu::always_inline]] static Cell pop(DataSpace& ds, int& d, A& alarm) {
        // 1 <= d <= the capacity, as one unsigned test.
        if (static_cast<unsigned>(d - 1) >= static_cast<unsigned>(layout::kStackCells)) [[unlikely]]
            return fault(ds, alarm, S.under);
        set_depth<kThrough>(ds, d, d - 1);
        return ds.system_cell(slot(d));
    }
    template <class A>
    [[gnu::always_inline]] static Cell peek(DataSpace& ds, int d, A& alarm, int n) {
        if (!valid(n, d)) [[unlikely]]
            return fault(ds, alarm, S.under);
        return ds.system_cell(slot(d - n));
    }
    template <class A>
    [[gnu::always_inline]] static Cell poke(DataSpace& ds, int d, A& alarm, int n, Cell v) {
        if (!valid(n, d)) [[unlikely]]
            return fault(ds, alarm, S.under);
        ds.set_system_cell(slot(d - n), v);
        return v;
    }
    static void roll(DataSpace& ds, int d, int& alarm, int n) {
        if (!valid(n, d)) {
            fault(ds, alarm, S.under);
            return;
        }
        Cell t = ds.cell(slot(d - n));
        for (int i = d - n; i <= d - 2; ++i) ds.set_system_cell(slot(i), ds.cell(slot(i + 1)));
        ds.set_system_cell(slot(d - 1), t);
    }
    static void sink(DataSpace& ds, int d, int& alarm, int n) {
        if (!valid(n, d)) {
            fault(ds, alarm, S.under);
            return;
        }
        Cell t = ds.cell(slot(d - 1));
        for (int i = d - 1; i >= d - n + 1; --i) ds.set_system_cell(slot(i), ds.cell(slot(i - 1)));
        ds.set_system_cell(slot(d - n), t);
    }
    static int depth(const DataSpace& ds) { return ds.ucell(S.depth_cell); }

  private:
    // 1 <= n <= d <= the capacity; d - n below d as unsigned is the first two at once.
    static bool valid(int n, int d) {
        return static_cast<unsigned>(d - n) < static_cast<unsigned>(d) && d <= layout::kStackCells;
    }
    static Addr slot(int k) { return static_cast<Addr>(S.cells + 2 * k); }
    template <bool kThrough>
    static void set_depth(DataSpace& ds, int& d, int v) {
        d = v;
        if constexpr (kThrough) ds.set_system_cell(S.depth_cell, v);
    }
    template <class A>
    [[gnu::cold]] static Cell fault(DataSpace& ds, A& alarm, int code) {
        ds.set_system_cell(layout::kVmError, code);
        alarm = 1;
        return 0;
    }
};
using DataStackOps = StackOps<kDataShape>;
using ReturnStackOps = StackOps<kReturnShape>;

/// One of the two stacks, its depth read from the data space for each operation.
template <const StackShape& S>
class StackRef {
  public:
    explicit StackRef(DataSpace& ds) : ds_(ds) {}

    int depth() const { return Ops::depth(ds_); }
    Cell push(Cell v) {
        int d = depth(), alarm = 0;
        return Ops::push(ds_, d, alarm, v);
    }
    Cell pop() {
        int d = depth(), alarm = 0;
        return Ops::pop(ds_, d, alarm);
    }
    Cell peek(int n) const {
        int alarm = 0;
        return Ops::peek(ds_, depth(), alarm, n);
    }
    Cell poke(int n, Cell v) {
        int alarm = 0;
        return Ops::poke(ds_, depth(), alarm, n, v);
    }
    void roll(int n) {
        int alarm = 0;
        Ops::roll(ds_, depth(), alarm, n);
    }
    void sink(int n) {
        int alarm = 0;
        Ops::sink(ds_, depth(), alarm, n);
    }

  private:
    using Ops = StackOps<S>;
    DataSpace& ds_;
};

inline StackRef<kDataShape> data_stack(Machine& m) { return StackRef<kDataShape>(m.ds); }
inline StackRef<kReturnShape> return_stack(Machine& m) { return StackRef<kReturnShape>(m.ds); }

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
    m.ds.set_system_cell(layout::kDataDepth, 0);
    m.ds.set_system_cell(layout::kReturnDepth, 0);
}

inline int vm_error(const Machine& m) { return m.ds.cell(layout::kVmError); }
inline void set_vm_error(Machine& m, int code) { m.ds.set_system_cell(layout::kVmError, code); }

/// The message text of the current fault code (no newline).
const char* error_message(const Machine& m);

/// The checkpoint: when a fault is pending, writes its message in fmt ("%s\n" or
/// "compile: %s\n"), clears it and returns true.
bool report_fault(Machine& m, const char* fmt);

}  // namespace wexla::vm
