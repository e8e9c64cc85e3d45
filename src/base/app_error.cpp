#include "base/app_error.hpp"

namespace vantrel {

IoError IoError::from_code(std::error_code code) { return IoError{code, code.message()}; }

const std::string& AppError::text() const {
    if (const auto* io = std::get_if<IoError>(&payload_)) return io->text;
    if (const auto* json = std::get_if<JsonError>(&payload_)) return json->text;
    return std::get<std::string>(payload_);
}

bool operator==(const AppError& a, const AppError& b) { return a.kind_ == b.kind_ && a.text() == b.text(); }

AppError new_message_error(std::string_view text) { return AppError::message(std::string(text)); }

void format_app_error(const AppError& error, std::string& out) {
    switch (error.kind()) {
        case AppError::Kind::Message:
        case AppError::Kind::LocalState:
            break;
        case AppError::Kind::Filesystem:
            out += "filesystem error: ";
            break;
        case AppError::Kind::InvalidData:
            out += "invalid data: ";
            break;
        case AppError::Kind::CredentialStorage:
            out += "credential storage error: ";
            break;
        case AppError::Kind::Gateway:
            out += "gateway error: ";
            break;
    }
    out += error.text();
}

void format_app_error_ref(const AppError& error, std::string& out) { format_app_error(error, out); }

std::string render_app_error(AppError error) {
    std::string out;
    format_app_error(error, out);
    return out;
}

}  // namespace vantrel
