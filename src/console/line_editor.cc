// The line editor: the internal editor with its key bindings, history ring and Shift-JIS
// characters, and the external editor through the terminal's own line mode.
#include "console/line_editor.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "console/editor_state.h"
#include "console/key_input.h"
#include "text/paths.h"

namespace wexla::console {
namespace {

constexpr int kBell = 7;
constexpr int kBackspace = 8;
constexpr int kFunctionCount = 11;                       // edit functions 0 to 10
constexpr int kSlotText = layout::kHistorySlotSize - 1;  // a slot holds at most 255 bytes

bool control(unsigned char c) { return c < 32; }

Addr slot_addr(int slot) {
    return static_cast<Addr>(layout::kHistory + slot * layout::kHistorySlotSize);
}

// The text of a history slot, at most 255 bytes even when a script wrote over its NUL.
std::string slot_text(const Machine& m, int slot) {
    std::string s;
    Addr a = slot_addr(slot);
    for (int i = 0; i < kSlotText; ++i) {
        uint8_t b = m.ds.byte(static_cast<Addr>(a + i));
        if (b == 0) break;
        s.push_back(static_cast<char>(b));
    }
    return s;
}

// One internal-editor read: the line, its cursor, the echo and the recall position.
//
// Double-byte characters: a byte that is not a single-byte character (its class is not 0)
// starts a two-byte character together with the byte after it, except at the last position
// of the line: a lead byte whose trail byte has not been typed yet is a character of one byte
// and one column, so the cursor never passes the end of the line. Moving left onto a lead byte
// stops there; moving left onto a trail byte (or the invalid byte after a lead) goes on to its
// lead byte.
class Editor {
  public:
    Editor(Machine& m, int size, bool echo)
        : m_(m),
          size_(size),
          echo_(echo),
          s_(static_cast<size_t>(size) + 2, 0),
          cls_(static_cast<size_t>(size) + 2, -1) {}

    const char* text() const { return s_.data(); }
    int length() const { return len_; }

    // Carries out edit function f; false when it failed (the caller rings the bell).
    bool edit(int f) {
        switch (static_cast<EditFn>(f)) {
            case EditFn::kAccept:
                to_end();
                store_history();
                return true;
            case EditFn::kLeft:
                return left();
            case EditFn::kRight:
                return right();
            case EditFn::kDeleteAt:
                return delete_at();
            case EditFn::kDeleteBefore:
                return left() && delete_at();
            case EditFn::kToStart:
                to_start();
                return true;
            case EditFn::kToEnd:
                to_end();
                return true;
            case EditFn::kDeleteToEnd:
                delete_to_end();
                return true;
            case EditFn::kDeleteLine:
                delete_line();
                return true;
            case EditFn::kRecallOlder:
                recall(true);
                return true;
            case EditFn::kRecallNewer:
                recall(false);
                return true;
        }
        return false;
    }

    bool insert(int k) {
        unsigned char c = static_cast<unsigned char>(k);
        // A lead byte needs room for its trail byte too; a byte that completes the lead byte
        // before it is a trail byte and needs no more than itself.
        bool completes = cur_ > 0 && cls(cur_ - 1) == 1 && text::sjis_trail(c);
        int d = text::sjis_lead(c) && !completes ? 1 : 0;
        if (len_ + d >= size_ - 1) return false;
        if (cur_ == len_) {
            s_[cur_++] = static_cast<char>(c);
            s_[cur_] = 0;
            len_ = cur_;
            reclass();
            if (echo_) show_char(m_, c);
            return true;
        }
        std::memmove(&s_[cur_ + 1], &s_[cur_], static_cast<size_t>(len_ - cur_ + 1));
        s_[cur_++] = static_cast<char>(c);
        ++len_;
        reclass();
        if (echo_) {
            show_char(m_, c);
            if (d == 0) backspaces(rewrite(cur_, len_));
        }
        return true;
    }

  private:
    int cls(int pos) const { return cls_[static_cast<size_t>(pos)]; }
    // The class of every byte of the line, as sjis_class gives it, in one scan from the start
    // (sjis_class rescans from the start for each position). Run after every change.
    void reclass() {
        int state = -1;
        for (int i = 0; i < len_; ++i) {
            unsigned char c = static_cast<unsigned char>(s_[i]);
            state = text::sjis_step(state, c);
            cls_[static_cast<size_t>(i)] = static_cast<signed char>(state);
        }
    }
    // Bytes of the character at pos (pos below the length).
    int char_len(int pos) const { return cls(pos) != 0 && pos + 1 < len_ ? 2 : 1; }
    int char_cols(int pos) const {
        return char_len(pos) == 2 || control(static_cast<unsigned char>(s_[pos])) ? 2 : 1;
    }

    void put(int c) { m_.out->put(static_cast<char>(c)); }
    void backspaces(int n) {
        for (int i = 0; i < n; ++i) put(kBackspace);
    }
    void blanks(int n) {
        for (int i = 0; i < n; ++i) put(' ');
    }
    // Writes one character: a double-byte pair as it is, a single byte in display form.
    void draw(int pos) {
        if (char_len(pos) == 2) {
            put(static_cast<unsigned char>(s_[pos]));
            put(static_cast<unsigned char>(s_[pos + 1]));
        } else {
            show_char(m_, static_cast<unsigned char>(s_[pos]));
        }
    }
    int columns(int from, int to) const {
        int cols = 0;
        for (int i = from; i < to; i += char_len(i)) cols += char_cols(i);
        return cols;
    }
    // Writes the stretch from..to in display form; returns the columns it took.
    int rewrite(int from, int to) {
        int cols = 0;
        for (int i = from; i < to; i += char_len(i)) {
            draw(i);
            cols += char_cols(i);
        }
        return cols;
    }

    bool left() {
        if (cur_ == 0) return false;
        int pos = cur_ - 1;
        if (pos > 0 && cls(pos) != 0 && cls(pos) != 1) --pos;
        int passed = columns(pos, cur_);
        cur_ = pos;
        if (echo_) backspaces(passed);
        return true;
    }
    bool right() {
        if (cur_ >= len_) return false;
        int n = char_len(cur_);
        if (echo_) draw(cur_);
        cur_ += n;
        return true;
    }
    bool delete_at() {
        if (cur_ >= len_) return false;
        int n = char_len(cur_);
        int width = char_cols(cur_);
        std::memmove(&s_[cur_], &s_[cur_ + n], static_cast<size_t>(len_ - cur_ - n + 1));
        len_ -= n;
        reclass();
        if (echo_) {
            int cols = rewrite(cur_, len_);
            blanks(width);
            backspaces(cols + width);
        }
        return true;
    }
    void to_start() {
        while (left()) {
        }
    }
    void to_end() {
        while (right()) {
        }
    }
    void delete_to_end() {
        if (echo_) {
            int cols = columns(cur_, len_);
            blanks(cols);
            backspaces(cols);
        }
        len_ = cur_;
        s_[len_] = 0;
        reclass();
    }
    void delete_line() {
        to_start();
        delete_to_end();
    }

    void recall(bool older) {
        delete_line();
        int next = console::editor_state(m_).next_slot;
        int newest = (next + 9) % 10;
        if (older) {
            int pos = recall_ < 0 ? next : recall_;
            pos = (pos + 9) % 10;
            if (slot_text(m_, pos).empty()) pos = newest;
            recall_ = pos;
        } else {
            int pos = recall_ < 0 ? next : (recall_ + 1) % 10;
            if (slot_text(m_, pos).empty()) pos = 0;
            recall_ = pos;
        }
        std::string t = slot_text(m_, recall_);
        // A line shorter than a slot takes what fits (the insert rule's room).
        size_t room = static_cast<size_t>(std::max(size_ - 1, 0));
        if (t.size() > room) t.resize(room);
        std::memcpy(s_.data(), t.data(), t.size());
        len_ = static_cast<int>(t.size());
        s_[len_] = 0;
        reclass();
        cur_ = 0;
        to_end();
    }

    void store_history() {
        if (!echo_) return;
        int next = console::editor_state(m_).next_slot;
        std::string line(s_.data(), static_cast<size_t>(len_));
        if (line.size() > static_cast<size_t>(kSlotText)) line.resize(kSlotText);
        if (line == slot_text(m_, (next + 9) % 10)) return;
        Addr a = slot_addr(next);
        m_.ds.store_bytes(a, line.data(), line.size());
        m_.ds.set_byte(static_cast<Addr>(a + line.size()), 0);
        m_.ds.set_byte(static_cast<Addr>(a + kSlotText), 0);
        console::editor_state(m_).next_slot = (next + 1) % 10;
    }

    Machine& m_;
    int size_;
    bool echo_;
    std::vector<char> s_;           // the line, NUL-terminated, with room for size_ bytes
    std::vector<signed char> cls_;  // byte classes of the line (reclass)
    int len_ = 0;
    int cur_ = 0;
    int recall_ = -1;  // none
};

bool is_stop_key(const char* stops, int k) {
    if (!stops) return false;
    for (const char* p = stops; *p; ++p)
        if (static_cast<unsigned char>(*p) == k) return true;
    return false;
}

void bell(Machine& m) { m.out->put(static_cast<char>(kBell)); }

int read_external(Machine& m, Addr buf, int size) {
    // The buffer as DOS buffered input wants it: byte 0 the most characters including the
    // closing carriage return, byte 1 the count, then the characters.
    constexpr Addr x = layout::kExternalEditBuf;
    int most = std::min(size, 255);
    m.ds.set_byte(x, static_cast<uint8_t>(most));
    size_t max = most > 1 ? static_cast<size_t>(most - 1) : 0;
    char line[256];
    m.before_block();
    size_t n = m.console->read_line_cooked(line, max);
    if (n > max) n = max;
    m.ds.set_byte(static_cast<Addr>(x + 1), static_cast<uint8_t>(n));
    m.ds.store_bytes(static_cast<Addr>(x + 2), line, n);
    m.ds.set_byte(static_cast<Addr>(x + 2 + n), 0);
    // Copy with the NUL; size is at least n + 1 here.
    for (size_t i = 0; i <= n; ++i)
        m.ds.set_byte(static_cast<Addr>(buf + i), m.ds.byte(static_cast<Addr>(x + 2 + i)));
    return 0;
}

}  // namespace

int read_line(Machine& m, Addr buf, int size, const char* stops, int echo, int mode) {
    // The buffer ends inside the data space: never wrap round to address 0.
    size = std::min(size, static_cast<int>(DataSpace::kSize - buf));
    if (size <= 0) return 0;
    if (mode != 0 && echo != 0) return read_external(m, buf, size);

    if (console::editor_state(m).next_slot < 0 ||
        console::editor_state(m).next_slot >= layout::kHistorySlots) {
        m.ds.fill(layout::kHistory, 0, layout::kHistorySlots * layout::kHistorySlotSize);
        console::editor_state(m).next_slot = 0;
    }
    Editor ed(m, size, echo != 0);
    KeyInput keys(m);
    int result = 0;
    for (;;) {
        m.before_block();
        Key key = keys.next();
        bool ok = true;
        bool done = false;
        switch (key.kind) {
            case Key::kEnd:
                ed.edit(static_cast<int>(
                    EditFn::kAccept));  // the end of the keyboard accepts the line so far
                done = true;
                break;
            case Key::kUnknown:
                ok = false;
                break;
            case Key::kFunction:
                ok = ed.edit(key.value);
                break;
            case Key::kByte: {
                int k = key.value;
                if (k == 0) {  // an extended key: its scan code comes as the next key
                    ok = false;
                    break;
                }
                if (ed.length() == 0 && is_stop_key(stops, k)) {
                    result = k;
                    done = true;
                    break;
                }
                int f = k < 32 ? m.ds.byte(static_cast<Addr>(m.ds.ucell(layout::kVarKeybind) + k))
                               : 255;
                if (f < kFunctionCount) {
                    ok = ed.edit(f);
                    done = f == 0;
                } else {
                    ok = ed.insert(k);
                }
                break;
            }
        }
        if (!ok) bell(m);
        if (done) break;
    }
    m.out->flush();
    int n = ed.length();
    if (result == 0) {
        m.ds.store_bytes(buf, ed.text(), static_cast<size_t>(n));
        m.ds.set_byte(static_cast<Addr>(buf + n), 0);
    } else {
        m.ds.set_byte(buf, 0);
    }
    return result;
}

void show_char(Machine& m, int c) {
    if (c >= 0 && c < 32) {
        m.out->put('^');
        m.out->put(static_cast<char>(c + 64));
    } else {
        m.out->put(static_cast<char>(c));
    }
}

}  // namespace wexla::console
