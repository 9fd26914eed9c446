#include "enrolkey.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <fstream>
#include <set>

#include "machines_state.hpp"
#include "verify.hpp"
#include "run_async.hpp"
#include "temp_dir.hpp"
#include "test_certs.hpp"

namespace tarvo::conn {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using testing::TempDir;

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mode & 07777;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string error_text(const PairingError& e) { return format_pairing_error(e); }

void set_age(const fs::path& path, std::chrono::seconds age) {
    const auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - age);
    struct utimbuf times {when, when};
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(EnrolmentKey, CreatesFolderAndKeyOnceWithPrivateModes) {
    TempDir dir;
    const fs::path folder = dir.path() / "a" / "app.mube.tarvo";
    auto first = load_or_create_enrolment_key(folder);
    ASSERT_TRUE(first) << first.error();
    auto second = load_or_create_enrolment_key(folder);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(first->fingerprint, second->fingerprint);
    EXPECT_EQ(first->pem, second->pem);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"enrolment-key.pem"});
    EXPECT_EQ(mode_of(folder / "enrolment-key.pem"), 0600u);
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
    EXPECT_TRUE(read_file(folder / "enrolment-key.pem").starts_with("-----BEGIN PRIVATE KEY-----"));
}

TEST(EnrolmentKey, FingerprintIsTheSha256OfThePublicKeyAndTheDeviceIdItsPrefix) {
    auto key = generate_enrolment_key();
    ASSERT_TRUE(key) << key.error();
    ASSERT_EQ(key->fingerprint.size(), 71u);
    ASSERT_TRUE(key->fingerprint.starts_with("sha256:"));
    // Recompute from the PEM with OpenSSL directly.
    BIO* bio = BIO_new_mem_buf(key->pem.data(), static_cast<int>(key->pem.size()));
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(pkey, nullptr);
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(pkey, &der);
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(der, static_cast<std::size_t>(n), digest, &length, EVP_sha256(), nullptr);
    OPENSSL_free(der);
    EVP_PKEY_free(pkey);
    std::string hex;
    for (unsigned char b : digest) {
        static constexpr char d[] = "0123456789abcdef";
        hex += d[b >> 4];
        hex += d[b & 15];
    }
    EXPECT_EQ(key->fingerprint, "sha256:" + hex);
    EXPECT_EQ(enrolment_device_id(*key), "d_" + hex.substr(0, 32));

    EnrolmentKey fixed{"", "sha256:" + std::string(32, 'a') + std::string(32, 'b')};
    EXPECT_EQ(enrolment_device_id(fixed), "d_" + std::string(32, 'a'));
}

TEST(EnrolmentKey, ParsedKeyKeepsItsFingerprint) {
    auto key = generate_enrolment_key();
    ASSERT_TRUE(key);
    auto again = parse_enrolment_key(key->pem);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->fingerprint, key->fingerprint);
}

TEST(EnrolmentKey, RequestHasOnlyTheCommonNameAndIsSignedByTheKey) {
    auto key = generate_enrolment_key();
    ASSERT_TRUE(key);
    auto csr = enrolment_csr(*key, "Laptop");
    ASSERT_TRUE(csr) << csr.error();
    BIO* bio = BIO_new_mem_buf(csr->data(), static_cast<int>(csr->size()));
    X509_REQ* req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(req, nullptr);
    char subject[256];
    X509_NAME_oneline(X509_REQ_get_subject_name(req), subject, sizeof subject);
    EXPECT_STREQ(subject, "/CN=Laptop");
    EXPECT_EQ(X509_NAME_entry_count(X509_REQ_get_subject_name(req)), 1);
    STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(req);
    EXPECT_EQ(extensions == nullptr ? 0 : sk_X509_EXTENSION_num(extensions), 0);
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
    EVP_PKEY* pub = X509_REQ_get0_pubkey(req);
    EXPECT_EQ(X509_REQ_verify(req, pub), 1);
    unsigned char* der = nullptr;
    const int n = i2d_PUBKEY(pub, &der);
    std::vector<unsigned char> spki(der, der + n);
    OPENSSL_free(der);
    EXPECT_EQ("sha256:" + sha256_hex(spki), key->fingerprint);
    X509_REQ_free(req);
}

TEST(EnrolmentKey, BrokenKeyFilesFailWithTheirTexts) {
    EVP_PKEY* p384 = EVP_EC_gen("P-384");
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, p384, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    const std::string p384_pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    EVP_PKEY_free(p384);
    const auto ca = testing::make_ca("not a key");

    struct Case {
        std::string content;
        std::string starts_with;
    } cases[] = {
        {p384_pem, "key generation failed: the enrolment key is not an ECDSA P-256 key"},
        {ca.cert_pem, "key generation failed: the enrolment key does not parse: "},
        {"no pem at all", "key generation failed: the enrolment key does not parse: "},
        {std::string("\xff\xfe not utf-8"), "io error: "},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir.path() / "enrolment-key.pem", c.content);
        auto key = load_or_create_enrolment_key(dir.path());
        ASSERT_FALSE(key) << c.starts_with;
        EXPECT_TRUE(error_text(key.error()).starts_with(c.starts_with)) << error_text(key.error());
        // A broken file is never replaced.
        EXPECT_EQ(read_file(dir.path() / "enrolment-key.pem"), c.content);
    }
    TempDir dir;
    write_file(dir.path() / "enrolment-key.pem", std::string("\xff\xfe", 2));
    auto key = load_or_create_enrolment_key(dir.path());
    ASSERT_FALSE(key);
    EXPECT_TRUE(key.error().is<PairingError::Io>());
}

TEST(EnrolmentKey, AFifoInPlaceOfTheKeyFileFailsAtOnceAndStays) {
    TempDir dir;
    const fs::path file = dir.path() / "enrolment-key.pem";
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    auto key = load_or_create_enrolment_key(dir.path());  // a blocking open would hang here
    ASSERT_FALSE(key);
    EXPECT_EQ(error_text(key.error()), "io error: cannot read " + file.string() + ": not a regular file");
    EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::fifo);
}

TEST(EnrolmentKey, SweepRemovesOnlyStaleTemporaryFiles) {
    TempDir dir;
    const auto& f = dir.path();
    struct Case {
        std::string name;
        std::chrono::seconds age;
        bool survives;
    } cases[] = {
        {"enrolment-key.pem.0123456789abcdef.tmp", std::chrono::seconds(540), true},
        {"enrolment-key.pem.fedcba9876543210.tmp", std::chrono::seconds(600), false},
        {"enrolment-key.pem.tmp", std::chrono::seconds(3600), false},
        {"other.tmp", std::chrono::seconds(3600), true},
        {"enrolment-key.pem.backup", std::chrono::seconds(3600), true},
        {"enrolment-key.pem.1111111111111111.tmp", std::chrono::seconds(-3600), true},
    };
    for (const auto& c : cases) {
        write_file(f / c.name, "x");
        set_age(f / c.name, c.age);
    }
    sweep_stale_key_files(f);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(f / c.name), c.survives) << c.name;
    sweep_stale_key_files(f / "missing");  // never fails
}

TEST(EnrolmentKey, TemporaryPathIsASiblingWithSixteenHexDigits) {
    auto path = key_temporary_path("/x/enrolment-key.pem");
    ASSERT_TRUE(path);
    const std::string name = path->filename();
    EXPECT_EQ(path->parent_path(), "/x");
    ASSERT_EQ(name.size(), std::string("enrolment-key.pem.").size() + 16 + 4);
    EXPECT_TRUE(name.starts_with("enrolment-key.pem."));
    EXPECT_TRUE(name.ends_with(".tmp"));
    EXPECT_EQ(name.substr(18, 16).find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(*path, *key_temporary_path("/x/enrolment-key.pem"));
}

// Runs `body` in a child process and answers its exit status.
template <class F>
int in_child(F body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

TEST(EnrolmentKey, FailedWriteLeavesNoFileBehind) {
    TempDir dir;
    // A file size limit below a key's size makes the write fail after the file exists.
    const int status = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit {64, 64};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto key = load_or_create_enrolment_key(dir.path());
        if (key || !key.error().is<PairingError::Io>()) return 1;
        return 0;
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(names_in(dir.path()).empty());
    auto key = load_or_create_enrolment_key(dir.path());
    ASSERT_TRUE(key) << key.error();
}

TEST(EnrolmentKey, TwoProcessesCreatingAtOnceEndWithOneKey) {
    for (int round = 0; round < 10; ++round) {
        TempDir dir;
        int release[2];
        int results[2];
        ASSERT_EQ(::pipe(release), 0);
        ASSERT_EQ(::pipe(results), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < 4; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                char go;
                ::close(release[1]);
                if (::read(release[0], &go, 1) != 0) ::_exit(2);
                auto key = load_or_create_enrolment_key(dir.path());
                const std::string line = key ? key->fingerprint + "\n" : "error\n";
                if (::write(results[1], line.data(), line.size()) < 0) ::_exit(3);
                ::_exit(key ? 0 : 1);
            }
            children.push_back(pid);
        }
        ::close(release[1]);  // all children start at once
        ::close(results[1]);
        for (pid_t pid : children) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        std::string all;
        char buffer[512];
        ssize_t n;
        while ((n = ::read(results[0], buffer, sizeof buffer)) > 0) all.append(buffer, n);
        ::close(results[0]);
        ::close(release[0]);
        std::set<std::string> fingerprints;
        for (std::size_t at = 0; at < all.size();) {
            const auto end = all.find('\n', at);
            fingerprints.insert(all.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_EQ(fingerprints.size(), 1u) << all;
        auto on_disk = parse_enrolment_key(read_file(dir.path() / "enrolment-key.pem"));
        ASSERT_TRUE(on_disk);
        EXPECT_EQ(on_disk->fingerprint, *fingerprints.begin());
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"enrolment-key.pem"});
    }
}

using testing::run;

TEST(EnrolmentKeySlot, FillsOnceAndRetriesAfterAFailure) {
    TempDir dir;
    auto state = build_machines_state(dir.path());
    // A folder in place of the key file cannot be read.
    fs::create_directory(dir.path() / "enrolment-key.pem");
    auto failed = run(load_enrolment_key(*state));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().starts_with("io error: ")) << failed.error();

    fs::remove(dir.path() / "enrolment-key.pem");
    auto loaded = run(load_enrolment_key(*state));
    ASSERT_TRUE(loaded) << loaded.error();
    // The slot answers from memory from now on, even when the file goes.
    fs::remove(dir.path() / "enrolment-key.pem");
    auto again = run(load_enrolment_key(*state));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->fingerprint, loaded->fingerprint);
    EXPECT_FALSE(fs::exists(dir.path() / "enrolment-key.pem"));
}

}  // namespace
}  // namespace tarvo::conn
