// The history's texts and its reader over files written here: the binary search by address
// against a plain scan of the same file, the days and the escapes of the values.
#include "common/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "tests/support/temp_dir.h"

namespace {

TEST(HistoryDays, ReadBackWhatTheyPrintAndRefuseWhatIsNoDate) {
    // 2000-02-29 exists because 2000 is divisible by 400; 1969-12-31 lies before day 0, so the day
    // count has to be signed.
    for (const char* text : {"1970-01-01", "1996-12-27", "2000-02-29", "2025-03-08", "1969-12-31"}) {
        int32_t day = 0;
        ASSERT_TRUE(history_day_read(text, &day)) << text;
        EXPECT_EQ(history_day_text(day), text);
    }
    int32_t day = 0;
    // Twenty-seven years of 365 days make 9855, the leap days of 1972 to 1996 add 7 and January 3
    // adds 2, which gives 9864.
    EXPECT_TRUE(history_day_read("1997-01-03", &day));
    EXPECT_EQ(day, 9864); // days since 1970, as the header's date counts them
    // The refusals cover a leap day in a common year, months 13 and 0, a month or year without its
    // full width, text after the date, no text and another separator.
    for (const char* text : {"2025-02-29", "2025-13-01", "2025-00-10", "2025-1-10", "25-01-10",
                             "2025-01-10x", "", "2025/01/10"})
        EXPECT_FALSE(history_day_read(text, &day)) << text;
}

TEST(HistoryLines, AnEventComesBackWithTabsAndBackslashesInItsValues) {
    // The values hold a tab and a backslash, an empty old and an empty new value, and one field
    // appears twice, so the changes have to come back as an ordered list and not by field name.
    HistoryEvent event{history_key(2, 5020, 1, 7), 20000, HISTORY_CHANGED,
                       {{"operator", "a\tb", "c\\d"}, {"flag", "", "IBN"}, {"flag", "V32", ""}}};
    std::string line = history_event_line(event);
    ASSERT_TRUE(line.ends_with("\n"));
    // Two tabs part key, day and kind, and each change adds three, before its field, old and new
    // value: 2 + 9 = 11. The tab inside the operator's old value would make it 12 if it were
    // written raw.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2 + 3 * 3);
    HistoryEvent back;
    ASSERT_TRUE(history_event_parse(line.substr(0, line.size() - 1), &back));
    EXPECT_EQ(back.key, event.key);
    EXPECT_EQ(back.day, event.day);
    EXPECT_EQ(back.kind, event.kind);
    ASSERT_EQ(back.changes.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.changes[i].field, event.changes[i].field);
        EXPECT_EQ(back.changes[i].old_value, event.changes[i].old_value);
        EXPECT_EQ(back.changes[i].new_value, event.changes[i].new_value);
    }
    // In turn: no kind after the day, a key without its padding zeros, an unknown kind, and a
    // change with a field and an old value but no new one.
    for (const char* bad : {"00002:05020/00001.00000\t2025-01-10", "2:5020/1\t2025-01-10\tadded",
                            "00002:05020/00001.00000\t2025-01-10\tmoved",
                            "00002:05020/00001.00000\t2025-01-10\tchanged\tphone\t1"})
        EXPECT_FALSE(history_event_parse(bad, &back)) << bad;
    EXPECT_EQ(history_key_address(history_key(2, 5020, 1, 0)), "2:5020/1");
    EXPECT_EQ(history_key_address(history_key(65535, 1, 0, 3)), "65535:1/0.3");
}

// Addresses with one to four events each, lines of very different lengths, written as the
// history lays them out; every address and the gaps around them are searched for.
TEST(HistoryFind, FindsEachAddressAsAScanDoesAndNothingBetween) {
    std::mt19937 random(7);
    // The map sorts by key text, the order the binary search needs in the file. Zero padding makes
    // that the numeric order too: 00009 sorts before 00010, while 9 would sort after 10.
    std::map<std::string, std::vector<HistoryEvent>> model;
    for (uint16_t net : {1, 2, 5020, 65535})
        for (uint16_t node = 0; node < 60; node += 1 + random() % 3) {
            std::string key = history_key(2, net, node, static_cast<uint16_t>(random() % 2));
            int count = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < count; ++i) {
                // An address's events fall on days 10000, 10007, 10014 and 10021 at most, so no
                // two share a day; the count for day 10007 below rests on this.
                HistoryEvent event{key, 10000 + 7 * i, static_cast<HistoryEventKind>(random() % 3),
                                   {}};
                // Values of 0 to 299 characters make the line lengths uneven, so a search that
                // halves byte offsets lands inside lines and has to find a line's start.
                if (event.kind == HISTORY_CHANGED)
                    event.changes.push_back({"system", std::string(random() % 300, 'x'), "y"});
                model[key].push_back(event);
            }
        }
    TempDir dir;
    std::string text = std::string(HISTORY_MAGIC) + "\ndays 1997-05-19\n";
    for (const auto& [key, events] : model)
        for (const HistoryEvent& event : events)
            text += history_event_line(event);
    dir.write("Nodes.Hst", text);
    const std::string path = dir.file("Nodes.Hst");

    for (const auto& [key, events] : model) {
        std::vector<HistoryEvent> found;
        ASSERT_EQ(history_find(path.c_str(), key, &found), HISTORY_READ_OK);
        ASSERT_EQ(found.size(), events.size()) << key;
        for (size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].day, events[i].day);
            EXPECT_EQ(found[i].kind, events[i].kind);
        }
    }
    // These keys lie before the first address, after the last node of net 1, between nets 2 and
    // 5020, and past the end twice. A miss is HISTORY_READ_OK with an empty result, not an error.
    for (const std::string& absent :
         {history_key(1, 1, 0, 0), history_key(2, 1, 61, 0), history_key(2, 3, 0, 0),
          history_key(65535, 65535, 65535, 65535), history_key(3, 0, 0, 0)}) {
        std::vector<HistoryEvent> found;
        EXPECT_EQ(history_find(path.c_str(), absent, &found), HISTORY_READ_OK);
        EXPECT_TRUE(found.empty()) << absent;
    }
    std::vector<HistoryEvent> day;
    ASSERT_EQ(history_day_events(path.c_str(), 10007, &day), HISTORY_READ_OK);
    size_t expected = 0;
    // Day 10007 is the second event of an address, so each address with two or more events adds
    // exactly one.
    for (const auto& [key, events] : model)
        expected += events.size() > 1;
    EXPECT_EQ(day.size(), expected);
}

TEST(HistoryHead, TellsAbsentFromDamaged) {
    TempDir dir;
    HistoryHead head;
    EXPECT_EQ(history_head_read(dir.file("Nodes.Hst").c_str(), &head), HISTORY_READ_ABSENT);
    for (const char* text : {"", "NodeHistory 2\ndays 1997-01-03\n", "NodeHistory 1\n",
                             "NodeHistory 1\ndays\n", "NodeHistory 1\ndays 1997-01-3x\n"}) {
        dir.write("Nodes.Hst", text);
        EXPECT_EQ(history_head_read(dir.file("Nodes.Hst").c_str(), &head), HISTORY_READ_DAMAGED)
            << text;
    }
    dir.write("Nodes.Hst", "NodeHistory 1\ndays 1996-12-27 1997-01-03\n");
    ASSERT_EQ(history_head_read(dir.file("Nodes.Hst").c_str(), &head), HISTORY_READ_OK);
    ASSERT_EQ(head.days.size(), 2u);
    EXPECT_EQ(history_day_text(head.days[1]), "1997-01-03");
}

// A line cut short (a truncated copy, a hand edit) is a damaged history to the day's reader,
// not a throw that ends AddrFind or leaves a server's run half done.
TEST(HistoryDay, ALineCutShortIsDamaged) {
    TempDir dir;
    HistoryEvent event{history_key(2, 5020, 1, 0), 9864, HISTORY_ADDED, {}};
    const std::string head = std::string(HISTORY_MAGIC) + "\ndays 1996-12-27 1997-01-03\n";
    const std::string line = history_event_line(event);
    // The whole line for day 9864 stands before each tail, so finding a match must not hide the
    // damage after it.
    for (const std::string& tail : {std::string("short\n"), std::string("\n"),
                                    line.substr(0, HISTORY_KEY_LENGTH + 5) + "\n"}) {
        dir.write("Nodes.Hst", head + line + tail);
        std::vector<HistoryEvent> events;
        EXPECT_EQ(history_day_events(dir.file("Nodes.Hst").c_str(), 9864, &events),
                  HISTORY_READ_DAMAGED)
            << tail;
    }
    dir.write("Nodes.Hst", head + line);
    std::vector<HistoryEvent> events;
    EXPECT_EQ(history_day_events(dir.file("Nodes.Hst").c_str(), 9864, &events), HISTORY_READ_OK);
    EXPECT_EQ(events.size(), 1u);
}

// A reader that opened the history keeps reading that file when a rebuild renames another in
// its place, as AddrFind does between opening it under the lock and answering.
TEST(HistoryOpen, AnOpenHistoryIsReadWholeAfterARenameReplacesIt) {
    TempDir dir;
    HistoryEvent old_event{history_key(2, 5020, 1, 0), 9864, HISTORY_ADDED, {}};
    HistoryEvent new_event{history_key(2, 5020, 1, 0), 9871, HISTORY_REMOVED, {}};
    dir.write("Nodes.Hst", std::string(HISTORY_MAGIC) + "\ndays 1996-12-27 1997-01-03\n" +
                               history_event_line(old_event));
    dir.write("Nodes.New", std::string(HISTORY_MAGIC) +
                               "\ndays 1996-12-27 1997-01-03 1997-01-10\n" +
                               history_event_line(old_event) + history_event_line(new_event));
    std::FILE* file = nullptr;
    ASSERT_EQ(history_open(dir.file("Nodes.Hst").c_str(), &file), HISTORY_READ_OK);
    // The rename moves the name to the new file, while the open stream still refers to the old
    // one, as POSIX rename leaves it.
    ASSERT_EQ(std::rename(dir.file("Nodes.New").c_str(), dir.file("Nodes.Hst").c_str()), 0);
    HistoryHead head;
    std::vector<HistoryEvent> events;
    // Head and search share one stream without reopening it, so history_find must not depend on
    // where history_head_read left the position. Two days instead of three show that the old file
    // is read.
    EXPECT_EQ(history_head_read(file, &head), HISTORY_READ_OK);
    EXPECT_EQ(head.days.size(), 2u);
    EXPECT_EQ(history_find(file, old_event.key, &events), HISTORY_READ_OK);
    EXPECT_EQ(events.size(), 1u);
    std::fclose(file);
    events.clear();
    EXPECT_EQ(history_find(dir.file("Nodes.Hst").c_str(), old_event.key, &events), HISTORY_READ_OK);
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(history_open(dir.file("Nodes.Old").c_str(), &file), HISTORY_READ_ABSENT);
}

} // namespace
