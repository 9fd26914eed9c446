#pragma once
// The administrator document of the main web view: every packaged page load gets a fresh
// nonce, published to the page as a frozen global, and every load replaces or withdraws the
// previous one, ending every relayed connection of the page before. The relay of the
// administrator channel accepts only the current nonce of a page that has finished loading. Each operation takes the state's lock for its reading and
// writing of the document and never waits while holding it. Any thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shared_state.hpp"

namespace tarvo::shell {

// 32 random bytes as 64 lower-case hex digits, or the random source's failure text.
std::expected<std::string, std::string> draw_document_nonce();
using NonceSource = std::function<std::expected<std::string, std::string>()>;

// A document as published: its nonce and generation.
struct IssuedDocument {
    std::string nonce;
    std::uint64_t generation = 0;
};

// Generations at or above this are not exact in the page's numbers, so they carry no nonce.
inline constexpr std::uint64_t kMaxDocumentGeneration = 1ULL << 53;

// Publishes the next generation, pending, with `nonce` (dropped at 2^53 and above); answers
// what was published when it holds a nonce.
std::optional<IssuedDocument> replace_native_document(NativeAdminState& state,
                                                      std::optional<std::string> nonce);
// A new document with a nonce of 32 random bytes as 64 hex digits (none when the draw fails).
std::optional<IssuedDocument> issue_native_document(NativeAdminState& state,
                                                    const NonceSource& draw = draw_document_nonce);
// A new document without a nonce.
void clear_native_document(NativeAdminState& state);
// Clears the pending flag of the current document.
void settle_native_document(NativeAdminState& state);
// Removes the nonce of the current document; with `expected`, only when that is still the
// current one.
void revoke_native_document(NativeAdminState& state, const std::optional<IssuedDocument>& expected);
void revoke_any_native_document(NativeAdminState& state);
void revoke_current_native_document(NativeAdminState& state, const IssuedDocument& issued);

// The script that gives the page `window.__TARVO_NATIVE_DOCUMENT__`, unless it holds one of the
// same or a higher generation already.
std::string native_document_script(const IssuedDocument& document);

NativeDocument current_native_document(NativeAdminState& state);

using conn::localdaemon::admin::DocumentLease;

// A lease when `nonce` is byte for byte the nonce of the current, settled document; else
// `closed`.
std::expected<DocumentLease, conn::localdaemon::admin::AdminError> authorize_document(NativeAdminState& state,
                                                                                      std::string_view nonce);
std::expected<void, conn::localdaemon::admin::AdminError> lease_is_current(NativeAdminState& state,
                                                                           const DocumentLease& lease);

}  // namespace tarvo::shell
