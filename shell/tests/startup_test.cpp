// The setup step: it needs a window entry labelled exactly "main".
#include <gtest/gtest.h>

#include <filesystem>

#include "appshell/app.hpp"
#include "generated_context.hpp"
#include "startup.hpp"

using namespace tarvo;

TEST(Startup, SetupNeedsAWindowLabelledMain) {
    // The process id in the name keeps test processes running side by side out of each other's
    // folders.
    auto home = std::filesystem::temp_directory_path() / ("tarvo-setup-" + std::to_string(::getpid()));
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    auto context = shell::build_generated_context();
    ASSERT_TRUE(context.has_value()) << context.error();
    ASSERT_FALSE(context->config.windows.empty());
    // Changed after the context is built, so that setup is what meets the wrong label.
    context->config.windows[0].label = "Main";  // letter case counts

    appshell::AppBuilder builder;
    // The context is moved into the builder and must not be used after this.
    builder.manage(std::make_shared<shell::AppContext>(std::move(*context)));
    auto app = builder.build();
    ASSERT_TRUE(app.has_value()) << app.error();
    auto setup = shell::setup_client(**app);
    ASSERT_FALSE(setup.has_value());
    EXPECT_NE(setup.error().find("no main window"), std::string::npos) << setup.error();
    // A refused setup must leave no window behind.
    EXPECT_TRUE((*app)->window_labels().empty());
    std::filesystem::remove_all(home);
}
