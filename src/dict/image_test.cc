// Tests of the dictionary image: the file dump writes and what loading it restores.
#include "dict/image.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "platform/posix/posix_files.h"
#include "testing/temp_path.h"
#include "testing/test_machine.h"
#include "vm/engine.h"
#include "vm/opcodes.h"

namespace wexla::dict {
namespace {

// Sets up a temporary directory and a machine whose dictname buffer points at test.dic inside it,
// then checks the bytes that a dump writes and the state that a load restores. The tests dump
// either by running the instruction through the engine or by calling dump_image directly, and they
// load into fresh machines so that nothing is left over from the dumping one. The failure tests
// pin down the message, the return code and what must stay untouched: the previous file for a
// dump, here for a load. SetUp must run first, since dump_image takes its target from the dictname
// buffer.
struct Image : ::testing::Test {
    posix::PosixFiles disk;
    fake::TestMachine t;
    Machine& m = t.m;
    std::string dir, file;
    void SetUp() override {
        t.files.disk = &disk;  // the image is put in place as the program does it
        // mkdtemp overwrites the X characters in place, so the template has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/wexla_image_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        file = dir + "/test.dic";
        m.ds.store_string(layout::kDictname, file);
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    /// Runs the dump instruction through the engine.
    int dump() {
        // The two code bytes are stored without moving here, so the dumped length does not count
        // them.
        m.ds.set_byte(0x5000, static_cast<int>(vm::Op::dump));
        m.ds.set_byte(0x5001, 49);
        return vm::engine(m, 0x5000);
    }
};

TEST_F(Image, DumpRightAfterBootstrapIsTheHeaderAlone) {
    ASSERT_EQ(dump(), 0);
    // The explicit length 6 is needed because the body length is two zero bytes, where a plain C
    // string would end. Cells are stored low byte first: origin 0x408A gives 8A 40, length 0 gives
    // 00 00, last 0x41AF gives AF 41.
    EXPECT_EQ(fake::read_file(file), std::string("\x8a\x40\x00\x00\xaf\x41", 6));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(t.err.text, "");
}

TEST_F(Image, RoundTripRestoresTheDictionaryButNotTheVariables) {
    Addr e = dict_create(m, kCodeWord, "greet");
    ASSERT_NE(e, 0);
    // The body bytes are stored at here, which moves on with each one. Without that they would lie
    // past the end of the range that dump_image copies.
    for (int b : {16, 7, 0, 90, 49}) m.ds.set_byte(m.ctx.here++, static_cast<uint8_t>(b));
    // The base and the prompt are changed before the dump, so the default values found after the
    // load show that the image does not carry them.
    m.ds.set_cell(layout::kVarBase, 16);
    m.ds.store_string(layout::kPrompt, "changed>");
    ASSERT_EQ(dump(), 0);
    std::string image = fake::read_file(file);
    // The body runs from the marker's parameter address to here, and the 6 extra bytes are the
    // three header cells.
    ASSERT_EQ(image.size(), 6u + (m.ctx.here - layout::kBottomParam));

    fake::TestMachine fresh;
    ASSERT_EQ(load_image(fresh.m, file.c_str()), 0);
    EXPECT_EQ(fresh.m.ctx.here, m.ctx.here);
    EXPECT_EQ(fresh.m.ctx.last, m.ctx.last);
    for (Addr a = layout::kBottomParam; a < m.ctx.here; ++a)
        ASSERT_EQ(fresh.m.ds.byte(a), m.ds.byte(a)) << a;
    // The body is loaded at the addresses it was dumped from and last is restored with it, so the
    // lookup reaches the new word at the same entry address.
    EXPECT_EQ(dict_find(fresh.m, "greet"), e);
    EXPECT_EQ(fresh.m.var(layout::kVarBase), 10);
    EXPECT_EQ(fresh.m.ds.c_string(layout::kPrompt), ":");
    EXPECT_EQ(fresh.err.text, "");
}

TEST_F(Image, DumpFailures) {
    // The expected texts differ in their start because dump_image reports through two channels:
    // err_printf output carries the "wexla: " prefix, while the "can't open" line goes through
    // con_printf and has none.
    struct Case {
        const char* what;
        std::string name;
        bool forget;
        std::string err;
    } cases[] = {
        {"marker forgotten", file, true, "wexla: dictionary corrupt (can't dump)\n"},
        {"no such directory", dir + "/none/x.dic", false,
         "dump: " + dir + "/none/x.dic: can't open\n"},
        {"disk full", file, false, "wexla: dictfile write error\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own machine, because a forgotten marker or a full disk would
        // otherwise carry over to the next one.
        fake::TestMachine fresh;
        fresh.m.ds.store_string(layout::kDictname, c.name);
        fresh.files.full = c.what == std::string("disk full");
        if (c.forget) {
            // Forgetting back to the marker removes the marker too, so dict_find returns 0 and
            // dump_image gives up before it touches the file.
            ASSERT_EQ(dict_forget_to(fresh.m, "(*BOTTOM*)"), 0);
        }
        EXPECT_EQ(dump_image(fresh.m), -1);
        EXPECT_EQ(fresh.err.text, c.err);
    }
}

// The image is written to a new file that takes the old name only once it is complete: a
// dump that cannot be written whole (the disk full, here a file size limit) keeps the previous
// image and leaves nothing else behind; one that succeeds replaces it and its mode.
TEST_F(Image, FailedDumpKeepsThePreviousImage) {
    const std::string old_image = "previous image";
    fake::write_file(file, old_image);
    // The old file gets a mode other than 0600, so that the check at the end can tell a replaced
    // file from one that was rewritten in place.
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    std::string link = dir + "/link.dic";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // The link comes second on purpose: the dictname buffer still names it when the loop ends, and
    // the successful dump after the loop relies on that.
    for (const std::string& name : {file, link}) {
        SCOPED_TRACE(name);
        m.ds.store_string(layout::kDictname, name);
        // Pending stdio output is flushed before the fork, so that the child does not inherit a
        // copy of it.
        fflush(nullptr);
        // The size limit applies to the whole process, so the failing dump runs in a child and the
        // test process keeps its own limit.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Going over the limit raises SIGXFSZ, which kills the process by default. When it is
            // ignored, the write fails with an error that dump_image can report.
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = {4, 4};  // not even the header fits
            setrlimit(RLIMIT_FSIZE, &small);
            int rc = dump_image(m);
            bool said = t.err.text == "wexla: dictfile write error\n";
            // _exit leaves without running destructors, exit handlers or TearDown, which would
            // delete the directory the parent still checks. The message lives in the child's copy
            // of t, so the verdict travels back as the exit status.
            _exit(rc == -1 && said ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(fake::read_file(file), old_image);
        DIR* d = opendir(dir.c_str());
        ASSERT_NE(d, nullptr);
        std::vector<std::string> names;
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
        // readdir gives the names in no fixed order, so they are sorted before the comparison.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"link.dic", "test.dic"}));
    }

    // Through the link, the file it names is replaced and the link stays.
    ASSERT_EQ(dump_image(m), 0);
    EXPECT_EQ(fake::read_file(file), std::string("\x8a\x40\x00\x00\xaf\x41", 6));
    struct stat st;
    // lstat looks at the link itself, while the stat below follows it to the file.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(t.err.text, "");
}

TEST_F(Image, DumpRefusalEndsTheRun) {
    m.ds.store_string(layout::kDictname, dir + "/none/x.dic");
    // The -1 from dump_image comes back as the engine's own result.
    EXPECT_EQ(dump(), -1);
}

TEST_F(Image, LoadRefusesDamagedFiles) {
    // This is the same bound that load_image computes while here is still at the bootstrap's end.
    Addr room = layout::kArenaEnd - 1 - layout::kBottomParam;
    // Builds the three header cells low byte first, so 0x408A becomes 8A 40. The cases then cut
    // this string or add a body to it.
    auto header = [](int origin, int length, int last) {
        std::string h;
        for (int v : {origin, length, last}) {
            h += static_cast<char>(v & 0xFF);
            h += static_cast<char>(v >> 8 & 0xFF);
        }
        return h;
    };
    struct Case {
        const char* what;
        std::string bytes;
        const char* err;
    } cases[] = {
        {"empty", "", "wexla: dictfile read error\n"},
        {"one byte", "\x8a", "wexla: dictfile read error\n"},
        {"bad origin", header(0x408B, 0, 0x41AF), "wexla: dictfile address inconsistency\n"},
        {"origin only", header(0x408A, 0, 0).substr(0, 2), "wexla: dictfile read error\n"},
        {"cut in last", header(0x408A, 0, 0).substr(0, 5), "wexla: dictfile read error\n"},
        {"cut in body", header(0x408A, 4, 0x41AF) + "abc", "wexla: dictfile read error\n"},
        {"longer than the arena", header(0x408A, room + 1, 0x41AF) + std::string(room + 1, 'x'),
         "wexla: dictfile read error\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::write_file(file, c.bytes);
        fake::TestMachine fresh;
        EXPECT_EQ(load_image(fresh.m, file.c_str()), -1);
        EXPECT_EQ(fresh.err.text, c.err);
        // load_image moves here after the whole body has been read, so a refused file leaves it
        // where the bootstrap put it.
        EXPECT_EQ(fresh.m.ctx.here, layout::kBottomParam);
        EXPECT_EQ(fresh.m.ds.byte(layout::kArenaEnd), 0);  // nothing beyond the arena
    }
    fake::TestMachine fresh;
    std::string missing = dir + "/missing.dic";
    EXPECT_EQ(load_image(fresh.m, missing.c_str()), -1);
    EXPECT_EQ(fresh.err.text, "wexla: " + missing + ": can't open\n");
    fake::TestMachine again;  // a directory of that name is no image
    EXPECT_EQ(load_image(again.m, dir.c_str()), -1);
    EXPECT_EQ(again.err.text, "wexla: " + dir + ": can't open\n");
}

TEST_F(Image, BodyFillingTheArenaExactlyLoads) {
    // With room bytes loaded, here ends at kArenaEnd - 1, the highest value allowed. The last 'b'
    // is then at kArenaEnd - 2 and the byte at here itself is still 0; one byte more is the
    // refused case of the test above.
    Addr room = layout::kArenaEnd - 1 - layout::kBottomParam;
    std::string bytes = std::string("\x8a\x40", 2) + static_cast<char>(room & 0xFF) +
                        static_cast<char>(room >> 8) + std::string("\xaf\x41", 2) +
                        std::string(room, 'b');
    fake::write_file(file, bytes);
    ASSERT_EQ(load_image(m, file.c_str()), 0);
    EXPECT_EQ(m.ctx.here, layout::kArenaEnd - 1);
    EXPECT_EQ(m.ds.byte(layout::kArenaEnd - 2), 'b');
    EXPECT_EQ(m.ds.byte(layout::kArenaEnd - 1), 0);
}

}  // namespace
}  // namespace wexla::dict
