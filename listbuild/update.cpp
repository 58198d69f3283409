// ListBuild --update: the command line, the configuration file, and for each network its plan,
// the look at its database's facts, and its build in a child process of its own. A child
// takes the build's globals, its current folder and its exits with it, so one network's
// failure is only that network's; its standard error comes back here to be said with the
// network's name and folder.
#include "listbuild/update.h"

#include <cstdio>
#include <cstring>

#include "common/config.h"
#include "common/text_util.h"
#include "listpatch/listpatch.h"
#include "platform/child_process.h"

namespace {

// Carries the two things a build needs through child_run's single context pointer. It owns
// neither: section points into the configuration and plan at update_network's plan, and both
// outlast the child_run call.
struct UpdateJob {
    const ConfigSection* section;
    const UpdatePlan* plan;
};

// The folder's file, for the facts and the count of records.
std::string in_folder(const std::string& folder, const char* name) {
    // Building the returned string copies the text, so the next call may reuse this one buffer.
    static char text[LIST_PATH_SIZE + 16];
    return text_in_folder(text, sizeof text, folder.c_str(), name);
}

// The result points into path's own characters, so the caller's string must outlive it. A path
// without a slash is returned whole.
const char* own_name(const std::string& path) {
    size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// The child: the differences applied as ListPatch applies them, then the list compiled as
// ListBuild compiles it, under -q so that only failures and warnings are written.
int update_child(void* context) {
    const UpdateJob* job = static_cast<const UpdateJob*>(context);
    const ConfigSection& section = *job->section;
    static PatchMade made;
    std::string list = job->plan->list;
    for (const std::string& difference : job->plan->differences) {
        // With no new name given, each step writes a list named by its day number, as nodelist.362
        // with nodediff.003 gives nodelist.003. A failure inside exits the process, which here
        // ends just this child.
        listpatch_make(list.c_str(), difference.c_str(), nullptr, &made);
        // A difference found already applied writes no list and sets no target, so the next one
        // must start from the same list as this one did.
        if (!made.already) list = made.target;
    }
    // Taken after the loop, so that the facts describe the list really compiled and not the full
    // list the plan began with.
    static FactsSource source;
    if (!update_source(list.c_str(), &source)) {
        std::fprintf(stderr, "ListBuild: %s: cannot be read\n", list.c_str());
        return 1;
    }
    std::vector<std::string> words = {"ListBuild", "-q", "-d", section.database};
    for (const std::string& name : section.pointlists)
        words.insert(words.end(), {"-l", name});
    for (const std::string& name : section.points24)
        words.insert(words.end(), {"-p", name});
    if (!section.charset.empty()) words.insert(words.end(), {"--charset", section.charset});
    words.insert(words.end(),
                 {"--", list, std::to_string(section.address.zone),
                  std::to_string(section.address.net), std::to_string(section.address.node)});
    std::vector<char*> argv;
    // These pointers lead into the strings of words, so words must not grow or change from here
    // on.
    for (std::string& word : words)
        argv.push_back(word.data());
    // The closing null is not counted: the argument count below comes from words, not from argv.
    argv.push_back(nullptr);
    CompilerSettings preset{};
    preset.domain = section.domain.c_str();
    preset.source = &source;
    return listbuild_build(static_cast<int>(words.size()), argv.data(), &preset);
}

// Each line the child wrote, said again with the network's name and folder in place of its
// program's name.
void report_lines(const ConfigSection& section, const char* text, int32_t count) {
    const char* end = text + count;
    for (const char* line = text; line < end;) {
        // The text is bounded by count, not by a terminator, and its last line may lack a newline;
        // that line then runs to end.
        const char* stop = static_cast<const char*>(std::memchr(line, '\n', end - line));
        if (stop == nullptr) stop = end;
        std::string rest(line, stop);
        for (const char* program : {"ListBuild: ", "ListPatch: "})
            if (rest.rfind(program, 0) == 0) rest.erase(0, std::strlen(program));
        std::fprintf(stderr, "ListBuild: %s (%s): %s\n", section.domain.c_str(),
                     section.database.c_str(), rest.c_str());
        line = stop + 1;
    }
}

void report_failure(const ConfigSection& section, const std::string& reason) {
    report_lines(section, reason.c_str(), static_cast<int32_t>(reason.size()));
}

// 33699 as "33,699".
std::string grouped(long value) {
    std::string digits = std::to_string(value);
    // Commas go in from the right, so the positions still to come do not shift: 1234567 takes one
    // at 4, then one at 1, giving 1,234,567. Three digits or fewer start at 0 or below and stay as
    // they are.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

// Checks run from cheap to costly: the section's keys, the plan, the kept facts, and only then a
// child. True means built or already current; each false has had a line written to standard error
// first.
bool update_network(const Config& config, const ConfigSection& section, bool quiet) {
    std::string error;
    if (!config_database_check(config, section, &error)) {
        report_failure(section, error);
        return false;
    }
    // When both keys are absent, just nodelist is named.
    const char* missing = section.nodelist.empty() ? "nodelist" : "address";
    if (section.nodelist.empty() || !section.has_address) {
        report_failure(section, config.path + ":" + std::to_string(section.line) + ": no " +
                                    missing + " key, which --update needs");
        return false;
    }
    // Shared by all networks in turn; update_plan empties it before filling it, so nothing carries
    // over from the network before.
    static UpdatePlan plan;
    if (!update_plan(section.nodelist, section.nodediff, &plan, &error)) {
        report_failure(section, error);
        return false;
    }
    static DatabaseFacts facts;
    static FactsProblem problem;
    std::string facts_path = in_folder(section.database, DATABASE_FACTS_NAME);
    // Facts that cannot be read are no failure: the network then counts as out of date and is
    // built.
    bool read = database_facts_read(facts_path.c_str(), &facts, &problem) == FACTS_READ;
    if (read && update_is_current(plan, facts)) {
        if (!quiet) std::printf("%s: up to date\n", section.domain.c_str());
        return true;
    }
    UpdateJob job = {&section, &plan};
    static char errors[16384];
    ChildOutcome outcome;
    if (child_run(update_child, &job, errors, sizeof errors, &outcome) != 0) {
        report_failure(section, std::string("cannot start its build: ") + std::strerror(errno));
        return false;
    }
    // Said before the status is looked at, since a build that succeeds may still have written
    // warnings, and these appear under -q too.
    report_lines(section, errors, outcome.error_count);
    if (outcome.status != 0) {
        // A child that failed without a word would otherwise leave no trace but the exit status.
        if (outcome.error_count == 0)
            report_failure(section,
                           "its build ended with status " + std::to_string(outcome.status));
        return false;
    }
    if (quiet) return true;
    std::string made = own_name(plan.list);
    // The child's variables never reach this process, so the name of the list it compiled is read
    // from the facts it left on disk. The plan's full list stands in when they cannot be read.
    if (database_facts_read(facts_path.c_str(), &facts, &problem) == FACTS_READ)
        made = facts.source.name;
    std::string line = section.domain + ": " + made;
    // With two differences the line reads "NODELIST.010 from NODELIST.362 and NODEDIFF.003,
    // NODEDIFF.010"; with none, just the list's name.
    for (size_t i = 0; i < plan.differences.size(); ++i)
        line += (i == 0 ? std::string(" from ") + own_name(plan.list) + " and " : ", ") +
                own_name(plan.differences[i]);
    long records = database_count_records(in_folder(section.database, "Nodes.Dat").c_str());
    std::printf("%s, %s record%s\n", line.c_str(), grouped(records).c_str(),
                records == 1 ? "" : "s");
    return true;
}

} // namespace

bool update_requested(int argc, char** argv) {
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--update") == 0) return true;
    return false;
}

int update_run(int argc, char** argv) {
    const char* file = nullptr;
    bool quiet = false;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (std::strcmp(word, "--update") == 0) continue;
        if (std::strcmp(word, "-q") == 0) {
            quiet = true;
        } else if (std::strncmp(word, "-C", 2) == 0 && (word[2] != '\0' || i + 1 < argc)) {
            // Both -CFILE and -C FILE are taken; the second form also consumes the next word. A
            // bare -C at the end falls through to the error below.
            file = word[2] != '\0' ? word + 2 : argv[++i];
        } else if (word[0] == '-') {
            std::fprintf(stderr,
                         "ListBuild: --update takes network names, -C FILE and -q, not %s\n", word);
            return 1;
        } else {
            names.emplace_back(word);
        }
    }
    std::string path, error;
    if (!config_locate(file, &path)) {
        std::fprintf(stderr,
                     "ListBuild: --update: no configuration file (see nodelists.conf(5))\n");
        return 1;
    }
    static Config config;
    if (!config_read(path.c_str(), &config, &error)) {
        std::fprintf(stderr, "ListBuild: %s\n", error.c_str());
        return 1;
    }
    std::vector<const ConfigSection*> chosen;
    int status = 0;
    // An unknown name costs the run its zero status but does not keep the other networks from
    // being updated.
    for (const std::string& name : names) {
        const ConfigSection* section = config_domain(config, name);
        if (section != nullptr) {
            chosen.push_back(section);
            continue;
        }
        std::fprintf(stderr, "ListBuild: %s: no such network in %s\n", name.c_str(), path.c_str());
        status = 1;
    }
    // Tests names, not chosen: when every name given is unknown, nothing is built, rather than
    // every network.
    if (names.empty())
        for (const ConfigSection& section : config.sections)
            chosen.push_back(&section);
    // Goes on past a failed network; one failure is enough to make the whole run return 1.
    for (const ConfigSection* section : chosen)
        if (!update_network(config, *section, quiet)) status = 1;
    return status;
}
