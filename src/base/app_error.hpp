#pragma once

#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace vantrel {

// An operating-system I/O error: its kind, and the system's own text for it.
struct IoError {
    std::error_code code;
    std::string text;

    static IoError from_code(std::error_code code);
};

// A JSON decoding error: the reader's message with its position.
struct JsonError {
    std::string text;
};

// The one error type of the native side. Message, CredentialStorage, Gateway
// and LocalState carry finished text; Filesystem and InvalidData carry the
// structured error so that callers can inspect it before it becomes text.
class AppError {
public:
    enum class Kind { Message, Filesystem, InvalidData, CredentialStorage, Gateway, LocalState };

    static AppError message(std::string text) { return {Kind::Message, std::move(text)}; }
    static AppError filesystem(IoError error) { return AppError(std::move(error)); }
    static AppError filesystem(std::error_code code) { return AppError(IoError::from_code(code)); }
    static AppError invalid_data(JsonError error) { return AppError(std::move(error)); }
    static AppError credential_storage(std::string text) {
        return {Kind::CredentialStorage, std::move(text)};
    }
    static AppError gateway(std::string text) { return {Kind::Gateway, std::move(text)}; }
    static AppError local_state(std::string text) { return {Kind::LocalState, std::move(text)}; }

    Kind kind() const { return kind_; }
    bool is(Kind kind) const { return kind_ == kind; }

    // The finished text of Message, CredentialStorage, Gateway and LocalState;
    // the payload's own text for the other two.
    const std::string& text() const;
    // The I/O error of a Filesystem error, else null.
    const IoError* io_error() const { return std::get_if<IoError>(&payload_); }
    // The JSON error of an InvalidData error, else null.
    const JsonError* json_error() const { return std::get_if<JsonError>(&payload_); }

    friend bool operator==(const AppError& a, const AppError& b);

private:
    AppError(Kind kind, std::string text) : kind_(kind), payload_(std::move(text)) {}
    explicit AppError(IoError error) : kind_(Kind::Filesystem), payload_(std::move(error)) {}
    explicit AppError(JsonError error) : kind_(Kind::InvalidData), payload_(std::move(error)) {}

    Kind kind_;
    std::variant<std::string, IoError, JsonError> payload_;
};

AppError new_message_error(std::string_view text);

// Appends the display text of the error to out.
void format_app_error(const AppError& error, std::string& out);
// The same for an error held elsewhere: used to embed an error in a sentence.
void format_app_error_ref(const AppError& error, std::string& out);
// Consumes the error and returns its display text.
std::string render_app_error(AppError error);

}  // namespace vantrel
