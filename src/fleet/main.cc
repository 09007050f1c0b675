// wexla-fleet: runs one wexla per port, at most N at once, shows them going and reports how
// each went (lines, a live table, TAP, JUnit XML).
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fleet/live.h"
#include "fleet/options.h"
#include "fleet/ports.h"
#include "fleet/report.h"
#include "fleet/schedule.h"
#include "fleet/ser2net_config.h"
#include "platform/child_group.h"

#ifndef WEXLA_FLEET_VERSION
// Has to be a string literal: fleet_main joins it to the text around it at compile time.
#define WEXLA_FLEET_VERSION "0"
#endif

namespace wexla::fleet {
namespace {

namespace px = wexla::platform;

constexpr long kGraceMs = 5000;       // SIGTERM, then SIGKILL this much later
constexpr long kRedrawMs = 100;       // the live table at most 10 times a second
constexpr size_t kTailBytes = 16384;  // of each run's output in the JUnit report

// Used for a command line that parse_options refuses; the other early failures return 2 as well,
// but without the hint about --help.
int usage_error(const std::string& why) {
    std::cerr << "wexla-fleet: " << why << "\nTry 'wexla-fleet --help' for more.\n";
    return 2;
}

// Replaces *text as a whole, so one string can serve several files in turn. *error is set only
// when a named file does not open.
bool read_text(const std::string& path, std::string* text, std::string* error) {
    std::ifstream f;
    std::istream* in = &std::cin;
    if (path != "-") {
        f.open(path, std::ios::binary);
        if (!f) {
            *error = path + ": cannot be read";
            return false;
        }
        in = &f;
    }
    // An empty input makes the insertion set the failbit of s, but its string is still "" and the
    // function returns true: the parsers get an empty text.
    std::stringstream s;
    s << in->rdbuf();
    *text = s.str();
    return true;
}

// The program every run starts, as an absolute path (the runs start in other directories).
std::string wexla_program(const Options& o) {
    // A relative name such as ./w has to be resolved here, since start gives each run its own
    // directory.
    if (!o.wexla.empty()) return px::absolute_path(px::find_program(o.wexla));
    std::string dir = px::own_directory();
    if (!dir.empty()) {
        std::string beside = px::find_program(dir + "/wexla");
        if (!beside.empty()) return beside;
    }
    // Last choice, tried when no wexla lies beside this program. An empty result is reported by
    // fleet_main before any directory is made.
    return px::find_program("wexla");
}

std::string timestamp_now() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    // The text is 19 characters and a terminating null, in local time with no zone given.
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    return buf;
}

// Drives the runs from one loop in one thread. A run is known by its index in ports_, and the same
// index addresses schedule_, results_, pid_of_ and errors_, so ports_ must keep its order and
// size. schedule_ decides what to start and signal and when; this class carries it out and reports
// back with started, not_started and ended.
class Fleet {
  public:
    Fleet(const Options& o, std::vector<Port> ports, std::string program)
        : o_(o),
          ports_(std::move(ports)),
          program_(std::move(program)),
          schedule_(ports_.size(), o.jobs, o.timeout_ms, kGraceMs),
          results_(ports_.size()),
          pid_of_(ports_.size(), -1),
          errors_(ports_.size()) {
        // TAP output is never drawn over, even on a terminal; the two modes exclude each other and
        // report_finished relies on it.
        live_ = !o.tap && px::is_terminal(1);
    }

    // Each pass starts what may start, sends the signals due, collects ended children, reports
    // them, redraws and sleeps until the next event or deadline. Returns the exit status for the
    // process.
    int run() {
        long begin = px::monotonic_ms();
        if (o_.tap) emit(tap_header(ports_.size()));
        long last_draw = 0;
        while (!schedule_.finished()) {
            long now = px::monotonic_ms();
            // The stopping test makes this one call per stop, although the signal is seen again on
            // later passes.
            if (px::stop_signal() && !schedule_.stopping()) schedule_.stop(now);
            for (size_t i : schedule_.to_start()) start(i, now);
            send_due(now);
            // A second Ctrl+C does not wait for the grace.
            if (px::stop_count() >= 2) {
                schedule_.hurry(now);
                send_due(now);
            }
            for (const px::ChildEnd& e : px::collect_ended_children()) {
                auto it = index_of_.find(e.pid);
                if (it == index_of_.end()) continue;
                size_t i = it->second;
                // The system may give a collected pid to a later child, so the map holds only
                // children still to be collected.
                index_of_.erase(it);
                schedule_.ended(i, px::exit_code_of(e.status), px::monotonic_ms());
                // Whatever the run left in its group goes with it when it was stopped.
                if (schedule_.run(i).term_sent) px::signal_child_group(e.pid, SIGKILL);
                // Stored before report_finished below, which copies it into the result. A run that
                // did not start has no entry and gets an empty status.
                status_[i] = px::describe_status(e.status);
            }
            report_finished();
            // Starting and collecting took time, so the clock is read again before the redraw and
            // the wait are worked out from it.
            now = px::monotonic_ms();
            if (live_ && now - last_draw >= kRedrawMs) {
                draw(now);
                last_draw = now;
            }
            // Leaves before the wait: with no child left, nothing might come to end it.
            if (schedule_.finished()) break;
            // -1 stands for no deadline. A deadline 3000 ms away gives 3000, one already past
            // gives 0, and the live view lowers 3000 or -1 to 100 so that the seconds keep moving.
            long wait = -1;
            long deadline = schedule_.next_deadline();
            if (deadline >= 0) wait = deadline > now ? deadline - now : 0;
            if (live_) wait = wait < 0 || wait > kRedrawMs ? kRedrawMs : wait;
            // Runs that ended in this pass may have made room for others, which should start now
            // and not after the wait.
            if (!schedule_.to_start().empty()) wait = 0;
            px::wait_for_event(static_cast<int>(wait));
        }
        report_finished();
        double seconds = static_cast<double>(px::monotonic_ms() - begin) / 1000.0;
        // In live mode the finished lines are only queued, so this last draw writes those left
        // over and wipes the table.
        if (live_) draw(px::monotonic_ms(), true);

        std::string text = summary(results_);
        if (o_.tap) {
            std::string comments;
            std::istringstream in(text);
            // With "# " before it each line of the summary is a TAP comment, which a reader of TAP
            // does not take for a test point.
            for (std::string line; std::getline(in, line);) comments += "# " + line + "\n";
            emit(comments);
        } else {
            emit("\n" + text);
        }
        int status = exit_status(results_);
        if (!o_.junit.empty()) {
            std::ofstream f(o_.junit, std::ios::binary | std::ios::trunc);
            f << junit_xml(results_, "wexla-fleet", seconds, timestamp_now(), px::host_name());
            // The flush pushes out what is still buffered, so a full disk shows here, as does a
            // file that did not open. The runs' own results stay printed, but the status becomes
            // 1.
            if (!f.flush()) {
                std::cerr << "wexla-fleet: " << o_.junit << ": cannot be written\n";
                status = 1;
            }
        }
        // A stop signal outweighs the results and a failed report: SIGINT, number 2, gives 130.
        if (int sig = px::stop_signal()) return 128 + sig;
        return status;
    }

  private:
    void send_due(long now) {
        // The signal goes to the child's whole group, so that processes started by the run get it
        // too.
        for (const Schedule::Signal& s : schedule_.due(now))
            px::signal_child_group(pid_of_[s.run], s.kill ? SIGKILL : SIGTERM);
    }

    std::string run_dir(size_t i) const { return o_.out_dir + "/" + ports_[i].name; }
    std::string output_path(size_t i) const { return run_dir(i) + "/output.txt"; }

    // Either a child is recorded and the schedule told started, or the reason is kept in errors_
    // and the schedule told not_started with status 126. One of the two must happen, or the
    // schedule would not learn what became of the run.
    void start(size_t i, long now) {
        const Port& p = ports_[i];
        std::string error;
        if (px::make_directory(run_dir(i), &error) != 0) {
            errors_[i] = "not started: " + error;
            schedule_.not_started(i, 126, now);
            return;
        }
        px::ChildSpec spec;
        spec.program = program_;
        // The first word is the name the program sees for itself, whatever path program_ holds;
        // the user's words come after --strict.
        spec.argv = {"wexla", "--strict"};
        spec.argv.insert(spec.argv.end(), o_.words.begin(), o_.words.end());
        spec.env = {"WEXLA_PORT=" + p.port, "WEXLA_FLEET_NAME=" + p.name};
        for (const auto& [key, value] : p.env) spec.env.push_back(key + "=" + value);
        spec.dir = run_dir(i);
        spec.output = output_path(i);
        px::Pid pid = px::start_child(spec, &error);
        if (pid < 0) {
            errors_[i] = "not started: " + error;
            schedule_.not_started(i, 126, now);
            return;
        }
        // Both records are made before the loop next collects children, so even a run that ends at
        // once is found by its pid.
        pid_of_[i] = pid;
        index_of_[pid] = i;
        schedule_.started(i, now);
    }

    // The results of the runs that finished since the last call, written as they come.
    void report_finished() {
        std::vector<std::string> lines;
        // Goes by index, so runs that end in the same pass are reported in the order of the ports.
        // reported_ lets each through once, which makes the extra call after the loop harmless.
        for (size_t i = 0; i < ports_.size(); ++i) {
            const RunState& s = schedule_.run(i);
            if (reported_.count(i) || s.outcome == Outcome::pending ||
                s.outcome == Outcome::running)
                continue;
            reported_.insert({i, true});
            Result& r = results_[i];
            r.name = ports_[i].name;
            r.outcome = s.outcome;
            r.seconds = static_cast<double>(s.ended_ms - s.started_ms) / 1000.0;
            r.status = status_.count(i) ? status_[i] : "";
            r.timeout_s = static_cast<double>(o_.timeout_ms) / 1000.0;
            // Without a child there is no output of this run, and a file at that path could be
            // left from an earlier use of the directory.
            if (s.started_ms != 0 && pid_of_[i] > 0) {
                std::string out = px::file_tail(output_path(i), kTailBytes);
                r.last_message = last_line(out);
                r.last_messages = last_lines(out, 10);
                // A tail of the full 16384 bytes may begin inside a line, so it is cut to start
                // after the first newline. With no newline in it, the piece is kept whole.
                size_t nl = out.find('\n');
                r.tail =
                    out.size() == kTailBytes && nl != std::string::npos ? out.substr(nl + 1) : out;
            }
            // The reason a run did not start takes the place of the messages it could not write.
            if (!errors_[i].empty()) r.last_message = r.last_messages = errors_[i];
            if (o_.tap)
                lines.push_back(tap_point(++tap_number_, r));
            else
                lines.push_back(finished_line(r) + "\n");
        }
        if (lines.empty()) return;
        if (live_) {
            // redraw ends each line itself, so the newline added above comes off again. No TAP
            // text gets here, as live_ is false with --tap.
            for (std::string& l : lines) l.pop_back();
            pending_lines_.insert(pending_lines_.end(), lines.begin(), lines.end());
        } else {
            std::string all;
            for (const std::string& l : lines) all += l;
            emit(all);
        }
    }

    // With last set the table is empty, so the old one is cleared and only the waiting finished
    // lines are written.
    void draw(long now, bool last = false) {
        int cols = 0, rows = 0;
        px::terminal_size(1, &cols, &rows);
        // A size that is not known counts as 80 by 24.
        if (cols <= 0) cols = 80;
        if (rows <= 0) rows = 24;
        std::vector<LiveRow> running;
        if (!last) {
            for (size_t i = 0; i < ports_.size(); ++i) {
                const RunState& s = schedule_.run(i);
                if (s.outcome != Outcome::running) continue;
                std::string tail = px::file_tail(output_path(i), 1024);
                running.push_back({ports_[i].name, static_cast<double>(now - s.started_ms) / 1000.0,
                                   last_line(tail, 0)});
            }
        }
        // The cursor rests below the table and cannot move up past the top of the screen, so the
        // table must stay shorter than that: 24 rows allow 22 lines, and 1 or 2 rows allow one.
        std::vector<std::string> table = table_lines(running, static_cast<size_t>(cols),
                                                     static_cast<size_t>(rows > 2 ? rows - 2 : 1));
        emit(redraw(drawn_, pending_lines_, table));
        pending_lines_.clear();
        // The next redraw moves up by exactly this many lines. Anything else written to the
        // terminal in between would put it off, which is why finished lines wait in
        // pending_lines_.
        drawn_ = table.size();
    }

    void emit(const std::string& text) { px::write_all(1, text); }

    // A reference, so the options must outlive the Fleet; in fleet_main both are locals and the
    // options are declared first.
    const Options& o_;
    // Stays ahead of schedule_, results_, pid_of_ and errors_: members are initialized in the
    // order of declaration, and those take their size from it.
    std::vector<Port> ports_;
    std::string program_;
    Schedule schedule_;
    std::vector<Result> results_;
    std::vector<px::Pid> pid_of_;
    std::vector<std::string> errors_;
    std::map<px::Pid, size_t> index_of_;
    std::map<size_t, std::string> status_;
    std::map<size_t, bool> reported_;
    std::vector<std::string> pending_lines_;
    size_t drawn_ = 0;
    // Counts the points as they are reported, so TAP numbers follow the order of finishing, not
    // that of the ports.
    size_t tap_number_ = 0;
    bool live_ = false;
};

int fleet_main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Options o;
    std::string error;
    if (!parse_options(args, &o, &error)) return usage_error(error);
    // Help and version come first, because parse_options returns true for them without having
    // checked the rest of the line.
    if (o.help) {
        std::cout << help_text();
        return 0;
    }
    if (o.version) {
        std::cout << "wexla-fleet " WEXLA_FLEET_VERSION "\n";
        return 0;
    }
    std::vector<Port> ports;
    std::string text;
    if (!o.ports.empty()) {
        if (!read_text(o.ports, &text, &error) ||
            !read_ports_file(text, o.ports == "-" ? "(standard input)" : o.ports, &ports, &error)) {
            std::cerr << "wexla-fleet: " << error << "\n";
            return 2;
        }
    }
    // These ports are added to the same list as those of the ports file, and check_ports then sees
    // them all together.
    for (const std::string& file : o.ser2net) {
        if (!read_text(file, &text, &error) ||
            !read_ser2net_config(text, file, o.host, &ports, &error)) {
            std::cerr << "wexla-fleet: " << error << "\n";
            return 2;
        }
    }
    if (!check_ports(ports, &error)) {
        std::cerr << "wexla-fleet: " << error << "\n";
        return 2;
    }
    // Listing ends here, before a program is looked for or a directory made, so it works without
    // either.
    if (o.list) {
        for (const Port& p : ports) std::cout << ports_line(p) << "\n";
        return 0;
    }
    std::string program = wexla_program(o);
    if (program.empty()) {
        std::cerr << "wexla-fleet: cannot find the program "
                  << (o.wexla.empty() ? std::string("wexla") : o.wexla) << " to run\n";
        return 2;
    }
    if (px::make_directory(o.out_dir, &error) != 0) {
        std::cerr << "wexla-fleet: " << error << "\n";
        return 2;
    }
    // A reader that closes our output then makes the write fail instead of ending this process
    // with its runs still going.
    signal(SIGPIPE, SIG_IGN);
    // Set up before the Fleet starts its first child, so that an early end is not missed.
    if (px::install_child_watch() != 0) {
        std::cerr << "wexla-fleet: cannot watch for signals\n";
        return 2;
    }
    Fleet fleet(o, std::move(ports), program);
    return fleet.run();
}

}  // namespace
}  // namespace wexla::fleet

int main(int argc, char** argv) { return wexla::fleet::fleet_main(argc, argv); }
