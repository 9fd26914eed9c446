// Snapshots of the in-app daemon update: their JSON, the next revision and operation ids.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "localdaemon/local_update.hpp"

using namespace tarvo::conn::localdaemon;

// Checks the values that an in-app daemon update passes through. A snapshot is written out as
// JSON, the next snapshot is derived from an earlier one with a new phase and message, and an
// operation id is drawn from a random source or, when that fails, built from the process id. The
// tests work on values in memory and share no variables, so they can run in any order.
TEST(LocalUpdateSnapshot, SerialisesInOrderLeavingAbsentFieldsOut) {
    // Only the id is given, so revision 1 and the phase "checking" in the JSON come from the
    // struct's defaults.
    LocalDaemonUpdate first{.operation_id = "00ff00ff00ff00ff"};
    EXPECT_EQ(serialize_update_snapshot(first), R"({"operationId":"00ff00ff00ff00ff","revision":1,"phase":"checking"})");
    LocalDaemonUpdate full{.operation_id = "a",
                           .revision = 7,
                           .phase = LocalDaemonUpdatePhase::complete,
                           .from_version = "0.804.0",
                           .expected_version = "0.805.1",
                           .version = "0.805.1",
                           .message = "said \"done\""};
    EXPECT_EQ(serialize_update_snapshot(full),
              R"({"operationId":"a","revision":7,"phase":"complete","fromVersion":"0.804.0",)"
              R"("expectedVersion":"0.805.1","version":"0.805.1","message":"said \"done\""})");
}

TEST(LocalUpdateSnapshot, PhasesAndTheNextRevision) {
    struct Case {
        LocalDaemonUpdatePhase phase;
        const char* text;
        bool final;
    } cases[] = {
        {LocalDaemonUpdatePhase::checking, "checking", false},
        {LocalDaemonUpdatePhase::shutting_down, "shutting_down", false},
        {LocalDaemonUpdatePhase::starting, "starting", false},
        {LocalDaemonUpdatePhase::verifying, "verifying", false},
        {LocalDaemonUpdatePhase::complete, "complete", true},
        {LocalDaemonUpdatePhase::refused, "refused", true},
        {LocalDaemonUpdatePhase::recovery_required, "recovery_required", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(phase_text(c.phase), c.text);
        EXPECT_EQ(is_final(c.phase), c.final) << c.text;
    }
    // Revision 3 becomes 4 and the starting version is carried over, but the old message is not:
    // passing nullopt clears "old" instead of keeping it.
    LocalDaemonUpdate snapshot{.operation_id = "x", .revision = 3, .from_version = "0.1.0", .message = "old"};
    auto next = next_update_snapshot(snapshot, LocalDaemonUpdatePhase::refused, "why");
    EXPECT_EQ(next.revision, 4U);
    EXPECT_EQ(next.phase, LocalDaemonUpdatePhase::refused);
    EXPECT_EQ(next.message, "why");
    EXPECT_EQ(next.from_version, "0.1.0");
    EXPECT_EQ(next_update_snapshot(snapshot, LocalDaemonUpdatePhase::starting, std::nullopt).message, std::nullopt);
}

TEST(LocalUpdateSnapshot, OperationIds) {
    EXPECT_TRUE(std::regex_match(new_operation_id(), std::regex("[0-9a-f]{16}")));
    // Ignores the requested length and reports an error, which forces the fallback id.
    const RandomHex failing = [](std::size_t) {
        return std::expected<std::string, std::string>(std::unexpect, "the system random source failed");
    };
    // Both fallback ids begin with the same process id, so what follows the dash has to differ
    // between calls.
    const std::string a = new_operation_id(failing);
    const std::string b = new_operation_id(failing);
    const std::string pid = std::to_string(::getpid());
    EXPECT_TRUE(a.starts_with(pid + "-")) << a;
    EXPECT_TRUE(b.starts_with(pid + "-")) << b;
    EXPECT_NE(a, b);
}
