// Tests of xsystem running real programs through the POSIX process runner: pipelines, files,
// result words, the search along PATH, and what is left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "platform/posix/posix_process.h"
#include "testing/test_machine.h"
#include "xsystem/run.h"

namespace wexla::xsystem {
namespace {

namespace fs = std::filesystem;

// An environment variable set for one test and put back afterwards.
struct EnvGuard {
    // The old value is copied, since a later setenv may invalidate the pointer from getenv. The
    // name is kept as a pointer and must outlive the guard, as a string literal does.
    explicit EnvGuard(const char* name) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
    }
    ~EnvGuard() {
        // A variable that was set but empty is put back as empty, and one that was absent is
        // removed; the optional keeps the two apart.
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }
    void set(const std::string& v) { setenv(name_, v.c_str(), 1); }
    void unset() { unsetenv(name_); }
    const std::optional<std::string>& old() const { return old_; }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Identity of one of the program's own descriptors.
struct FdId {
    // Device and inode tell which file is open, and the flags tell how. A descriptor that was
    // closed, or reopened on another file under the same number, therefore compares unequal.
    dev_t dev;
    ino_t ino;
    int flags;
    bool operator==(const FdId&) const = default;
};
// For a closed descriptor fstat fails and leaves the zeros, and fcntl gives -1, so the result
// cannot equal that of an open one.
FdId fd_id(int fd) {
    struct stat st {};
    fstat(fd, &st);
    return {st.st_dev, st.st_ino, fcntl(fd, F_GETFL)};
}

struct XsystemPosix : ::testing::Test {
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/wexla-xsystem-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        work = root / "work";
        pipes = root / "pipes";
        bin = root / "bin.d";  // a dot in a directory name
        // create_directory makes one level only, so bin must come before bin/sub in the list.
        for (const fs::path& d : {work, pipes, bin, bin / "sub"}) fs::create_directory(d);
        old_cwd = fs::current_path();
        fs::current_path(work);
        // Pipe files get a directory of their own, where expect_clean() can spot a leftover
        // without confusing it with the files a command creates in work.
        tmp.set(pipes.string());
        comspec.unset();
        // The test's programs come first and win over others of the same name, while the rest of
        // the old PATH still supplies sort, tr and cat.
        path.set(bin.string() + ":" + path.old().value_or("/usr/bin:/bin"));
        write(bin / "found_prog", "#!/bin/sh\necho \"found $1\"\n", 0755);
        write(bin / "greet.bat", "echo \"batch $1\"\n", 0755);  // no #!: the interpreter reads it
        write(bin / "sub" / "p", "#!/bin/sh\necho sub\n", 0755);
        m.proc = &runner;
        // Taken before the test body runs a command, as the reference for expect_clean().
        fd0 = fd_id(0);
        fd1 = fd_id(1);
    }
    void TearDown() override {
        // The working directory must be left before its tree is removed, or the process would stay
        // in a directory that no longer exists. The error_code form of remove_all reports trouble
        // without throwing out of the teardown.
        fs::current_path(old_cwd);
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    static void write(const fs::path& p, const std::string& text, int mode = 0644) {
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the mode changes. chmod is not subject to the umask, so the file gets exactly the
        // mode asked for.
        std::ofstream(p, std::ios::binary) << text;
        chmod(p.c_str(), mode);
    }
    static std::optional<std::string> read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        // A missing file gives nullopt and an empty one gives "", so a test that expects empty
        // output fails when the file was never created.
        if (!f) return std::nullopt;
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }
    static std::set<std::string> entries(const fs::path& d) {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(d)) names.insert(e.path().filename().string());
        return names;
    }
    // Nothing of a call stays behind, and the program's own standard streams are untouched.
    void expect_clean() {
        EXPECT_TRUE(entries(pipes).empty());
        EXPECT_TRUE(fd_id(0) == fd0);
        EXPECT_TRUE(fd_id(1) == fd1);
    }

    fs::path root, work, pipes, bin, old_cwd;
    // The guards read the old values during construction, before SetUp changes them, and restore
    // them on destruction, after TearDown.
    EnvGuard tmp{"TMP"}, path{"PATH"}, comspec{"COMSPEC"};
    posix::PosixProcessRunner runner;
    fake::TestMachine t;
    // A reference into t, so t must be declared before it.
    Machine& m = t.m;
    FdId fd0{}, fd1{};
};

constexpr char kCantOpen[] = "xsystem: can't open temp-file\n";

TEST_F(XsystemPosix, Pipelines) {
    struct File {
        const char* name;
        const char* text;  // nullptr: the file must not exist
    };
    struct Case {
        std::string line;
        // The result is that of the last stage: "exit 3" in the middle of a pipeline still gives
        // 0, while "exit 2" at its end gives 2. A last stage ended by SIGINT gives 258, and one
        // ended by SIGTERM gives 512 plus the signal number.
        int result;
        // When a stage has both "> f" and a pipe bar, f ends up empty and the text goes down the
        // pipe. With ">> f" the text goes to f instead, making "prehi", and the next stage then
        // fails to open its input before out is created.
        std::vector<File> files;
        const char* err;
    } cases[] = {
        {"printf \"b\\na\\nc\\n\" | sort | tr a-z A-Z > out", 0, {{"out", "A\nB\nC\n"}}, ""},
        {"printf hello | cat | cat | cat > out", 0, {{"out", "hello"}}, ""},
        {"sort < in > out", 0, {{"out", "a\nb\n"}}, ""},
        {"printf \"%s|\" a \"b c\" \"\" > out", 0, {{"out", "a|b c||"}}, ""},
        {"printf \"abc > out", 0, {{"out", "abc"}}, ""},  // an unmatched quote
        {"sh -c \"exit 2\"", 2, {}, ""},
        {"printf x | sh -c \"exit 3\" | cat > out", 0, {{"out", ""}}, ""},
        {"printf x | cat | sh -c \"exit 2\"", 2, {}, ""},
        {"printf x | nosuchprog | cat > out", 0, {{"out", ""}}, "xsystem: nosuchprog: not found\n"},
        {"printf hi > f | cat > out", 0, {{"f", ""}, {"out", "hi"}}, ""},
        {"printf hi >> f | cat > out", -1, {{"f", "prehi"}, {"out", nullptr}}, kCantOpen},
        {"cat < missing > out", -1, {{"out", nullptr}}, kCantOpen},
        {"cat < in > nodir/out", -1, {}, kCantOpen},
        {"printf x > \"my out\" | cat < \"my out\" > out", 0, {{"my out", ""}, {"out", ""}}, ""},
        {"printf x >> \"my out\"", 0, {{"my out", "x"}}, ""},
        {"\"found_prog\" q > out", 0, {{"out", "found q\n"}}, ""},
        {"echo built in > out", 0, {{"out", "built in\n"}}, ""},
        {"sh -c \"kill -INT $$\"", 258, {}, ""},
        {"sh -c \"kill -TERM $$\"", 512 + SIGTERM, {}, ""},
        {"printf x | sh -c \"kill -KILL $$\" | cat > out", 0, {{"out", ""}}, ""},
        {"found_prog x > out", 0, {{"out", "found x\n"}}, ""},
        {"greet y > out", 0, {{"out", "batch y\n"}}, ""},
        // A batch file copied from elsewhere has no execute bit: found and run all the same.
        {"copied \"a  b\" c > out", 0, {{"out", "copied a  b c\n"}}, ""},
        {"copied.bat x > out", 0, {{"out", "copied x\n"}}, ""},
        {"local.bat > out", 0, {{"out", "local\n"}}, ""},
        {"batdir > out", -1, {{"out", ""}}, "xsystem: batdir: not found\n"},
        {"../bin.d/found_prog z > out", 0, {{"out", "found z\n"}}, ""},
        {"sub/p > out", -1, {{"out", ""}}, "xsystem: sub/p: not found\n"},
        {"notes.txt", -1, {}, "xsystem: notes.txt: not found\n"},
        {"bad.com", -1, {}, "xsystem: bad.com: can't exec\n"},
        {"cat " + std::string(10000, 'x'), -1, {}, "xsystem: syntax error\n"},
    };
    // The execute bit is set, yet the row expects "not found": permission alone does not make this
    // name runnable.
    write(work / "notes.txt", "text\n", 0755);
    write(bin / "copied.bat", "echo copied \"$1\" $2\n", 0644);
    write(work / "local.bat", "echo local\n", 0600);
    fs::create_directory(work / "batdir.bat");  // no file: nothing to run
    // The explicit length counts three control bytes and seven letters. With its execute bit the
    // file passes the search and fails only when executed, hence "can't exec" and not "not found".
    write(work / "bad.com", std::string("\x7f\x01\x02garbage", 10), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        // Rows append to f and overwrite out, so the starting state is rebuilt for each one. A
        // stale out would also break the rows that require it to be absent.
        write(work / "f", "pre");
        write(work / "in", "b\na\n");
        fs::remove(work / "out");
        fs::remove(work / "my out");
        t.err.text.clear();
        EXPECT_EQ(run_pipeline(m, c.line.c_str()), c.result);
        EXPECT_EQ(t.err.text, c.err);
        for (const File& f : c.files) {
            SCOPED_TRACE(f.name);
            if (f.text)
                EXPECT_EQ(read(work / f.name), std::optional<std::string>(f.text));
            else
                EXPECT_FALSE(fs::exists(work / f.name));
        }
        // Checked after each row, so that a leftover file or a changed descriptor is reported
        // under the line that caused it.
        expect_clean();
    }
}

TEST_F(XsystemPosix, InterpreterFromComspec) {
    comspec.set("/no/such/sh");
    // The echo command is run by the interpreter, so a COMSPEC that cannot be executed makes even
    // this line fail. The later call succeeds with the same runner, so the variable is looked up
    // anew and not remembered.
    EXPECT_EQ(run_pipeline(m, "echo hi > out"), -1);
    EXPECT_EQ(t.err.text, "xsystem: /no/such/sh: can't exec\n");
    comspec.set("/bin/sh");
    t.err.text.clear();
    EXPECT_EQ(run_pipeline(m, "echo via comspec > out"), 0);
    EXPECT_EQ(read(work / "out"), std::optional<std::string>("via comspec\n"));
    expect_clean();
}

TEST_F(XsystemPosix, PipeFilesInCurrentDirectoryWithoutTmp) {
    tmp.unset();
    write(work / "in", "z\ny\n");
    EXPECT_EQ(run_pipeline(m, "cat in | sort | cat > out"), 0);
    EXPECT_EQ(read(work / "out"), std::optional<std::string>("y\nz\n"));
    // The exact set is compared because expect_clean() looks only in pipes, while here the files
    // for the two pipe bars are made beside in and out.
    EXPECT_EQ(entries(work), (std::set<std::string>{"in", "out"}));
}

TEST_F(XsystemPosix, UnusablePipeDirectory) {
    // The parent directory is missing too, so no pipe file can be created there.
    tmp.set((root / "no" / "such").string());
    EXPECT_EQ(run_pipeline(m, "printf a | cat > out"), -1);
    EXPECT_EQ(t.err.text, "xsystem: can't make temp-file\n");
    // The missing pipe file stops the line before its last stage opens out.
    EXPECT_FALSE(fs::exists(work / "out"));
}

volatile sig_atomic_t g_interrupts = 0;
// The sum is written out because C++20 deprecates ++ on a volatile; sig_atomic_t is the type a
// signal handler may safely write.
void count_interrupt(int) { g_interrupts = g_interrupts + 1; }

TEST_F(XsystemPosix, InterruptGoesToTheChildAloneAndHandlersComeBack) {
    struct sigaction mine = {};
    struct sigaction old = {};
    mine.sa_handler = count_interrupt;
    sigemptyset(&mine.sa_mask);
    sigaction(SIGINT, &mine, &old);
    g_interrupts = 0;
    // The child interrupts its parent, then ends by an interrupt itself.
    EXPECT_EQ(run_pipeline(m, "sh -c \"kill -INT $PPID; kill -INT $$\""), 258);
    // The signal sent to this process must not have reached its handler while the child was
    // running.
    EXPECT_EQ(g_interrupts, 0);
    struct sigaction now {};
    // With a null new action, sigaction only reports the current one.
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, count_interrupt);
    // raise returns only after the handler has run, so the count can be read at once. This shows
    // that SIGINT is delivered again, not merely that the handler address is back.
    raise(SIGINT);
    EXPECT_EQ(g_interrupts, 1);
    // The action belongs to the whole process, so later tests would otherwise inherit this
    // handler.
    sigaction(SIGINT, &old, nullptr);
}

TEST_F(XsystemPosix, ChildInheritsOnlyItsStandardStreams) {
    int fd = open("/dev/null", O_RDONLY);  // no close-on-exec: as a careless opener would
    ASSERT_GE(fd, 0);
    // A number this high cannot be confused with one that ls opens for itself. dup2 also leaves
    // close-on-exec off on the copy, so only the runner can keep it from the child.
    ASSERT_EQ(dup2(fd, 50), 50);
    close(fd);
    EXPECT_EQ(run_pipeline(m, "ls /proc/self/fd > out"), 0);
    close(50);
    // If out is missing, the listing is empty and the count of three below fails, with no access
    // to an absent value.
    std::istringstream listing(read(work / "out").value_or(""));
    std::set<std::string> fds;
    for (std::string line; std::getline(listing, line);) fds.insert(line);
    EXPECT_EQ(fds.count("0") + fds.count("1") + fds.count("2"), 3u);
    EXPECT_EQ(fds.count("50"), 0u);
    EXPECT_LE(fds.size(), 4u);  // the three and the directory ls itself reads
}

}  // namespace
}  // namespace wexla::xsystem
