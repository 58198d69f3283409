// A small list with the structure a route walks (a zone, a region, two nets, a hub with nodes
// under it, a node directly under its host, points), its point list and macro, and jq run over
// what AddrFind prints: the JSON Lines slurped into one array, the filter's truth the result.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/addrfind/query_runner.h"

const std::string STRUCTURED_LIST =
    ";A FidoNet Nodelist for Saturday, March 8, 2025 -- Day number 067 : 04660\n"
    "Zone,2,Zone_Two,Europe,Zed_Coord,-Unpublished-,300,CM,IBN:zone.example.org\n"
    "Region,24,Region_24,Germany,Reg_Coord,49-1,9600,CM,INA:reg.example.org,IBN\n"
    ",5,Region_Node,Berlin,Ria_Moor,49-5,9600,XA\n"
    "Host,5020,Moscow_Net,Moscow,Net_Host,7-1,9600,CM,IBN:host.example.org:24555\n"
    ",1,Before_Hub,Moscow,Ben_Fore,7-2,9600\n"
    "Hub,100,Hub_One,Moscow,Hub_Keeper,7-3,9600,CM,IFC:hub.example.org\n"
    ",101,Under_Hub,Moscow,Una_Hub,7-4,9600,CM,ITN,INA:101.example.org,U,ENC,XYZ\n"
    "Point,7,Hub_Point,Moscow,Pat_Point,-Unpublished-,300\n"
    "Pvt,102,Private_Node,Moscow,Una_Hub,-Unpublished-,300\n"
    "Host,5030,Kiev_Net,Kiev,Kim_Host,380-1,9600,CM\n"
    ",7,Direct_Node,Kiev,Dan_Direct,380-7,9600,IBN,INA:[2001:db8::7]\n";

const std::string STRUCTURED_POINTS = "Karvel point list of 2:5030/7\n"
                                      "2,5030,7,3 Pia_Three\n"
                                      "!BOSS 2:5020/100 Hub_Keeper\n";

// Builds the database in dir, the point list added with -a; options go to the first run.
inline void build_structured(const TempDir& dir, const std::vector<std::string>& options = {},
                             const std::string& list = STRUCTURED_LIST) {
    dir.write("list.txt", list);
    dir.write("points.txt", STRUCTURED_POINTS);
    const std::string listbuild = program_path("NODETOOLS_LISTBUILD");
    std::vector<std::string> args = {"list.txt", "2", "5020", "1", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    ASSERT_EQ(run_program(listbuild, args, dir.path).status, 0);
    ASSERT_EQ(run_program(listbuild, {"points.txt", "2", "5020", "1", "-q", "-a"}, dir.path).status,
              0);
}

// Whether jq takes every line of output as JSON and the filter holds over their array.
inline ::testing::AssertionResult jq_holds(const std::string& output, const std::string& filter) {
    TempDir dir;
    dir.write("out.jsonl", output);
    RunResult run = run_program(NODETOOLS_JQ, {"-e", "-s", filter, "out.jsonl"}, dir.path);
    if (run.status == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "jq -e -s '" << filter << "' is " << run.out << " (status " << run.status
           << ") over:\n"
           << output;
}
