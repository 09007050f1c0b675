// Finding the serial ports: the by-id links read, the device files looked at.
#include "platform/posix/posix_port_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace wexla::posix {
namespace {

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
    return names;
}

// The path with "." and ".." taken out by its text alone (no further link followed), so a
// by-id link shows the device name it names.
std::string tidy(const std::string& path) {
    std::vector<std::string> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

bool is_char_device(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// A built-in UART's device file exists whether or not the UART does: it must open, and
// when it tells its type, the type must be known.
bool uart_present(const std::string& path) {
    if (!is_char_device(path)) return false;
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    serial_struct info{};
    bool present = ioctl(fd, TIOCGSERIAL, &info) != 0 || info.type != PORT_UNKNOWN;
    close(fd);
    return present;
}

// The devices named prefix and a number, in number order.
std::vector<std::string> numbered(const std::vector<std::string>& names,
                                  const std::string& prefix) {
    std::vector<std::pair<long, std::string>> found;
    for (const std::string& n : names) {
        if (n.size() <= prefix.size() || n.compare(0, prefix.size(), prefix) != 0) continue;
        std::string digits = n.substr(prefix.size());
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        found.emplace_back(std::strtol(digits.c_str(), nullptr, 10), n);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

}  // namespace

std::vector<SerialPortEntry> list_serial_ports(const std::string& dev) {
    std::vector<SerialPortEntry> out;
    std::string by_id = dev + "/serial/by-id";
    std::vector<std::string> links = entries(by_id);
    std::sort(links.begin(), links.end());
    for (const std::string& name : links) {
        std::string path = by_id + "/" + name;
        char target[4096];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        std::string t(target, static_cast<size_t>(n));
        out.push_back({path, tidy(t[0] == '/' ? t : by_id + "/" + t)});
    }
    std::vector<std::string> names = entries(dev);
    for (const char* prefix : {"ttyUSB", "ttyACM"})
        for (const std::string& n : numbered(names, prefix))
            if (is_char_device(dev + "/" + n)) out.push_back({dev + "/" + n, ""});
    for (const std::string& n : numbered(names, "ttyS"))
        if (uart_present(dev + "/" + n)) out.push_back({dev + "/" + n, ""});
    return out;
}

std::vector<SerialPortEntry> list_serial_ports_of_system() { return list_serial_ports("/dev"); }

}  // namespace wexla::posix
