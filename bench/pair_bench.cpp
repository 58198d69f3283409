// Two commands timed in turn, A B A B ..., after a warm-up of each: the medians of their wall
// and processor times and peak memory, and the median of the A / B ratios pair by pair, so that
// a comparison holds while the machine's speed drifts. Times come from the kernel's accounting
// of each finished child (wait4); input and output are /dev/null.
//
//     pair_bench [-n RUNS] [--warmup N] --vs 'B COMMAND' -- A COMMAND [ARG ...]
//
// B is one string split at blanks, as a shell splits words without quotes; neither command is
// given a shell.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench/child_run.h"

namespace {

[[noreturn]] void usage() {
    std::fputs("usage: pair_bench [-n RUNS] [--warmup N] --vs 'B COMMAND' -- A COMMAND [ARG ...]\n",
               stderr);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    int runs = 21, warmup = 2;
    std::vector<std::string> a, b;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) usage();
        if (arg == "-n")
            runs = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--warmup")
            warmup = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--vs") {
            std::istringstream words(argv[++i]);
            for (std::string word; words >> word;)
                b.push_back(word);
        } else
            usage();
    }
    for (; i < argc; ++i)
        a.push_back(argv[i]);
    if (a.empty() || b.empty()) usage();

    for (int w = 0; w < warmup; ++w) {
        run_child(a, ".");
        run_child(b, ".");
    }
    std::vector<double> a_wall, b_wall, a_cpu, b_cpu, wall_ratio, cpu_ratio, a_peak, b_peak;
    int a_status = 0, b_status = 0;
    for (int r = 0; r < runs; ++r) {
        const Run x = run_child(a, ".");
        const Run y = run_child(b, ".");
        a_status = x.status;
        b_status = y.status;
        a_wall.push_back(x.wall);
        b_wall.push_back(y.wall);
        a_cpu.push_back(x.user + x.sys);
        b_cpu.push_back(y.user + y.sys);
        a_peak.push_back(static_cast<double>(x.peak_kib) / 1024);
        b_peak.push_back(static_cast<double>(y.peak_kib) / 1024);
        wall_ratio.push_back(x.wall / y.wall);
        if (y.user + y.sys > 0) cpu_ratio.push_back((x.user + x.sys) / (y.user + y.sys));
    }
    std::printf("pairs %d   A exit %d   B exit %d\n", runs, a_status, b_status);
    std::printf("A wall s %10.4f   cpu s %8.4f   peak MiB %6.1f\n", median(a_wall), median(a_cpu),
                median(a_peak));
    std::printf("B wall s %10.4f   cpu s %8.4f   peak MiB %6.1f\n", median(b_wall), median(b_cpu),
                median(b_peak));
    std::printf("A/B wall %10.3f", median(wall_ratio));
    if (!cpu_ratio.empty()) std::printf("   cpu %8.3f", median(cpu_ratio));
    std::printf("\n");
    return 0;
}
