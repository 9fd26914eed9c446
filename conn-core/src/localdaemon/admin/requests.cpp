/*
 * Converts control requests between the page's JSON and the compact JSON sent to the daemon.
 * Reading takes two passes over the same text: the first finds the `type`, the second applies that
 * kind's strict schema. Writing starts from the typed ControlRequest, not from the page's text,
 * and checks the hello limits there. Both directions rely on the order of kTypeNames.
 */
#include "localdaemon/admin/requests.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "strict_json.hpp"

namespace tarvo::conn::localdaemon::admin {
namespace {

namespace sj = strict_json;
using Type = sj::Schema::Type;

// The order must match ControlRequestType, because an index is cast to the enum and back:
// "state.get" is at index 2, the value of state_get. A name out of place would silently turn one
// request into another.
constexpr std::array<std::string_view, 4> kTypeNames = {"hello", "ping", "state.get",
                                                        "machine.info"};

const sj::Schema type_schema{.type = Type::string,
                             .expecting = "a string",
                             .variants = {kTypeNames.begin(), kTypeNames.end()}};
// Only the tag: every other key is left for the kind's own reading.
const sj::Schema tag_schema{.type = Type::record,
                            .expecting = "internally tagged enum ControlRequest",
                            .fields = {{"type", &type_schema}}};
const sj::Schema u32_list{
    .type = Type::list, .expecting = "a sequence", .element = &sj::u32_schema};
const sj::Schema string_list{
    .type = Type::list, .expecting = "a sequence", .element = &sj::string_schema};
// `type` is listed again because the second pass reads the whole text and refuses unknown keys;
// without it the tag itself would be refused.
const sj::Schema hello_schema{.type = Type::record,
                              .expecting = "struct variant ControlRequest::Hello",
                              .fields = {{"type", &sj::string_schema},
                                         {"id", &sj::u64_schema},
                                         {"protocols", &u32_list},
                                         {"client", &sj::string_schema},
                                         {"features", &string_list}},
                              .refuse_unknown = true};
// Shared by ping, state.get and machine.info, which carry nothing but their tag and id.
const sj::Schema id_only_schema{.type = Type::record,
                                .expecting = "struct variant ControlRequest",
                                .fields = {{"type", &sj::string_schema}, {"id", &sj::u64_schema}},
                                .refuse_unknown = true};

// Counts bytes, not characters: 128 two-byte characters already fill the 256 bytes of a client
// name.
bool too_long(const std::string& text, std::size_t limit) { return text.size() > limit; }

}  // namespace

std::expected<ControlRequest, std::string> read_control_request(std::string_view text) {
    auto tagged = sj::read(text, tag_schema);
    if (!tagged) return std::unexpected(tagged.error());
    const auto& name = (*tagged)["type"].get_ref<const std::string&>();
    ControlRequest request;
    std::size_t index = 0;
    while (kTypeNames[index] != name) ++index;  // the reader accepted only these names
    // For the three kinds other than hello, the hello fields keep their empty defaults.
    request.type = static_cast<ControlRequestType>(index);
    const bool hello = request.type == ControlRequestType::hello;
    auto read = sj::read(text, hello ? hello_schema : id_only_schema);
    if (!read) return std::unexpected(read.error());
    request.id = (*read)["id"].get<std::uint64_t>();
    if (hello) {
        request.protocols = (*read)["protocols"].get<std::vector<std::uint32_t>>();
        request.client = (*read)["client"].get<std::string>();
        request.features = (*read)["features"].get<std::vector<std::string>>();
    }
    return request;
}

std::expected<std::string, AdminError> serialize_control_request(const ControlRequest& request) {
    // The ordered variant keeps insertion order, so the assignments below fix the order of the
    // keys in the output.
    nlohmann::ordered_json out;
    out["type"] = kTypeNames[static_cast<std::size_t>(request.type)];
    out["id"] = request.id;
    if (request.type == ControlRequestType::hello) {
        // An empty protocol list is refused, while an empty client or feature list passes. Exactly
        // 8 protocols are allowed; 9 give `invalid_frame`.
        const bool breaks = request.protocols.empty() ||
                            request.protocols.size() > kMaxHelloProtocols ||
                            too_long(request.client, kMaxHelloClientBytes) ||
                            request.features.size() > kMaxHelloFeatures ||
                            std::ranges::any_of(request.features, [](const std::string& feature) {
                                return too_long(feature, kMaxHelloFeatureBytes);
                            });
        if (breaks) return std::unexpected(admin_error(AdminErrorKind::invalid_frame));
        out["protocols"] = request.protocols;
        out["client"] = request.client;
        out["features"] = request.features;
    }
    // Texts the page gave may hold invalid UTF-8 only if the reader let it through; replace
    // rather than throw.
    return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace tarvo::conn::localdaemon::admin
