// The colon compiler: control words, string literals, the wait construct, ordinary tokens.
#include "compiler/colon.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/wait_record.h"
#include "dict/dictionary.h"
#include "dict/interpreter.h"
#include "vm/activity.h"
#include "vm/layout.h"
#include "vm/messages.h"
#include "vm/opcodes.h"
#include "vm/ops.h"
#include "vm/regex_cache.h"
#include "vm/stack.h"

namespace wexla::compiler {
namespace {

using vm::Op;

// The tokens that the compiler handles itself; they take precedence over the dictionary.
enum Control {
    kSemicolon,
    kParen,
    kBracket,
    kString,
    kCharLit,
    kDotString,
    kIf,
    kElse,
    kThen,
    kBegin,
    kEnd,
    kWhile,
    kRepeat,
    kDo,
    kLoop,
    kPlusLoop,
    kSwitch,
    kCase,
    kTimeout,
    kKbhit,
    kWait,
    kLeave,
    kExit,
    kControlCount
};
constexpr std::string_view kControlWords[kControlCount] = {
    ";",      "(",     "[",       "\"",    "c\"",    ".\"",   "if",   "else",
    "then",   "begin", "end",     "while", "repeat", "do",    "loop", "+loop",
    "switch", "case",  "timeout", "kbhit", "wait",   "leave", "exit"};

int find_control(std::string_view t) {
    for (int i = 0; i < kControlCount; ++i)
        if (kControlWords[i] == t) return i;
    return -1;
}

constexpr int kUnwritten = -1;  // a byte of the token's code that keeps what the arena held

class ColonCompiler {
  public:
    explicit ColonCompiler(Machine& m) : m_(m) {}
    int run();

  private:
    int fail();
    int finish(int start_depth);
    int compile_token(int control);
    int compile_text(int control);
    int compile_flow(int control);
    int compile_wait_piece(int control);
    int compile_ordinary();
    int compile_case(bool regex = false);
    int compile_timeout();
    int compile_wait();
    int compile_hangup();
    int read_text();

    // Addresses relative to the write position at the start of the token.
    int at(int offset) const { return p_ + offset; }

    void emit(int b) { code_.push_back(b & 0xFF); }
    void emit_cell(int v) {
        emit(v);
        emit(v >> 8);
    }
    void emit_op(Op op) { emit(static_cast<int>(op)); }
    void emit_op(Op op, int operand) {
        emit_op(op);
        emit_cell(operand);
    }
    void emit_slot(Op op) {
        emit_op(op);
        code_.push_back(kUnwritten);
        code_.push_back(kUnwritten);
    }
    void emit_text() {
        for (size_t i = 0; i < text_len_; ++i) emit(static_cast<unsigned char>(text_[i]));
        emit(0);
    }
    void push(int v) { vm::return_push(m_, static_cast<Cell>(v)); }

    enum Popped { kGot, kFaulted, kStray };
    Popped pop_slot(Addr* slot);
    Popped pop_target(Addr* target);
    void patch(Addr slot, int value) { patches_.emplace_back(slot, value); }

    Machine& m_;
    Addr entry_ = 0;  // the new entry, 0 until it is made
    Addr body_ = 0;   // its first body byte
    int p_ = 0;       // the private write position
    char name_[dict::kTokenCapacity] = {};
    char token_[dict::kTokenCapacity] = {};
    char raw_[dict::kLongCapacity] = {};
    char text_[dict::kLongCapacity] = {};
    size_t text_len_ = 0;
    // What the current token lays down at p_ and the back-patches it makes; both are stored
    // only once the token has passed the checks.
    std::vector<int> code_;
    std::vector<std::pair<Addr, int>> patches_;
};

int ColonCompiler::fail() {
    m_.compile_mode = 0;
    vm::set_vm_error(m_, 0);  // a failed definition leaves no fault pending
    if (entry_ != 0) {
        m_.ctx.here = entry_;
        m_.ctx.last = dict::entry_link(m_, entry_);
    }
    return -1;
}

int ColonCompiler::run() {
    int start_depth = vm::return_depth(m_);
    if (m_.compile_mode != 0) {
        con_printf(m_, "compile: unexpeced mode\n");
        return fail();
    }
    m_.compile_mode = 1;
    if (dict::read_token(m_, name_, sizeof name_) < 0) {
        con_printf(m_, "compile: noname\n");
        return fail();
    }
    if (m_.var(layout::kVarUniq) != 0 && dict::dict_find(m_, name_) != 0)
        con_printf(m_, "%s isn't unique\n", name_);
    entry_ = dict::dict_create(m_, dict::kCodeWord, name_);
    if (entry_ == 0) return fail();  // dict_create has reported the overflow
    body_ = dict::entry_param(m_, entry_);
    p_ = body_;

    for (;;) {
        if (dict::read_token(m_, token_, sizeof token_) < 0) {
            con_printf(m_, "compile: unexpected EOF\n");
            return fail();
        }
        code_.clear();
        patches_.clear();
        int control = find_control(token_);
        if (control == kSemicolon) return finish(start_depth);
        if (compile_token(control) < 0) return fail();
        if (vm::report_fault(m_, "compile: %s\n")) return fail();
        if (p_ + static_cast<int>(code_.size()) >= layout::kArenaEnd) {
            err_printf(m_, "dictionary overflow\n");
            return fail();
        }
        for (int b : code_) {
            if (b != kUnwritten) m_.ds.set_byte(static_cast<Addr>(p_), static_cast<uint8_t>(b));
            ++p_;
        }
        for (auto [slot, value] : patches_) m_.ds.set_cell(slot, value);
    }
}

int ColonCompiler::finish(int start_depth) {
    // here must stay below the arena's end once it is past the exit byte.
    if (p_ + 1 >= layout::kArenaEnd) {
        err_printf(m_, "dictionary overflow\n");
        return fail();
    }
    m_.ds.set_byte(static_cast<Addr>(p_), static_cast<uint8_t>(Op::exit));
    m_.ctx.here = static_cast<Addr>(p_ + 1);
    m_.compile_mode = 0;
    // The word stands, but something in it is wrong: that counts as a failure.
    if (vm::return_depth(m_) != start_depth) {
        con_printf(m_, "uh? %s\n", name_);
        vm::count_failure(m_, kRcFail);
    }
    return 0;
}

// A back-patch slot must be a cell of this body: below the write position (or at it, where
// "begin then" leaves one) and at or above the body's start. Anything else (a marker, a loop
// frame of running code, a value pushed inside brackets) would make the compiler store into
// memory that is not its own, and is refused.
ColonCompiler::Popped ColonCompiler::pop_slot(Addr* slot) {
    int v = static_cast<uint16_t>(vm::return_pop(m_));
    if (vm::vm_error(m_) != 0) return kFaulted;  // reported after the token; nothing patched
    if (v < body_ || v > p_ || v + 2 > layout::kArenaEnd) {
        con_printf(m_, "compile: %s: control structure mismatch\n", token_);
        return kStray;
    }
    *slot = static_cast<Addr>(v);
    return kGot;
}

// A loop-back address must lie in this body, at or before the write position.
ColonCompiler::Popped ColonCompiler::pop_target(Addr* target) {
    int v = static_cast<uint16_t>(vm::return_pop(m_));
    if (vm::vm_error(m_) != 0) return kFaulted;
    if (v < body_ || v > p_) {
        con_printf(m_, "compile: %s: control structure mismatch\n", token_);
        return kStray;
    }
    *target = static_cast<Addr>(v);
    return kGot;
}

// Reads the text up to the next double quote and decodes it into text_. The text is what the
// decoding gives up to its first NUL (a "\0" in the source ends it, as it ends every string
// read from the data space); what follows that NUL is not laid down.
int ColonCompiler::read_text() {
    if (dict::read_until(m_, raw_, '"', sizeof raw_) < 0) {
        con_printf(m_, "compile: unexpected EOF\n");
        return -1;
    }
    size_t decoded = dict::unescape(raw_, text_);
    text_len_ = std::string_view(text_, decoded).find('\0');
    if (text_len_ == std::string_view::npos) text_len_ = decoded;
    return 0;
}

int ColonCompiler::compile_token(int control) {
    switch (control) {
        case kParen:
        case kBracket:
        case kString:
        case kCharLit:
        case kDotString:
            return compile_text(control);
        case kSwitch:
        case kCase:
        case kTimeout:
        case kKbhit:
        case kWait:
            return compile_wait_piece(control);
        case -1:
            return compile_ordinary();
        default:
            return compile_flow(control);
    }
}

// Comments, brackets and the three literals of text.
int ColonCompiler::compile_text(int control) {
    switch (control) {
        case kParen:
            if (dict::skip_to(m_, ')') < 0) {
                con_printf(m_, "compile: unexpected EOF\n");
                return -1;
            }
            return 0;
        case kBracket:
            // A negative result has its message already; any other code ends the bracket
            // and compiling goes on, in whatever mode the bracket left.
            // A halt in brackets ends the definition (removed, no message) and then the
            // program: compile hands bye's code on.
            m_.compile_mode = 2;
            return dict::interpret(m_) < 0 || m_.halt_status >= 0 ? -1 : 0;
        case kString:
            if (read_text() < 0) return -1;
            emit_op(Op::push, at(6));
            emit_op(Op::jump, at(7) + static_cast<int>(text_len_));
            emit_text();
            return 0;
        case kCharLit:
            if (read_text() < 0) return -1;
            emit_op(Op::push, text_len_ > 0 ? static_cast<int8_t>(text_[0]) : 0);
            return 0;
        case kDotString:
            if (read_text() < 0) return -1;
            emit_op(Op::push, at(7));
            emit_op(Op::type);
            emit_op(Op::jump, at(8) + static_cast<int>(text_len_));
            emit_text();
            return 0;
    }
    return -1;
}

// The control structures that patch jump slots: if, loops, leave and exit.
int ColonCompiler::compile_flow(int control) {
    Addr s = 0, b = 0;
    switch (control) {
        case kIf:
        case kWhile:
            emit_slot(Op::branch);
            push(at(1));
            return 0;
        case kElse: {
            Popped r = pop_slot(&s);
            if (r == kStray) return -1;
            if (r == kGot) patch(s, at(3));
            emit_slot(Op::jump);
            push(at(1));
            return 0;
        }
        case kThen: {
            Popped r = pop_slot(&s);
            if (r == kStray) return -1;
            if (r == kGot) patch(s, at(0));
            return 0;
        }
        case kBegin:
            push(at(0));
            return 0;
        case kEnd:
            if (pop_target(&b) == kStray) return -1;
            emit_op(Op::branch, b);
            return 0;
        case kRepeat: {
            Popped r = pop_slot(&s);
            if (r == kStray) return -1;
            if (r == kGot) patch(s, at(3));
            if (pop_target(&b) == kStray) return -1;
            emit_op(Op::jump, b);
            return 0;
        }
        case kDo:
            emit_slot(Op::do_);
            push(at(1));
            push(at(3));
            return 0;
        case kLoop:
        case kPlusLoop: {
            if (pop_target(&b) == kStray) return -1;
            Popped r = pop_slot(&s);
            if (r == kStray) return -1;
            if (r == kGot) patch(s, at(3));
            emit_op(control == kLoop ? Op::loop : Op::ploop, b);
            return 0;
        }
        case kLeave:
            emit_op(Op::leave);
            return 0;
        case kExit:
            emit_op(Op::exit);
            return 0;
    }
    return compile_ordinary();
}

// The pieces of the wait construct.
int ColonCompiler::compile_wait_piece(int control) {
    switch (control) {
        case kSwitch:
            emit_op(Op::switch_);
            for (int i = 0; i < 4; ++i) code_.push_back(kUnwritten);
            push(at(1));
            push(at(3));
            push(vm::kSwitchMarker);
            return 0;
        case kCase:
            return compile_case();
        case kTimeout:
            return compile_timeout();
        case kKbhit:
            emit_slot(Op::jump);
            push(at(1));
            push(at(3));
            push(vm::kKbhitMarker);
            return 0;
        case kWait:
            return compile_wait();
    }
    return -1;
}

// A case piece; with regex, a case-re piece, whose literal pattern is the text as written
// (PCRE2 reads its backslashes) and is checked here, so that a bad one fails the definition.
int ColonCompiler::compile_case(bool regex) {
    if (dict::read_token(m_, token_, sizeof token_) < 0) {
        con_printf(m_, "unexpected EOF\n");
        return -1;
    }
    int pattern_cell;
    emit_slot(Op::jump);
    if (std::string_view(token_) == "\"") {
        // A literal: a jump over the pattern cell and the text, the cell pointing at the text.
        if (read_text() < 0) return -1;
        if (regex) {
            text_len_ = std::string_view(raw_).size();
            std::copy(raw_, raw_ + text_len_, text_);
            std::string error;
            if (!vm::regex_cache(m_).get(std::string_view(text_, text_len_), &error)) {
                con_printf(m_, "wait: bad pattern \"%s\": %s\n", raw_, error.c_str());
                return -1;
            }
        }
        int q = at(3);
        emit_op(Op::jump, q + 6 + static_cast<int>(text_len_));
        emit_cell(q + 5);
        emit_text();
        pattern_cell = q + 3;
    } else {
        Addr e = dict::dict_find(m_, token_);
        if (e == 0) {
            con_printf(m_, "%s ?\n", token_);
            return -1;
        }
        pattern_cell = dict::entry_param(m_, e);  // whatever kind of word it is
    }
    push(at(1));
    push(at(3));
    push(pattern_cell);
    push(regex ? vm::kCaseReMarker : vm::kCaseMarker);
    return 0;
}

int ColonCompiler::compile_timeout() {
    if (dict::read_token(m_, token_, sizeof token_) < 0) {
        con_printf(m_, "unexpected EOF\n");
        return -1;
    }
    // The number at the start of the token; what follows it is ignored, no number gives 0.
    const char* end = nullptr;
    long seconds = dict::convert_number(token_, m_.var(layout::kVarBase), &end);
    emit_slot(Op::jump);
    push(at(1));
    push(at(3));
    push(static_cast<int>(seconds & 0xFFFF));
    push(vm::kTimeoutMarker);
    return 0;
}

// The hangup piece: a leading jump like the other pieces', and a record on the return stack.
int ColonCompiler::compile_hangup() {
    emit_slot(Op::jump);
    push(at(1));
    push(at(3));
    push(vm::kHangupMarker);
    return 0;
}

// A construct with a hangup piece ends in wait-hangup, whose record is the same as wait's,
// followed by the hangup target; one with regex cases ends in wait-re, whose record is
// followed by the hangup target (0 for none) and the regex cases' bits. Every other
// construct is laid down exactly as before.
int ColonCompiler::compile_wait() {
    uint8_t table[vm::kMaxWaitTableSize];
    Addr hangup = 0;
    uint32_t regex_bits = 0;
    if (vm::mk_waittbl(m_, table, static_cast<Addr>(at(0)), body_, &hangup, &regex_bits) < 0)
        return -1;
    int size = vm::wait_table_size(table[vm::kWaitCaseCount - vm::kWaitTableOffset]);
    Op op = regex_bits != 0 ? Op::wait_re : hangup != 0 ? Op::wait_hangup : Op::wait;
    int tail = op == Op::wait_re       ? vm::kHangupTargetSize + vm::kRegexBitsSize
               : op == Op::wait_hangup ? vm::kHangupTargetSize
                                       : 0;
    int e = at(3) + size + tail;
    emit_op(op);
    code_.push_back(kUnwritten);  // the wait cell belongs to switch and end-wait at run time
    code_.push_back(kUnwritten);
    for (int i = 0; i < size; ++i) emit(table[i]);
    if (op != Op::wait) emit_cell(hangup);
    if (op == Op::wait_re) {
        emit_cell(static_cast<int>(regex_bits & 0xFFFF));
        emit_cell(static_cast<int>(regex_bits >> 16));
    }
    emit_op(Op::end_wait, at(1));
    Addr slot2 = 0, slot1 = 0;
    Popped r = pop_slot(&slot2);
    if (r == kStray) return -1;
    if (r == kGot) patch(slot2, at(1));
    r = pop_slot(&slot1);
    if (r == kStray) return -1;
    if (r == kGot) patch(slot1, e);
    return 0;
}

int ColonCompiler::compile_ordinary() {
    Addr e = dict::dict_find(m_, token_);
    if (e != 0) {
        uint8_t flags = dict::entry_flags(m_, e);
        if ((flags & dict::kNotCodeBit) == 0) {
            if (dict::check_class(m_, token_, flags) < 0) return -1;
            Addr param = dict::entry_param(m_, e);
            // The word whose body is the hangup instruction (kernel.def's hangup) is the
            // hangup piece of the wait construct; a word of that name with another body, one
            // a script defined, is called as before.
            if (m_.ds.byte(param) == static_cast<uint8_t>(Op::hangup)) return compile_hangup();
            // Likewise the kernel's case-re, the regex case.
            if (m_.ds.byte(param) == static_cast<uint8_t>(Op::case_re)) return compile_case(true);
            emit_op(Op::call, param);
        } else if (flags == dict::kDataWord) {
            emit_op(Op::push, dict::entry_param(m_, e));
        }
        // Any other odd flags (the marker entry, for one) compile nothing.
        return 0;
    }
    Cell value;
    if (dict::parse_number(m_, token_, &value)) {
        emit_op(Op::push, value);
        return 0;
    }
    con_printf(m_, "%s ?\n", token_);
    return -1;
}

}  // namespace

int compile_definition(Machine& m) {
    ColonCompiler c(m);
    return c.run();
}

int setmode1(Machine& m) {
    if (m.compile_mode != 2) {
        con_printf(m, "unexpected ']'\n");
        return -1;
    }
    m.compile_mode = 1;
    return 0;
}

}  // namespace wexla::compiler

namespace wexla::vm {

int op_compile(Machine& m, Addr&) {
    if (compiler::compile_definition(m) >= 0) return 0;
    return m.halt_status >= 0 ? kRcBye : kRcFail;
}

int op_setmode1(Machine& m, Addr&) { return compiler::setmode1(m) < 0 ? kRcFail : 0; }

// The body of the word that names the hangup piece: the compiler lays the piece down where it
// meets the word, so running the word is a mistake.
int op_hangup(Machine& m, Addr&) {
    con_printf(m, "hangup: only between switch and wait\n");
    return kRcFail;
}

// The same for the word that names the regex case.
int op_case_re(Machine& m, Addr&) {
    con_printf(m, "case-re: only between switch and wait\n");
    return kRcFail;
}

}  // namespace wexla::vm
