#include "base/app_error.hpp"

#include <gtest/gtest.h>

#include "base/result.hpp"

namespace vantrel {
namespace {

TEST(AppError, DisplayTextPerVariant) {
    struct Row {
        const char* name;
        AppError error;
        const char* display;
    };
    const Row rows[] = {
        {"message", new_message_error("This interaction was already applied"),
         "This interaction was already applied"},
        {"filesystem",
         AppError::filesystem(IoError{std::make_error_code(std::errc::no_such_file_or_directory),
                                      "No such file or directory"}),
         "filesystem error: No such file or directory"},
        {"invalid data", AppError::invalid_data(JsonError{"expected value at line 1 column 1"}),
         "invalid data: expected value at line 1 column 1"},
        {"credential storage", AppError::credential_storage("the store is locked"),
         "credential storage error: the store is locked"},
        {"gateway", AppError::gateway("The turn was cancelled"), "gateway error: The turn was cancelled"},
        {"local state", AppError::local_state("Vantrel Engine could not preserve its local state"),
         "Vantrel Engine could not preserve its local state"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string formatted;
        format_app_error(row.error, formatted);
        EXPECT_EQ(formatted, row.display);
        std::string embedded = "before ";
        format_app_error_ref(row.error, embedded);
        EXPECT_EQ(embedded, std::string("before ") + row.display);
        EXPECT_EQ(render_app_error(row.error), row.display);
    }
}

TEST(AppError, FilesystemKeepsItsKindForCallers) {
    const AppError error = AppError::filesystem(std::make_error_code(std::errc::no_such_file_or_directory));
    ASSERT_NE(error.io_error(), nullptr);
    EXPECT_EQ(error.io_error()->code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(render_app_error(error),
              "filesystem error: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(AppError, WrappedErrorEmbedsDisplayText) {
    const AppError inner = AppError::filesystem(
        IoError{std::make_error_code(std::errc::permission_denied), "Permission denied"});
    std::string text = "Vantrel Engine could not preserve its local state: ";
    format_app_error_ref(inner, text);
    const AppError wrapped = AppError::local_state(text);
    EXPECT_TRUE(wrapped.is(AppError::Kind::LocalState));
    EXPECT_EQ(render_app_error(wrapped),
              "Vantrel Engine could not preserve its local state: filesystem error: Permission denied");
}

Result<int> half_of_even(int value) {
    if (value % 2 != 0) return new_message_error("odd");
    return value / 2;
}

Result<int> quarter_of(int value) {
    TRY(const int half, half_of_even(value));
    TRY(const int quarter, half_of_even(half));
    return quarter;
}

TEST(Result, TryReturnsFirstError) {
    EXPECT_EQ(quarter_of(8).value(), 2);
    EXPECT_EQ(quarter_of(6).error(), new_message_error("odd"));
    EXPECT_EQ(quarter_of(5).error(), new_message_error("odd"));
}

}  // namespace
}  // namespace vantrel
