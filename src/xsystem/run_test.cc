// Tests of the program search, the argument vectors and the pipe-file order of xsystem, on
// the fake process runner.
#include "xsystem/run.h"

#include <gtest/gtest.h>

#include "platform/fake/fake_process.h"
#include "testing/test_machine.h"

namespace wexla::xsystem {
namespace {

using Strings = std::vector<std::string>;

struct XsystemFake : ::testing::Test {
    XsystemFake() {
        m.proc = &proc;
        proc.environment["PATH"] = "/bin";
    }
    fake::TestMachine t;
    Machine& m = t.m;
    fake::FakeProcessRunner proc;
};

TEST_F(XsystemFake, FindProgramSearchOrderAndKinds) {
    proc.environment["PATH"] = "/d1:/d2";
    for (const char* p :
         {"prog.com", "prog.exe", "only.exe", "notes.txt", "loc.bat", "/d1/bin/prog",
          "/d1/script.bat", "/d2/script.com", "/d2/tool", "/d1/both.exe", "/d2/both", "a.b/tool",
          "/home/u/.local/bin/x", "./prog.com", "/d2/plain"})
        proc.add_program(p);
    proc.add_file("plain");  // not executable: not a program
    proc.add_file("/d1/plain");
    proc.add_file("/d2/copied.bat");  // a batch file is read, not executed: any mode will do
    proc.add_file("data.com");
    struct Case {
        const char* name;
        int found;
        const char* path;
    } cases[] = {
        {"dir", kRunInterpreter, ""},
        {"DIR", kRunInterpreter, ""},
        {"Echo", kRunInterpreter, ""},
        {"vol", kRunInterpreter, ""},
        {"dir/w", kNotFound, ""},
        {"prog", kRunDirect, "prog.com"},  // .com before .exe
        {"prog.exe", kRunDirect, "prog.exe"},
        {"only", kRunDirect, "only.exe"},
        {"notes.txt", kNotFound, ""},  // exists, but no program
        {"notes", kNotFound, ""},
        {"loc", kRunInterpreter, "loc.bat"},
        {"bin/prog", kNotFound, ""},  // a name with a directory is not looked up along PATH
        {"script", kRunInterpreter, "/d1/script.bat"},  // the first directory wins
        {"tool", kRunDirect, "/d2/tool"},
        {"both", kRunDirect, "/d1/both.exe"},  // directory order before the kind
        {"plain", kRunDirect, "/d2/plain"},
        {"copied", kRunInterpreter, "/d2/copied.bat"},
        {"copied.bat", kRunInterpreter, "/d2/copied.bat"},
        {"data", kNotFound, ""},  // a program must be executable
        {"data.com", kNotFound, ""},
        {"a.b/tool", kRunDirect, "a.b/tool"},  // a dot in a directory is no extension
        {"/home/u/.local/bin/x", kRunDirect, "/home/u/.local/bin/x"},
        {"./prog", kRunDirect, "./prog.com"},
        {"prog.", kNotFound, ""},
        {"prog.COM", kNotFound, ""},  // a known kind, but no such file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = "junk";
        EXPECT_EQ(find_program(proc, c.name, path), c.found);
        EXPECT_EQ(path, c.path);
    }
}

TEST_F(XsystemFake, PathElementsInOrderWithEmptyOnesAsCurrentDirectory) {
    const char* kExts[] = {"", ".com", ".exe", ".bat"};
    auto probes_in = [&](const Strings& dirs) {
        Strings want;
        for (const std::string& d : dirs)
            for (const char* e : kExts) want.push_back(d + "zz" + e);
        return want;
    };
    struct Case {
        const char* path;
        Strings dirs;  // the directories probed, after the current directory
    } cases[] = {
        {"/d1::/d2:", {"/d1/", "", "/d2/", ""}},
        {":/d1", {"", "/d1/"}},
        {"/a b/:/c", {"/a b/", "/c/"}},  // blanks belong to the element
        {"", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        proc.environment["PATH"] = c.path;
        proc.probes.clear();
        std::string path;
        EXPECT_EQ(find_program(proc, "zz", path), kNotFound);
        Strings want = probes_in({""});
        for (const std::string& p : probes_in(c.dirs)) want.push_back(p);
        EXPECT_EQ(proc.probes, want);
    }
    proc.environment.erase("PATH");
    proc.probes.clear();
    std::string path;
    EXPECT_EQ(find_program(proc, "zz", path), kNotFound);
    EXPECT_EQ(proc.probes, probes_in({""}));  // no PATH: the current directory alone
}

TEST_F(XsystemFake, ArgumentVectors) {
    proc.add_program("prog.com");
    proc.add_program("/bin/greet.bat");
    proc.add_program("my dir/it's.bat");
    struct Case {
        const char* command;
        const char* args;
        const char* comspec;  // nullptr: unset
        const char* path;
        Strings argv;
    } cases[] = {
        {"dir", "/w", nullptr, "/bin/sh", {"/bin/sh", "-c", "dir /w"}},
        {"DIR", "", nullptr, "/bin/sh", {"/bin/sh", "-c", "DIR"}},
        {"echo",
         "\"a  b\" c",
         "/usr/bin/dash",
         "/usr/bin/dash",
         {"/usr/bin/dash", "-c", "echo \"a  b\" c"}},
        {"echo", "x", "", "/bin/sh", {"/bin/sh", "-c", "echo x"}},  // empty COMSPEC: unset
        // A batch file is read by the interpreter itself, whatever the file's mode.
        {"greet", "a b", nullptr, "/bin/sh", {"/bin/sh", "-c", "/bin/sh /bin/greet.bat a b"}},
        {"greet",
         "",
         "/opt/my sh",
         "/opt/my sh",
         {"/opt/my sh", "-c", "'/opt/my sh' /bin/greet.bat"}},
        {"my dir/it's", "", nullptr, "/bin/sh", {"/bin/sh", "-c", "/bin/sh 'my dir/it'\\''s.bat'"}},
        {"prog", "", nullptr, "prog.com", {"prog"}},
        {"prog",
         "a \"b c\" \"\" d\"e f\"g",
         nullptr,
         "prog.com",
         {"prog", "a", "b c", "", "de fg"}},
        {"prog", "\"unclosed x", nullptr, "prog.com", {"prog", "unclosed x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        if (c.comspec)
            proc.environment["COMSPEC"] = c.comspec;
        else
            proc.environment.erase("COMSPEC");
        proc.runs.clear();
        EXPECT_EQ(run_stage(m, c.command, c.args), 0);
        ASSERT_EQ(proc.runs.size(), 1u);
        EXPECT_EQ(proc.runs[0].path, c.path);
        EXPECT_EQ(proc.runs[0].argv, c.argv);
    }
    EXPECT_EQ(t.err.text, "");
}

TEST_F(XsystemFake, StageFailures) {
    proc.add_program("prog.com");
    proc.results["prog.com"] = -1;
    EXPECT_EQ(run_stage(m, "nothere", "x"), -1);
    EXPECT_EQ(run_stage(m, "notes.txt", ""), -1);
    EXPECT_EQ(run_stage(m, "prog", ""), -1);
    proc.environment["COMSPEC"] = "/no/such/sh";
    proc.results["/no/such/sh"] = -1;
    EXPECT_EQ(run_stage(m, "dir", ""), -1);
    EXPECT_EQ(t.err.text,
              "xsystem: nothere: not found\n"
              "xsystem: notes.txt: not found\n"
              "xsystem: prog.com: can't exec\n"
              "xsystem: /no/such/sh: can't exec\n");
    proc.results["/no/such/sh"] = 2;
    EXPECT_EQ(run_stage(m, "dir", ""), 2);  // a non-zero exit is a result, not a failure
}

// Standard output that keeps what is written until it is flushed.
struct HeldOutput : Output {
    void write_bytes(const void* data, size_t n) override {
        held.append(static_cast<const char*>(data), n);
    }
    void flush() override {
        shown += held;
        held.clear();
    }
    std::string held, shown;
};

struct CountingConsole : fake::FakeConsole {
    void suspend() override { ++suspended; }
    void resume() override { --suspended; }
    int suspended = 0;
};

TEST_F(XsystemFake, ChildSeesFlushedOutputAndTheTerminalGivenBack) {
    HeldOutput out;
    CountingConsole console;
    m.out = &out;
    m.console = &console;
    proc.add_program("/bin/a");
    int seen_suspended = -1;
    std::string seen_shown;
    proc.play = [&](const auto&, const std::string&, auto*) {
        seen_suspended = console.suspended;
        seen_shown = out.shown;
    };
    out.write("before ");
    EXPECT_EQ(run_pipeline(m, "a"), 0);
    EXPECT_EQ(seen_suspended, 1);
    EXPECT_EQ(seen_shown, "before ");
    EXPECT_EQ(console.suspended, 0);
}

struct XsystemFakePipeline : XsystemFake {
    XsystemFakePipeline() {
        proc.environment["TMP"] = "\\var\\tmp";
        for (const char* p : {"/bin/a", "/bin/b", "/bin/c"}) proc.add_program(p);
        // Each program appends its own name to what it reads.
        proc.play = [](const fake::FakeProcessRunner::Run& r, const std::string& input,
                       fake::FakeProcessRunner::File* output) {
            if (output) output->data += input + r.argv[0];
        };
    }
    // What each run read and wrote, as "in>out" with the pipe directory cut away.
    Strings redirections() const {
        Strings r;
        auto shorten = [](const std::string& p) {
            return p.find("/xsystem.") == std::string::npos ? p : p.substr(p.rfind('/') + 1);
        };
        for (const auto& run : proc.runs) r.push_back(shorten(run.in) + ">" + shorten(run.out));
        return r;
    }
    // Nothing of the call is left: no pipe file, no directory, no open handle.
    void expect_clean() {
        for (const auto& f : proc.files)
            EXPECT_EQ(f.first.find("xtmp"), std::string::npos) << f.first;
        EXPECT_TRUE(proc.dirs.empty());
        EXPECT_EQ(proc.open_handles(), 0u);
    }
};

TEST_F(XsystemFakePipeline, PipeFilesAlternateAndAreRemoved) {
    EXPECT_EQ(run_pipeline(m, "a | b | c | a > out"), 0);
    EXPECT_EQ(redirections(), (Strings{">xtmp0AAAAAA", "xtmp0AAAAAA>xtmp1AAAAAA",
                                       "xtmp1AAAAAA>xtmp0AAAAAA", "xtmp0AAAAAA>out"}));
    EXPECT_EQ(proc.files["out"].data, "abca");
    EXPECT_EQ(t.err.text, "");
    expect_clean();
}

TEST_F(XsystemFakePipeline, SingleStageFormsNoPipeFiles) {
    proc.add_file("in", "x");
    EXPECT_EQ(run_pipeline(m, "a < in > out"), 0);
    EXPECT_EQ(redirections(), (Strings{"in>out"}));
    EXPECT_EQ(proc.files["out"].data, "xa");
    proc.fail_dirs = true;  // a single stage needs no directory at all
    EXPECT_EQ(run_pipeline(m, "a"), 0);
    EXPECT_EQ(t.err.text, "");
    expect_clean();
    proc.fail_dirs = false;
    EXPECT_EQ(make_pipe_dir(proc), "/var/tmp/xsystem.000001");  // the first one made
}

TEST_F(XsystemFakePipeline, RedirectionOrderAndResults) {
    struct Case {
        const char* line;
        int result;
        Strings redirections;
        const char* err;
        const char* f;  // the file f afterwards (it holds "old" before)
    } cases[] = {
        // The output file is made empty and the pipe takes its place.
        {"a > f | b > out", 0, {">xtmp0AAAAAA", "xtmp0AAAAAA>out"}, "", ""},
        // Appending takes the output; b then finds no pipe file.
        {"a >> f | b", -1, {">f"}, "xsystem: can't open temp-file\n", "olda"},
        // An input file takes the place of the pipe file.
        {"a | b < f > out", 0, {">xtmp0AAAAAA", "f>out"}, "", "old"},
        {"a < missing | b", -1, {}, "xsystem: can't open temp-file\n", "old"},
        // The first failed open stops the stage before anything else is created.
        {"a < missing > f", -1, {}, "xsystem: can't open temp-file\n", "old"},
        {"a > ro", -1, {}, "xsystem: can't open temp-file\n", "old"},
        // A failed middle stage leaves an empty pipe file for the next.
        {"a | nothere | c > out",
         0,
         {">xtmp0AAAAAA", "xtmp1AAAAAA>out"},
         "xsystem: nothere: not found\n",
         "old"},
        {"a | b | nothere",
         -1,
         {">xtmp0AAAAAA", "xtmp0AAAAAA>xtmp1AAAAAA"},
         "xsystem: nothere: not found\n",
         "old"},
    };
    proc.read_only.insert("ro");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        proc.add_file("f", "old");
        proc.files.erase("out");
        proc.runs.clear();
        t.err.text.clear();
        EXPECT_EQ(run_pipeline(m, c.line), c.result);
        EXPECT_EQ(redirections(), c.redirections);
        EXPECT_EQ(t.err.text, c.err);
        EXPECT_EQ(proc.files["f"].data, c.f);
        expect_clean();
    }
    EXPECT_EQ(proc.files.count("missing"), 0u);
}

TEST_F(XsystemFakePipeline, ResultOfTheLastStage) {
    proc.results["/bin/a"] = 5;
    proc.results["/bin/b"] = 7;
    EXPECT_EQ(run_pipeline(m, "a | b"), 7);
    EXPECT_EQ(run_pipeline(m, "b | a"), 5);
    EXPECT_EQ(run_pipeline(m, "b | c"), 0);
    EXPECT_EQ(proc.files.count("out"), 0u);
}

TEST_F(XsystemFakePipeline, FailuresBeforeAnyStage) {
    struct Case {
        const char* line;
        bool fail_dirs;
        const char* err;
    } cases[] = {
        {"a | b", true, "xsystem: can't make temp-file\n"},
        {"a | ", false, "xsystem: syntax error\n"},
        {"a > | b", false, "xsystem: missing filename\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        proc.fail_dirs = c.fail_dirs;
        t.err.text.clear();
        EXPECT_EQ(run_pipeline(m, c.line), -1);
        EXPECT_EQ(t.err.text, c.err);
        EXPECT_TRUE(proc.runs.empty());
        expect_clean();
    }
}

TEST_F(XsystemFake, PipeDirectoryAndTempNames) {
    struct Case {
        const char* tmp;  // nullptr: unset
        const char* dir;
    } cases[] = {
        {nullptr, "xsystem.000001"},
        {"", "xsystem.000002"},
        {"/tmp", "/tmp/xsystem.000003"},
        {"c:\\temp\\", "c:/temp/xsystem.000004"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmp ? c.tmp : "(unset)");
        if (c.tmp)
            proc.environment["TMP"] = c.tmp;
        else
            proc.environment.erase("TMP");
        EXPECT_EQ(make_pipe_dir(proc), c.dir);
    }
    proc.add_file("d/xtmp0AAAAAA");
    proc.add_file("d/xtmp0AAAAAB");
    EXPECT_EQ(make_temp_name(proc, "d", "xtmp0XXXXXX"), "d/xtmp0AAAAAC");
    EXPECT_EQ(make_temp_name(proc, "d/", "xtmp1XXXXXX"), "d/xtmp1AAAAAA");
    EXPECT_EQ(make_temp_name(proc, "d", "xtmp"), "");
}

TEST_F(XsystemFake, NoRunnerIsAClearFailure) {
    m.proc = nullptr;
    EXPECT_EQ(run_pipeline(m, "ls"), -1);
    EXPECT_EQ(t.err.text, "xsystem: no process runner\n");
}

}  // namespace
}  // namespace wexla::xsystem
