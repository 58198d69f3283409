// ListBuild --history-import: the history of a network built from its old lists. Each list is
// read as any list is (packed or not) and parsed once into its nodes by address, no index
// built; the lists are taken in the order of their days and each compared with the one before,
// as the weekly builds would have compared them. Only the history's two files are written, under
// the lock and through the staging folder as a build writes them; the database's own files stay
// as they are. A history already there is refused: its baseline's nodes are not kept, so the
// older weeks could not be joined to it without a gap.
#include <algorithm>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/database_facts.h"
#include "common/text_util.h"
#include "listbuild/history_write.h"
#include "listbuild/listbuild.h"
#include "platform/file_ops.h"

namespace {

constexpr char IMPORT_OPTION[] = "--history-import";
constexpr char FOLDER_VARIABLE[] = "KARVEL_NODEDB";

struct ImportList {
    std::string name;
    int32_t day;
};

// The driver's, so that its messages follow -q.
CompilerSettings* run_settings;
ListSource source;

[[noreturn]] void import_fail(const char* name, const char* reason) {
    static char text[LIST_PATH_SIZE + 256];
    std::snprintf(text, sizeof text, "%s %s", name, reason);
    listbuild_fail("\n%s\n", text, name, reason);
}

// -q, -d folder (or -dfolder) and the lists, "--" ending the options.
void read_arguments(int argc, char** argv, std::vector<const char*>* lists) {
    bool ended = false;
    const char* wrong = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        if (ended || !text_is_option(word)) {
            lists->push_back(word);
        } else if (std::strcmp(word, "--") == 0) {
            ended = true;
        } else if (std::strcmp(word, IMPORT_OPTION) == 0) {
        } else if (std::strcmp(word, "-q") == 0 || std::strcmp(word, "-Q") == 0) {
            run_settings->quiet = 1;
        } else if (text_equal_folded(word, "-d", 2) && word[2] != '\0') {
            run_settings->folder = word + 2;
        } else if (text_equal_folded(word, "-d", 2) && i + 1 < argc) {
            run_settings->folder = argv[++i];
        } else if (wrong == nullptr) {
            wrong = word;
        }
    }
    // Reported once -q, wherever it stands, is known.
    if (wrong != nullptr) import_fail(wrong, "is no option of --history-import (-d folder, -q)");
}

// A list opened as a build opens it, and its day read from its first bytes or its file.
int32_t open_list(const char* name) {
    list_input_open(&source, name, run_settings);
    source.head_count = text_peek(&source.input, source.head, LIST_PEEK_SIZE);
    bool dated = false;
    return history_list_day(&source, &dated);
}

// Lines before a list's first Zone line count in the zone the database was built for.
void take_own_address(const char* folder) {
    char path[4096];
    DatabaseFacts facts{};
    FactsProblem problem{};
    text_in_folder(path, sizeof path, folder, DATABASE_FACTS_NAME);
    if (database_facts_read(path, &facts, &problem) != FACTS_READ || !facts.has_address) return;
    run_settings->own_zone = static_cast<int16_t>(facts.zone);
    run_settings->own_net = static_cast<int16_t>(facts.net);
    run_settings->own_node = static_cast<int16_t>(facts.node);
}

} // namespace

bool history_import_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], IMPORT_OPTION) == 0) return true;
    }
    return false;
}

int history_import_run(CompilerSettings* settings, int argc, char** argv) {
    run_settings = settings;
    std::vector<const char*> names;
    read_arguments(argc, argv, &names);
    if (names.empty()) {
        std::fputs("Usage: ListBuild --history-import [-d folder] [-q] list...\n", stderr);
        return 1;
    }
    const char* folder = run_settings->folder != nullptr ? run_settings->folder : std::getenv(FOLDER_VARIABLE);
    if (folder != nullptr && folder[0] == '\0') folder = nullptr;
    take_own_address(folder);

    // The days first, from each list's head: the lists are then read in that order, one at a
    // time.
    std::vector<ImportList> lists;
    for (const char* name : names) {
        int32_t day = open_list(name);
        lists.push_back({source.name, day});
        list_close(&source.input, &source.member);
        if (day < 0) import_fail(lists.back().name.c_str(), "has no header date nor a file time");
    }
    std::stable_sort(lists.begin(), lists.end(),
                     [](const ImportList& a, const ImportList& b) { return a.day < b.day; });
    for (size_t i = 1; i < lists.size(); ++i)
        if (lists[i].day == lists[i - 1].day) {
            static char reason[LIST_PATH_SIZE + 64];
            std::snprintf(reason, sizeof reason, "is of %s, as %s is",
                          history_day_text(lists[i].day).c_str(), lists[i - 1].name.c_str());
            import_fail(lists[i].name.c_str(), reason);
        }

    std::vector<int32_t> days;
    std::vector<HistoryEvent> events;
    std::vector<HistoryNode> state;
    // The lines of the list compiled last and of the one before, which the state still views.
    std::deque<std::string> texts;
    for (const ImportList& list : lists) {
        open_list(list.name.c_str());
        source.tally = ListTally{};
        source.tally.input_name = source.name;
        history_noting(true, 'n');
        compile_list(&source.input, 0, run_settings, nullptr, &source.tally, false);
        list_input_close(&source);
        if (texts.size() == 2) texts.pop_front();
        std::vector<HistoryNode> fresh = history_take_noted(&texts.emplace_back());
        history_noting(false, 'n');
        history_nodes_sort(&fresh);
        if (days.empty()) {
            state.swap(fresh);
        } else {
            std::vector<HistoryNode> next;
            history_compare(std::move(state), std::move(fresh), list.day, true, &events, &next);
            state = std::move(next);
        }
        days.push_back(list.day);
    }
    // Each day's events are in order of address; the file wants each address's days together.
    std::stable_sort(events.begin(), events.end(),
                     [](const HistoryEvent& a, const HistoryEvent& b) { return a.key < b.key; });

    if (folder != nullptr && dir_enter(folder) != 0)
        listbuild_fail("\nUnable to open the folder %s\n", folder, folder, nullptr);
    staging_begin(run_settings, folder);
    HistoryHead head;
    HistoryRead present = history_head_read(HISTORY_NAME, &head);
    if (present != HISTORY_READ_ABSENT || file_exists(HISTORY_STATE_NAME))
        import_fail(HISTORY_NAME, "is there already: the import builds a history only where "
                                  "there is none");
    for (int kind = DATABASE_DATA; kind < DATABASE_HISTORY; ++kind)
        staging_keep(static_cast<DatabaseFileKind>(kind));
    history_files_write(nullptr, days, events, state);
    staging_commit();
    if (!run_settings->quiet)
        std::printf("History of %zu lists, %s to %s: %zu events\n", lists.size(),
                    history_day_text(days.front()).c_str(), history_day_text(days.back()).c_str(),
                    events.size());
    return 0;
}
