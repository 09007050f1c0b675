// portrun, transfer and the automatic ZMODEM receive.
#include "comm/transfer.h"

#include <algorithm>
#include <memory>

#include "comm/terminal.h"
#include "platform/process.h"
#include "text/escape.h"
#include "vm/layout.h"
#include "vm/messages.h"
#include "vm/ops.h"
#include "vm/stack.h"
#include "xsystem/run.h"

namespace wexla::comm {

namespace {

constexpr char kShell[] = "/bin/sh";  // portrun's command interpreter

constexpr uint8_t kZpad = '*';
constexpr uint8_t kZdle = 0x18;
// How long the automatic receive waits for the sender to answer rz.
constexpr int kZautoTrialMs = 3000;

int hex_value(uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The CRC of ZMODEM's 16-bit headers (polynomial 0x1021, starting at 0).
uint16_t crc16(const uint8_t* p, size_t n) {
    uint16_t crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

// What the driver has taken from the line and not handed out, to the screen and the log as
// the terminal would have shown it.
void show_buffered(Machine& m) {
    while (size_t held = m.driver->readiness().buffered)
        if (comm::pump(m, held).taken == 0) break;
    comm::flush_pending(m);
}

// Bytes taken from the line that were not the program's, to the screen and the log as the
// terminal would have shown them.
void show_given(Machine& m, const std::vector<uint8_t>& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        int n = static_cast<int>(std::min<size_t>(bytes.size() - at, 1 << 16));
        comm::receive_given(m, bytes.data() + at, n);
        at += static_cast<size_t>(n);
    }
}

}  // namespace

int run_on_port(Machine& m, const std::string& path, const std::vector<std::string>& argv,
                LineRun& run, const char* who) {
    if (!m.driver) {
        con_printf(m, "%s: the port is not open\n", who);
        return -1;
    }
    if (!m.proc) {
        con_printf(m, "%s: no process runner\n", who);
        return -1;
    }
    show_buffered(m);
    // What scripts wrote to their open files must be in the files before a child reads them.
    vm::flush_script_files(m.lib);
    if (m.out) m.out->flush();
    if (m.console) m.console->suspend();
    // The child speaks to the driver itself, past the pump and the session recording: no
    // transferred byte is recorded.
    int result = m.proc->run_on_line(path, argv, *m.driver, run);
    if (m.console) m.console->resume();
    if (result < 0) con_printf(m, "%s: can't run %s\n", who, text::shown(path).c_str());
    if (result > 0 && run.far_end_gone) err_printf(m, "%s: ended, the far end is gone\n", who);
    return result;
}

int run_on_port(Machine& m, const std::string& path, const std::vector<std::string>& argv,
                const std::vector<uint8_t>& first, const char* who) {
    LineRun run;
    run.first = first;
    return run_on_port(m, path, argv, run, who);
}

std::string find_on_path(Machine& m, const std::string& name) {
    if (name.find('/') != std::string::npos) return m.proc->is_executable(name) ? name : "";
    std::string path = m.proc->env("PATH").value_or("/usr/bin:/bin");
    size_t start = 0;
    for (;;) {
        size_t end = path.find(':', start);
        std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (m.proc->is_executable(candidate)) return candidate;
        }
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

std::vector<std::string> transfer_names(Machine& m, const std::string& text) {
    if (text.find_first_not_of(" \t") == std::string::npos) return {};
    if (m.proc->exists(text)) return {text};
    return xsystem::split_arguments(text);
}

int run_transfer(Machine& m, const std::string& name, const std::string& text, LineRun& run) {
    if (name == "rz" && !run.ends) {
        // rz reads ahead: given what the far end sends after the transfer, it swallows it.
        auto end = std::make_shared<ZmodemEnd>();
        run.ends = [end](const uint8_t* data, size_t n, size_t* taken) {
            return end->feed(data, n, taken);
        };
    }
    if (!m.proc) {
        con_printf(m, "%s: no process runner\n", name.c_str());
        return -1;
    }
    std::string path = find_on_path(m, name);
    if (path.empty()) {
        con_printf(m, "%s: not found; install lrzsz\n", name.c_str());
        return -1;
    }
    std::vector<std::string> argv{name};
    std::vector<std::string> names = transfer_names(m, text);
    // The names are arguments, never options, whatever they begin with.
    if (!names.empty()) argv.push_back("--");
    for (std::string& n : names) argv.push_back(std::move(n));
    return run_on_port(m, path, argv, run, name.c_str());
}

int run_transfer(Machine& m, const std::string& name, const std::string& text) {
    LineRun run;
    return run_transfer(m, name, text, run);
}

int ZmodemHexHeader::feed(uint8_t c) {
    // at_: 0 nothing, 1 one '*', 2 two or more, 3 ZDLE, 4 'B', then 5.. the hex digits.
    constexpr int kDigits = 14;
    if (at_ >= 4) {
        int v = hex_value(c);
        if (v >= 0) {
            int i = at_ - 4;
            if (i % 2 == 0)
                bytes_[i / 2] = static_cast<uint8_t>(v << 4);
            else
                bytes_[i / 2] = static_cast<uint8_t>(bytes_[i / 2] | v);
            if (++at_ < 4 + kDigits) return -1;
            at_ = 0;
            uint16_t sent = static_cast<uint16_t>(bytes_[5] << 8 | bytes_[6]);
            return crc16(bytes_, 5) == sent ? bytes_[0] : -1;
        }
    } else if (at_ == 3 && c == 'B') {
        at_ = 4;
        return -1;
    } else if (at_ == 2 && c == kZdle) {
        at_ = 3;
        return -1;
    } else if (at_ < 3 && c == kZpad) {
        at_ = at_ == 0 ? 1 : 2;
        return -1;
    }
    // Only a '*' can begin the header again inside a failed one.
    at_ = c == kZpad ? 1 : 0;
    return -1;
}

bool ZmodemEnd::feed(const uint8_t* data, size_t n, size_t* taken) {
    constexpr int kZfin = 8;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = data[i];
        if (finished_) {
            oh_ = c == 'O' ? oh_ + 1 : 0;
            if (oh_ == 2) {
                *taken = i + 1;
                finished_ = false;
                oh_ = 0;
                return true;
            }
        }
        int type = header_.feed(c);
        if (type == kZfin) {
            finished_ = true;
            oh_ = 0;
        } else if (type >= 0) {
            finished_ = false;  // the session goes on
        }
    }
    return false;
}

bool ZmodemHeaderSeen::feed(const uint8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = data[i];
        if (last_ == kZdle && before_ == kZpad && (c == 'A' || c == 'B' || c == 'C')) return true;
        before_ = last_;
        last_ = c;
    }
    return false;
}

void zauto_receive(Machine& m) {
    if (!m.driver) return;
    comm::flush_pending(m);
    std::vector<uint8_t> first;
    Driver& d = *m.driver;
    while (d.readiness().buffered > 0) {
        std::span<const uint8_t> run = d.peek();
        if (run.empty()) break;
        first.insert(first.end(), run.begin(), run.end());
        d.consume(run.size());
    }
    // Taken past the recording: they belong to the transfer.
    if (comm::comm_state(m).recorder) comm::comm_state(m).recorder->forget_seen();
    // rz goes on only when the sender answers it: a text that merely holds a request comes
    // back whole, after a few seconds.
    LineRun run;
    run.first = std::move(first);
    auto seen = std::make_shared<ZmodemHeaderSeen>();
    run.begun = [seen](const uint8_t* data, size_t n) { return seen->feed(data, n); };
    run.trial_ms = kZautoTrialMs;
    run_transfer(m, "rz", "", run);
    if (!run.trial_failed) {
        con_printf(m, "\n");
        show_given(m, run.after);
        return;
    }
    err_printf(m, "rz: no transfer followed\n");
    show_given(m, run.held);
}

}  // namespace wexla::comm

namespace wexla::vm {

int op_portrun(Machine& m, Addr&) {
    Addr line = static_cast<Addr>(data_pop(m));
    if (vm_error(m)) return 0;
    std::string text = m.ds.c_string(line);
    int result = comm::run_on_port(m, comm::kShell, {"sh", "-c", text}, {}, "portrun");
    data_push(m, static_cast<Cell>(result));
    return 0;
}

int op_transfer(Machine& m, Addr&) {
    Addr program = static_cast<Addr>(data_pop(m));
    Addr names = static_cast<Addr>(data_pop(m));
    if (vm_error(m)) return 0;
    int result = comm::run_transfer(m, m.ds.c_string(program), m.ds.c_string(names));
    data_push(m, static_cast<Cell>(result));
    return 0;
}

}  // namespace wexla::vm
