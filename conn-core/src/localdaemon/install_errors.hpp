#pragma once
// The errors of the daemon installation in its three layers: the refusals of the image
// transaction and provenance (`ImageError`), the typed payloads that travel inside I/O errors
// (`ImageError`, `JobRefusal`, `AlreadyRunning`) and come back out by type, and the install
// step error of the daemon installers: which step failed, one sentence, and the program output
// that explains it. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "os/io_error.hpp"

namespace tarvo::conn::localdaemon {

struct NativeInstallError {
    // "verify", "copy", "start", "startup", "stop", "running-daemon", a step the installer
    // script named, or "unknown" when the script named none.
    std::string step;
    std::string message;  // one sentence, possibly empty
    std::string detail;   // program output, at most its last 4,000 bytes, possibly empty
    bool operator==(const NativeInstallError&) const = default;
};

// A refusal of the image transaction or of provenance.
struct ImageError {
    enum class Kind {
        InvalidProvenance,                // "image provenance refused: {detail}"
        UnsupportedVolume,                // "unsupported provenance volume: {detail}"
        TransactionUncertain,             // "daemon transaction is uncertain: {detail}"
        UnqualifiedRunningImageIdentity,  // "running native client image identity has not been qualified"
        Io,                               // "image filesystem operation failed: {the I/O error's text}"
    };
    Kind kind = Kind::InvalidProvenance;
    std::string detail;            // the first three kinds
    std::optional<os::IoError> io;  // Io

    static ImageError invalid_provenance(std::string detail) { return {Kind::InvalidProvenance, std::move(detail), {}}; }
    static ImageError unsupported_volume(std::string detail) { return {Kind::UnsupportedVolume, std::move(detail), {}}; }
    static ImageError transaction_uncertain(std::string detail) {
        return {Kind::TransactionUncertain, std::move(detail), {}};
    }
    static ImageError unqualified_running_image_identity() { return {Kind::UnqualifiedRunningImageIdentity, {}, {}}; }
    static ImageError from_io(os::IoError error) { return {Kind::Io, {}, std::move(error)}; }
};

// The text a person sees.
std::string to_string(const ImageError& error);
// The variant's name with its payload: `InvalidProvenance("...")`, `Io(not found: "...")`.
std::string debug_string(const ImageError& error);

// Kind not found or invalid data: InvalidProvenance with the error's text; unsupported:
// UnsupportedVolume with it; anything else: Io holding the error.
ImageError image_error_from_io(const os::IoError& error);
// Unsupported as image_error_from_io; every other kind TransactionUncertain with the text.
ImageError uncertain_from_io(const os::IoError& error);

// The refusal of an update that could not outlive the job its process runs in.
struct JobRefusal {
    std::string text;
};
// Another update of the native daemon holds the update lock.
struct AlreadyRunning {};
std::string to_string(const AlreadyRunning&);

// I/O errors of `kind` whose text is the payload's and from which it is taken back with
// IoError::payload<T>().
os::IoError io_error_from_image_error(os::IoErrorKind kind, ImageError error);
os::IoError io_error_from_job_refusal(os::IoErrorKind kind, JobRefusal refusal);
os::IoError io_error_already_running(os::IoErrorKind kind);

// The failure of the release feed, download and verification steps, variants in this order.
// `text` is the variant's value: a client or status error, a platform key, an I/O error's text,
// the installer script's failure text; empty for UntrustedHost and NotSigned.
struct DaemonDownloadError {
    enum class Kind {
        ServerUnreachable,
        NotAManifest,
        NoBuild,
        DownloadFailed,
        UntrustedHost,
        NotSigned,
        Write,
        Script,
        Unavailable,
    };
    Kind kind = Kind::Unavailable;
    std::string text;
    bool operator==(const DaemonDownloadError&) const = default;
};
// The display text of each variant, e.g. "this device cannot install a daemon: {text}".
std::string to_string(const DaemonDownloadError& error);

NativeInstallError step_error(std::string step, std::string message, std::string detail);

// The sentence a person sees. The detail is not part of it; it travels with the error for the
// caller that shows it.
std::string to_string(const NativeInstallError& error);

// The error with `sentence` added to its message: "{message}; {sentence}", or the sentence
// alone when the message is empty.
NativeInstallError append_step_message(NativeInstallError error, std::string_view sentence);

}  // namespace tarvo::conn::localdaemon
