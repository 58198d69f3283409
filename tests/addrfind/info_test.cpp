// --info: the list a database was built from (its own name, its header's date, day number and
// CRC), when it was built and its domain, and counts taken from the files, which an -a run
// changes; checked against counts that awk takes from the lists themselves.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/addrfind/json_fixture.h"

namespace {

// The lists' own counts, by awk: "NODES POINTS IBN INA IFC ITN CM" of a nodelist (its Point
// lines are points), or "RECORDS MACROS" of a point list.
std::string awk_counts(const TempDir& dir, const char* script) {
    RunResult run = run_program("/bin/sh", {"-c", script}, dir.path);
    EXPECT_EQ(run.status, 0);
    return run.out.substr(0, run.out.find('\n'));
}

constexpr const char* LIST_COUNTS =
    R"(awk -F, '!/^;/ { if ($1 == "Point") p++; else n++;
        for (i = 8; i <= NF; i++) { f = $i; sub(/:.*/, "", f); c[f]++ } }
        END { printf "%d %d %d %d %d %d %d\n", n, p, c["IBN"], c["INA"], c["IFC"], c["ITN"], c["CM"] }' list.txt)";
constexpr const char* POINT_COUNTS =
    R"(awk '/^[0-9]/ { r++ } /^!/ { r++; m++ } END { printf "%d %d\n", r, m }' points.txt)";

std::string info_json(const TempDir& db) {
    Query q = run_addrfind({"--json", "--info"}, db.path.string());
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.err, "");
    return q.out;
}

TEST(Info, TheCountsAreTheListsAndAnAdditionChangesThem) {
    TempDir db;
    db.write("list.txt", STRUCTURED_LIST);
    db.write("points.txt", STRUCTURED_POINTS);
    const std::string listbuild = program_path("NODETOOLS_LISTBUILD");
    ASSERT_EQ(run_program(listbuild, {"list.txt", "2", "5020", "1", "-q", "--domain", "fidonet"},
                          db.path)
                  .status,
              0);
    int nodes = 0, points = 0, ibn = 0, ina = 0, ifc = 0, itn = 0, cm = 0;
    ASSERT_EQ(std::sscanf(awk_counts(db, LIST_COUNTS).c_str(), "%d %d %d %d %d %d %d", &nodes,
                          &points, &ibn, &ina, &ifc, &itn, &cm),
              7);
    // Nodes.Dat's time, which a run that adds to the database moves on.
    auto built = [&] { return awk_counts(db, "date -u -r Nodes.Dat +%Y-%m-%dT%H:%M:%SZ"); };
    const std::string flags = R"({"IBN": )" + std::to_string(ibn) + R"(, "INA": )" +
                              std::to_string(ina) + R"(, "IFC": )" + std::to_string(ifc) +
                              R"(, "ITN": )" + std::to_string(itn) + R"(, "CM": )" +
                              std::to_string(cm) + "}";
    auto expected = [&](int records, int all_points, int macros) {
        return R"(.[0] == {"list": "list.txt", "date": "2025-03-08", "day_number": 67,
                  "crc": 4660, "built": ")" + built() + R"(", "domain": "fidonet", "charset": null,
                  "records": )" + std::to_string(records) + R"(, "zones": [{"zone": 2, "nodes": )" +
               std::to_string(nodes) + "}], \"points\": " + std::to_string(all_points) +
               ", \"macros\": " + std::to_string(macros) + ", \"flags\": " + flags + "}";
    };
    EXPECT_TRUE(jq_holds(info_json(db), expected(nodes + points, points, 0)));

    ASSERT_EQ(run_program(listbuild, {"points.txt", "2", "5020", "1", "-q", "-a"}, db.path).status, 0);
    int added = 0, macros = 0;
    ASSERT_EQ(std::sscanf(awk_counts(db, POINT_COUNTS).c_str(), "%d %d", &added, &macros), 2);
    EXPECT_TRUE(jq_holds(info_json(db), expected(nodes + points + added, points + added - macros,
                                                 macros)));

    Query quiet = run_addrfind({"-q", "--info"}, db.path.string());
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out.substr(0, quiet.out.find("built\t")),
              "list\tlist.txt\ndate\t2025-03-08\nday\t67\ncrc\t4660\n");
    EXPECT_NE(quiet.out.find("\nzone\t2\t" + std::to_string(nodes) + "\n"), std::string::npos);
    EXPECT_NE(quiet.out.find("\nflag\tIBN\t" + std::to_string(ibn) + "\n"), std::string::npos);
    // --info asks no query of its own.
    EXPECT_EQ(run_addrfind({"-q", "--info", "2:5020/1"}, db.path.string()).status, 1);
    EXPECT_EQ(run_addrfind({"-q", "--info", "-f", "IBN"}, db.path.string()).status, 1);
}

// A database from before the list was named, or without the entry files: what it knows is
// given, and the rest said to need a rebuild.
TEST(Info, AnOlderDatabaseSaysWhatItLacks) {
    TempDir db;
    build_structured(db);
    db.write("Nodes.Inf", "address 2:5020/1\n");
    EXPECT_TRUE(jq_holds(info_json(db), R"(.[0] | .list == null and .date == null and
                                           .records > 0 and .flags.IBN == 4)"));
    std::filesystem::remove(db.path / "Nodes.Ent");
    std::filesystem::remove(db.path / "Nodes.Map");
    const std::string nodes = awk_counts(db, LIST_COUNTS);
    EXPECT_TRUE(jq_holds(info_json(db), R"(.[0] | .flags == null and .zones[0].nodes == )" +
                                            nodes.substr(0, nodes.find(' '))));
    Query text = run_addrfind({"--info"}, db.path.string());
    EXPECT_EQ(text.status, 0);
    const std::string shown = answers(text.out);
    EXPECT_EQ(shown.substr(0, shown.find('\n') + 1),
              "List:     unknown (the database is older than that fact: rebuild it)\n");
    EXPECT_NE(shown.find("\nFlags:    not counted (no Nodes.Ent: rebuild the database)\n"),
              std::string::npos)
        << shown;
}

// The 2025 daily list, where NODETOOLS_REAL_LISTS names the folder that holds it: every count
// as awk takes it from the list (carriage returns and the end-of-file mark dropped, each flag
// of a line once, letter case ignored).
TEST(Info, TheCountsOfARealListAreTheListsOwn) {
    const char* folder = std::getenv("NODETOOLS_REAL_LISTS");
    if (folder == nullptr) GTEST_SKIP() << "NODETOOLS_REAL_LISTS names no folder of real lists";
    const std::filesystem::path list =
        std::filesystem::path(folder) / "oldzoomer-ru-nodelistj__src_test_resources__nodelist.txt";
    if (!std::filesystem::exists(list)) GTEST_SKIP() << list << " is not there";
    TempDir db;
    std::filesystem::copy_file(list, db.path / "NODELIST.067");
    ASSERT_EQ(run_program(program_path("NODETOOLS_LISTBUILD"), {"NODELIST.067", "2", "5020", "1", "-q"},
                          db.path)
                  .status,
              0);
    const std::string counts = awk_counts(db, R"(tr -d '\r\032' < NODELIST.067 | awk -F, '
        !/^;/ && NF > 1 { if ($1 == "Zone") z = $2; if ($1 == "Point") p++; else n[z]++; r++; seen = " ";
          for (i = 8; i <= NF; i++) { f = toupper($i); gsub(/^ +| +$/, "", f); sub(/:.*/, "", f);
            if (index(seen, " " f " ")) continue; seen = seen f " "; c[f]++ } }
        END { printf "(.records == %d) and (.points == %d) and (.flags == {\"IBN\": %d, \"INA\": %d, \"IFC\": %d, \"ITN\": %d, \"CM\": %d}) and (.zones == [", r, p, c["IBN"], c["INA"], c["IFC"], c["ITN"], c["CM"];
              first = 1; for (zone = 1; zone <= 65535; zone++) if (zone in n) { printf "%s{\"zone\": %d, \"nodes\": %d}", first ? "" : ", ", zone, n[zone]; first = 0 }
              printf "])\n" }')");
    EXPECT_TRUE(jq_holds(info_json(db), ".[0] | " + counts));
}

} // namespace
