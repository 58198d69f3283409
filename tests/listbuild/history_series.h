// A small series of weekly nodelists, each dated by its header, in which every kind of change
// happens once: the lists, and ListBuild and AddrFind run over them in a folder.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

inline std::string dated_header(const char* date_words, int day_number) {
    return ";A FidoNet Nodelist for Friday, " + std::string(date_words) + " -- Day number " +
           std::to_string(day_number) + " : 00000\n";
}

// Week 1, 2025-01-03: the baseline.
inline std::string week1() {
    return dated_header("January 3, 2025", 3) +
           "Zone,2,Zone_Two,Europe,Zed_Keeper,7-000,9600,CM\n"
           "Host,5020,Moscow_Net,Moscow,Net_Keeper,7-495-0,9600,CM\n"
           ",1,Sys_One,Moscow,Ivan_Petrov,7-495-1,9600,CM,IBN\n"
           ",2,Sys_Two,Moscow,Olga_Ivanova,7-495-2,2400,XA\n"
           "Down,3,Sys_Three,Moscow,Pavel_Sokolov,7-495-3,300\n"
           ",4,Mover,Moscow,Moving_Man,7-495-4,9600\n"
           ",5,Gone,Moscow,Leaving_Soon,7-495-5,9600\n"
           "Host,5030,Piter_Net,Piter,Piter_Keeper,7-812-0,9600\n"
           ",1,Sys_P,Piter,Maria_Popova,7-812-1,9600, V34 ,XA\n";
}

// Week 2, 2025-01-10: each field changed once, a flag added and one removed, a node moved to
// another net, one gone, one new, a Down node back up; the Zone line's node unchanged, and the
// flags of 2:5030/1 only blanked and reordered, which changes nothing.
inline std::string week2() {
    return dated_header("January 10, 2025", 10) +
           "Zone,2,Zone_Two,Europe,Zed_Keeper,7-000,9600,CM\n"
           "Host,5020,Moscow_Net,Moscow,Net_Keeper,7-495-0,9600,CM\n"
           ",1,Sys_Uno,Moscow,Ivan_Petrov,7-495-1,9600,CM,INA:one.example\n"
           ",2,Sys_Two,Tver,Olga_Petrova,7-482-2,9600,XA\n"
           ",3,Sys_Three,Moscow,Pavel_Sokolov,7-495-3,300\n"
           ",6,Newcomer,Moscow,New_Comer,7-495-6,9600\n"
           "Host,5030,Piter_Net,Piter,Piter_Keeper,7-812-0,9600\n"
           "Hub,1,Sys_P,Piter,Maria_Popova,7-812-1,9600,XA,V34\n"
           ",4,Mover,Piter,Moving_Man,7-812-4,9600\n";
}

// Week 3, 2025-01-17: 2:5020/1 changes its phone.
inline std::string week3() {
    std::string list = week2();
    list.replace(0, list.find('\n') + 1, dated_header("January 17, 2025", 17));
    list.replace(list.find("7-495-1,"), 8, "7-495-9,");
    return list;
}

// What AddrFind -q --changes prints for week 2, line by line.
inline std::vector<std::string> week2_changes() {
    return {
        "2025-01-10\t2:5020/1\tchanged\tsystem\tSys_One\tSys_Uno",
        "2025-01-10\t2:5020/1\tchanged\tflag\tIBN\t",
        "2025-01-10\t2:5020/1\tchanged\tflag\t\tINA:one.example",
        "2025-01-10\t2:5020/2\tchanged\tlocation\tMoscow\tTver",
        "2025-01-10\t2:5020/2\tchanged\toperator\tOlga_Ivanova\tOlga_Petrova",
        "2025-01-10\t2:5020/2\tchanged\tphone\t7-495-2\t7-482-2",
        "2025-01-10\t2:5020/2\tchanged\tspeed\t2400\t9600",
        "2025-01-10\t2:5020/3\tchanged\tstatus\tDown\t",
        "2025-01-10\t2:5020/4\tremoved",
        "2025-01-10\t2:5020/5\tremoved",
        "2025-01-10\t2:5020/6\tadded",
        "2025-01-10\t2:5030/1\tchanged\tstatus\t\tHub",
        "2025-01-10\t2:5030/4\tadded",
    };
}

inline RunResult build_list(const TempDir& dir, const std::string& name, const std::string& list,
                            std::vector<std::string> options = {}) {
    dir.write(name, list);
    std::vector<std::string> args = {name, "2", "5020", "1"};
    args.insert(args.end(), options.begin(), options.end());
    return run_program(program_path("NODETOOLS_LISTBUILD"), args, dir.path);
}

struct Answer {
    int status;
    std::string out;
    std::string err;
};

// A program run in dir, standard error kept apart.
inline Answer run_in(const TempDir& dir, const char* variable, const std::vector<std::string>& args) {
    TempDir errors;
    std::string err_path = errors.file("stderr");
    RunResult run = run_program(program_path(variable), args, dir.path, [&] {
        int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        return fd >= 0 && dup2(fd, 2) >= 0;
    });
    return {run.status, run.out, errors.read("stderr")};
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
        lines.push_back(text.substr(from, end - from));
    return lines;
}

// The days line of the history in dir.
inline std::string recorded_days(const TempDir& dir) {
    std::vector<std::string> lines = lines_of(dir.read("Nodes.Hst"));
    return lines.size() > 1 ? lines[1] : "";
}
