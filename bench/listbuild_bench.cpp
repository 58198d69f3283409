// Whole ListBuild runs, by hand: writes seeded nodelists of 10k, 100k and 1M lines (and takes
// the real weekly list where the team's data folder lies beside the checkout), compiles each
// several times in a scratch folder and prints per list the median wall, user and system time,
// the wall time per line, the peak resident memory and the system calls of one more run. With
// --sqlite it also times sqlite3 importing the same records into a table of address and name
// and creating an index on each, in turn with ListBuild's runs, and prints the ratio.
//
//     build-bench/bench/listbuild_bench [--runs N] [--lines N,N,...] [--list FILE]... [--sqlite]
//                                       [--program LISTBUILD]
//     build-bench/bench/listbuild_bench --write N > nodelist.txt
//     build-bench/bench/listbuild_bench --import-script RECORDS > import.sql
//
// --program times another ListBuild, such as an older build, on the same lists.
//
// Times come from the kernel's accounting of each finished child (wait4), so nothing but the
// project's own build is needed. The system calls are counted by the tests' fault library in its
// counting mode: the file calls it wraps (open, read, write, pread, pwrite, lseek, fsync, close,
// renames and the like) on handles from 3 up; fstat and memory mappings are not among them.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/child_run.h"

namespace fs = std::filesystem;

namespace {

// A nodelist shaped like a weekly one: zones, regions, hosts, hubs and node lines with CR LF
// ends, names drawn from a few dozen first and last names so that many repeat. std::mt19937
// is the same sequence everywhere, and only its raw output is used, so the bytes are too.
std::string generated_list(long lines, uint32_t seed) {
    static const char* const first[] = {"Bob", "Jan", "Ann", "Eva",  "Tom",  "Kai", "Ida",  "Lars",
                                        "Mia", "Ole", "Pia", "Rolf", "Sara", "Ute", "Wim",  "Yan",
                                        "Zoe", "Al",  "Bea", "Cy",   "Dag",  "Eli", "Finn", "Gus"};
    static const char* const last[] = {
        "Smith", "Jones", "Brown", "Meyer", "Olsen", "Novak", "Rossi",  "Dubois", "Kowal",
        "Berg",  "Lund",  "Moss",  "Reed",  "Shaw",  "Todd",  "Vance",  "Wolfe",  "Young",
        "Baker", "Dunn",  "Ellis", "Grant", "Hayes", "Irwin", "Jensen", "Keller", "Marsh"};
    static const char* const flags[] = {"CM", "XA", "V32b", "V42b", "V34", "H16", "VFC", "ZYX"};
    static const char* const kinds[] = {"", "", "", "", "", "", "", "Pvt", "Down", "Hold"};
    std::mt19937 rng(seed);
    auto pick = [&](size_t n) { return static_cast<unsigned>(rng() % n); };
    auto name = [&] {
        std::string text = first[pick(std::size(first))];
        text += '_';
        text += last[pick(std::size(last))];
        if (pick(2) == 0) text += std::to_string(pick(100));
        return text;
    };
    std::string out = ";A A generated nodelist of about " + std::to_string(lines) + " lines\r\n";
    long count = 1;
    auto line = [&](const char* keyword, long number) {
        char phone[32];
        std::snprintf(phone, sizeof phone, "1-%03u-%03u-%04u", 200 + pick(800), 200 + pick(800),
                      pick(10000));
        out += keyword;
        out += ',' + std::to_string(number) + ',' + last[pick(std::size(last))] + "_BBS,Town_" +
               std::to_string(pick(500)) + ',' + name() + ',' + phone + ",9600";
        for (unsigned f = 0, n = 2 + pick(4); f < n; f++)
            out += std::string(",") + flags[pick(std::size(flags))];
        out += "\r\n";
        count++;
    };
    for (long zone = 1; count < lines; zone++) {
        line("Zone", zone);
        for (long region = zone * 10; region < zone * 10 + 10 && count < lines; region++) {
            line("Region", region);
            for (long net = region * 100; net < region * 100 + 10 && count < lines; net++) {
                line("Host", net);
                long node = 0;
                for (unsigned hub = 0, hubs = 2 + pick(6); hub < hubs; hub++) {
                    node += 1 + pick(49);
                    line("Hub", node);
                    for (unsigned k = 0, nodes = 5 + pick(55); k < nodes; k++) {
                        node += 1 + pick(3);
                        line(kinds[pick(std::size(kinds))], node);
                    }
                }
            }
        }
    }
    return out + "\x1a";
}

// The calls of one run by name, from the fault library's log.
std::map<std::string, long> counted_calls(const std::vector<std::string>& argv,
                                          const fs::path& dir) {
    const fs::path log = dir / "calls.log";
    fs::remove(log);
    run_child(argv, dir, {{"LD_PRELOAD", FAULT_SHIM_PATH}, {"NODETOOLS_FAULT_LOG", log.string()}});
    std::map<std::string, long> calls;
    std::ifstream in(log);
    for (std::string word, call, rest; in >> word >> call && std::getline(in, rest);)
        if (word == "called") calls[call]++;
    fs::remove(log);
    return calls;
}

// Nodes.Dat as tab-separated address and name, sqlite3's input.
void write_records(const fs::path& data, const fs::path& records) {
    std::ifstream in(data, std::ios::binary);
    std::ofstream out(records, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t blank = line.find(' ');
        if (blank != std::string::npos) line[blank] = '\t';
        out << line << '\n';
    }
}

// sqlite3's fastest bulk load of the same records: no journal, no syncs, the indexes made
// after the rows, a unique one on the address as Nodes.ADX is for these lists.
std::string import_script(const fs::path& records) {
    return "PRAGMA journal_mode = OFF;\nPRAGMA synchronous = OFF;\n"
           "CREATE TABLE nodes(address TEXT, name TEXT);\n"
           ".mode tabs\n.import " +
           records.string() +
           " nodes\n"
           "CREATE UNIQUE INDEX nodes_address ON nodes(address);\n"
           "CREATE INDEX nodes_name ON nodes(name);\n";
}

bool on_path(const char* program) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (!folder.empty() && access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    return false;
}

struct Options {
    int runs = 5;
    std::vector<long> lines = {10000, 100000, 1000000};
    std::vector<std::string> lists;
    bool sqlite = false;
    std::string program = LISTBUILD_PATH;
};

void usage() {
    std::fputs("usage: listbuild_bench [--runs N] [--lines N,N,...] [--list FILE]... [--sqlite]\n"
               "                       [--program LISTBUILD]\n"
               "       listbuild_bench --write N\n"
               "       listbuild_bench --import-script RECORDS\n",
               stderr);
    std::exit(2);
}

Options read_options(int argc, char** argv) {
    Options options;
    const fs::path real = fs::path(NODETOOLS_SOURCE_DIR) / ".." / "shared" / "data" / "nodelists" /
                          "spool-fidonet-nodepatch__data__nodelist.362";
    if (fs::exists(real)) options.lists.push_back(fs::canonical(real).string());
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--sqlite") {
            options.sqlite = true;
            continue;
        }
        if (value == nullptr) usage();
        i++;
        if (arg == "--write") {
            const std::string list = generated_list(std::atol(value), 1996);
            std::fwrite(list.data(), 1, list.size(), stdout);
            std::exit(0);
        } else if (arg == "--import-script") {
            std::fputs(import_script(value).c_str(), stdout);
            std::exit(0);
        } else if (arg == "--runs") {
            options.runs = std::max(1, std::atoi(value));
        } else if (arg == "--lines") {
            options.lines.clear();
            std::stringstream sizes(value);
            for (std::string size; std::getline(sizes, size, ',');)
                options.lines.push_back(std::atol(size.c_str()));
        } else if (arg == "--list") {
            options.lists.push_back(fs::absolute(value).string());
        } else if (arg == "--program") {
            options.program = fs::absolute(value).string();
        } else {
            usage();
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    Options options = read_options(argc, argv);
    if (options.sqlite && !on_path("sqlite3")) {
        std::fputs("listbuild_bench: --sqlite needs sqlite3 on PATH\n", stderr);
        return 2;
    }
    // The lists and the database share the temporary folder's file system, whose flushes the
    // times include.
    std::string scratch_name = (fs::temp_directory_path() / "listbuild-bench-XXXXXX").string();
    if (mkdtemp(scratch_name.data()) == nullptr) {
        std::perror("listbuild_bench");
        return 1;
    }
    const fs::path scratch = scratch_name;

    struct Subject {
        std::string label, path;
    };
    std::vector<Subject> subjects;
    for (long lines : options.lines) {
        const fs::path path = scratch / ("generated." + std::to_string(lines));
        // In a child of its own: a child inherits its parent's resident pages as the start of
        // its peak, so this process must stay small for the peaks to be ListBuild's own.
        const pid_t writer = fork();
        if (writer == 0) {
            std::ofstream(path, std::ios::binary) << generated_list(lines, 1996);
            _exit(0);
        }
        waitpid(writer, nullptr, 0);
        subjects.push_back({"generated " + std::to_string(lines), path.string()});
    }
    for (const std::string& list : options.lists)
        subjects.push_back({fs::path(list).filename().string(), list});

    int width = 28;
    for (const Subject& subject : subjects)
        width = std::max(width, static_cast<int>(subject.label.size()));
    const Run idle = run_child({"true"}, scratch);
    std::printf("peak memory of a process that does nothing, started the same way: %.1f MiB\n\n",
                static_cast<double>(idle.peak_kib) / 1024);
    std::printf("%-*s %8s %9s %8s %8s %8s %9s %8s  %s\n", width, "list", "lines", "us/line",
                "wall s", "user s", "sys s", "peak MiB", "calls", "(by kind, from one more run)");
    for (const Subject& subject : subjects) {
        std::ifstream in(subject.path, std::ios::binary);
        const long lines =
            std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
        const fs::path dir = scratch / "db";
        fs::create_directories(dir);
        const std::vector<std::string> listbuild = {options.program, subject.path, "1", "250",
                                                    "664"};
        const fs::path database = scratch / "records.sqlite";
        const fs::path records = scratch / "records.tsv";
        const fs::path script = scratch / "import.sql";
        const std::vector<std::string> sqlite = {"sqlite3", database.string()};
        if (options.sqlite) {
            run_child(listbuild, dir);
            write_records(dir / "Nodes.Dat", records);
            std::ofstream(script) << import_script(records);
        }
        auto sqlite_run = [&] {
            fs::remove(database);
            return run_child(sqlite, scratch, {}, script.string());
        };

        std::vector<double> wall, user, sys, sqlite_wall, ratio;
        long peak = 0;
        run_child(listbuild, dir);
        if (options.sqlite) sqlite_run();
        for (int r = 0; r < options.runs; r++) {
            const Run run = run_child(listbuild, dir);
            if (run.status != 0) {
                std::fprintf(stderr, "listbuild_bench: ListBuild ended with %d on %s\n", run.status,
                             subject.path.c_str());
                return 1;
            }
            wall.push_back(run.wall);
            user.push_back(run.user);
            sys.push_back(run.sys);
            peak = std::max(peak, run.peak_kib);
            if (options.sqlite) {
                const Run other = sqlite_run();
                sqlite_wall.push_back(other.wall);
                ratio.push_back(run.wall / other.wall);
            }
        }
        const std::map<std::string, long> calls = counted_calls(listbuild, dir);
        long total = 0;
        std::string kinds;
        for (const auto& [call, count] : calls) {
            total += count;
            kinds += " " + call + " " + std::to_string(count);
        }
        std::printf("%-*s %8ld %9.2f %8.3f %8.3f %8.3f %9.1f %8ld %s\n", width,
                    subject.label.c_str(), lines, median(wall) / static_cast<double>(lines) * 1e6,
                    median(wall), median(user), median(sys), static_cast<double>(peak) / 1024,
                    total, kinds.c_str());
        if (options.sqlite)
            std::printf("%-*s %8s %9.2f %8.3f   ListBuild / sqlite3, median of runs in turn: "
                        "%.2f\n",
                        width, "  sqlite3 import + 2 indexes", "",
                        median(sqlite_wall) / static_cast<double>(lines) * 1e6, median(sqlite_wall),
                        median(ratio));
        std::fflush(stdout);
        fs::remove_all(dir);
    }
    fs::remove_all(scratch);
    return 0;
}
