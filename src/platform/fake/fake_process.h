// A process runner for tests: an environment and files in memory, and a record of the runs.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/process.h"

namespace wexla::fake {

class FakeProcessRunner : public ProcessRunner {
  public:
    struct File {
        bool executable = false;
        std::string data;
    };
    /// One run as the runner received it; in and out are the paths behind the handles ("" for
    /// the program's own).
    struct Run {
        std::string path;
        std::vector<std::string> argv;
        std::string in, out;
    };

    std::map<std::string, std::string> environment;
    std::map<std::string, File> files;
    std::set<std::string> dirs;
    std::vector<Run> runs;
    /// Every path given to is_executable and is_file, in order (the program search).
    std::vector<std::string> probes;
    /// The result of each run by program path (missing: 0); -1 makes the run fail.
    std::map<std::string, int> results;
    /// Called for each run (after it is recorded) with the input text and the output file,
    /// when there is one; lets a test play the program.
    std::function<void(const Run&, const std::string& input, File* output)> play;

    void add_program(const std::string& path) { files[path] = {true, ""}; }
    void add_file(const std::string& path, const std::string& data = "") {
        files[path] = {false, data};
    }
    /// The number of handles open now.
    size_t open_handles() const { return handles_.size(); }

    std::optional<std::string> env(const std::string& name) override {
        auto it = environment.find(name);
        if (it == environment.end()) return std::nullopt;
        return it->second;
    }
    bool exists(const std::string& path) override {
        return files.count(path) != 0 || dirs.count(path) != 0;
    }
    bool is_executable(const std::string& path) override {
        probes.push_back(path);
        auto it = files.find(path);
        return it != files.end() && it->second.executable;
    }
    bool is_file(const std::string& path) override {
        probes.push_back(path);
        return files.count(path) != 0;
    }
    std::string make_private_dir(const std::string& tmpl) override {
        if (fail_dirs) return {};
        std::string n = std::to_string(++dir_count_);
        std::string d = tmpl.substr(0, tmpl.size() - 6) + std::string(6 - n.size(), '0') + n;
        dirs.insert(d);
        return d;
    }
    void remove_file(const std::string& path) override { files.erase(path); }
    void remove_dir(const std::string& path) override {
        for (const auto& f : files)
            if (f.first.rfind(path + "/", 0) == 0) return;  // not empty
        dirs.erase(path);
    }
    int open_read(const std::string& path) override {
        if (!files.count(path)) return -1;
        return open_handle(path);
    }
    int open_create(const std::string& path) override {
        if (read_only.count(path)) return -1;
        files[path].data.clear();
        return open_handle(path);
    }
    int open_append(const std::string& path) override {
        if (read_only.count(path)) return -1;
        files[path];
        return open_handle(path);
    }
    void close(int handle) override { handles_.erase(handle); }
    int run(const std::string& path, const std::vector<std::string>& argv, int in,
            int out) override {
        Run r{path, argv, handle_path(in), handle_path(out)};
        runs.push_back(r);
        auto res = results.find(path);
        int result = res == results.end() ? 0 : res->second;
        if (result >= 0 && play) {
            std::string input = r.in.empty() ? "" : files[r.in].data;
            play(r, input, r.out.empty() ? nullptr : &files[r.out]);
        }
        return result;
    }
    /// Recorded like run, with "<port>" as both input and output.
    int run_on_line(const std::string& path, const std::vector<std::string>& argv, Driver&,
                    LineRun&) override {
        runs.push_back({path, argv, "<port>", "<port>"});
        auto res = results.find(path);
        return res == results.end() ? 0 : res->second;
    }

    /// Paths whose opens for writing fail.
    std::set<std::string> read_only;
    /// Makes the private directory fail.
    bool fail_dirs = false;

  private:
    int open_handle(const std::string& path) {
        int h = next_handle_++;
        handles_[h] = path;
        return h;
    }
    std::string handle_path(int h) const {
        auto it = handles_.find(h);
        return it == handles_.end() ? "" : it->second;
    }
    std::map<int, std::string> handles_;
    int next_handle_ = 3;
    int dir_count_ = 0;
};

}  // namespace wexla::fake
