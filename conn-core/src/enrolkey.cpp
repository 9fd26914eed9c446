/*
 * Keeps one ECDSA P-256 key as a PEM file in a private folder and derives a fingerprint, a device
 * id and certificate requests from it. load_enrolment_key answers from a slot in MachinesState
 * and, when that is empty, calls load_or_create_enrolment_key, which reads the file or makes a new
 * key. A new key is written to a temporary file and then linked to its final name, so that writers
 * racing each other settle on one key and the loser reads the winner's. Between calls a key
 * travels as PEM text, which read_key parses again whenever OpenSSL needs the key itself.
 */
#include "enrolkey.hpp"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <memory>

#include "machines_state.hpp"
#include "private_files.hpp"
#include "random_token.hpp"
#include "text.hpp"
#include "verify.hpp"

namespace tarvo::conn {
namespace {

using Err = PairingError;

// A key file holds a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t max_key_file_bytes = 64 * 1024;
// A younger temporary file may belong to a writer that has not linked it yet, so
// sweep_stale_key_files leaves it alone.
constexpr auto stale_temporary_age = std::chrono::seconds(600);

// These deleters let unique_ptr release the OpenSSL objects on each early return.
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ReqFree {
    void operator()(X509_REQ* r) const { X509_REQ_free(r); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// The data pointer refers to the BIO's own buffer, which has no terminating zero and goes away
// with the BIO; hence the copy with an explicit length.
std::string bio_text(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    if (length <= 0 || data == nullptr) return {};
    return std::string(data, static_cast<std::size_t>(length));
}

std::expected<EnrolmentKey, PairingError> key_of(EVP_PKEY* key) {
    // No cipher is passed, so the PEM is unencrypted and relies on the 0600 mode set in
    // create_new_file.
    BioPtr out(BIO_new(BIO_s_secmem()));
    if (!out || PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
        return std::unexpected(Err::KeyGen{openssl_error_text("cannot write the key as PEM")});
    }
    EnrolmentKey result;
    result.pem = bio_text(out.get());
    // A null pointer makes i2d_PUBKEY allocate the buffer, which then has to be released with
    // OPENSSL_free.
    unsigned char* der = nullptr;
    const int length = i2d_PUBKEY(key, &der);
    if (length <= 0) {
        return std::unexpected(Err::KeyGen{openssl_error_text("cannot encode the public key")});
    }
    // The hash covers the encoded public key alone, so it stays the same however the private key's
    // PEM is laid out.
    result.fingerprint =
        "sha256:" + sha256_hex(std::span<const unsigned char>(der, static_cast<std::size_t>(length)));
    OPENSSL_free(der);
    return result;
}

std::expected<PkeyPtr, PairingError> read_key(std::string_view pem) {
    // BIO_new_mem_buf takes an int length and treats a negative one as "measure up to the zero
    // byte", so an oversized value must not reach the cast.
    if (pem.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(Err::KeyGen{"the enrolment key does not parse: too large"});
    }
    // Errors queue up per thread; without this the message below could describe an earlier,
    // unrelated failure.
    ERR_clear_error();
    // The BIO reads straight from pem without copying, so pem must outlive it.
    BioPtr in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    PkeyPtr key(in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key) {
        return std::unexpected(Err::KeyGen{"the enrolment key does not parse: " +
                                           openssl_error_text("no private key")});
    }
    return key;
}

bool is_p256(EVP_PKEY* key) {
    if (EVP_PKEY_is_a(key, "EC") != 1) return false;
    std::array<char, 64> group{};
    std::size_t length = 0;
    if (EVP_PKEY_get_group_name(key, group.data(), group.size(), &length) != 1) return false;
    const std::string_view name(group.data(), length);
    // OpenSSL knows the same curve under both names, and which one comes back can depend on how
    // the key was made.
    return name == "prime256v1" || name == "P-256";
}

// Missing is kept apart from errors because it alone lets a new key be made. A file that is too
// large, unreadable or not UTF-8 is reported and stays as it is.
enum class KeyFile { read, missing };

// Reads the key file as UTF-8 text.
std::expected<KeyFile, PairingError> read_key_file(const std::filesystem::path& path,
                                                   std::string& text) {
    auto read = read_limited(path, text, max_key_file_bytes);
    if (!read) return std::unexpected(read.error());
    if (*read == ReadOutcome::missing) return KeyFile::missing;
    if (*read == ReadOutcome::too_large) {
        return std::unexpected(io_failure(EFBIG, path, "cannot read"));
    }
    if (!decode_utf8(text)) return std::unexpected(io_failure(EILSEQ, path, "cannot read"));
    return KeyFile::read;
}

// The winner's key, after our own file could not be put in place because one exists.
std::expected<EnrolmentKey, PairingError> read_winner(const std::filesystem::path& path) {
    std::string text;
    auto read = read_key_file(path, text);
    if (!read) return std::unexpected(read.error());
    // The file existed a moment ago, so its absence is reported as an error and not answered with
    // another attempt.
    if (*read == KeyFile::missing) return std::unexpected(io_failure(ENOENT, path, "cannot read"));
    return parse_enrolment_key(text);
}

// Creates `path` as a new 0600 file holding `pem`, flushed. EEXIST is answered as an Io
// whose code the caller can test. A file left partly written by a failed write is
// removed, so that the next attempt can create it again.
std::expected<void, PairingError> create_new_file(const std::filesystem::path& path,
                                                  std::string_view pem) {
    // O_EXCL makes the call fail on an existing name, so a key already there is neither truncated
    // nor overwritten.
    Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (file.fd < 0) return std::unexpected(io_failure(errno, path, "cannot create"));
    auto written = write_all(file.fd, pem, path);
    // Flush and close run only while all went well so far, which keeps the first error as the one
    // reported.
    if (written && ::fsync(file.fd) != 0) {
        written = std::unexpected(io_failure(errno, path, "cannot flush"));
    }
    if (written && file.close() != 0) {
        written = std::unexpected(io_failure(errno, path, "cannot close"));
    }
    // A failed open has returned earlier, so the name removed here is one this call created.
    if (!written) {
        file.close();
        ::unlink(path.c_str());
    }
    return written;
}

bool is_exists(const PairingError& e) {
    const auto* io = e.get_if<Err::Io>();
    return io != nullptr && io->error == boost::system::errc::file_exists;
}

// Flushing the file does not make its name durable; the folder has to be flushed too. Failure is
// ignored, since the key is already in place.
void sync_folder(const std::filesystem::path& folder) {
    Fd dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
}

}  // namespace

std::expected<EnrolmentKey, PairingError> parse_enrolment_key(std::string_view pem) {
    auto key = read_key(pem);
    if (!key) return std::unexpected(key.error());
    if (!is_p256(key->get())) {
        return std::unexpected(Err::KeyGen{"the enrolment key is not an ECDSA P-256 key"});
    }
    // The PEM in the result is written anew from the parsed key, so it can differ from the text
    // passed in.
    return key_of(key->get());
}

std::expected<EnrolmentKey, PairingError> generate_enrolment_key() {
    ERR_clear_error();
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    if (!key) return std::unexpected(Err::KeyGen{openssl_error_text("key generation failed")});
    return key_of(key.get());
}

// Takes "d_" and the first 32 hex digits after the 7 characters of "sha256:", 34 characters in
// all. The same key always gives the same id.
std::string enrolment_device_id(const EnrolmentKey& key) {
    std::string_view digits = key.fingerprint;
    if (digits.starts_with("sha256:")) digits.remove_prefix(7);
    return "d_" + std::string(digits.substr(0, 32));
}

std::expected<std::string, PairingError> enrolment_csr(const EnrolmentKey& key,
                                                       std::string_view common_name) {
    auto pair = read_key(key.pem);
    if (!pair) return std::unexpected(Err::KeyGen{format_pairing_error(pair.error())});
    if (common_name.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::unexpected(Err::KeyGen{"the common name is too long"});
    }
    ERR_clear_error();
    std::unique_ptr<X509_REQ, ReqFree> req(X509_REQ_new());
    X509_NAME* subject = req ? X509_REQ_get_subject_name(req.get()) : nullptr;
    // Version 0 is how a version 1 request is encoded. Signing comes last because the signature
    // covers the subject and public key, and it returns the signature's size, so failure is 0 or
    // less.
    if (!req || X509_REQ_set_version(req.get(), 0) != 1 || subject == nullptr ||
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.data()),
                                   static_cast<int>(common_name.size()), -1, 0) != 1 ||
        X509_REQ_set_pubkey(req.get(), pair->get()) != 1 ||
        X509_REQ_sign(req.get(), pair->get(), EVP_sha256()) <= 0) {
        return std::unexpected(
            Err::KeyGen{openssl_error_text("cannot build the certificate request")});
    }
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509_REQ(out.get(), req.get()) != 1) {
        return std::unexpected(
            Err::KeyGen{openssl_error_text("cannot write the certificate request")});
    }
    return bio_text(out.get());
}

// Removes temporary files left by writers that stopped before their unlink. It is best effort:
// errors end or skip the work silently, and loading the key goes on.
void sweep_stale_key_files(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    if (ec) return;
    const std::string prefix = std::string(enrolment_key_file_name) + ".";
    const auto now = std::chrono::system_clock::now();
    for (; it != end; it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        // Has to match the names built by key_temporary_path, or leftovers would stay for good.
        if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
        struct stat st {};
        // lstat looks at the entry itself, so a symbolic link is judged by its own age and not its
        // target's.
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        const auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
        if (modified > now) continue;
        // A file aged 599 seconds stays, one aged 600 goes.
        if (now - modified < stale_temporary_age) continue;
        ::unlink(it->path().c_str());
    }
}

std::expected<std::filesystem::path, PairingError> key_temporary_path(
    const std::filesystem::path& key_path) {
    auto hex = random_hex_token(8);
    if (!hex) return std::unexpected(Err::KeyGen{hex.error()});
    std::filesystem::path temporary = key_path;
    // A key file "x.pem" gives "x.pem.<hex>.tmp" in the same folder, and a hard link needs both
    // names on one file system.
    temporary.replace_extension("pem." + *hex + ".tmp");
    return temporary;
}

std::expected<EnrolmentKey, PairingError> load_or_create_enrolment_key(
    const std::filesystem::path& folder) {
    if (auto created = create_private_folders(folder); !created) {
        return std::unexpected(created.error());
    }
    sweep_stale_key_files(folder);
    const std::filesystem::path key_path = folder / enrolment_key_file_name;

    std::string text;
    auto read = read_key_file(key_path, text);
    if (!read) return std::unexpected(read.error());
    // An existing file that does not parse ends in an error; it is not replaced by a new key.
    if (*read == KeyFile::read) return parse_enrolment_key(text);

    auto key = generate_enrolment_key();
    if (!key) return std::unexpected(key.error());
    auto temporary = key_temporary_path(key_path);
    if (!temporary) return std::unexpected(temporary.error());
    if (auto written = create_new_file(*temporary, key->pem); !written) {
        return std::unexpected(written.error());
    }

    // The hard link puts a whole file in place or fails because another writer won.
    const int linked = ::link(temporary->c_str(), key_path.c_str());
    // Saved at once, because the unlink below may overwrite errno.
    const int link_error = errno;
    ::unlink(temporary->c_str());
    // Both names referred to the same file, so removing the temporary one left the key in place.
    if (linked == 0) {
        sync_folder(folder);
        return key;
    }
    if (link_error == EEXIST) return read_winner(key_path);

    // No hard links here: create the key file itself as a new file.
    auto written = create_new_file(key_path, key->pem);
    if (written) {
        sync_folder(folder);
        return key;
    }
    // Another writer may have created the key file since the link attempt; its key is then the one
    // to use.
    if (is_exists(written.error())) return read_winner(key_path);
    return std::unexpected(written.error());
}

boost::asio::awaitable<std::expected<EnrolmentKey, std::string>> load_enrolment_key(
    MachinesState& state) {
    const std::filesystem::path folder = state.folder();
    co_return co_await state.enrolment_key.with(
        [&](std::shared_ptr<const EnrolmentKey>& slot) -> std::expected<EnrolmentKey, std::string> {
            // Only a successful load fills the slot, so a failure is tried again on the next call.
            // Callers get a copy of the key, not the shared object.
            if (slot) return *slot;
            auto loaded = load_or_create_enrolment_key(folder);
            if (!loaded) return std::unexpected(format_pairing_error(loaded.error()));
            slot = std::make_shared<const EnrolmentKey>(*loaded);
            return *loaded;
        });
}

}  // namespace tarvo::conn
