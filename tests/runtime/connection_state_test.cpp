#include "runtime/connection_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_faults.hpp"
#include "runtime/test_runtime.hpp"

namespace vantrel {
namespace {

using testing::error_text;
using testing::TestRuntime;

const std::string SELECTED_MODEL = "openai/gpt-5.6-terra";
const std::string OTHER_MODEL = "openai/gpt-5.6-luna";

// A cached context that no build would make, so a test sees whether it was kept.
EngineContext marked_context(const std::string& model) {
    return EngineContext{model, {ChatMessage{"system", "the cached context"}}};
}

std::optional<EngineContext> cached_context(TestRuntime& runtime) { return runtime->state.lock()->context; }

TEST(EnsureEngineContext, KeepsTheContextOfTheSelectedModelAndRebuildsForAnother) {
    TestRuntime runtime;
    {
        SCOPED_TRACE("none cached: built from the contract");
        ASSERT_TRUE(ensure_engine_context(*runtime, "VantrelEngine").ok());
        const auto built = cached_context(runtime);
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ(built->model, SELECTED_MODEL);
        EXPECT_EQ(built->messages,
                  build_engine_context("VantrelEngine", testing::TEST_CONTRACT, SELECTED_MODEL).messages);
    }
    {
        SCOPED_TRACE("cached for the selected model: kept");
        runtime->state.lock()->context = marked_context(SELECTED_MODEL);
        ASSERT_TRUE(ensure_engine_context(*runtime, "VantrelEngine").ok());
        EXPECT_EQ(cached_context(runtime)->messages, marked_context(SELECTED_MODEL).messages);
    }
    {
        SCOPED_TRACE("cached for a model no longer selected: replaced");
        runtime->state.lock()->settings.model = OTHER_MODEL;
        ASSERT_TRUE(ensure_engine_context(*runtime, "VantrelEngine").ok());
        const auto rebuilt = cached_context(runtime);
        EXPECT_EQ(rebuilt->model, OTHER_MODEL);
        EXPECT_EQ(rebuilt->messages,
                  build_engine_context("VantrelEngine", testing::TEST_CONTRACT, OTHER_MODEL).messages);
    }
}

TEST(EnsureEngineContext, FailsOnAMissingContractEvenWithAContextToKeep) {
    TestRuntime runtime;
    runtime->state.lock()->context = marked_context(SELECTED_MODEL);
    std::filesystem::remove(runtime.world / "VantrelEngine/context.txt");
    EXPECT_EQ(error_text(ensure_engine_context(*runtime, "VantrelEngine")),
              "Vantrel Engine is missing context.txt");
    EXPECT_EQ(cached_context(runtime)->messages, marked_context(SELECTED_MODEL).messages);
}

TEST(EnsureEngineContext, RefusesAnotherProgramBeforeTouchingTheDisk) {
    TestRuntime runtime;
    for (const char* program : {"", "vantrelengine", "VantrelEngine2", "OtherProgram"}) {
        SCOPED_TRACE(program);
        const ScopedFileFaults probe;
        EXPECT_EQ(error_text(ensure_engine_context(*runtime, program)), NO_SECONDARY_PROGRAM);
        EXPECT_TRUE(probe.log().empty());
    }
    EXPECT_FALSE(cached_context(runtime).has_value());
}

// Restoring goes through the compatibility gate before the credential store:
// a refusing gate makes the restoration fail without touching the store.
TEST(RestorePreviousCredential, NamesBothFailuresAndRaisesTheLocalStateWall) {
    TestRuntime runtime;
    runtime->state.lock()->connected = true;
    runtime.refuse_writes();
    const AppError raised = restore_previous_credential(
        *runtime, AppError::credential_storage("Platform secure storage failure: the item is locked"),
        "previous-key");
    const std::string expected =
        "credential storage error: Platform secure storage failure: the item is locked; previous credential "
        "restoration also failed: " +
        testing::refused_write_text();
    EXPECT_TRUE(raised.is(AppError::Kind::LocalState));
    EXPECT_EQ(render_app_error(raised), expected);
    auto state = runtime->state.lock();
    EXPECT_FALSE(state->connected);
    ASSERT_TRUE(state->hard_wall.has_value());
    EXPECT_EQ(state->hard_wall->kind, "local_state");
    EXPECT_EQ(state->hard_wall->message, expected);
}

}  // namespace
}  // namespace vantrel
