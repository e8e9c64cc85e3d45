#include "platform/shell/webview_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <span>
#include <string>
#include <utility>

#include "platform/crypto.hpp"
#include "platform/json.hpp"
#include "platform/secret_text.hpp"
#include "platform/shell/gpu_probe.hpp"

namespace vantrel {
namespace {

constexpr const char* SHELL_SCHEME = "vantrel";
constexpr const char* SHELL_HOST = "app";
constexpr const char* INVOKE_HANDLER = "vantrelInvoke";
// Bytes of the per-launch secret (256 bits); written as hex digits.
constexpr std::size_t INVOKE_SECRET_SIZE = 32;

constexpr std::string_view REFUSED_CALL_TEXT =
    "Vantrel Engine refused a command that did not come from its shell page";
constexpr std::string_view DROPPED_CALL_TEXT = "Vantrel Engine ended the command without an answer";

bool is_shell_address(const char* address) {
    // SHELL_START_ADDRESS views a literal, so its data ends with a NUL.
    return g_strcmp0(address, SHELL_START_ADDRESS.data()) == 0;
}

template <typename T>
struct GObjectUnref {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};

// The script injected into the shell page's top frame before any page script:
// the page's one way to reach the native side. The secret stays in this
// closure; the handler and the JSON functions are taken now, so nothing the
// page does later can stand in for them.
std::string invoke_script(std::string_view secret) {
    std::string script = R"JS((() => {
  "use strict";
  const channel = window.webkit.messageHandlers.vantrelInvoke;
  const post = channel.postMessage.bind(channel);
  const encode = JSON.stringify;
  const decode = JSON.parse;
  const secret = ")JS";
    script += secret;
    script += R"JS(";
  function invoke(command, args) {
    return new Promise((resolve, reject) => {
      let message;
      try {
        message = encode({ secret, command, args: args === undefined ? {} : args });
      } catch (failure) {
        reject(String(failure && failure.message ? failure.message : failure));
        return;
      }
      post(message).then(
        (reply) => {
          let answer;
          try {
            answer = decode(reply);
          } catch {
            reject("Vantrel Engine sent an answer its shell page could not read");
            return;
          }
          if (answer.ok) resolve(answer.value);
          else reject(answer.error);
        },
        (failure) => reject(String(failure && failure.message ? failure.message : failure)));
    });
  }
  Object.defineProperty(window, "__vantrelInvoke", { value: Object.freeze(invoke) });
})();
)JS";
    return script;
}

// The reply text the invoke script decodes.
std::string reply_envelope(const InvokeAnswer& answer) {
    switch (answer.kind()) {
        case InvokeAnswer::Kind::Value:
            return R"({"ok":true,"value":)" + answer.text() + "}";
        case InvokeAnswer::Kind::Nothing:
            return R"({"ok":true})";
        case InvokeAnswer::Kind::Error:
            break;
    }
    return R"({"ok":false,"error":)" + json_quoted(answer.text()) + "}";
}

// The picture of one PNG, or null when it cannot be read.
GdkPixbuf* decode_png(std::string_view png) {
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    if (!loader) return nullptr;
    const bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()),
                                                 png.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
    GdkPixbuf* picture = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    return picture ? GDK_PIXBUF(g_object_ref(picture)) : nullptr;
}

// Every window of the program (window main and its dialogs) shows these
// pictures. They are the installed icon's own, so asking the icon theme for it
// by name would show the same, only after loading the whole theme, which costs
// start-up tens of milliseconds.
void set_default_window_icon(std::span<const std::string_view> pictures) {
    GList* list = nullptr;
    for (const std::string_view png : pictures)
        if (GdkPixbuf* picture = decode_png(png)) list = g_list_append(list, picture);
    if (list) gtk_window_set_default_icon_list(list);
    g_list_free_full(list, g_object_unref);
}

// Where an error dialog's report goes, and how many buttons it has (their
// responses are their indexes).
struct DialogReport {
    std::string path;
    std::size_t buttons = 0;
};

// Writes what an error dialog shows, read back from the widget once it is on
// screen, as one JSON object; the file appears complete or not at all.
void report_dialog(GtkWidget* dialog, gpointer data) {
    const DialogReport& report_to = *static_cast<DialogReport*>(data);
    const std::string& path = report_to.path;
    gchar* text = nullptr;
    GtkMessageType type = GTK_MESSAGE_OTHER;
    g_object_get(dialog, "text", &text, "message-type", &type, nullptr);
    nlohmann::json buttons = nlohmann::json::array();
    for (std::size_t index = 0; index < report_to.buttons; ++index) {
        GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), static_cast<gint>(index));
        if (!button) continue;
        std::string label = gtk_button_get_label(GTK_BUTTON(button));
        std::erase(label, '_');
        buttons.push_back(label);
    }
    const nlohmann::json report = {
        {"title", gtk_window_get_title(GTK_WINDOW(dialog))},
        {"kind", type == GTK_MESSAGE_ERROR ? "error" : "other"},
        {"text", text ? text : ""},
        {"buttons", buttons},
        {"modal", gtk_window_get_modal(GTK_WINDOW(dialog)) ? true : false},
        {"mapped", gtk_widget_get_mapped(dialog) ? true : false},
    };
    g_free(text);
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << report.dump() << '\n';
    }
    std::rename(temporary.c_str(), path.c_str());
}

}  // namespace

// What one call's answer needs on the main thread: the page's reply and the
// script context its value is made in. Both are main-thread objects, so they
// are released there too.
class InvokeResponder::Reply {
public:
    Reply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

    ~Reply() {
        WebKitScriptMessageReply* reply = reply_;
        JSCContext* context = context_;
        const bool answered = answered_.load();
        post_to_main_loop([reply, context, answered] {
            if (!answered) send(reply, context, InvokeAnswer::error(std::string(DROPPED_CALL_TEXT)));
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        });
    }

    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;

    // True for the first answer only.
    bool claim_answer() { return !answered_.exchange(true); }

    // Main thread only.
    void send(const InvokeAnswer& answer) { send(reply_, context_, answer); }

private:
    static void send(WebKitScriptMessageReply* reply, JSCContext* context, const InvokeAnswer& answer) {
        const std::string text = reply_envelope(answer);
        // The value copies the bytes and takes no reference of its own.
        const GBytesPtr bytes(g_bytes_new(text.data(), text.size()));
        GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(context, bytes.get()));
        webkit_script_message_reply_return_value(reply, value.get());
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::atomic<bool> answered_{false};
};

void InvokeResponder::operator()(InvokeAnswer answer) const {
    if (!reply_ || !reply_->claim_answer()) return;
    post_to_main_loop([reply = reply_, answer = std::move(answer)] { reply->send(answer); });
}

void post_to_main_loop(std::function<void()> task) {
    auto* heap_task = new std::function<void()>(std::move(task));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        heap_task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

struct WebviewShell::Impl {
    ShellOptions options;
    std::string invoke_secret;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content_manager = nullptr;
    // Set while the shell's own load of its page is on its way: the one
    // navigation to the shell address that is not a reload of it.
    bool start_load_pending = false;
    bool loop_running = false;
    // Set when the loop was asked to stop before it ran.
    bool quit_requested = false;
    int exit_status = 0;

    // --- Assets -------------------------------------------------------------

    const ShellAsset* find_asset(const char* address) const {
        // Encoded: an address is served only as written, never through an escaped alias.
        GUri* uri = g_uri_parse(address, G_URI_FLAGS_ENCODED, nullptr);
        if (!uri) return nullptr;
        const ShellAsset* found = nullptr;
        const char* host = g_uri_get_host(uri);
        if (g_strcmp0(g_uri_get_scheme(uri), SHELL_SCHEME) == 0 && g_strcmp0(host, SHELL_HOST) == 0 &&
            g_uri_get_port(uri) == -1 && g_uri_get_userinfo(uri) == nullptr) {
            const std::string_view path = g_uri_get_path(uri);
            for (const ShellAsset& asset : options.assets)
                if (asset.path == path) found = &asset;
        }
        g_uri_unref(uri);
        return found;
    }

    static void serve(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const ShellAsset* asset = nullptr;
        if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "GET") == 0)
            asset = self->find_asset(webkit_uri_scheme_request_get_uri(request));
        const std::string_view bytes = asset ? asset->bytes : std::string_view();
        const std::string content_type(asset ? asset->content_type : "text/plain; charset=utf-8");
        // The assets are compiled in and live as long as the process.
        GObjectPtr<GInputStream> stream(
            g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
        GObjectPtr<WebKitURISchemeResponse> response(
            webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(bytes.size())));
        webkit_uri_scheme_response_set_status(response.get(), asset ? 200 : 404, asset ? "OK" : "Not Found");
        webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
        soup_message_headers_replace(headers, "Content-Security-Policy",
                                     self->options.content_security_policy.c_str());
        soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    // --- Invoke -------------------------------------------------------------

    // A call is let through only with this launch's secret and only while the
    // top frame shows the shell page; its text may hold the gateway key, so it
    // is wiped once read and never logged.
    std::optional<InvokeMessage> accept_call(JSCValue* value, const InvokeResponder& responder) const {
        if (!jsc_value_is_string(value)) return std::nullopt;
        std::unique_ptr<char, GFree> raw(jsc_value_to_string(value));
        if (!raw) return std::nullopt;
        const std::string_view text(raw.get());
        auto parsed = parse_json(text);
        wipe_secret_bytes(raw.get(), text.size());
        if (!parsed.ok()) return std::nullopt;
        nlohmann::json& call = *parsed;
        if (!call.is_object() || call.size() != 3) return std::nullopt;
        const auto secret = call.find("secret");
        const auto command = call.find("command");
        const auto args = call.find("args");
        if (secret == call.end() || !secret->is_string() || command == call.end() || !command->is_string() ||
            args == call.end())
            return std::nullopt;
        if (!equal_in_constant_time(secret->get_ref<const std::string&>(), invoke_secret))
            return std::nullopt;
        if (!is_shell_address(webkit_web_view_get_uri(view))) return std::nullopt;
        return InvokeMessage{command->get<std::string>(), std::move(*args), responder};
    }

    static gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer data) {
        auto* self = static_cast<Impl*>(data);
        InvokeResponder responder(
            std::make_shared<InvokeResponder::Reply>(reply, jsc_value_get_context(value)));
        std::optional<InvokeMessage> message = self->accept_call(value, responder);
        if (!message) {
            responder(InvokeAnswer::error(std::string(REFUSED_CALL_TEXT)));
            return TRUE;
        }
        self->options.on_invoke(std::move(*message));
        return TRUE;
    }

    // --- Navigation ---------------------------------------------------------

    // WebKit does not say which frame a navigation is for, and it does not
    // enforce navigate-to; so every navigation is held to what frames may do
    // (about:srcdoc, about:blank), and the shell address is allowed only for
    // the shell's own load of it and for reloads of the top frame showing it.
    bool navigation_allowed(WebKitNavigationAction* action) {
        const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (g_strcmp0(address, "about:srcdoc") == 0 || g_strcmp0(address, "about:blank") == 0) return true;
        if (!is_shell_address(address)) return false;
        if (start_load_pending) {
            start_load_pending = false;
            return true;
        }
        return webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD &&
               is_shell_address(webkit_web_view_get_uri(view));
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                if (self->navigation_allowed(action))
                    webkit_policy_decision_use(decision);
                else
                    webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
                webkit_policy_decision_ignore(decision);
                return TRUE;
            case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
                break;
        }
        return FALSE;
    }

    // The page's web process ended under it (a fault, the memory limit, the
    // system's out-of-memory killer): the window stays blank until the
    // application decides what to do. A window on its way out has nothing to
    // bring back.
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                          gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->window || self->quit_requested || !self->options.on_web_process_terminated) return;
        WebProcessTermination termination = WebProcessTermination::Crashed;
        if (reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT)
            termination = WebProcessTermination::ExceededMemoryLimit;
        else if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
            termination = WebProcessTermination::EndedByProgram;
        self->options.on_web_process_terminated(termination);
    }

    // The top frame never leaves the shell page. The navigation policy lets
    // about:blank through for frames, and for the top frame WebKit commits it
    // before any load event could stop it: then the shell page is loaded again.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (is_shell_address(webkit_web_view_get_uri(view))) return;
        if (event == WEBKIT_LOAD_STARTED) webkit_web_view_stop_loading(view);
        if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) self->load_start_page();
    }

    void load_start_page() {
        start_load_pending = true;
        webkit_web_view_load_uri(view, SHELL_START_ADDRESS.data());
    }

    // --- Automation (tests) -------------------------------------------------

    static WebKitWebView* on_automation_web_view(WebKitAutomationSession*, gpointer data) {
        return static_cast<Impl*>(data)->view;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "Vantrel Engine");
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_web_view), data);
    }

    // --- Window -------------------------------------------------------------

    void apply_window_settings() {
        const WindowSettings& settings = options.window;
        GtkWindow* gtk_window = GTK_WINDOW(window);
        gtk_window_set_title(gtk_window, settings.title.c_str());
        gtk_window_set_role(gtk_window, settings.label.c_str());
        gtk_window_set_default_size(gtk_window, settings.width, settings.height);
        GdkGeometry geometry{};
        geometry.min_width = settings.min_width;
        geometry.min_height = settings.min_height;
        gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(gtk_window, settings.resizable);
        gtk_window_set_decorated(gtk_window, settings.decorations);
        if (settings.center) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
        if (settings.fullscreen) gtk_window_fullscreen(gtk_window);

        GdkRGBA background{};
        if (gdk_rgba_parse(&background, settings.background_color.c_str())) {
            const std::string css = "window { background-color: " + settings.background_color + "; }";
            GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
            gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
            gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                           GTK_STYLE_PROVIDER(provider.get()),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
            webkit_web_view_set_background_color(view, &background);
        }
    }

    static void on_window_destroyed(GtkWidget*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->window = nullptr;
        self->stop_loop(self->exit_status);
    }

    // A close asked for by the page or by an automation session closes the window.
    static void on_view_close(WebKitWebView*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->window) gtk_widget_destroy(self->window);
    }

    void stop_loop(int status) {
        exit_status = status;
        quit_requested = true;
        if (loop_running) {
            loop_running = false;
            gtk_main_quit();
        }
    }

    Result<void> build() {
        TRY(invoke_secret, random_hex(INVOKE_SECRET_SIZE));

        context = webkit_web_context_new_ephemeral();
        webkit_web_context_register_uri_scheme(context, SHELL_SCHEME, serve, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, SHELL_SCHEME);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SHELL_SCHEME);
        if (options.automation) {
            webkit_web_context_set_automation_allowed(context, TRUE);
            g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
        }

        content_manager = webkit_user_content_manager_new();
        g_signal_connect(content_manager, "script-message-with-reply-received::vantrelInvoke",
                         G_CALLBACK(on_call), this);
        if (!webkit_user_content_manager_register_script_message_handler_with_reply(content_manager,
                                                                                    INVOKE_HANDLER, nullptr))
            return new_message_error("Vantrel Engine could not register its command channel");
        const std::string script = invoke_script(invoke_secret);
        const char* const allow_list[] = {SHELL_START_ADDRESS.data(), nullptr};
        WebKitUserScript* user_script =
            webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
        webkit_user_content_manager_add_script(content_manager, user_script);
        webkit_user_script_unref(user_script);

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        // A software rasteriser composites the whole window at every frame of
        // any animation in view; painting only what changed keeps the
        // program at rest. What is lost is the backdrop blur, which WebKit
        // draws only when it composites.
        composite_only_on_gpu(settings);

        view = WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content_manager, "settings",
            settings, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
        g_object_unref(settings);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        apply_window_settings();
        g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);
        gtk_widget_show(GTK_WIDGET(view));
        // Realised now, so a later launch can show it even when start-up never did.
        gtk_widget_realize(window);
        return success();
    }
};

WebviewShell::WebviewShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebviewShell::~WebviewShell() = default;

Result<std::unique_ptr<WebviewShell>> WebviewShell::open(ShellOptions options) {
    // The program's name is the windows' class (both halves of WM_CLASS) and
    // their Wayland application id, by which a desktop finds the program's entry.
    if (!options.application_id.empty()) g_set_prgname(options.application_id.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        return new_message_error("Vantrel Engine could not open a connection to the display");
    if (!options.application_id.empty()) gdk_set_program_class(options.application_id.c_str());
    set_default_window_icon(options.window_icons);
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    TRY_VOID(impl->build());
    return std::unique_ptr<WebviewShell>(new WebviewShell(std::move(impl)));
}

void WebviewShell::show_and_load_start_page() {
    if (!impl_->window) return;
    gtk_widget_show(impl_->window);
    impl_->load_start_page();
}

void WebviewShell::hide_main_window() {
    if (impl_->window) gtk_widget_hide(impl_->window);
}

void WebviewShell::reload_start_page() {
    if (impl_->window) impl_->load_start_page();
}

void WebviewShell::restore_main_window() {
    if (!impl_->window) return;
    GtkWindow* window = GTK_WINDOW(impl_->window);
    gtk_window_deiconify(window);
    gtk_widget_show(impl_->window);
    gtk_window_present(window);
}

void WebviewShell::show_error_dialog(std::string title, std::string text,
                                     std::function<void()> on_dismissed) {
    show_error_dialog(ErrorDialog{std::move(title), std::move(text), {"_OK"}, 0, 0},
                      [on_dismissed = std::move(on_dismissed)](std::size_t) { on_dismissed(); });
}

void WebviewShell::show_error_dialog(ErrorDialog spec, std::function<void(std::size_t)> on_answer) {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE,
                                               "%s", spec.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    // Each button answers with its index; GTK's own responses (a closed
    // dialog) are negative.
    for (std::size_t index = 0; index < spec.buttons.size(); ++index)
        gtk_dialog_add_button(GTK_DIALOG(dialog), spec.buttons[index].c_str(), static_cast<gint>(index));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(spec.default_button));
    struct Answer {
        std::function<void(std::size_t)> on_answer;
        std::size_t buttons;
        std::size_t dismissed_as;
    };
    auto* pending = new Answer{std::move(on_answer), spec.buttons.size(), spec.dismissed_as};
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
            const Answer& answer = *static_cast<Answer*>(data);
            const std::size_t chosen = response >= 0 && static_cast<std::size_t>(response) < answer.buttons
                                           ? static_cast<std::size_t>(response)
                                           : answer.dismissed_as;
            // Kept past the dialog's end, which frees the answer.
            const std::function<void(std::size_t)> answered = answer.on_answer;
            gtk_widget_destroy(GTK_WIDGET(self));
            answered(chosen);
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<Answer*>(data); }, GConnectFlags(0));
    if (!impl_->options.dialog_report.empty())
        g_signal_connect_data(
            dialog, "map", G_CALLBACK(report_dialog),
            new DialogReport{impl_->options.dialog_report, spec.buttons.size()},
            [](gpointer data, GClosure*) { delete static_cast<DialogReport*>(data); }, GConnectFlags(0));
    gtk_widget_show_all(dialog);
    // Return answers with the default button, whichever button GTK focused first.
    if (GtkWidget* chosen =
            gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), static_cast<gint>(spec.default_button)))
        gtk_widget_grab_focus(chosen);
    gtk_window_present(GTK_WINDOW(dialog));
}

int WebviewShell::run() {
    if (impl_->quit_requested) return impl_->exit_status;
    impl_->loop_running = true;
    gtk_main();
    impl_->loop_running = false;
    return impl_->exit_status;
}

void WebviewShell::quit(int status) { impl_->stop_loop(status); }

}  // namespace vantrel
