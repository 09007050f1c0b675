// Helpers of the wexla-fleet end-to-end tests: its reports read back by the parsers CI tools
// use (Python's xml.etree for JUnit, Perl's TAP::Parser that prove runs on), children the
// tests start in groups of their own, and what the login example leaves on a demo host.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"

namespace wexla::e2e {

inline bool have_tool(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

/// A command line's standard output and error, and its exit code.
inline int shell_output(const std::string& cmd, std::string* out) {
    char tmpl[] = "/tmp/wexla_fleet_shell_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return -1;
    close(fd);
    int rc = std::system(("(" + cmd + ") >'" + tmpl + "' 2>&1").c_str());
    *out = read_file(tmpl);
    unlink(tmpl);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

/// One testcase of a JUnit report as xml.etree reads it.
struct JunitCase {
    bool failed = false;
    std::string message, type;
};

/// The testcases of a JUnit file by name, once Python has parsed it and found the suite's
/// counts true; *problem says what went wrong otherwise.
inline std::map<std::string, JunitCase> junit_cases(const std::string& file, std::string* problem) {
    const char* script =
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "suites = [root] if root.tag == 'testsuite' else root.findall('testsuite')\n"
        "assert len(suites) == 1, 'one testsuite'\n"
        "s = suites[0]\n"
        "cases = s.findall('testcase')\n"
        "assert int(s.get('tests')) == len(cases), 'tests count'\n"
        "failed = [c for c in cases if c.find('failure') is not None]\n"
        "assert int(s.get('failures')) == len(failed), 'failures count'\n"
        "for c in cases:\n"
        "    float(c.get('time'))\n"
        "    f = c.find('failure')\n"
        "    out = c.find('system-out')\n"
        "    print(c.get('name'), 'failed' if f is not None else 'passed',\n"
        "          repr(f.get('type')) if f is not None else '',\n"
        "          repr(f.get('message')) if f is not None else '')\n";
    std::string out;
    int rc = shell_output(
        "python3 -c \"$(cat <<'EOF'\n" + std::string(script) + "EOF\n)\" '" + file + "'", &out);
    std::map<std::string, JunitCase> cases;
    if (rc != 0) {
        *problem = "python3 could not read " + file + ":\n" + out;
        return cases;
    }
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string name, verdict;
        words >> name >> verdict;
        JunitCase& c = cases[name];
        c.failed = verdict == "failed";
        std::string rest;
        std::getline(words, rest);
        c.message = rest;
    }
    return cases;
}

/// The test points of a TAP stream as Perl's TAP::Parser reads them: "ok NAME" or
/// "not ok NAME" each; *plan the plan it found, *problem its parse errors.
inline std::vector<std::string> tap_points(const std::string& file, std::string* plan,
                                           std::string* problem) {
    const char* script =
        "use TAP::Parser;\n"
        "local $/; open(my $f, '<', $ARGV[0]) or die; my $tap = <$f>;\n"
        "my $p = TAP::Parser->new({tap => $tap});\n"
        "while (my $r = $p->next) {\n"
        "  next unless $r->is_test;\n"
        "  my $d = $r->description; $d =~ s/^- //;\n"
        "  print(($r->is_ok ? 'ok ' : 'not ok '), $d, \"\\n\");\n"
        "}\n"
        "print 'plan ', $p->plan, \"\\n\";\n"
        "print 'error ', $_, \"\\n\" for $p->parse_errors;\n";
    std::string out;
    int rc = shell_output(
        "perl -e \"$(cat <<'EOF'\n" + std::string(script) + "EOF\n)\" '" + file + "'", &out);
    std::vector<std::string> points;
    if (rc != 0) {
        *problem = "perl could not read " + file + ":\n" + out;
        return points;
    }
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("plan ", 0) == 0)
            *plan = line.substr(5);
        else if (line.rfind("error ", 0) == 0)
            *problem += line.substr(6) + "\n";
        else
            points.push_back(line);
    }
    return points;
}

/// Starts argv[0] (found in PATH) in a new process group with the "NAME=value" entries of env
/// added, standard input from /dev/null and its output to log. Returns the pid or -1.
inline pid_t spawn_in_group(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, const std::string& log) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int null = open("/dev/null", O_RDONLY);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const std::string& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid > 0) setpgid(pid, pid);
    return pid;
}

/// Ends a process group the test started: SIGTERM, a bounded wait, then SIGKILL.
inline void end_group(pid_t* pid) {
    if (*pid <= 0) return;
    killpg(*pid, SIGTERM);
    for (int i = 0; i < 200 && waitpid(*pid, nullptr, WNOHANG) == 0; ++i) usleep(10000);
    killpg(*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
    *pid = -1;
}

/// What a run of login '" hostname" run' '" count 3" run' bye shows, with the words of
/// examples/login.wx, on examples/host.sh named host.
inline std::string login_transcript(const std::string& host) {
    return "\r\nWelcome to " + host + ", a wexla demonstration host.\r\n\r\n" +
           "login: guest\r\nPassword: \r\n" + "Hello guest, this is " + host +
           ". Type help for the commands.\r\n" + "guest@" + host + "$ hostname\r\n" + host +
           "\r\n" + "guest@" + host + "$ count 3\r\n1\r\n2\r\n3\r\n" + "guest@" + host + "$ ";
}

}  // namespace wexla::e2e
