#pragma once
// This device's enrolment key: one ECDSA P-256 key in "enrolment-key.pem" in the
// application data folder, created once (safely against a second writer, in this process
// or another) and never rewritten; its fingerprint, device id and certificate requests,
// and the slot of the machines state that the pairing commands and the device key
// command share. File work is synchronous on the calling thread.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "pairing_error.hpp"

namespace tarvo::conn {

class MachinesState;

inline constexpr std::string_view enrolment_key_file_name = "enrolment-key.pem";

struct EnrolmentKey {
    std::string pem;          // PKCS#8 PEM as OpenSSL writes it
    std::string fingerprint;  // "sha256:" + hex SHA-256 of the DER SubjectPublicKeyInfo
};

// Reads the key file of `folder`, or creates it when absent. The folder is created 0700
// and the key file 0600.
std::expected<EnrolmentKey, PairingError> load_or_create_enrolment_key(
    const std::filesystem::path& folder);

// The key of a PEM private key text; only ECDSA P-256 keys are accepted.
std::expected<EnrolmentKey, PairingError> parse_enrolment_key(std::string_view pem);

std::expected<EnrolmentKey, PairingError> generate_enrolment_key();

// "d_" + the first 32 hex digits of the fingerprint.
std::string enrolment_device_id(const EnrolmentKey& key);

// A PKCS#10 request (PEM) signed by the key with SHA-256, subject CN=`common_name` only.
std::expected<std::string, PairingError> enrolment_csr(const EnrolmentKey& key,
                                                       std::string_view common_name);

// Deletes "enrolment-key.pem.*.tmp" files left in `folder` 600 seconds or more ago.
// Never fails; nothing is reported.
void sweep_stale_key_files(const std::filesystem::path& folder);

// "<key path with extension pem.<16 hex digits>.tmp>".
std::expected<std::filesystem::path, PairingError> key_temporary_path(
    const std::filesystem::path& key_path);

// The key of the machines state's slot, loading or creating it on first use under the
// slot's lock. A failure answers the display text and leaves the slot empty.
boost::asio::awaitable<std::expected<EnrolmentKey, std::string>> load_enrolment_key(
    MachinesState& state);

}  // namespace tarvo::conn
