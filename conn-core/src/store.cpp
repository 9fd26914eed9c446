/*
 * Keeps the paired machines' records in memory and in one JSON file, `machines.json`. Loading
 * hands back a store even when it fails: the reason then sits in `unavailable`, and saves refuse
 * while it is set. Putting or removing a record builds a changed copy of the list, writes the
 * whole document through a temporary file, and swaps the copy into memory once that has succeeded,
 * so a failed save leaves the list in memory as it was.
 */
#include "store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <system_error>

#include "private_files.hpp"
#include "strict_json.hpp"
#include "verify.hpp"

namespace tarvo::conn {
namespace {

namespace sj = strict_json;
using Err = PairingError;

// The reader takes these fields with `at`, which throws when one is absent, so a field added there
// must be added here and to the writer too. The port's range also has to be settled here:
// `get<std::uint16_t>` would turn 70000 into 4464 without an error.
const sj::Schema record_schema{
    sj::Schema::Type::record,
    "struct MachineRecord",
    {{"id", &sj::string_schema},
     {"name", &sj::string_schema},
     {"host", &sj::string_schema},
     {"port", &sj::u16_schema},
     {"ca_pem", &sj::string_schema},
     {"cert_pem", &sj::string_schema},
     {"key_pem", &sj::string_schema}},
    false,
    nullptr,
};
const sj::Schema records_schema{sj::Schema::Type::list, "a sequence", {}, false, &record_schema};
const sj::Schema document_schema{
    sj::Schema::Type::record,
    "struct Document",
    {{"version", &sj::u32_schema, false}, {"machines", &records_schema, false}},
    false,
    nullptr,
};

// Writes `bytes` whole to `temporary` (0600), flushes, and renames it over `target`.
std::expected<void, PairingError> replace_file(const std::filesystem::path& target,
                                               const std::filesystem::path& temporary,
                                               std::string_view bytes) {
    {
        Fd file{::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
        if (file.fd < 0) return std::unexpected(io_failure(errno, temporary, "cannot create"));
        // A sibling left by an older save keeps its mode through O_TRUNC; it holds keys.
        if (::fchmod(file.fd, 0600) != 0) {
            return std::unexpected(io_failure(errno, temporary, "cannot restrict"));
        }
        // The keys go in after the mode is set, not before.
        if (auto written = write_all(file.fd, bytes, temporary); !written) return written;
        // Flushed before the rename; otherwise a crash could leave the real name on a file whose
        // bytes never reached the disk.
        if (::fsync(file.fd) != 0)
            return std::unexpected(io_failure(errno, temporary, "cannot flush"));
        // Closed by hand so that an error from close stops the save while the old file is still in
        // place.
        if (file.close() != 0) return std::unexpected(io_failure(errno, temporary, "cannot close"));
    }
    // The rename swaps the file in one step, so a reader finds the old document or the new one,
    // not a mixture. After a failure the temporary file stays behind, and the next save truncates
    // it.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        return std::unexpected(io_failure(errno, target, "cannot replace"));
    }
    // Make the rename itself durable; the new file is in place either way.
    Fd folder{::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // A failure here is not reported: callers keep their old list on an error, which would then
    // disagree with the file already replaced.
    if (folder.fd >= 0) ::fsync(folder.fd);
    return {};
}

// Call this with `unavailable` set; it is dereferenced unchecked.
PairingError unavailable_error(const MachineStore& store) {
    return machine_store_unavailable_error(*store.unavailable);
}

std::expected<void, PairingError> save_records(const MachineStore& store,
                                               const std::vector<MachineRecord>& machines) {
    // A store that failed to load has an empty list, and saving it would overwrite records the
    // file may still hold.
    if (store.unavailable) return std::unexpected(unavailable_error(store));
    std::string text;
    // `dump` throws on a string that is not valid UTF-8, such as a bad name; this turns it into an
    // error before the file is touched.
    try {
        text = write_machine_store_document(machines);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(
            Err::Store{std::string("serialising the machine store failed: ") + e.what()});
    }
    std::filesystem::path temporary = store.path;
    // Gives `machines.json.tmp` for `machines.json`. It stays in the same folder, as a rename
    // cannot cross file systems.
    temporary.replace_extension("json.tmp");
    return replace_file(store.path, temporary, text);
}

}  // namespace

std::expected<std::vector<MachineRecord>, std::string> read_machine_store_document(
    std::string_view text) {
    auto document = sj::read(text, document_schema);
    if (!document) return std::unexpected(document.error());
    std::vector<MachineRecord> machines;
    // A document without `machines` reads as an empty list.
    if (const auto it = document->find("machines"); it != document->end()) {
        machines.reserve(it->size());
        for (const auto& r : *it) {
            // Filled by position: six of the seven values are strings, so two in the wrong order
            // would still compile.
            machines.push_back(MachineRecord{
                r.at("id").get<std::string>(), r.at("name").get<std::string>(),
                r.at("host").get<std::string>(), r.at("port").get<std::uint16_t>(),
                r.at("ca_pem").get<std::string>(), r.at("cert_pem").get<std::string>(),
                r.at("key_pem").get<std::string>()});
        }
    }
    return machines;
}

std::string write_machine_store_document(const std::vector<MachineRecord>& machines) {
    // Starts as an explicit array so that no machines are written as `[]`, not null. The ordered
    // type keeps the fields in the order given here.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& m : machines) {
        list.push_back({{"id", m.id},
                        {"name", m.name},
                        {"host", m.host},
                        {"port", m.port},
                        {"ca_pem", m.ca_pem},
                        {"cert_pem", m.cert_pem},
                        {"key_pem", m.key_pem}});
    }
    nlohmann::ordered_json document = {{"version", 1}, {"machines", std::move(list)}};
    return document.dump(2);
}

PairingError machine_store_unavailable_error(std::string_view reason) {
    return Err::Store{
        "machines.json could not be read, so it is left untouched and nothing is changed (" +
        std::string(reason) + ")"};
}

MachineStore load_machine_store(const std::filesystem::path& folder) {
    MachineStore store;
    store.path = folder / "machines.json";
    if (auto created = create_private_folders(folder); !created) {
        store.unavailable = format_pairing_error(created.error());
        return store;
    }
    std::string text;
    auto read = read_limited(store.path, text, max_machine_store_bytes);
    if (!read) {
        store.unavailable = format_pairing_error(read.error());
        return store;
    }
    if (*read == ReadOutcome::too_large) {
        store.unavailable = format_pairing_error(
            Err::Store{store.path.string() + " is larger than " +
                       std::to_string(max_machine_store_bytes >> 20) + " MiB"});
        return store;
    }
    // No file yet is not a failure: the store stays empty and usable, and the first save creates
    // the file.
    if (*read == ReadOutcome::missing) return store;
    auto machines = read_machine_store_document(text);
    if (!machines) {
        store.unavailable = format_pairing_error(
            Err::Store{store.path.string() + " is not valid JSON: " + machines.error()});
        return store;
    }
    store.machines = std::move(*machines);
    return store;
}

std::expected<MachineRecord, PairingError> new_machine_record(std::string name,
                                                              const PairingOutcome& outcome) {
    auto certs = read_pem_certificates(outcome.cert_pem);
    if (!certs) return std::unexpected(certs.error());
    // The id is the hash of the first certificate in `cert_pem`. Pairing again with a new
    // certificate therefore gives a new id, and `put_machine_record` adds a second record even for
    // the same host.
    return MachineRecord{
        sha256_hex(certs->front()), std::move(name), outcome.host, outcome.port, outcome.ca_pem,
        outcome.cert_pem,           outcome.key_pem};
}

// The pointer leads into `store.machines`; a later successful put or remove replaces that list and
// leaves the pointer dangling.
const MachineRecord* find_machine_record(const MachineStore& store, std::string_view id) {
    for (const auto& m : store.machines) {
        if (m.id == id) return &m;
    }
    return nullptr;
}

std::expected<void, PairingError> put_machine_record(MachineStore& store, MachineRecord record) {
    std::vector<MachineRecord> next = store.machines;
    bool replaced = false;
    for (auto& m : next) {
        if (m.id == record.id) {
            m = std::move(record);
            replaced = true;
            // Must stop here, since `record` has been moved from and its id can no longer be
            // compared.
            break;
        }
    }
    if (!replaced) next.push_back(std::move(record));
    if (auto saved = save_records(store, next); !saved) return saved;
    store.machines = std::move(next);
    return {};
}

std::expected<bool, PairingError> remove_machine_record(MachineStore& store, std::string_view id) {
    // The record may well be in the file that could not be read: say so, not "none".
    if (store.unavailable) return std::unexpected(unavailable_error(store));
    std::vector<MachineRecord> next;
    next.reserve(store.machines.size());
    for (const auto& m : store.machines) {
        if (m.id != id) next.push_back(m);
    }
    // Equal sizes mean no record had this id, so the file is not rewritten.
    if (next.size() == store.machines.size()) return false;
    if (auto saved = save_records(store, next); !saved) return std::unexpected(saved.error());
    store.machines = std::move(next);
    return true;
}

std::expected<void, PairingError> save_machine_store(const MachineStore& store) {
    return save_records(store, store.machines);
}

// The view carries the CA's fingerprint in place of the PEM texts, so the private key stays out of
// it.
std::expected<MachineView, PairingError> machine_view(const MachineRecord& record) {
    auto fingerprint = machine_ca_fingerprint(record.ca_pem);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    return MachineView{record.id, record.name, record.host, record.port, std::move(*fingerprint)};
}

// A record whose CA gives no fingerprint goes to `broken` with the reason, and the others are
// still listed. The listing does not carry `unavailable`; callers must look at the store for that.
MachineListing list_machine_views(const MachineStore& store) {
    MachineListing listing;
    for (const auto& record : store.machines) {
        if (auto view = machine_view(record)) {
            listing.machines.push_back(std::move(*view));
        } else {
            listing.broken.push_back(
                {record.id, record.name, format_pairing_error(view.error()), record.host, record.port});
        }
    }
    return listing;
}

}  // namespace tarvo::conn
