// ListBuild --update end to end: two networks' weekly spools (full lists, differences, both at
// once, a late one, nothing new) run week by week and answered by AddrFind; one network
// failing while the other updates; the networks named on the command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/list_crc.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// A network's list of a week: a Zone line, a Host line and 3 + week nodes whose operators carry
// the week, under a header dated the first Friday of 2026 plus the weeks.
struct WeekList {
    std::string head;
    std::vector<std::string> lines;
    std::string bytes;
    int day;
};

struct Network {
    const char* domain;
    int zone, net;
    const char* list; // base names
    const char* diff;
};
const Network FIDO = {"fidonet", 2, 5020, "NODELIST", "NODEDIFF"};
const Network OTH = {"othnet", 2, 1, "OTHNET", "OTHDIFF"};

WeekList week_list(const Network& network, int week) {
    WeekList list;
    list.lines = {";S week " + std::to_string(week),
                  "Zone," + std::to_string(network.zone) + ",Zone_Hub,Here,Zed_Coord,-,300,XA",
                  "Host," + std::to_string(network.net) + ",Host_Hub,Here,Host_Op,-,300,XA"};
    for (int node = 1; node <= 3 + week; ++node)
        list.lines.push_back("," + std::to_string(node) + ",Node_" + std::to_string(node) +
                             ",Here,Op" + std::to_string(node) + "_Week" + std::to_string(week) +
                             ",-,300,XA");
    std::string body;
    for (const std::string& line : list.lines)
        body += line + "\r\n";
    std::tm date{};
    date.tm_year = 126;
    date.tm_mon = 0;
    date.tm_mday = 2 + 7 * week;
    date.tm_hour = 12;
    time_t seconds = timegm(&date);
    gmtime_r(&seconds, &date);
    char when[64], head[160];
    std::strftime(when, sizeof when, "%A, %B %d, %Y", &date);
    list.day = date.tm_yday + 1;
    std::snprintf(head, sizeof head, ";A %s Nodelist for %s -- Day number %03d : %05u",
                  network.domain, when, list.day, unsigned{crc16(body)});
    list.head = head;
    list.bytes = list.head + "\r\n" + body + "\x1a";
    return list;
}

// Every line of the old list goes, every line of the new one comes.
std::string difference(const WeekList& from, const WeekList& to) {
    std::string text = from.head + "\r\nD" + std::to_string(from.lines.size() + 1) + "\r\nA" +
                       std::to_string(to.lines.size() + 1) + "\r\n" + to.head + "\r\n";
    for (const std::string& line : to.lines)
        text += line + "\r\n";
    return text + "\x1a";
}

std::string dated(const char* base, int day) {
    char name[64];
    std::snprintf(name, sizeof name, "%s.%03d", base, day);
    return name;
}

struct Outcome {
    int status;
    std::string out, err;
};

// The folder's files with their bytes and modification times, to tell a rewrite.
std::map<std::string, std::pair<std::string, int64_t>> snapshot(const TempDir& dir,
                                                                const std::string& folder) {
    std::map<std::string, std::pair<std::string, int64_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file(folder))) {
        struct stat facts {};
        stat(entry.path().c_str(), &facts);
        std::string name = entry.path().filename().string();
        files[name] = {dir.read(folder + "/" + name),
                       int64_t{facts.st_mtim.tv_sec} * 1000000000 + facts.st_mtim.tv_nsec};
    }
    return files;
}

// A spool folder per network and a database folder per network beside the file that names
// them.
struct Spool {
    TempDir dir;
    Spool() {
        for (const char* folder : {"spool/fido", "spool/oth", "db/fido", "db/oth"})
            std::filesystem::create_directories(dir.file(folder));
        dir.write("nodelists.conf", "[fidonet]\ndatabase = db/fido\naddress = 2:5020/1\n"
                                    "nodelist = spool/fido/NODELIST\n"
                                    "nodediff = spool/fido/NODEDIFF\n\n"
                                    "[othnet]\ndatabase = db/oth\naddress = 2:1/100\n"
                                    "nodelist = spool/oth/OTHNET\n"
                                    "nodediff = spool/oth/OTHDIFF\ncharset = CP866\n");
    }
    static std::string folder(const Network& network) {
        return network.domain == FIDO.domain ? "fido" : "oth";
    }
    void full(const Network& network, int week) const {
        WeekList list = week_list(network, week);
        dir.write("spool/" + folder(network) + "/" + dated(network.list, list.day), list.bytes);
    }
    void diff(const Network& network, int week) const {
        WeekList list = week_list(network, week);
        dir.write("spool/" + folder(network) + "/" + dated(network.diff, list.day),
                  difference(week_list(network, week - 1), list));
    }
    Outcome update(std::vector<std::string> args) const {
        args.insert(args.begin(), {"--update", "-C", "nodelists.conf"});
        std::string err = dir.file("stderr");
        RunResult run = run_program(program_path("NODETOOLS_LISTBUILD"), args, dir.path, [err] {
            int handle = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            return handle >= 0 && dup2(handle, 2) == 2;
        });
        return {run.status, run.out, dir.read("stderr")};
    }
    // What AddrFind answers from the network's database.
    std::string answer(const Network& network, const std::string& query) const {
        return run_program(program_path("NODETOOLS_ADDRFIND"),
                           {"-q", "-d", "db/" + folder(network), query}, dir.path)
            .out;
    }
};

std::string node_address(const Network& network, int node) {
    return std::to_string(network.zone) + ":" + std::to_string(network.net) + "/" +
           std::to_string(node);
}

// A month of weeks for two networks, each week's spool run through --update, and the
// database asked for the week's newest node.
TEST(Update, AMonthOfWeeklySpoolsForTwoNetworks) {
    Spool spool;
    struct Week {
        const char* what;
        struct Arrival {
            const Network* network;
            bool full; // else the difference to the week's list
            int week;
        };
        std::vector<Arrival> arrivals;
        int fido_week, oth_week; // the week each database holds after the run
        std::string out;
    };
    auto day = [](const Network& n, int week) { return dated(n.list, week_list(n, week).day); };
    auto diff = [](const Network& n, int week) { return dated(n.diff, week_list(n, week).day); };
    const Week weeks[] = {
        {"the first full lists",
         {{&FIDO, true, 0}, {&OTH, true, 0}},
         0,
         0,
         "fidonet: " + day(FIDO, 0) + ", 5 records\nothnet: " + day(OTH, 0) + ", 5 records\n"},
        {"last week's list and this week's difference",
         {{&FIDO, false, 1}, {&OTH, false, 1}},
         1,
         1,
         "fidonet: " + day(FIDO, 1) + " from " + day(FIDO, 0) + " and " + diff(FIDO, 1) +
             ", 6 records\nothnet: " + day(OTH, 1) + " from " + day(OTH, 0) + " and " +
             diff(OTH, 1) + ", 6 records\n"},
        {"the full list beside its difference, and a difference that is late",
         {{&FIDO, true, 2}, {&FIDO, false, 2}},
         2,
         1,
         "fidonet: " + day(FIDO, 2) + ", 7 records\nothnet: up to date\n"},
        {"the late difference with this week's: two in a row",
         {{&FIDO, false, 3}, {&OTH, false, 2}, {&OTH, false, 3}},
         3,
         3,
         "fidonet: " + day(FIDO, 3) + " from " + day(FIDO, 2) + " and " + diff(FIDO, 3) +
             ", 8 records\nothnet: " + day(OTH, 3) + " from " + day(OTH, 1) + " and " +
             diff(OTH, 2) + ", " + diff(OTH, 3) + ", 8 records\n"},
        {"a full list for a list already compiled, a difference already applied",
         {{&OTH, true, 3}, {&FIDO, false, 2}},
         3,
         3,
         "fidonet: up to date\nothnet: up to date\n"},
    };
    for (const Week& week : weeks) {
        SCOPED_TRACE(week.what);
        for (const auto& arrival : week.arrivals) {
            if (arrival.full)
                spool.full(*arrival.network, arrival.week);
            else
                spool.diff(*arrival.network, arrival.week);
        }
        Outcome run = spool.update({});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.out, week.out);
        for (const auto& [network, held] :
             {std::pair{&FIDO, week.fido_week}, std::pair{&OTH, week.oth_week}}) {
            const int newest = 3 + held;
            // The section's domain is the database's, so the answer carries it.
            EXPECT_EQ(spool.answer(*network, node_address(*network, newest)),
                      node_address(*network, newest) + "@" + network->domain + "\tOp" +
                          std::to_string(newest) + " Week" + std::to_string(held) + "\n");
            // A patched list is the week's list byte for byte.
            WeekList list = week_list(*network, held);
            EXPECT_EQ(spool.dir.read("spool/" + Spool::folder(*network) + "/" +
                                     dated(network->list, list.day)),
                      list.bytes);
        }
        // Nothing new: not one database file written again.
        auto before = snapshot(spool.dir, "db/fido");
        Outcome again = spool.update({});
        EXPECT_EQ(again.out, "fidonet: up to date\nothnet: up to date\n");
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(snapshot(spool.dir, "db/fido"), before);
        EXPECT_NE(spool.dir.read("db/fido/Nodes.Inf").find("domain fidonet\n"), std::string::npos);
        // The section's charset is stored with its database; a section without one stores none.
        EXPECT_NE(spool.dir.read("db/oth/Nodes.Inf").find("charset cp866\n"), std::string::npos);
        EXPECT_EQ(spool.dir.read("db/fido/Nodes.Inf").find("charset"), std::string::npos);
    }
}

// A network that fails says so on one line that names it and its folder, with or without -q;
// its database stays as it was, and the other network updates all the same.
TEST(Update, OneNetworkFailingLeavesTheOtherUpdated) {
    struct Case {
        const char* what;
        void (*spoil)(const Spool& spool);
        std::string err;
    };
    const Case cases[] = {
        {"a difference whose list fails its CRC",
         [](const Spool& spool) {
             std::string name = "spool/oth/" + dated(OTH.diff, week_list(OTH, 1).day);
             spool.diff(OTH, 1);
             std::string bytes = spool.dir.read(name);
             bytes.replace(bytes.find("Op1_Week1"), 9, "Op1_Week9");
             spool.dir.write(name, bytes);
         },
         "ListBuild: othnet (db/oth): spool/oth/" + dated(OTH.list, week_list(OTH, 1).day) +
             ": fails its CRC check"},
        {"no list of the name",
         [](const Spool& spool) {
             std::filesystem::remove(
                 spool.dir.file("spool/oth/" + dated(OTH.list, week_list(OTH, 0).day)));
         },
         "ListBuild: othnet (db/oth): spool/oth/OTHNET: no list of that name\n"},
        {"no database folder",
         [](const Spool& spool) { std::filesystem::remove_all(spool.dir.file("db/oth")); },
         "ListBuild: othnet (db/oth): nodelists.conf:8: the database folder db/oth does not "
         "exist\n"},
    };
    for (const Case& c : cases) {
        for (bool quiet : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (quiet ? " -q" : ""));
            Spool spool;
            spool.full(FIDO, 0);
            spool.full(OTH, 0);
            ASSERT_EQ(spool.update({}).status, 0);
            spool.diff(FIDO, 1);
            c.spoil(spool);
            auto before = std::filesystem::exists(spool.dir.file("db/oth"))
                              ? snapshot(spool.dir, "db/oth")
                              : decltype(snapshot(spool.dir, "db/oth")){};
            Outcome run =
                spool.update(quiet ? std::vector<std::string>{"-q"} : std::vector<std::string>{});
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err.substr(0, c.err.size()), c.err);
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(run.out, quiet ? ""
                                     : "fidonet: " + dated(FIDO.list, week_list(FIDO, 1).day) +
                                           " from " + dated(FIDO.list, week_list(FIDO, 0).day) +
                                           " and " + dated(FIDO.diff, week_list(FIDO, 1).day) +
                                           ", 6 records\n");
            EXPECT_EQ(spool.answer(FIDO, "2:5020/4"), "2:5020/4@fidonet\tOp4 Week1\n");
            if (!before.empty()) {
                EXPECT_EQ(snapshot(spool.dir, "db/oth"), before);
            }
        }
    }
}

// The networks named are the ones updated, in the order given; a name the file does not hold
// fails alone; other words are refused before anything is done.
TEST(Update, TheNetworksNamedAndTheCommandLine) {
    Spool spool;
    spool.full(FIDO, 0);
    spool.full(OTH, 0);
    Outcome named = spool.update({"othnet", "nonet", "-q"});
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.out, "");
    EXPECT_EQ(named.err, "ListBuild: nonet: no such network in nodelists.conf\n");
    EXPECT_TRUE(spool.dir.exists("db/oth/Nodes.Dat"));
    EXPECT_FALSE(spool.dir.exists("db/fido/Nodes.Dat"));
    Outcome both = spool.update({"FidoNet", "othnet"});
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(both.out, "fidonet: " + dated(FIDO.list, week_list(FIDO, 0).day) +
                            ", 5 records\nothnet: up to date\n");

    Outcome wrong = spool.update({"-a"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.err, "ListBuild: --update takes network names, -C FILE and -q, not -a\n");
    spool.dir.write("nodelists.conf", "[fidonet]\ncolour = blue\n");
    Outcome unread = spool.update({});
    EXPECT_EQ(unread.status, 1);
    EXPECT_EQ(unread.err.rfind("ListBuild: nodelists.conf:2: ", 0), 0u) << unread.err;
    EXPECT_EQ(unread.out, "");
}

} // namespace
