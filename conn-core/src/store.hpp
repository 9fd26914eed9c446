#pragma once
// The machine store: the paired machines in memory and in "machines.json" in the
// application data folder. Not locked here: every operation that takes a store runs
// while its caller holds the machines state's store lock. File I/O is synchronous on
// the calling thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pairing_error.hpp"

namespace tarvo::conn {

// One paired machine. The field order is the key order in the file.
struct MachineRecord {
    std::string id;  // SHA-256 of the DER of the first certificate of cert_pem, lower-case hex
    std::string name;
    std::string host;
    std::uint16_t port = 0;
    std::string ca_pem;    // the machine's CA: the only trust anchor for it
    std::string cert_pem;  // the client certificate the machine issued to this device
    std::string key_pem;   // this device's private key for cert_pem

    bool operator==(const MachineRecord&) const = default;
};

// What a successful pairing or enrolment hands to the store.
struct PairingOutcome {
    std::string host;
    std::uint16_t port = 0;
    std::string ca_pem;
    std::string cert_pem;
    std::string key_pem;
};

struct MachineStore {
    std::filesystem::path path;           // the folder joined with "machines.json"
    std::vector<MachineRecord> machines;  // in file order; later records appended
    // Set when "machines.json" could not be read: the display text of why. Such a store
    // lists nothing and refuses every change, so the unreadable file is never replaced.
    std::optional<std::string> unavailable;
};

// Largest "machines.json" that is read.
inline constexpr std::uintmax_t max_machine_store_bytes = 32u << 20;

// Reads the store from `folder` (created 0700 when missing). A missing file is an
// empty store. A folder that cannot be created, a file that cannot be read or is not
// a store document gives a store marked unavailable with the failure's display text.
MachineStore load_machine_store(const std::filesystem::path& folder);

// The refusal of every change to a store whose file could not be read, for that reason.
PairingError machine_store_unavailable_error(std::string_view reason);

// Reads the text of "machines.json" by the store's reading rules: the records, or the
// JSON reader's message ending in " at line L column C".
std::expected<std::vector<MachineRecord>, std::string> read_machine_store_document(
    std::string_view text);

// The text save_machine_store writes for these records.
std::string write_machine_store_document(const std::vector<MachineRecord>& machines);

// A new record: its id from the first certificate of the outcome's cert_pem.
std::expected<MachineRecord, PairingError> new_machine_record(std::string name,
                                                              const PairingOutcome& outcome);

// The first record whose id equals `id` exactly, or none.
const MachineRecord* find_machine_record(const MachineStore& store, std::string_view id);

// Replaces the first record with the same id in place, or appends; then saves. When
// the save fails the store is left as it was, so memory and file agree.
std::expected<void, PairingError> put_machine_record(MachineStore& store, MachineRecord record);

// Removes every record with this id and saves when one went; answers whether one went.
// Nothing is written when none had the id. A failed save leaves the store as it was.
// An unavailable store refuses, since the id may be in the file it could not read.
std::expected<bool, PairingError> remove_machine_record(MachineStore& store, std::string_view id);

// Writes the whole store to "machines.json.tmp" (0600), flushes it and renames it
// over "machines.json".
std::expected<void, PairingError> save_machine_store(const MachineStore& store);

// The machine view the page receives.
struct MachineView {
    std::string id;
    std::string name;
    std::string host;
    std::uint16_t port = 0;
    std::string ca_fingerprint;  // "caFingerprint" on the page
};

// A record whose view cannot be built, and why (the display text).
struct BrokenMachineRecord {
    std::string id;
    std::string name;
    std::string error;
    std::string host;
    std::uint16_t port = 0;
};

// Every record of the store as a view, in store order; records whose CA PEM cannot be
// read are reported apart instead of hiding the sound ones.
struct MachineListing {
    std::vector<MachineView> machines;
    std::vector<BrokenMachineRecord> broken;
};

std::expected<MachineView, PairingError> machine_view(const MachineRecord& record);
MachineListing list_machine_views(const MachineStore& store);

}  // namespace tarvo::conn
