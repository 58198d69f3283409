// Nodelist entries read by field: real-shaped lines of every keyword against their fields by
// position and the name ListBuild took from them, the flags a flag query matches, and each
// internet flag against the host and port it leads to.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "addrfind/addrfind.h"

namespace {

std::vector<std::string> flags_of(const EntryFields& fields) {
    std::vector<std::string> flags;
    for (const char* flag = fields.flags; flag < fields.flags_end; flag += std::strlen(flag) + 1)
        if (*flag != '\0') flags.emplace_back(flag);
    return flags;
}

struct FieldsRow {
    std::string entry;
    std::vector<std::string> named; // status, system, location, operator, phone, speed
    std::vector<std::string> flags;
    const char* listed_name; // nullptr where the entry gives none
};

TEST(EntryFields, FieldsArePositionalAndTheListedNameCountsOnlyNonEmptyFields) {
    // A line of 510 characters, as ListBuild keeps the first piece of a longer one.
    std::string cut = ",9,Long,Loc,Lee_Long,-Unpublished-,300,CM,U,";
    cut += std::string(ENTRY_TEXT_LIMIT - cut.size(), 'Z');
    const FieldsRow rows[] = {
        {"Zone,2,Eur_(002),B,Ward_Dossche,32-3-4480880,33600,V34,VFC,ICM,XX,IEM,ITX,IBN,U,TXH",
         {"Zone", "Eur (002)", "B", "Ward Dossche", "32-3-4480880", "33600"},
         {"V34", "VFC", "ICM", "XX", "IEM", "ITX", "IBN", "U", "TXH"},
         "Ward Dossche"},
        {"Region,50,Russia,Moscow,Rae_Region,-Unpublished-,300,CM,IBN:24555,INA:r50.example.org",
         {"Region", "Russia", "Moscow", "Rae Region", "-Unpublished-", "300"},
         {"CM", "IBN:24555", "INA:r50.example.org"},
         "Rae Region"},
        {"Host,5020,Moscow_Net,Moscow,Cy_Fox,7-095-555-0100,9600,CM,XA",
         {"Host", "Moscow Net", "Moscow", "Cy Fox", "7-095-555-0100", "9600"},
         {"CM", "XA"},
         "Cy Fox"},
        {"Hub,36,Pleasant_Trifle_[TCP/IFC],Dniepr,Al_Sessa,380-562-410931,9600,ZYX,MO,CM,U,ENC",
         {"Hub", "Pleasant Trifle [TCP/IFC]", "Dniepr", "Al Sessa", "380-562-410931", "9600"},
         {"ZYX", "MO", "CM", "U", "ENC"},
         "Al Sessa"},
        {"Pvt,148,www.fidoreader.example,Goteborg,Mat_H,-Unpublished-,300,CM,MO,IBN",
         {"Pvt", "www.fidoreader.example", "Goteborg", "Mat H", "-Unpublished-", "300"},
         {"CM", "MO", "IBN"},
         "Mat H"},
        {"Hold,667,Harbour_Light,Lakeside,Nell_Ashby,1-555-555-0667,9600,CM",
         {"Hold", "Harbour Light", "Lakeside", "Nell Ashby", "1-555-555-0667", "9600"},
         {"CM"},
         "Nell Ashby"},
        {"Down,668,Old_Lantern,Millbrook,Cass_Moreno,1-555-555-0668,2400",
         {"Down", "Old Lantern", "Millbrook", "Cass Moreno", "1-555-555-0668", "2400"},
         {},
         "Cass Moreno"},
        {"Point,1,Cove_Point_One,Lakeside,Pim_Ashby,-Unpublished-,9600,MO",
         {"Point", "Cove Point One", "Lakeside", "Pim Ashby", "-Unpublished-", "9600"},
         {"MO"},
         "Pim Ashby"},
        {",2198,outpost.example.de,Altenholz,Chris_B,-Unpublished-,300,CM,XA,IBN,IFT,U,ENC,CDP",
         {"", "outpost.example.de", "Altenholz", "Chris B", "-Unpublished-", "300"},
         {"CM", "XA", "IBN", "IFT", "U", "ENC", "CDP"},
         "Chris B"},
        // An empty system name keeps its place here; ListBuild skipped it and took the phone.
        {",664,,Toronto,Jane_Doe,555,9600",
         {"", "", "Toronto", "Jane Doe", "555", "9600"},
         {},
         "555"},
        {",702,Nameless_Node,Stonefield",
         {"", "Nameless Node", "Stonefield", "", "", ""},
         {},
         nullptr},
        {cut,
         {"", "Long", "Loc", "Lee Long", "-Unpublished-", "300"},
         {"CM", "U", cut.substr(cut.rfind(',') + 1)},
         "Lee Long"},
    };
    for (const FieldsRow& row : rows) {
        SCOPED_TRACE(row.entry.substr(0, 80));
        EntryFields fields;
        entry_split(row.entry.c_str(), &fields);
        EXPECT_EQ((std::vector<std::string>{fields.status, fields.system, fields.location,
                                            fields.sysop, fields.phone, fields.speed}),
                  row.named);
        EXPECT_EQ(flags_of(fields), row.flags);
        // The flags as listed, for the flag query's quiet lines.
        std::string joined;
        for (const std::string& flag : row.flags)
            joined += (joined.empty() ? "" : ",") + flag;
        EXPECT_EQ(row.entry.substr(static_cast<size_t>(fields.flags_at)), joined);
        char name[ENTRY_LINE_SIZE];
        ASSERT_EQ(entry_listed_name(row.entry.c_str(), name, sizeof name),
                  row.listed_name != nullptr);
        if (row.listed_name != nullptr) {
            EXPECT_STREQ(name, row.listed_name);
        }
    }
}

// Empty flag fields are no flags, and blanks around a flag are no part of it; the listed text
// keeps both.
TEST(EntryFields, EmptyFlagFieldsAreSkippedAndBlanksTrimmed) {
    const char* entry = ",1,Sys,Loc,Op,-Unpublished-,300,CM,,XA, \t,  V32B \t, U,ENC";
    EntryFields fields;
    entry_split(entry, &fields);
    EXPECT_EQ(flags_of(fields), (std::vector<std::string>{"CM", "XA", "V32B", "U", "ENC"}));
    EXPECT_TRUE(entry_has_flag(&fields, "v32b"));
    EXPECT_STREQ(entry + fields.flags_at, "CM,,XA, \t,  V32B \t, U,ENC");
}

TEST(EntryFields, AFlagMatchesItselfInEitherCaseAndWithAValue) {
    struct Row {
        const char* listed;
        const char* asked;
        bool matches;
    };
    const Row rows[] = {
        {"IBN", "IBN", true},
        {"IBN:24555", "IBN", true},
        {"ibn:host:1", "IBN", true},
        {"IBN", "ibn", true},
        {"IBNX", "IBN", false},
        {"IB", "IBN", false},
        {"INA:h.example", "INA:h.example", true},
        {"INA:h.example", "INA:other", false},
        {"CM", "C", false},
        {"XA", "XA", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.listed) + " for " + row.asked);
        EXPECT_EQ(flag_matches(row.listed, row.asked), row.matches);
    }
    EntryFields fields;
    entry_split(",1,Sys,Loc,Op,-Unpublished-,300,CM,U,ENC", &fields);
    EXPECT_TRUE(entry_has_flag(&fields, "enc")) << "user flags count";
    EXPECT_TRUE(entry_has_flag(&fields, "U"));
    EXPECT_FALSE(entry_has_flag(&fields, "300")) << "the speed is no flag";
    EXPECT_FALSE(entry_has_flag(&fields, "Op"));
}

struct EndpointRow {
    const char* entry;
    const char* flag;
    const char* protocol; // nullptr: no endpoint
    const char* endpoint;
};

TEST(EntryFields, InternetFlagsLeadToAHostAndAPort) {
    const EndpointRow rows[] = {
        // The host of INA and the protocol's usual port.
        {",1,S,L,O,-,300,IBN,INA:f1.example.org", "IBN", "binkp", "f1.example.org:24554"},
        {",1,S,L,O,-,300,INA:f1.example.org,ITN", "ITN", "telnet", "f1.example.org:23"},
        {",1,S,L,O,-,300,IFC,INA:f1.example.org", "IFC", "ifcico", "f1.example.org:60179"},
        {",1,S,L,O,-,300,IVM,INA:f1.example.org", "IVM", "vmodem", "f1.example.org:3141"},
        {",1,S,L,O,-,300,IFT,INA:f1.example.org", "IFT", "ftp", "f1.example.org:21"},
        // The flag's own port, host, or both.
        {",1,S,L,O,-,300,IBN:24555,INA:f1.example.org", "IBN:24555", "binkp",
         "f1.example.org:24555"},
        {",1,S,L,O,-,300,IBN:b.example.net,INA:f1.example.org", "IBN:b.example.net", "binkp",
         "b.example.net:24554"},
        {",1,S,L,O,-,300,IBN:b.example.net:24556", "IBN:b.example.net:24556", "binkp",
         "b.example.net:24556"},
        {",1,S,L,O,-,300,ITN:60177,INA:192.0.2.7", "ITN:60177", "telnet", "192.0.2.7:60177"},
        {",1,S,L,O,-,300,ibn", "ibn", nullptr, ""},
        {",1,S,L,O,-,300,ibn,ina:lower.example", "ibn", "binkp", "lower.example:24554"},
        // IPv6: in brackets with a port, bare without one.
        {",1,S,L,O,-,300,IBN:[2001:db8::5]:24555", "IBN:[2001:db8::5]:24555", "binkp",
         "[2001:db8::5]:24555"},
        {",1,S,L,O,-,300,IBN:[2001:db8::5]", "IBN:[2001:db8::5]", "binkp", "[2001:db8::5]:24554"},
        {",1,S,L,O,-,300,IBN,INA:2001:db8::5", "IBN", "binkp", "[2001:db8::5]:24554"},
        // The first INA that names a host; its own port is for no protocol.
        {",1,S,L,O,-,300,INA,IBN,INA:a.example,INA:b.example", "IBN", "binkp", "a.example:24554"},
        {",1,S,L,O,-,300,IBN,INA:a.example:2000", "IBN", "binkp", "a.example:24554"},
        // Without INA, a system name that is a host name; another one is none.
        {",1,binkd.example.de,L,O,-,300,IBN,IFC", "IFC", "ifcico", "binkd.example.de:60179"},
        {",1,Eur_(002),L,O,-,300,IBN", "IBN", nullptr, ""},
        {",1,My_BBS,L,O,-,300,IBN:24555", "IBN:24555", nullptr, ""},
        // Ports that no connection can use, and values of no form.
        {",1,S,L,O,-,300,IBN:0,INA:a.example", "IBN:0", nullptr, ""},
        {",1,S,L,O,-,300,IBN:65536,INA:a.example", "IBN:65536", nullptr, ""},
        {",1,S,L,O,-,300,IBN:b.example:x", "IBN:b.example:x", nullptr, ""},
        {",1,S,L,O,-,300,IBN:[2001:db8::5", "IBN:[2001:db8::5", nullptr, ""},
        // Flags that name no way in.
        {",1,S,L,O,-,300,CM,INA:a.example", "CM", nullptr, ""},
        {",1,S,L,O,-,300,INA:a.example", "INA:a.example", nullptr, ""},
        {",1,S,L,O,-,300,IEM:sysop@a.example,INA:a.example", "IEM:sysop@a.example", nullptr, ""},
        {",1,S,L,O,-,300,IBNX,INA:a.example", "IBNX", nullptr, ""},
    };
    for (const EndpointRow& row : rows) {
        SCOPED_TRACE(std::string(row.entry) + " flag " + row.flag);
        EntryFields fields;
        entry_split(row.entry, &fields);
        const char* protocol = nullptr;
        char endpoint[ENTRY_LINE_SIZE + 16] = "";
        ASSERT_EQ(entry_endpoint(&fields, row.flag, &protocol, endpoint, sizeof endpoint),
                  row.protocol != nullptr);
        if (row.protocol != nullptr) {
            EXPECT_STREQ(protocol, row.protocol);
            EXPECT_STREQ(endpoint, row.endpoint);
        }
    }
}

} // namespace
