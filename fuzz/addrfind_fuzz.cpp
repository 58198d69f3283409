// Fuzz target: one AddrFind query over a small database that ListBuild's driver compiled once,
// from a nodelist (with internet and user flags for -v to show) and an added point list with
// macros. The query's arguments come from the input; in the damaged modes part of one database
// file is first overwritten or cut off.
// Whatever the files hold, the query must return or end in index_fail, never touch memory
// outside its buffers; index_fail leaves by longjmp over the plain C-like frames of the run,
// and on the sound database it aborts instead.
//
// Input: byte 0 the mode (bits 0-1: 0 the sound database, 1 to 3 damage Nodes.Dat, Nodes.NDX
// or Nodes.ADX, or with bit 3 set Nodes.Ent, Nodes.Map or Nodes.ZDX; bit 2 cuts that file at the
// offset instead of overwriting it); when damaging,
// bytes 1-2 the offset (little-endian, taken modulo the length plus one) and byte 3 the count
// of bytes that follow to be written there. The rest is up to five arguments, split at NUL.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "addrfind/addrfind.h"
#include "fuzz/fuzz_workdir.h"
#include "index/index_int.h"
#include "listbuild/listbuild.h"

namespace {

constexpr const char* DATABASE[] = {"Nodes.Dat", "Nodes.NDX", "Nodes.ADX",
                                    "Nodes.Ent", "Nodes.Map", "Nodes.ZDX"};
constexpr int FILES = sizeof DATABASE / sizeof DATABASE[0];

constexpr char NODELIST[] =
    ";S A nodelist for the query fuzzer\r\n"
    "Zone,1,Zone_One,Somewhere,Zed_Zoner,1-555-0100,9600,CM\r\n"
    "Region,10,Region_Ten,Somewhere,Rae_Region,1-555-0110,9600\r\n"
    "Host,250,Net_250,Town,Hal_Host,1-555-0250,9600,CM\r\n"
    ",1,First,Town,Ann_Able,1-555-0251,9600\r\n"
    ",2,Second,Town,Ann_Able,1-555-0252,9600\r\n"
    "Hub,100,The_Hub,Town,Hugo_Hub,1-555-0253,9600\r\n"
    "Pvt,664,Private,Town,Pat_Private,-Unpublished-,9600\r\n"
    "Down,665,Gone,Town,Dee_Down,1-555-0255,9600\r\n"
    "Hold,666,Held,Town,Holly_Hold,1-555-0256,9600\r\n"
    ",7,Long,Town,"
    "A_Name_Much_Longer_Than_Any_Key_Holds_And_Longer_Than_A_Record_Line_Of_The_Scanner_Takes_"
    "Which_Stops_At_One_Hundred_And_Twenty_Six_Characters_Of_Text,1-555-0257,9600\r\n"
    ",8,Unnamed,Town\r\n"
    ",9,cove.example.org,Town,Nell_Ashby,1-555-0259,9600,CM,XA,IBN,ITN:60177,INA:cove.example.net,"
    "U,ENC,IFC\r\n"
    ",10,Ridge,Town,Bram_Tulley,1-555-0260,9600,IBN:ridge.example.net:24555,"
    "IFC:[2001:db8::5]:60000,IVM:2001:db8::7,IFT:99999,ITN:[::1,INA,u,IBN:24555\r\n"
    "Boss,1:250/664\r\n"
    ",1,Point_One,Town,Pete_Point,-Unpublished-,9600\r\n"
    "Hold,2,Point_Two,Town,Ann_Able,-Unpublished-,9600\r\n"
    "Zone,2,Zone_Two,Elsewhere,Zoe_Zoner,2-555-0100,9600\r\n"
    "Host,3,Net_3,City,Ann_Able,2-555-0300,9600\r\n"
    ",-4,Minus,City,Max_Minus,2-555-0304,9600\r\n"
    "\x1a";

constexpr char POINT_LIST[] = "Karvel point list for the query fuzzer\r\n"
                              "1:250/664.3 Carl_Point\r\n"
                              "!HOME 1:250/664 Home_Boss\r\n"
                              "!HALF only_two\r\n"
                              "!BARE\r\n"
                              "1:250/664.4 Ann_Able\r\n";

std::string pristine[FILES];
std::jmp_buf failed;

[[noreturn]] void leave_failed(int, int32_t) {
    std::longjmp(failed, 1);
}

[[noreturn]] void fail_is_wrong(int code, int32_t number) {
    std::fprintf(stderr, "addrfind_fuzz: index_fail(%d, %ld) on the sound database\n", code,
                 static_cast<long>(number));
    std::abort();
}

void compile(const char* text, bool append) {
    static char program[] = "ListBuild", list[] = "list", zone[] = "1", net[] = "250",
                node[] = "664", allow_empty[] = "--allow-empty", add[] = "-a";
    fuzz_write_file("list", reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    char* argv[] = {program, list, zone, net, node, allow_empty, add};
    index_engine_reset();
    if (listbuild_run(append ? 7 : 6, argv) != 0) std::abort();
}

// Setting up the jump in a frame of its own leaves no local of the caller to be clobbered.
bool query(int argc, char** argv) {
    if (setjmp(failed) != 0) return false;
    addrfind_run(argc, argv, {stdout, stderr, false});
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzz_enter_private_dir("addrfind_fuzz");
        const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
        compile(NODELIST, false);
        compile(POINT_LIST, true);
        for (int i = 0; i < FILES; i++)
            pristine[i] = fuzz_read_file(DATABASE[i]);
        fuzz_leave_private_dir();
        return quiet;
    }();
    (void)ready;
    if (size < 1) return 0;
    fuzz_enter_private_dir("addrfind_fuzz");
    const int damaged = data[0] & 3;
    const int target = damaged + (data[0] & 8 ? 3 : 0);
    size_t pos = 1;
    for (int i = 0; i < FILES; i++) {
        std::string bytes = pristine[i];
        if (damaged && i + 1 == target && size >= 4) {
            const size_t offset = (data[1] | data[2] << 8) % (bytes.size() + 1);
            pos = 4;
            if (data[0] & 4) {
                bytes.resize(offset);
            } else {
                const size_t count = std::min<size_t>(data[3], size - pos);
                bytes.resize(std::max(bytes.size(), offset + count));
                bytes.replace(offset, count, reinterpret_cast<const char*>(data + pos), count);
                pos += count;
            }
        }
        fuzz_write_file(DATABASE[i], bytes);
    }

    std::vector<std::string> args = {"AddrFind"};
    for (size_t start = pos; start < size && args.size() < 6;) {
        size_t end = start;
        while (end < size && data[end] != 0)
            end++;
        args.emplace_back(reinterpret_cast<const char*>(data + start), end - start);
        start = end + 1;
    }
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    index_engine_reset();
    index_fail_handler = damaged ? leave_failed : fail_is_wrong;
    if (!query(static_cast<int>(args.size()), argv.data())) fuzz_close_private_files();
    index_fail_handler = nullptr;
    fuzz_leave_private_dir();
    return 0;
}
