/*
 * Exercises the machine store at two levels: the JSON document as a conversion between text and
 * records, and the machines.json file that load, put, remove and save work on. The file tests
 * start from a temporary folder, change the store through its functions, then look at the disk
 * with slurp, a file status or a second load, because memory and file have to agree. Text planted
 * with spit before a load plays the part of a file left by some other save. The later tests cover
 * record ids, the listing, and a child process killed while it saves.
 */
#include "store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "temp_dir.hpp"
#include "test_certs.hpp"
#include "verify.hpp"

namespace tarvo::conn {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Reads in binary, so comparisons are byte for byte. A file that cannot be opened gives an empty
// string and no error, so a missing file shows up as a mismatch with the expected text.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces whatever the file held. The stream is a temporary that is flushed and closed at the end
// of the statement, so a load on the next line sees the whole text.
void spit(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a regular
// file with st_mode 0100600 answers 0600. When stat fails the test is marked as failed and the
// answer is 0, from the zeroed struct. Symbolic links are followed.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Two records made here differ in id and name alone, so comparing whole records also proves that
// the other fields survived. The PEM fields are short words ending in a newline, enough for code
// that treats them as text; tests that parse certificates put real ones in.
MachineRecord record(const std::string& id, const std::string& name = "box") {
    return {id, name, "box.example", 9701, "ca\n", "cert\n", "key\n"};
}

// One object with all seven fields that a record must have and nothing else. The table below joins
// it into larger documents.
const char* const full_record =
    R"({"id":"a","name":"n","host":"h","port":9701,"ca_pem":"c","cert_pem":"e","key_pem":"k"})";

// Each row is one reading rule. Both top-level fields may be absent, version may be any u32 (7 and
// 4294967295 both read), and unknown keys are skipped at either level. A wrong type, a number out
// of range, a repeated field, a missing record field or text after the document makes the whole
// read fail, even when an earlier record in the list was sound.
TEST(StoreDocument, ReadingRuleTable) {
    struct Case {
        std::string text;
        std::size_t records;  // when it reads
        std::string error;    // the message before " at line", when it fails
    };
    // A std::string, because a literal and a const char* cannot be joined with +.
    const std::string r = full_record;
    const Case cases[] = {
        {"{}", 0, ""},
        {R"({"version": 7, "machines": []})", 0, ""},
        {R"({"version": 4294967295})", 0, ""},
        {R"({"other": {"x": [1, null]}, "machines": [)" + r + "]}", 1, ""},
        {R"({"machines": [{"extra": [1], "id":"a","name":"n","host":"h","port":0,"ca_pem":"",
            "cert_pem":"","key_pem":""}]})",
         1, ""},
        {R"({"machines": [)" + r + "," + r + "]}  \n\t", 2, ""},
        {R"({"machines": null})", 0, "invalid type: null, expected a sequence"},
        {R"({"machines": {}})", 0, "invalid type: map, expected a sequence"},
        {R"({"machines": [1]})", 0, "invalid type: integer `1`, expected struct MachineRecord"},
        {R"({"version": -1})", 0, "invalid value: integer `-1`, expected u32"},
        {R"({"version": "1"})", 0, "invalid type: string \"1\", expected u32"},
        {R"({"version": 1, "version": 1})", 0, "duplicate field `version`"},
        {R"({"machines": [{"id":"a","name":"n","host":"h","port":70000,"ca_pem":"c","cert_pem":"e","key_pem":"k"}]})",
         0, "invalid value: integer `70000`, expected u16"},
        {R"({"machines": [{"id":"a","name":"n","host":"h","port":"1","ca_pem":"c","cert_pem":"e","key_pem":"k"}]})",
         0, "invalid type: string \"1\", expected u16"},
        {R"({"machines": [{"id":"a","id":"b"}]})", 0, "duplicate field `id`"},
        {R"({"machines": [{"key_pem":"k","port":1}]})", 0, "missing field `id`"},
        {R"({"machines": [{"id":"a","name":"n","port":1}]})", 0, "missing field `host`"},
        {R"({"machines": [{"id":"a","name":null}]})", 0, "invalid type: null, expected a string"},
        {R"({"machines": [)" + r + R"(, {}]})", 0, "missing field `id`"},
        {"[]", 0, "invalid type: sequence, expected struct Document"},
        {"{} {}", 0, "trailing characters"},
    };
    // A failed ASSERT leaves the test, so the rows after it do not run; a failed EXPECT lets the
    // loop go on. The text is streamed into the messages to show which row failed.
    for (const auto& c : cases) {
        auto read = read_machine_store_document(c.text);
        if (c.error.empty()) {
            ASSERT_TRUE(read) << c.text << "\n" << read.error();
            EXPECT_EQ(read->size(), c.records) << c.text;
        } else {
            ASSERT_FALSE(read) << c.text;
            EXPECT_EQ(read.error().substr(0, read.error().find(" at line ")), c.error) << c.text;
            EXPECT_NE(read.error().find(" at line 1 column "), std::string::npos) << read.error();
        }
    }
}

// Pins the output byte for byte: two-space indentation, the field order, an empty list kept on one
// line, and no newline after the last brace. A newline inside a PEM text has to come out as a
// backslash and an n.
TEST(StoreDocument, WritesThePrettyFormat) {
    EXPECT_EQ(write_machine_store_document({}), "{\n  \"version\": 1,\n  \"machines\": []\n}");
    EXPECT_EQ(write_machine_store_document({record("ab")}),
              "{\n"
              "  \"version\": 1,\n"
              "  \"machines\": [\n"
              "    {\n"
              "      \"id\": \"ab\",\n"
              "      \"name\": \"box\",\n"
              "      \"host\": \"box.example\",\n"
              "      \"port\": 9701,\n"
              "      \"ca_pem\": \"ca\\n\",\n"
              "      \"cert_pem\": \"cert\\n\",\n"
              "      \"key_pem\": \"key\\n\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

// A folder without a machines.json is a normal, empty store and not an unavailable one. After two
// puts a second load must give equal records in the order they were put.
TEST(Store, RoundTripThroughTheFile) {
    TempDir dir;
    MachineStore store = load_machine_store(dir.path());
    ASSERT_FALSE(store.unavailable) << *store.unavailable;
    EXPECT_TRUE(store.machines.empty());
    EXPECT_FALSE(fs::exists(dir.path() / "machines.json"));  // nothing written until a change

    // The name has a non-ASCII letter and double quotes, so the round trip covers both character
    // encoding and escaping.
    MachineRecord unicode = record("b", "Büro \"box\"");
    ASSERT_TRUE(put_machine_record(store, record("a")));
    ASSERT_TRUE(put_machine_record(store, unicode));
    const MachineStore again = load_machine_store(dir.path());
    ASSERT_FALSE(again.unavailable);
    EXPECT_EQ(again.machines, (std::vector<MachineRecord>{record("a"), unicode}));
    // A finished save has renamed its sibling over the real file, so none may be left.
    EXPECT_FALSE(fs::exists(dir.path() / "machines.json.tmp"));
}

// Putting a known id changes that record where it stands and keeps the length and order of the
// list. Removing takes out each record with the id, not just the one that a find would return.
TEST(Store, PutReplacesInPlaceAndRemoveTakesEveryCopy) {
    TempDir dir;
    MachineStore store = load_machine_store(dir.path());
    for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(put_machine_record(store, record(id)));
    ASSERT_TRUE(put_machine_record(store, record("b", "renamed")));
    ASSERT_EQ(store.machines.size(), 3u);
    EXPECT_EQ(store.machines[1], record("b", "renamed"));
    EXPECT_EQ(find_machine_record(store, "b")->name, "renamed");
    // Ids are compared exactly: a different case or a trailing space is a different id, and an id
    // that is not there gives a null pointer.
    EXPECT_EQ(find_machine_record(store, "B"), nullptr);
    EXPECT_EQ(find_machine_record(store, "b "), nullptr);

    // Two records with one id, as a file may hold them: the first is found, both go.
    spit(dir.path() / "machines.json",
         write_machine_store_document({record("x", "first"), record("y"), record("x", "second")}));
    // The spit above changed only the file. Without this load the store in memory would still hold
    // a, b and c.
    store = load_machine_store(dir.path());
    EXPECT_EQ(find_machine_record(store, "x")->name, "first");
    // The result has two layers: the outer one tells whether the operation worked, the bool inside
    // whether a record was taken out. Checking the outer one alone would not notice that the id
    // was unknown.
    auto removed = remove_machine_record(store, "x");
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    EXPECT_EQ(load_machine_store(dir.path()).machines, std::vector<MachineRecord>{record("y")});

    // Removing an id nobody has writes nothing: the file is the same file as before.
    const auto inode = [&] {
        struct stat st {};
        ::stat((dir.path() / "machines.json").c_str(), &st);
        return st.st_ino;
    };
    // A save renames a new sibling over the file, and the sibling is created while the old file
    // still exists, so the inode number must change. An unchanged number therefore shows that no
    // save took place, which equal contents could not.
    const auto before = inode();
    removed = remove_machine_record(store, "nobody");
    ASSERT_TRUE(removed);
    EXPECT_FALSE(*removed);
    EXPECT_EQ(inode(), before);

    ASSERT_TRUE(remove_machine_record(store, "y"));
    // Removing the last record leaves a document with an empty list; the file itself stays.
    EXPECT_EQ(slurp(dir.path() / "machines.json"), "{\n  \"version\": 1,\n  \"machines\": []\n}");
}

// Version 3 and the unknown keys do not stop the load, but they are not carried along either. The
// next save writes version 1 and the known fields, so data added under other keys is lost at that
// point.
TEST(Store, UnknownKeysAreDroppedByTheNextSave) {
    TempDir dir;
    spit(dir.path() / "machines.json",
         R"({"version": 3, "later": true, "machines": [{"id":"a","name":"n","host":"h","port":1,)"
         R"("ca_pem":"c","cert_pem":"e","key_pem":"k","note":"x"}]})");
    MachineStore store = load_machine_store(dir.path());
    ASSERT_FALSE(store.unavailable);
    ASSERT_TRUE(save_machine_store(store));
    const std::string text = slurp(dir.path() / "machines.json");
    EXPECT_EQ(text.find("later"), std::string::npos);
    EXPECT_EQ(text.find("note"), std::string::npos);
    EXPECT_NE(text.find("\"version\": 1"), std::string::npos);
}

// Put and remove must be all or nothing: when the save fails, the list in memory goes back to what
// the file holds. Otherwise the caller would be told of a failure while the store already showed
// the change, and a later save would write it.
TEST(Store, FailedSaveLeavesFileAndMemoryAsTheyWere) {
    TempDir dir;
    MachineStore store = load_machine_store(dir.path());
    ASSERT_TRUE(put_machine_record(store, record("a")));
    const std::string on_disk = slurp(dir.path() / "machines.json");
    // A folder cannot be opened for writing as a file, so saves fail at the sibling, before
    // machines.json is touched. This works for root too, unlike taking away write permission.
    fs::create_directory(dir.path() / "machines.json.tmp");

    auto put = put_machine_record(store, record("b"));
    ASSERT_FALSE(put);
    EXPECT_TRUE(put.error().is<PairingError::Io>());
    EXPECT_TRUE(format_pairing_error(put.error()).starts_with("io error: ")) << put.error();
    EXPECT_EQ(store.machines, std::vector<MachineRecord>{record("a")});

    auto removed = remove_machine_record(store, "a");
    ASSERT_FALSE(removed);
    EXPECT_EQ(store.machines, std::vector<MachineRecord>{record("a")});
    EXPECT_EQ(slurp(dir.path() / "machines.json"), on_disk);
}

// Here the sibling can be written, and it is the last step, the rename, that fails: a regular file
// cannot be renamed over a folder.
TEST(Store, FailedRenameKeepsTheOldFileAndThePrivateSibling) {
    TempDir dir;
    fs::create_directories(dir.path() / "machines.json" / "occupied");
    // Built by hand, because loading would find the folder, mark the store unavailable, and put
    // would then refuse before it came to the rename.
    MachineStore store{dir.path() / "machines.json", {}, std::nullopt};
    auto put = put_machine_record(store, record("a"));
    ASSERT_FALSE(put);
    EXPECT_TRUE(put.error().is<PairingError::Io>());
    EXPECT_TRUE(store.machines.empty());
    const fs::path sibling = dir.path() / "machines.json.tmp";
    // The sibling stays behind with the complete document, private keys included, so it must have
    // its narrow mode before the rename and not gain it afterwards.
    EXPECT_EQ(mode_of(sibling), 0600u);
    EXPECT_EQ(read_machine_store_document(slurp(sibling))->size(), 1u);
}

// Loading creates the missing folders, and each level it makes is open to the owner alone, not
// just the innermost one.
TEST(Store, PrivateFolderAndFiles) {
    TempDir dir;
    const fs::path folder = dir.path() / "data" / "app.mube.tarvo";
    MachineStore store = load_machine_store(folder);
    ASSERT_FALSE(store.unavailable);
    EXPECT_EQ(mode_of(dir.path() / "data"), 0700u);
    EXPECT_EQ(mode_of(folder), 0700u);
    // A sibling left by an older save with a wider mode is narrowed before it is renamed.
    spit(folder / "machines.json.tmp", "old");
    ::chmod((folder / "machines.json.tmp").c_str(), 0644);
    // A rename carries the sibling's permission bits over to the final name. If the save kept the
    // 0644 set above, the stored keys would be readable by other users.
    ASSERT_TRUE(put_machine_record(store, record("a")));
    EXPECT_EQ(mode_of(folder / "machines.json"), 0600u);
}

// A file that does not parse gives an empty list, but it must not be mistaken for an empty store:
// the next save would replace the user's records. The unavailable reason makes put, remove and
// save refuse, and the file keeps its bytes.
TEST(Store, UnreadableStoreIsUnavailableAndNeverOverwritten) {
    TempDir dir;
    // The record has an id and nothing more, so the first field reported as missing is name.
    const std::string broken = R"({"machines": [{"id": "a"}]})";
    spit(dir.path() / "machines.json", broken);
    MachineStore store = load_machine_store(dir.path());
    ASSERT_TRUE(store.unavailable);
    EXPECT_TRUE(store.unavailable->starts_with(
        "machine store error: " + (dir.path() / "machines.json").string() +
        " is not valid JSON: missing field `name`"))
        << *store.unavailable;
    EXPECT_TRUE(store.machines.empty());
    auto put = put_machine_record(store, record("b"));
    ASSERT_FALSE(put);
    EXPECT_TRUE(put.error().is<PairingError::Store>());
    // The refusal repeats the reason found at load time, so whoever tries to change the store
    // learns what is wrong with the file.
    EXPECT_NE(format_pairing_error(put.error()).find(*store.unavailable), std::string::npos);
    EXPECT_FALSE(remove_machine_record(store, "a"));
    EXPECT_FALSE(save_machine_store(store));
    EXPECT_EQ(slurp(dir.path() / "machines.json"), broken);
    EXPECT_FALSE(fs::exists(dir.path() / "machines.json.tmp"));

    // A store that cannot be read at all is unavailable with the system's reason.
    TempDir other;
    fs::create_directory(other.path() / "machines.json");
    const MachineStore unreadable = load_machine_store(other.path());
    ASSERT_TRUE(unreadable.unavailable);
    EXPECT_TRUE(unreadable.unavailable->starts_with("io error: ")) << *unreadable.unavailable;

    // So is one too large to be a store; it is not read to its end.
    TempDir large;
    spit(large.path() / "machines.json", "{}");
    // Growing the file fills it with zero bytes, which needs no large buffer in the test. One byte
    // over the limit must be refused for its size; a parser given this text would complain about
    // something else.
    fs::resize_file(large.path() / "machines.json", max_machine_store_bytes + 1);
    const MachineStore oversized = load_machine_store(large.path());
    ASSERT_TRUE(oversized.unavailable);
    EXPECT_NE(oversized.unavailable->find("is larger than 32 MiB"), std::string::npos)
        << *oversized.unavailable;

    // So is one whose folder cannot be made.
    spit(other.path() / "file", "");
    // "file" is a regular file, so no folder can be made below it.
    EXPECT_TRUE(load_machine_store(other.path() / "file" / "sub").unavailable);
}

// Something other than a file in place of "machines.json": the store is unavailable with the
// reason, the load neither blocks (a FIFO without a writer) nor reads without end (a device),
// and nothing is written.
TEST(Store, AFifoFolderOrDeviceInPlaceOfTheFileIsUnavailable) {
    struct Case {
        const char* name;
        // Puts the odd object at the given path. An ASSERT that fails inside one of these lambdas
        // leaves the lambda and not the test.
        std::function<void(const fs::path&)> make;
        std::string reason;
    };
    // The devices are reached through symbolic links, since making a device node takes special
    // rights. The load has to judge what the link points to. A folder is reported in the system's
    // words, the others in the store's own.
    const Case cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "not a regular file"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory"},
        {"endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "not a regular file"},
        {"empty device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
         "not a regular file"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path file = dir.path() / "machines.json";
        c.make(file);
        // symlink_status looks at the link itself. A save that replaced the link with a regular
        // file would change this type, which a status that follows links could not tell apart from
        // a changed target.
        const auto before = fs::symlink_status(file).type();
        MachineStore store = load_machine_store(dir.path());
        ASSERT_TRUE(store.unavailable) << c.name;
        EXPECT_EQ(*store.unavailable, "io error: cannot read " + file.string() + ": " + c.reason)
            << c.name;
        EXPECT_FALSE(put_machine_record(store, record("b"))) << c.name;
        EXPECT_EQ(fs::symlink_status(file).type(), before) << c.name;
        EXPECT_FALSE(fs::exists(dir.path() / "machines.json.tmp")) << c.name;
    }
}

// The id is the SHA-256 of the first certificate in DER form, written as hex: 32 bytes give 64
// digits. Further certificates in the chain do not change it, so the same client certificate keeps
// its id.
TEST(Store, NewRecordIdIsTheHashOfTheFirstClientCertificate) {
    const auto ca = testing::make_ca("ca");
    const auto first = testing::issue_client_cert(ca, "first");
    const auto second = testing::issue_client_cert(ca, "second");
    const auto other_ca = testing::make_ca("other");
    const std::string expected = sha256_hex(testing::der_of(first));

    const PairingOutcome outcome{"h", 9701, ca.cert_pem, first.cert_pem + second.cert_pem,
                                 first.key_pem};
    auto made = new_machine_record("name", outcome);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->id, expected);
    EXPECT_EQ(made->id.size(), 64u);
    EXPECT_EQ(made->name, "name");
    EXPECT_EQ(made->cert_pem, outcome.cert_pem);
    // The CA does not take part.
    PairingOutcome with_other_ca = outcome;
    with_other_ca.ca_pem = other_ca.cert_pem;
    EXPECT_EQ(new_machine_record("name", with_other_ca)->id, expected);

    PairingOutcome no_cert = outcome;
    // A private key is well-formed PEM but no certificate, so there is nothing to hash and no
    // record is made.
    no_cert.cert_pem = first.key_pem;
    auto refused = new_machine_record("name", no_cert);
    ASSERT_FALSE(refused);
    EXPECT_EQ(format_pairing_error(refused.error()),
              "certificate error: PEM contained no certificate");
}

// One bad record must not hide the others. The sound ones keep their order, and the broken one is
// listed with its id, name and error, so it can still be found and removed by id.
TEST(Store, ListingReportsBrokenRecordsBesideTheSoundOnes) {
    const auto ca = testing::make_ca("ca");
    const auto other = testing::make_ca("other");
    MachineRecord sound = record("a");
    sound.ca_pem = ca.cert_pem;
    MachineRecord two_cas = record("b", "doubled");
    // Two certificates that are each valid, joined in one text: what is refused is the count.
    two_cas.ca_pem = ca.cert_pem + other.cert_pem;
    MachineRecord also_sound = record("c");
    also_sound.ca_pem = other.cert_pem;
    const MachineStore store{"machines.json", {sound, two_cas, also_sound}, std::nullopt};

    const MachineListing listing = list_machine_views(store);
    ASSERT_EQ(listing.machines.size(), 2u);
    EXPECT_EQ(listing.machines[0].id, "a");
    EXPECT_EQ(listing.machines[0].ca_fingerprint, *machine_ca_fingerprint(ca.cert_pem));
    EXPECT_EQ(listing.machines[1].id, "c");
    ASSERT_EQ(listing.broken.size(), 1u);
    EXPECT_EQ(listing.broken[0].id, "b");
    EXPECT_EQ(listing.broken[0].name, "doubled");
    EXPECT_EQ(listing.broken[0].error,
              "certificate error: a machine CA PEM must contain exactly one certificate, found 2");
}

// A save killed at any moment leaves the old or the new document, never a torn one;
// and a reader looking while saves run never sees a torn one either.
TEST(Store, SaveKilledAtAnyPointLeavesAWholeDocument) {
    TempDir dir;
    std::vector<MachineRecord> a, b;
    // The names alone come to 80,000 bytes in one document and 120,000 in the other, which gives a
    // save some length to be interrupted in. Different ids, letters and sizes make sure that a cut
    // or mixed file equals neither text.
    for (int i = 0; i < 400; ++i) {
        a.push_back(record("a" + std::to_string(i), std::string(200, 'a')));
        b.push_back(record("b" + std::to_string(i), std::string(300, 'b')));
    }
    MachineStore seed = load_machine_store(dir.path());
    seed.machines = a;
    // The file has to exist before the first child starts, or an early look would read an empty
    // string and count it as torn.
    ASSERT_TRUE(save_machine_store(seed));
    const std::string text_a = write_machine_store_document(a);
    const std::string text_b = write_machine_store_document(b);
    const auto whole = [&](const std::string& text) { return text == text_a || text == text_b; };

    for (int round = 0; round < 16; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child never leaves this loop by itself, so it cannot run on into the rest of the
            // test program. It writes b first, then a and b by turns, until it is killed.
            MachineStore store{seed.path, {}, std::nullopt};
            for (int i = 0;; ++i) {
                store.machines = (i % 2 == 0) ? b : a;
                (void)save_machine_store(store);
            }
        }
        // Look at the file while the child saves, for a different while each round.
        int torn_reads = 0;
        // Round 0 looks 20 times and round 15 looks 245 times, so the kill falls at different
        // points of a save.
        for (int look = 0; look < 20 + round * 15; ++look) {
            // A reader that has opened the file keeps the old one even if a rename puts a new one
            // in its place meanwhile, so it reads one document to the end.
            if (!whole(slurp(seed.path))) ++torn_reads;
        }
        ::kill(child, SIGKILL);
        // Waiting makes sure that the child is gone before the file is judged, and leaves no
        // zombie process.
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(torn_reads, 0) << "round " << round;
        // The killed child may have left a half-written sibling. That is allowed, and the saves of
        // the next round have to cope with it.
        const std::string after = slurp(seed.path);
        EXPECT_TRUE(whole(after)) << "round " << round << ": torn file of " << after.size()
                                  << " bytes";
    }
}

}  // namespace
}  // namespace tarvo::conn
