// The history over a year, by hand: writes 52 weekly nodelists of about 35,000 lines with a
// steady churn (nodes changed, added, removed and moved each week; or takes the lists of a
// folder), then times ListBuild compiling them one by one, as the weekly builds do, against one
// ListBuild --history-import of all of them, checks that both leave the same history, and
// prints the times and the history's size.
//
//     build-bench/bench/history_bench [--lines N] [--weeks N] [--lists DIR] [--keep DIR]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <tuple>
#include <string>
#include <vector>

// Keeps one vector of nodes for the whole year: churn alters it in place between weeks and text_of
// prints it, so each list differs from the last by that week's changes. churn must leave the
// vector sorted by zone, net and node, because text_of opens a new Zone or Host line whenever
// those numbers change. run then starts ListBuild in one of two sibling folders, weekly or import,
// which begin empty and receive the same lists in the same order. Their Nodes.Hst files are
// compared byte for byte, and the outcome is also the exit status.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// One node line. The zone and net are not printed with it but follow from the Zone and Host lines
// above it; zone, net and node together are the key that churn keeps unique.
struct Node {
    int zone, net, node;
    std::string status, system, location, sysop, phone, speed, flags;
};

const char* const MONTHS[] = {"January", "February", "March",     "April",   "May",      "June",
                              "July",    "August",   "September", "October", "November", "December"};

// The header of a Friday's list, day days after 2025-01-03.
std::string header(int day) {
    // Month lengths of a 365-day year. Day 35 starts as the 38th of January, loses 31 and becomes
    // February 7, day number 38; day 364 runs through all twelve months and becomes January 2,
    // 2026, day number 2.
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int year = 2025, month = 0, of_month = 3 + day, of_year = 3 + day;
    while (of_month > lengths[month]) {
        of_month -= lengths[month];
        if (++month == 12) {
            month = 0;
            ++year;
            of_year -= 365;
        }
    }
    return ";A FidoNet Nodelist for Friday, " + std::string(MONTHS[month]) + " " +
           std::to_string(of_month) + ", " + std::to_string(year) + " -- Day number " +
           std::to_string(of_year) + " : 00000\r\n";
}

std::string text_of(const std::vector<Node>& nodes, int day) {
    std::string list = header(day);
    // No node has zone -1, so the first one always opens a Zone line.
    int zone = -1, net = -1;
    for (const Node& n : nodes) {
        if (n.zone != zone) {
            zone = n.zone;
            // A zone's own number stands for its net until a Host line comes. The reset also makes
            // a new zone print its Host line when its first net has the same number as the last
            // net of the zone before.
            net = zone;
            list += "Zone," + std::to_string(zone) + ",Zone_Gate,Place,Zone_Keeper,1-555,9600,CM\r\n";
        }
        if (n.net != net) {
            net = n.net;
            list += "Host," + std::to_string(net) + ",Net_Gate,Place,Net_Keeper,1-555,9600,CM\r\n";
        }
        list += n.status + "," + std::to_string(n.node) + "," + n.system + "," + n.location + "," +
                n.sysop + "," + n.phone + "," + n.speed + "," + n.flags + "\r\n";
    }
    return list;
}

Node random_node(std::mt19937& rng, int zone, int net, int node) {
    static const char* const flags[] = {"CM,XA,V34", "XA,IBN", "CM,IBN,INA:f.example", "XA,V32b,V42b",
                                        "CM,XA,H16,ZYX"};
    // The generator is passed by reference, so each node moves the shared sequence on; the
    // elements of a braced list are evaluated left to right, which fixes the order of the draws
    // below.
    std::string id = std::to_string(rng() % 100000);
    return {zone,         net,          node,  rng() % 10 == 0 ? "Pvt" : "", "System_" + id,
            "Place_" + id, "Sysop_" + id, "1-555-" + std::to_string(rng() % 10000),
            rng() % 2 ? "9600" : "33600", flags[rng() % 5]};
}

// A week's churn: about 1% of the nodes change a field or a flag, 0.3% go, 0.3% come, 0.1%
// move to another net; a Down node now and then, and back.
void churn(std::vector<Node>* nodes, std::mt19937& rng) {
    for (Node& n : *nodes) {
        // One roll picks at most one change per node: of 1000 values, 3 change the phone, 2 the
        // flags, 2 the status, 2 the sysop, 1 the speed and 1 the net. Moved nodes get numbers 500
        // to 999, clear of the first week's 1 to 34 and of newcomers' 1000 to 3999.
        unsigned roll = rng() % 1000;
        if (roll < 3) n.phone = "1-555-" + std::to_string(rng() % 10000);
        else if (roll < 5) n.flags += ",V34";
        else if (roll < 7) n.status = n.status == "Down" ? "" : "Down";
        else if (roll < 9) n.sysop = "Sysop_" + std::to_string(rng() % 100000);
        else if (roll < 10) n.speed = n.speed == "9600" ? "33600" : "9600";
        else if (roll < 11) n.net = 100 + static_cast<int>(rng() % 700), n.node = 500 + static_cast<int>(rng() % 500);
    }
    std::vector<Node> kept;
    for (Node& n : *nodes)
        if (rng() % 1000 >= 3) kept.push_back(std::move(n));
    // Moving nodes out leaves the old vector's size as it was, so newcomers are counted from last
    // week's total: 33600 nodes give 100.
    for (size_t i = 0; i < nodes->size() * 3 / 1000; ++i)
        kept.push_back(random_node(rng, 1 + static_cast<int>(rng() % 4), 100 + static_cast<int>(rng() % 700),
                                   1000 + static_cast<int>(rng() % 3000)));
    // Moves and newcomers break the order text_of relies on, and std::unique finds duplicates only
    // when they are neighbours.
    std::sort(kept.begin(), kept.end(), [](const Node& a, const Node& b) {
        return std::tie(a.zone, a.net, a.node) < std::tie(b.zone, b.net, b.node);
    });
    // Two moved nodes, or two newcomers, can draw the same address; one of them stays.
    kept.erase(std::unique(kept.begin(), kept.end(), [](const Node& a, const Node& b) {
                   return a.zone == b.zone && a.net == b.net && a.node == b.node;
               }),
               kept.end());
    nodes->swap(kept);
}

// Wall seconds of one run of the program in folder, its output thrown away.
double run(const std::vector<std::string>& args, const fs::path& folder) {
    std::vector<char*> argv;
    // posix_spawn wants non-const pointers but leaves the strings alone. They point into args,
    // which outlives the call.
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only standard output is discarded, so the program's own error messages still reach the
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // The child alone changes folder, so the bench's own relative paths keep their meaning.
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    auto start = std::chrono::steady_clock::now();
    pid_t child;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::exit(1);
    int status = 0;
    waitpid(child, &status, 0);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    // Death by a signal counts as a failure too. Exiting here skips the cleanup in main, so the
    // work folder stays behind.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed in %s\n", args[0].c_str(), folder.c_str());
        std::exit(1);
    }
    return seconds;
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The braces choose the string constructor that takes a pair of iterators; a file that cannot
    // be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

int main(int argc, char** argv) {
    long lines = 35000;
    int weeks = 52;
    std::string lists_folder, keep;
    // Options are read in pairs, so a last option without a value is ignored, as is an unknown
    // pair.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--lines") == 0) lines = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--weeks") == 0) weeks = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--lists") == 0) lists_folder = argv[i + 1];
        else if (std::strcmp(argv[i], "--keep") == 0) keep = argv[i + 1];
    }
    fs::path work = keep.empty() ? fs::temp_directory_path() / ("history-bench." + std::to_string(getpid()))
                                 : fs::path(keep);
    // Deletes whatever the folder held, including one named with --keep, so that neither history
    // builds on an earlier run's files.
    fs::remove_all(work);
    fs::create_directories(work / "lists");
    fs::create_directories(work / "weekly");
    fs::create_directories(work / "import");
    std::vector<fs::path> lists;
    if (!lists_folder.empty()) {
        for (const auto& entry : fs::directory_iterator(lists_folder))
            if (entry.is_regular_file()) lists.push_back(fs::absolute(entry.path()));
        // A directory is read in no particular order. Paths compare as text, nodelist.10 before
        // nodelist.9, and both ways of building get that same order.
        std::sort(lists.begin(), lists.end());
    } else {
        std::mt19937 rng(2025);
        std::vector<Node> nodes;
        // The default 35000 lines give 33600 nodes, in zones 1 to 4 with 12 nodes to a net: n = 13
        // becomes zone 1, net 101, node 4. They come out already sorted, so week 0 needs no churn
        // before text_of.
        for (long n = 0; static_cast<long>(nodes.size()) < lines * 96 / 100; ++n)
            nodes.push_back(random_node(rng, 1 + static_cast<int>(n / 9000), 100 + static_cast<int>(n % 9000 / 12),
                                        1 + static_cast<int>(n % 12) * 3));
        for (int week = 0; week < weeks; ++week) {
            if (week > 0) churn(&nodes, rng);
            fs::path path = work / "lists" / ("nodelist." + std::to_string(week));
            std::ofstream(path, std::ios::binary) << text_of(nodes, week * 7);
            lists.push_back(path);
        }
    }
    const std::string listbuild = LISTBUILD_PATH;
    double compiles = 0;
    // All these runs share one folder, so each list meets the database and history left by the one
    // before.
    for (const fs::path& list : lists)
        compiles += run({listbuild, "-q", list.string(), "2", "5020", "1"}, work / "weekly");
    std::vector<std::string> args = {listbuild, "--history-import", "-q"};
    for (const fs::path& list : lists)
        args.push_back(list.string());
    double import = run(args, work / "import");
    bool same = file_bytes(work / "weekly" / "Nodes.Hst") == file_bytes(work / "import" / "Nodes.Hst");
    // The percentage is import time over the summed compile times: 5 s against 50 s prints 10%.
    std::printf("%zu lists: %.2f s compiled one by one, %.2f s imported (%.0f%%); histories %s\n",
                lists.size(), compiles, import, 100 * import / compiles, same ? "equal" : "DIFFER");
    std::printf("Nodes.Hst %ju bytes, Nodes.Hsn %ju bytes, Nodes.Ent %ju bytes\n",
                static_cast<uintmax_t>(fs::file_size(work / "weekly" / "Nodes.Hst")),
                static_cast<uintmax_t>(fs::file_size(work / "weekly" / "Nodes.Hsn")),
                static_cast<uintmax_t>(fs::file_size(work / "weekly" / "Nodes.Ent")));
    if (keep.empty()) fs::remove_all(work);
    return same ? 0 : 1;
}
