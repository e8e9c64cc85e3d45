// The insertion-mode rules of tree construction, in the order and under the
// section numbers of the HTML Standard's parsing chapter:
// https://html.spec.whatwg.org/multipage/parsing.html
// The machinery they call (the stack of open elements, the list of active
// formatting elements, inserting nodes, the adoption agency) is in
// tree_builder.cpp.

#include <algorithm>
#include <string>
#include <string_view>

#include "html/tree_builder_internal.hpp"

namespace vantrel::html::tree_construction {

namespace {

// ---------------------------------------------------------------------------
// Quirks mode from the doctype, as the "initial" insertion mode (13.2.6.4.1)
// sets it

constexpr std::string_view QUIRKS_PUBLIC_PREFIXES[] = {
    "+//silmaril//dtd html pro v0r11 19970101//",
    "-//as//dtd html 3.0 aswedit + extensions//",
    "-//advasoft ltd//dtd html 3.0 aswedit + extensions//",
    "-//ietf//dtd html 2.0 level 1//",
    "-//ietf//dtd html 2.0 level 2//",
    "-//ietf//dtd html 2.0 strict level 1//",
    "-//ietf//dtd html 2.0 strict level 2//",
    "-//ietf//dtd html 2.0 strict//",
    "-//ietf//dtd html 2.0//",
    "-//ietf//dtd html 2.1e//",
    "-//ietf//dtd html 3.0//",
    "-//ietf//dtd html 3.2 final//",
    "-//ietf//dtd html 3.2//",
    "-//ietf//dtd html 3//",
    "-//ietf//dtd html level 0//",
    "-//ietf//dtd html level 1//",
    "-//ietf//dtd html level 2//",
    "-//ietf//dtd html level 3//",
    "-//ietf//dtd html strict level 0//",
    "-//ietf//dtd html strict level 1//",
    "-//ietf//dtd html strict level 2//",
    "-//ietf//dtd html strict level 3//",
    "-//ietf//dtd html strict//",
    "-//ietf//dtd html//",
    "-//metrius//dtd metrius presentational//",
    "-//microsoft//dtd internet explorer 2.0 html strict//",
    "-//microsoft//dtd internet explorer 2.0 html//",
    "-//microsoft//dtd internet explorer 2.0 tables//",
    "-//microsoft//dtd internet explorer 3.0 html strict//",
    "-//microsoft//dtd internet explorer 3.0 html//",
    "-//microsoft//dtd internet explorer 3.0 tables//",
    "-//netscape comm. corp.//dtd html//",
    "-//netscape comm. corp.//dtd strict html//",
    "-//o'reilly and associates//dtd html 2.0//",
    "-//o'reilly and associates//dtd html extended 1.0//",
    "-//o'reilly and associates//dtd html extended relaxed 1.0//",
    "-//sq//dtd html 2.0 hotmetal + extensions//",
    "-//softquad software//dtd hotmetal pro 6.0::19990601::extensions to html 4.0//",
    "-//softquad//dtd hotmetal pro 4.0::19971010::extensions to html 4.0//",
    "-//spyglass//dtd html 2.0 extended//",
    "-//sun microsystems corp.//dtd hotjava html//",
    "-//sun microsystems corp.//dtd hotjava strict html//",
    "-//w3c//dtd html 3 1995-03-24//",
    "-//w3c//dtd html 3.2 draft//",
    "-//w3c//dtd html 3.2 final//",
    "-//w3c//dtd html 3.2//",
    "-//w3c//dtd html 3.2s draft//",
    "-//w3c//dtd html 4.0 frameset//",
    "-//w3c//dtd html 4.0 transitional//",
    "-//w3c//dtd html experimental 19960712//",
    "-//w3c//dtd html experimental 970421//",
    "-//w3c//dtd w3 html//",
    "-//w3o//dtd w3 html 3.0//",
    "-//webtechs//dtd mozilla html 2.0//",
    "-//webtechs//dtd mozilla html//",
};

QuirksMode quirks_from_doctype(const DoctypeToken& doctype) {
    if (doctype.force_quirks || doctype.name != "html") return QuirksMode::Quirks;
    const std::string_view public_id =
        doctype.public_identifier ? std::string_view(*doctype.public_identifier) : std::string_view();
    const bool has_public = doctype.public_identifier.has_value();
    const bool has_system = doctype.system_identifier.has_value();
    if (has_public && (equals_ignoring_ascii_case(public_id, "-//W3O//DTD W3 HTML Strict 3.0//EN//") ||
                       equals_ignoring_ascii_case(public_id, "-/W3C/DTD HTML 4.0 Transitional/EN") ||
                       equals_ignoring_ascii_case(public_id, "HTML")))
        return QuirksMode::Quirks;
    if (has_system &&
        equals_ignoring_ascii_case(*doctype.system_identifier,
                                   "http://www.ibm.com/data/dtd/v11/ibmxhtml1-transitional.dtd"))
        return QuirksMode::Quirks;
    if (has_public) {
        for (std::string_view prefix : QUIRKS_PUBLIC_PREFIXES)
            if (starts_with_ignoring_ascii_case(public_id, prefix)) return QuirksMode::Quirks;
        const bool html401_loose =
            starts_with_ignoring_ascii_case(public_id, "-//W3C//DTD HTML 4.01 Frameset//") ||
            starts_with_ignoring_ascii_case(public_id, "-//W3C//DTD HTML 4.01 Transitional//");
        if (!has_system && html401_loose) return QuirksMode::Quirks;
        if (starts_with_ignoring_ascii_case(public_id, "-//W3C//DTD XHTML 1.0 Frameset//") ||
            starts_with_ignoring_ascii_case(public_id, "-//W3C//DTD XHTML 1.0 Transitional//"))
            return QuirksMode::LimitedQuirks;
        if (has_system && html401_loose) return QuirksMode::LimitedQuirks;
    }
    return QuirksMode::NoQuirks;
}

}  // namespace

// ---------------------------------------------------------------------------
// 13.2.6 Tree construction: the dispatcher

SinkAnswer TreeBuilder::process_token(Tokenizer& tokenizer, const Token& token) {
    if (token.type == TokenType::ParseError || too_complex_) return SinkAnswer::Continue;
    tokenizer_ = &tokenizer;
    answer_ = SinkAnswer::Continue;
    reserve_ahead();
    Tok tok;
    tok.type = token.type;
    switch (token.type) {
        case TokenType::StartTag:
        case TokenType::EndTag:
            tok.name = token.tag->name;
            tok.id = s_.intern(tok.name);
            tok.attributes = token.tag->attributes;
            tok.self_closing = token.tag->self_closing;
            break;
        case TokenType::Doctype:
            tok.doctype = token.doctype;
            break;
        case TokenType::Comment:
        case TokenType::Characters:
            tok.text = token.text;
            break;
        case TokenType::NullCharacter:
            tok.text = std::string_view("\0", 1);
            break;
        case TokenType::EndOfInput:
        case TokenType::ParseError:
            break;
    }
    if (skip_next_newline_) {
        skip_next_newline_ = false;
        if (tok.type == TokenType::Characters && !tok.text.empty() && tok.text.front() == '\n') {
            tok.text.remove_prefix(1);
            if (tok.text.empty()) return SinkAnswer::Continue;
        }
    }
    if (tok.type == TokenType::Characters && tells_whitespace_apart(mode_))
        split_characters(tok.text);
    else
        process_one(tok);
    if (tok.type == TokenType::EndOfInput) {
        // Stopping parsing (13.2.7 The end) pops every open element.
        while (top_ != NO_NODE && !too_complex_) pop();
        return SinkAnswer::Continue;
    }
    const NodeId adjusted = adjusted_current_node();
    const bool allow = adjusted != NO_NODE && node(adjusted).ns != Namespace::Html;
    if (allow != allow_cdata_) {
        allow_cdata_ = allow;
        tokenizer.set_allow_cdata(allow);
    }
    return answer_;
}

// Processes a token, then again each time a rule asks to reprocess it.
void TreeBuilder::process_one(const Tok& tok) {
    dispatch(tok);
    while (reprocess_pending_ && !too_complex_) {
        reprocess_pending_ = false;
        const Tok again = reprocessed_;
        process(mode_, again);
    }
}

// The tokenizer hands over runs of characters, and many insertion modes have
// one rule for a white space character and another for any other. A run is
// split once, where it enters the builder, as the current mode needs it: a
// mode that tells white space apart gets each stretch of white space and each
// stretch of other characters as a token of its own, marked as white space or
// not, so that its rules read as the standard's do. The other modes get the
// run, or what is left of it, whole; they never hand characters on to a mode
// that tells white space apart, so every piece reaches rules that read it as
// they need.
void TreeBuilder::split_characters(std::string_view text) {
    while (!text.empty() && !too_complex_) {
        Tok piece = characters(text);
        if (tells_whitespace_apart(mode_)) {
            const std::size_t space = leading_whitespace(text).size();
            piece.whitespace = space > 0;
            piece.text = text.substr(0, piece.whitespace ? space : first_whitespace(text));
        }
        text.remove_prefix(piece.text.size());
        process_one(piece);
    }
}

bool TreeBuilder::use_html_rules(const Tok& tok) const {
    const NodeId adjusted = adjusted_current_node();
    if (adjusted == NO_NODE || node(adjusted).ns == Namespace::Html) return true;
    const bool start = tok.type == TokenType::StartTag;
    const bool chars = tok.type == TokenType::Characters || tok.type == TokenType::NullCharacter;
    if (is_mathml_text_integration_point(adjusted)) {
        if (start && tok.id != tag_id(mglyph) && tok.id != tag_id(malignmark)) return true;
        if (chars) return true;
    }
    if (node(adjusted).ns == Namespace::MathMl && name_id(adjusted) == tag_id(annotation_xml) && start &&
        tok.id == tag_id(svg))
        return true;
    if (is_html_integration_point(adjusted) && (start || chars)) return true;
    return tok.type == TokenType::EndOfInput;
}

void TreeBuilder::dispatch(const Tok& tok) {
    if (use_html_rules(tok))
        process(mode_, tok);
    else
        foreign_content(tok);
}

void TreeBuilder::process(Mode mode, const Tok& tok) {
    switch (mode) {
        case Mode::Initial:
            return initial(tok);
        case Mode::BeforeHtml:
            return before_html(tok);
        case Mode::BeforeHead:
            return before_head(tok);
        case Mode::InHead:
            return in_head(tok);
        case Mode::InHeadNoscript:
            return in_head_noscript(tok);
        case Mode::AfterHead:
            return after_head(tok);
        case Mode::InBody:
            return in_body(tok);
        case Mode::Text:
            return text(tok);
        case Mode::InTable:
            return in_table(tok);
        case Mode::InTableText:
            return in_table_text(tok);
        case Mode::InCaption:
            return in_caption(tok);
        case Mode::InColumnGroup:
            return in_column_group(tok);
        case Mode::InTableBody:
            return in_table_body(tok);
        case Mode::InRow:
            return in_row(tok);
        case Mode::InCell:
            return in_cell(tok);
        case Mode::InTemplate:
            return in_template(tok);
        case Mode::AfterBody:
            return after_body(tok);
        case Mode::InFrameset:
            return in_frameset(tok);
        case Mode::AfterFrameset:
            return after_frameset(tok);
        case Mode::AfterAfterBody:
            return after_after_body(tok);
        case Mode::AfterAfterFrameset:
            return after_after_frameset(tok);
    }
}

// ---------------------------------------------------------------------------
// 13.2.6.4.1 The "initial" insertion mode

void TreeBuilder::initial(const Tok& tok) {
    if (tok.is_whitespace()) return;
    if (tok.type == TokenType::Comment) return insert_comment(tok.text, 0);
    if (tok.type == TokenType::Doctype) {
        const DoctypeToken& doctype = *tok.doctype;
        const NodeId id = s_.create_doctype(doctype.name.value_or(""), doctype.public_identifier.value_or(""),
                                            doctype.system_identifier.value_or(""));
        s_.insert_before(0, id, NO_NODE);
        s_.quirks = quirks_from_doctype(doctype);
        mode_ = Mode::BeforeHtml;
        return;
    }
    s_.quirks = QuirksMode::Quirks;
    mode_ = Mode::BeforeHtml;
    reprocess(tok);
}

// 13.2.6.4.2 The "before html" insertion mode

void TreeBuilder::before_html(const Tok& tok) {
    if (tok.type == TokenType::Doctype) return;
    if (tok.type == TokenType::Comment) return insert_comment(tok.text, 0);
    if (tok.is_whitespace()) return;
    if (tok.is_start(html)) {
        const NodeId element = create_element(tok, Namespace::Html);
        s_.insert_before(0, element, NO_NODE);
        push(element);
        mode_ = Mode::BeforeHead;
        return;
    }
    if (tok.type == TokenType::EndTag && !tok.one_of(END_TAGS_IMPLYING_HEAD)) return;
    const NodeId element = create_element(synthetic_start(s_, html), Namespace::Html);
    s_.insert_before(0, element, NO_NODE);
    push(element);
    mode_ = Mode::BeforeHead;
    reprocess(tok);
}

// 13.2.6.4.3 The "before head" insertion mode

void TreeBuilder::before_head(const Tok& tok) {
    if (tok.is_whitespace()) return;
    if (tok.type == TokenType::Comment) return insert_comment(tok.text);
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(html)) return in_body(tok);
    if (tok.is_start(head)) {
        head_element_ = insert_html_element(tok);
        mode_ = Mode::InHead;
        return;
    }
    if (tok.type == TokenType::EndTag && !tok.one_of(END_TAGS_IMPLYING_HEAD)) return;
    head_element_ = insert_html_element(head);
    mode_ = Mode::InHead;
    reprocess(tok);
}

// 13.2.6.4.4 The "in head" insertion mode

void TreeBuilder::in_head(const Tok& tok) {
    if (tok.is_whitespace()) return insert_characters(tok.text);
    if (tok.type == TokenType::Comment) return insert_comment(tok.text);
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(html)) return in_body(tok);
    if (tok.is_start_of(HEAD_VOID_ELEMENTS)) {
        insert_html_element(tok);
        pop();
        return acknowledge_self_closing();
    }
    if (tok.is_start(title)) return generic_raw_text(tok, SinkAnswer::SwitchToRcdata);
    // Scripting is enabled, so noscript content is raw text.
    if (tok.is_start_of(HEAD_RAW_TEXT_ELEMENTS)) return generic_raw_text(tok, SinkAnswer::SwitchToRawtext);
    if (tok.is_start(script)) {
        insert_html_element(tok);
        tokenizer_->set_state(State::ScriptData);
        tokenizer_->set_last_start_tag("script");
        original_mode_ = mode_;
        mode_ = Mode::Text;
        return;
    }
    if (tok.is_end(head)) {
        pop();
        mode_ = Mode::AfterHead;
        return;
    }
    if (tok.is_start(template_)) {
        insert_html_element(tok);
        push_marker();
        frameset_ok_ = false;
        mode_ = Mode::InTemplate;
        template_modes_.push_back(Mode::InTemplate);
        return;
    }
    if (tok.is_end(template_)) {
        if (!template_open()) return;
        generate_all_implied_end_tags_thoroughly();
        pop_until(template_);
        clear_formatting_to_last_marker();
        template_modes_.pop_back();
        reset_insertion_mode();
        return;
    }
    if (tok.is_start(head)) return;
    if (tok.type == TokenType::EndTag && !tok.one_of(END_TAGS_IMPLYING_BODY)) return;
    pop();
    mode_ = Mode::AfterHead;
    reprocess(tok);
}

// 13.2.6.4.5 The "in head noscript" insertion mode (only reached with scripting disabled)

void TreeBuilder::in_head_noscript(const Tok& tok) {
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(html)) return in_body(tok);
    if (tok.is_end(noscript)) {
        pop();
        mode_ = Mode::InHead;
        return;
    }
    if (tok.is_whitespace() || tok.type == TokenType::Comment || tok.is_start_of(NOSCRIPT_HEAD_START_TAGS))
        return in_head(tok);
    if (tok.is_start_of(NOSCRIPT_IGNORED_START_TAGS)) return;
    if (tok.type == TokenType::EndTag && !tok.is_end(br)) return;
    pop();
    mode_ = Mode::InHead;
    reprocess(tok);
}

// 13.2.6.4.6 The "after head" insertion mode

void TreeBuilder::after_head(const Tok& tok) {
    if (tok.is_whitespace()) return insert_characters(tok.text);
    if (tok.type == TokenType::Comment) return insert_comment(tok.text);
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(html)) return in_body(tok);
    if (tok.is_start(body)) {
        insert_html_element(tok);
        frameset_ok_ = false;
        mode_ = Mode::InBody;
        return;
    }
    if (tok.is_start(frameset)) {
        insert_html_element(tok);
        mode_ = Mode::InFrameset;
        return;
    }
    if (tok.is_start_of(IN_HEAD_START_TAGS)) {
        push(head_element_);
        in_head(tok);
        remove_from_stack(head_element_);
        return;
    }
    if (tok.is_end(template_)) return in_head(tok);
    if (tok.is_start(head)) return;
    if (tok.type == TokenType::EndTag && !tok.one_of(END_TAGS_IMPLYING_BODY)) return;
    insert_html_element(body);
    mode_ = Mode::InBody;
    reprocess(tok);
}

// 13.2.6.4.7 The "in body" insertion mode

void TreeBuilder::in_body(const Tok& tok) {
    switch (tok.type) {
        case TokenType::NullCharacter:
            return;
        case TokenType::Characters: {
            std::string without_nulls;
            std::string_view data = tok.text;
            if (data.find('\0') != std::string_view::npos) {
                // Only a CDATA section's text can hold U+0000 here; the body ignores it.
                for (char c : data)
                    if (c != '\0') without_nulls.push_back(c);
                data = without_nulls;
            }
            // Of a run of U+0000 alone nothing is left, so nothing is reopened.
            if (data.empty()) return;
            reconstruct_active_formatting_elements();
            insert_characters(data);
            if (!all_whitespace(data)) frameset_ok_ = false;
            return;
        }
        case TokenType::Comment:
            return insert_comment(tok.text);
        case TokenType::Doctype:
            return;
        case TokenType::StartTag:
            return in_body_start_tag(tok);
        case TokenType::EndTag:
            return in_body_end_tag(tok);
        case TokenType::EndOfInput:
            if (!template_modes_.empty()) return in_template(tok);
            return;  // stop parsing
        case TokenType::ParseError:
            return;
    }
}

void TreeBuilder::in_body_start_tag(const Tok& tok) {
    if (tok.id >= KNOWN) {
        // No rule names it: straight to "any other start tag".
        reconstruct_active_formatting_elements();
        insert_html_element(tok);
        return;
    }
    if (tok.is_start(html)) {
        if (template_open()) return;
        merge_attributes(bottom_, tok.attributes);
        return;
    }
    if (tok.one_of(IN_HEAD_START_TAGS)) return in_head(tok);
    if (tok.is_start(body)) {
        if (depth_ == 1 || !is_html(above(bottom_), body) || template_open()) return;
        frameset_ok_ = false;
        merge_attributes(above(bottom_), tok.attributes);
        return;
    }
    if (tok.is_start(frameset)) {
        if (depth_ == 1 || !is_html(above(bottom_), body)) return;
        if (!frameset_ok_) return;
        s_.remove(above(bottom_));
        while (depth_ > 1) pop();
        insert_html_element(tok);
        mode_ = Mode::InFrameset;
        return;
    }
    if (tok.one_of(P_CLOSING_START_TAGS)) {
        close_p_if_in_button_scope();
        insert_html_element(tok);
        return;
    }
    if (tok.one_of(HEADINGS)) {
        close_p_if_in_button_scope();
        if (is_html_of(current_node(), HEADINGS)) pop();
        insert_html_element(tok);
        return;
    }
    if (tok.one_of(PRE_AND_LISTING)) {
        close_p_if_in_button_scope();
        insert_html_element(tok);
        skip_next_newline_ = true;
        frameset_ok_ = false;
        return;
    }
    if (tok.is_start(form)) {
        if (form_element_ != NO_NODE && !template_open()) return;
        close_p_if_in_button_scope();
        const NodeId element = insert_html_element(tok);
        if (!template_open()) form_element_ = element;
        return;
    }
    if (tok.is_start(li) || tok.is_start_of(DESCRIPTION_LIST_ITEMS)) {
        frameset_ok_ = false;
        // The walk from the current node stops at the first element to close,
        // or at the first special element other than address, div and p.
        const NodeId target = tok.is_start(li) ? topmost(li) : topmost_of(DESCRIPTION_LIST_ITEMS);
        if (at_or_above(target, list_item_stops_.top(slots_))) {
            generate_implied_end_tags(name_id(target));
            pop_until_node(target);
        }
        close_p_if_in_button_scope();
        insert_html_element(tok);
        return;
    }
    if (tok.is_start(plaintext)) {
        close_p_if_in_button_scope();
        insert_html_element(tok);
        tokenizer_->set_state(State::Plaintext);
        return;
    }
    if (tok.is_start(button)) {
        if (has_in_scope(button, Scope::Default)) {
            generate_implied_end_tags();
            pop_until(button);
        }
        reconstruct_active_formatting_elements();
        insert_html_element(tok);
        frameset_ok_ = false;
        return;
    }
    if (tok.is_start(a)) {
        const NodeId previous = formatting_after_marker(tag_id(a));
        if (previous != NO_NODE) {
            Tok end = tok;
            end.type = TokenType::EndTag;
            if (!adoption_agency(end)) in_body_any_other_end_tag(end);
            if (entry_of(previous) != NO_ENTRY) remove_entry(entry_of(previous));
            remove_from_stack(previous);
        }
        reconstruct_active_formatting_elements();
        push_formatting(insert_html_element(tok));
        return;
    }
    if (tok.one_of(PLAIN_FORMATTING_ELEMENTS)) {
        reconstruct_active_formatting_elements();
        push_formatting(insert_html_element(tok));
        return;
    }
    if (tok.is_start(nobr)) {
        reconstruct_active_formatting_elements();
        if (has_in_scope(nobr, Scope::Default)) {
            Tok end = tok;
            end.type = TokenType::EndTag;
            if (!adoption_agency(end)) in_body_any_other_end_tag(end);
            reconstruct_active_formatting_elements();
        }
        push_formatting(insert_html_element(tok));
        return;
    }
    if (tok.one_of(MARKER_ELEMENTS)) {
        reconstruct_active_formatting_elements();
        insert_html_element(tok);
        push_marker();
        frameset_ok_ = false;
        return;
    }
    if (tok.is_start(table)) {
        if (s_.quirks != QuirksMode::Quirks) close_p_if_in_button_scope();
        insert_html_element(tok);
        frameset_ok_ = false;
        mode_ = Mode::InTable;
        return;
    }
    if (tok.one_of(PHRASING_VOID_ELEMENTS)) {
        reconstruct_active_formatting_elements();
        insert_html_element(tok);
        pop();
        acknowledge_self_closing();
        frameset_ok_ = false;
        return;
    }
    if (tok.is_start(input)) {
        if (context_ != NO_NODE && is_html(context_, select)) return;
        if (has_in_scope(select, Scope::Default)) pop_until(select);
        reconstruct_active_formatting_elements();
        insert_html_element(tok);
        pop();
        acknowledge_self_closing();
        const Attribute* type = tok.attribute("type");
        if (!type || !equals_ignoring_ascii_case(type->value, "hidden")) frameset_ok_ = false;
        return;
    }
    if (tok.one_of(SOURCE_VOID_ELEMENTS)) {
        insert_html_element(tok);
        pop();
        return acknowledge_self_closing();
    }
    if (tok.is_start(hr)) {
        close_p_if_in_button_scope();
        if (has_in_scope(select, Scope::Default)) generate_implied_end_tags();
        insert_html_element(tok);
        pop();
        acknowledge_self_closing();
        frameset_ok_ = false;
        return;
    }
    if (tok.is_start(image)) {
        Tok img_tok = tok;
        img_tok.id = tag_id(img);
        img_tok.name = "img";
        return reprocess(img_tok);
    }
    if (tok.is_start(textarea)) {
        insert_html_element(tok);
        skip_next_newline_ = true;
        answer_ = SinkAnswer::SwitchToRcdata;
        original_mode_ = mode_;
        frameset_ok_ = false;
        mode_ = Mode::Text;
        return;
    }
    if (tok.is_start(xmp)) {
        close_p_if_in_button_scope();
        reconstruct_active_formatting_elements();
        frameset_ok_ = false;
        return generic_raw_text(tok, SinkAnswer::SwitchToRawtext);
    }
    if (tok.is_start(iframe)) {
        frameset_ok_ = false;
        return generic_raw_text(tok, SinkAnswer::SwitchToRawtext);
    }
    // Scripting is enabled, so noscript content is raw text.
    if (tok.one_of(BODY_RAW_TEXT_ELEMENTS)) return generic_raw_text(tok, SinkAnswer::SwitchToRawtext);
    if (tok.is_start(select)) {
        if (context_ != NO_NODE && is_html(context_, select)) return;
        if (has_in_scope(select, Scope::Default)) {
            pop_until(select);
            return;
        }
        reconstruct_active_formatting_elements();
        insert_html_element(tok);
        frameset_ok_ = false;
        return;
    }
    if (tok.is_start(option)) {
        if (has_in_scope(select, Scope::Default)) {
            generate_implied_end_tags(tag_id(optgroup));
        } else if (is_html(current_node(), option)) {
            pop();
        }
        reconstruct_active_formatting_elements();
        insert_html_element(tok);
        return;
    }
    if (tok.is_start(optgroup)) {
        if (has_in_scope(select, Scope::Default)) {
            generate_implied_end_tags();
        } else if (is_html(current_node(), option)) {
            pop();
        }
        reconstruct_active_formatting_elements();
        insert_html_element(tok);
        return;
    }
    if (tok.one_of(RUBY_BASES_AND_TEXT_CONTAINERS)) {
        if (has_in_scope(ruby, Scope::Default)) generate_implied_end_tags();
        insert_html_element(tok);
        return;
    }
    if (tok.one_of(RUBY_TEXTS_AND_PARENTHESES)) {
        if (has_in_scope(ruby, Scope::Default)) generate_implied_end_tags(tag_id(rtc));
        insert_html_element(tok);
        return;
    }
    if (tok.is_start(math) || tok.is_start(svg)) {
        reconstruct_active_formatting_elements();
        insert_foreign_element(tok, tok.is_start(math) ? Namespace::MathMl : Namespace::Svg);
        if (tok.self_closing) {
            pop();
            acknowledge_self_closing();
        }
        return;
    }
    if (tok.one_of(IN_BODY_IGNORED_START_TAGS)) return;
    reconstruct_active_formatting_elements();
    insert_html_element(tok);
}

void TreeBuilder::in_body_end_tag(const Tok& tok) {
    if (tok.is_end(template_)) return in_head(tok);
    if (tok.is_end(body) || tok.is_end(html)) {
        if (!has_in_scope(body, Scope::Default)) return;
        mode_ = Mode::AfterBody;
        if (tok.is_end(html)) reprocess(tok);
        return;
    }
    if (tok.one_of(BLOCK_END_TAGS)) {
        if (!has_in_scope(static_cast<Tag>(tok.id), Scope::Default)) return;
        generate_implied_end_tags();
        pop_until(static_cast<Tag>(tok.id));
        return;
    }
    if (tok.is_end(form)) {
        if (!template_open()) {
            const NodeId element = form_element_;
            form_element_ = NO_NODE;
            if (element == NO_NODE || !has_node_in_scope(element, Scope::Default)) return;
            generate_implied_end_tags();
            remove_from_stack(element);
            return;
        }
        if (!has_in_scope(form, Scope::Default)) return;
        generate_implied_end_tags();
        pop_until(form);
        return;
    }
    if (tok.is_end(p)) {
        if (!has_in_scope(p, Scope::Button)) insert_html_element(p);
        close_p_element();
        return;
    }
    if (tok.is_end(li)) {
        if (!has_in_scope(li, Scope::ListItem)) return;
        generate_implied_end_tags(tag_id(li));
        pop_until(li);
        return;
    }
    if (tok.one_of(DESCRIPTION_LIST_ITEMS)) {
        if (!has_in_scope(static_cast<Tag>(tok.id), Scope::Default)) return;
        generate_implied_end_tags(tok.id);
        pop_until(static_cast<Tag>(tok.id));
        return;
    }
    if (tok.one_of(HEADINGS)) {
        if (!has_in_scope(HEADINGS, Scope::Default)) return;
        generate_implied_end_tags();
        pop_until_one_of(HEADINGS);
        return;
    }
    if (tok.one_of(FORMATTING_ELEMENTS)) {
        if (!adoption_agency(tok)) in_body_any_other_end_tag(tok);
        return;
    }
    if (tok.one_of(MARKER_ELEMENTS)) {
        if (!has_in_scope(static_cast<Tag>(tok.id), Scope::Default)) return;
        generate_implied_end_tags();
        pop_until(static_cast<Tag>(tok.id));
        clear_formatting_to_last_marker();
        return;
    }
    if (tok.is_end(br)) {
        Tok start = synthetic_start(s_, br);
        return in_body_start_tag(start);
    }
    in_body_any_other_end_tag(tok);
}

// "Any other end tag" of 13.2.6.4.7.
// The walk from the current node stops at the first HTML element of the
// token's name (closing it) or at the first special element (ignoring the tag).
void TreeBuilder::in_body_any_other_end_tag(const Tok& tok) {
    const NodeId target = topmost_named(tok.id);
    if (!at_or_above(target, special_elements_.top(slots_))) return;
    generate_implied_end_tags(tok.id);
    pop_until_node(target);
}

// 13.2.6.4.8 The "text" insertion mode

void TreeBuilder::text(const Tok& tok) {
    if (tok.type == TokenType::Characters || tok.type == TokenType::NullCharacter)
        return insert_characters(tok.text);
    if (tok.type == TokenType::EndOfInput) {
        pop();
        mode_ = original_mode_;
        return reprocess(tok);
    }
    if (tok.type == TokenType::EndTag) {
        pop();
        mode_ = original_mode_;
    }
}

// 13.2.6.4.9 The "in table" insertion mode

void TreeBuilder::in_table(const Tok& tok) {
    if ((tok.type == TokenType::Characters || tok.type == TokenType::NullCharacter) &&
        is_html_of(current_node(), TABLE_TEXT_PARENTS)) {
        pending_table_text_.clear();
        pending_table_text_dirty_ = false;
        original_mode_ = mode_;
        mode_ = Mode::InTableText;
        return reprocess(tok);
    }
    if (tok.type == TokenType::Comment) return insert_comment(tok.text);
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(caption)) {
        clear_stack_back_to(TABLE_CONTEXT);
        push_marker();
        insert_html_element(tok);
        mode_ = Mode::InCaption;
        return;
    }
    if (tok.is_start(colgroup)) {
        clear_stack_back_to(TABLE_CONTEXT);
        insert_html_element(tok);
        mode_ = Mode::InColumnGroup;
        return;
    }
    if (tok.is_start(col)) {
        clear_stack_back_to(TABLE_CONTEXT);
        insert_html_element(colgroup);
        mode_ = Mode::InColumnGroup;
        return reprocess(tok);
    }
    if (tok.is_start_of(TABLE_SECTIONS)) {
        clear_stack_back_to(TABLE_CONTEXT);
        insert_html_element(tok);
        mode_ = Mode::InTableBody;
        return;
    }
    if (tok.is_start_of(TABLE_ROWS_AND_CELLS)) {
        clear_stack_back_to(TABLE_CONTEXT);
        insert_html_element(tbody);
        mode_ = Mode::InTableBody;
        return reprocess(tok);
    }
    if (tok.is_start(table)) {
        if (!has_in_scope(table, Scope::Table)) return;
        pop_until(table);
        reset_insertion_mode();
        return reprocess(tok);
    }
    if (tok.is_end(table)) {
        if (!has_in_scope(table, Scope::Table)) return;
        pop_until(table);
        reset_insertion_mode();
        return;
    }
    if (tok.is_end_of(IN_TABLE_IGNORED_END_TAGS)) return;
    if (tok.is_start_of(TABLE_HEAD_START_TAGS) || tok.is_end(template_)) return in_head(tok);
    if (tok.is_start(input)) {
        const Attribute* type = tok.attribute("type");
        if (type && equals_ignoring_ascii_case(type->value, "hidden")) {
            insert_html_element(tok);
            pop();
            return acknowledge_self_closing();
        }
    }
    if (tok.is_start(form)) {
        if (template_open() || form_element_ != NO_NODE) return;
        form_element_ = insert_html_element(tok);
        pop();
        return;
    }
    if (tok.type == TokenType::EndOfInput) return in_body(tok);
    in_table_anything_else(tok);
}

void TreeBuilder::in_table_anything_else(const Tok& tok) {
    foster_parenting_ = true;
    in_body(tok);
    foster_parenting_ = false;
}

// 13.2.6.4.10 The "in table text" insertion mode

void TreeBuilder::in_table_text(const Tok& tok) {
    if (tok.type == TokenType::NullCharacter) return;
    if (tok.type == TokenType::Characters) {
        pending_table_text_.append(tok.text);
        if (!pending_table_text_dirty_ && !all_whitespace(tok.text)) pending_table_text_dirty_ = true;
        return;
    }
    // Copy out: processing may come back here with more text.
    const std::string pending = std::move(pending_table_text_);
    pending_table_text_.clear();
    if (pending_table_text_dirty_) {
        in_table_anything_else(characters(pending));
    } else {
        insert_characters(pending);
    }
    pending_table_text_dirty_ = false;
    mode_ = original_mode_;
    reprocess(tok);
}

// 13.2.6.4.11 The "in caption" insertion mode

void TreeBuilder::in_caption(const Tok& tok) {
    const bool closes =
        tok.is_end(caption) || tok.is_start_of(TABLE_STRUCTURE_START_TAGS) || tok.is_end(table);
    if (closes) {
        if (!has_in_scope(caption, Scope::Table)) return;
        generate_implied_end_tags();
        pop_until(caption);
        clear_formatting_to_last_marker();
        mode_ = Mode::InTable;
        if (!tok.is_end(caption)) reprocess(tok);
        return;
    }
    if (tok.is_end_of(IN_CAPTION_IGNORED_END_TAGS)) return;
    in_body(tok);
}

// 13.2.6.4.12 The "in column group" insertion mode

void TreeBuilder::in_column_group(const Tok& tok) {
    if (tok.is_whitespace()) return insert_characters(tok.text);
    if (tok.type == TokenType::Comment) return insert_comment(tok.text);
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(html)) return in_body(tok);
    if (tok.is_start(col)) {
        insert_html_element(tok);
        pop();
        return acknowledge_self_closing();
    }
    if (tok.is_end(colgroup)) {
        if (!is_html(current_node(), colgroup)) return;
        pop();
        mode_ = Mode::InTable;
        return;
    }
    if (tok.is_end(col)) return;
    if (tok.is_start(template_) || tok.is_end(template_)) return in_head(tok);
    if (tok.type == TokenType::EndOfInput) return in_body(tok);
    if (!is_html(current_node(), colgroup)) return;
    pop();
    mode_ = Mode::InTable;
    reprocess(tok);
}

// 13.2.6.4.13 The "in table body" insertion mode

void TreeBuilder::in_table_body(const Tok& tok) {
    if (tok.is_start(tr)) {
        clear_stack_back_to(TABLE_BODY_CONTEXT);
        insert_html_element(tok);
        mode_ = Mode::InRow;
        return;
    }
    if (tok.is_start_of(TABLE_CELLS)) {
        clear_stack_back_to(TABLE_BODY_CONTEXT);
        insert_html_element(tr);
        mode_ = Mode::InRow;
        return reprocess(tok);
    }
    if (tok.is_end_of(TABLE_SECTIONS)) {
        if (!has_in_scope(static_cast<Tag>(tok.id), Scope::Table)) return;
        clear_stack_back_to(TABLE_BODY_CONTEXT);
        pop();
        mode_ = Mode::InTable;
        return;
    }
    if (tok.is_start_of(TABLE_SECTION_CLOSING_START_TAGS) || tok.is_end(table)) {
        if (!has_in_scope(TABLE_SECTIONS, Scope::Table)) return;
        clear_stack_back_to(TABLE_BODY_CONTEXT);
        pop();
        mode_ = Mode::InTable;
        return reprocess(tok);
    }
    if (tok.is_end_of(IN_TABLE_BODY_IGNORED_END_TAGS)) return;
    in_table(tok);
}

// 13.2.6.4.14 The "in row" insertion mode

void TreeBuilder::in_row(const Tok& tok) {
    if (tok.is_start_of(TABLE_CELLS)) {
        clear_stack_back_to(TABLE_ROW_CONTEXT);
        insert_html_element(tok);
        mode_ = Mode::InCell;
        push_marker();
        return;
    }
    if (tok.is_end(tr)) {
        if (!has_in_scope(tr, Scope::Table)) return;
        clear_stack_back_to(TABLE_ROW_CONTEXT);
        pop();
        mode_ = Mode::InTableBody;
        return;
    }
    if (tok.is_start_of(ROW_CLOSING_START_TAGS) || tok.is_end(table)) {
        if (!has_in_scope(tr, Scope::Table)) return;
        clear_stack_back_to(TABLE_ROW_CONTEXT);
        pop();
        mode_ = Mode::InTableBody;
        return reprocess(tok);
    }
    if (tok.is_end_of(TABLE_SECTIONS)) {
        if (!has_in_scope(static_cast<Tag>(tok.id), Scope::Table)) return;
        if (!has_in_scope(tr, Scope::Table)) return;
        clear_stack_back_to(TABLE_ROW_CONTEXT);
        pop();
        mode_ = Mode::InTableBody;
        return reprocess(tok);
    }
    if (tok.is_end_of(IN_ROW_IGNORED_END_TAGS)) return;
    in_table(tok);
}

// 13.2.6.4.15 The "in cell" insertion mode

void TreeBuilder::in_cell(const Tok& tok) {
    if (tok.is_end_of(TABLE_CELLS)) {
        if (!has_in_scope(static_cast<Tag>(tok.id), Scope::Table)) return;
        generate_implied_end_tags();
        pop_until(static_cast<Tag>(tok.id));
        clear_formatting_to_last_marker();
        mode_ = Mode::InRow;
        return;
    }
    if (tok.is_start_of(TABLE_STRUCTURE_START_TAGS)) {
        if (!has_in_scope(TABLE_CELLS, Scope::Table)) return;
        close_the_cell();
        return reprocess(tok);
    }
    if (tok.is_end_of(IN_CELL_IGNORED_END_TAGS)) return;
    if (tok.is_end_of(CELL_CLOSING_END_TAGS)) {
        if (!has_in_scope(static_cast<Tag>(tok.id), Scope::Table)) return;
        close_the_cell();
        return reprocess(tok);
    }
    in_body(tok);
}

// 13.2.6.4.16 The "in template" insertion mode

void TreeBuilder::in_template(const Tok& tok) {
    switch (tok.type) {
        case TokenType::Characters:
        case TokenType::NullCharacter:
        case TokenType::Comment:
        case TokenType::Doctype:
            return in_body(tok);
        default:
            break;
    }
    if (tok.is_start_of(IN_HEAD_START_TAGS) || tok.is_end(template_)) return in_head(tok);
    auto switch_to = [&](Mode mode) {
        template_modes_.pop_back();
        template_modes_.push_back(mode);
        mode_ = mode;
        reprocess(tok);
    };
    if (tok.is_start_of(TEMPLATE_TABLE_START_TAGS)) return switch_to(Mode::InTable);
    if (tok.is_start(col)) return switch_to(Mode::InColumnGroup);
    if (tok.is_start(tr)) return switch_to(Mode::InTableBody);
    if (tok.is_start_of(TABLE_CELLS)) return switch_to(Mode::InRow);
    if (tok.type == TokenType::StartTag) return switch_to(Mode::InBody);
    if (tok.type == TokenType::EndTag) return;
    if (tok.type == TokenType::EndOfInput) {
        if (!template_open()) return;  // stop parsing (fragment case)
        pop_until(template_);
        clear_formatting_to_last_marker();
        template_modes_.pop_back();
        reset_insertion_mode();
        return reprocess(tok);
    }
}

// 13.2.6.4.17 The "after body" insertion mode

void TreeBuilder::after_body(const Tok& tok) {
    if (tok.is_whitespace()) return in_body(tok);
    if (tok.type == TokenType::Comment) return insert_comment(tok.text, bottom_);
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(html)) return in_body(tok);
    if (tok.is_end(html)) {
        if (context_ != NO_NODE) return;
        mode_ = Mode::AfterAfterBody;
        return;
    }
    if (tok.type == TokenType::EndOfInput) return;
    mode_ = Mode::InBody;
    reprocess(tok);
}

// 13.2.6.4.18 The "in frameset" insertion mode

void TreeBuilder::in_frameset(const Tok& tok) {
    if (tok.is_whitespace()) return insert_characters(tok.text);
    if (tok.type == TokenType::Comment) return insert_comment(tok.text);
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(html)) return in_body(tok);
    if (tok.is_start(frameset)) {
        insert_html_element(tok);
        return;
    }
    if (tok.is_end(frameset)) {
        if (current_node() == bottom_) return;
        pop();
        if (context_ == NO_NODE && !is_html(current_node(), frameset)) mode_ = Mode::AfterFrameset;
        return;
    }
    if (tok.is_start(frame)) {
        insert_html_element(tok);
        pop();
        return acknowledge_self_closing();
    }
    if (tok.is_start(noframes)) return in_head(tok);  // Anything else, other characters too, is ignored.
}

// 13.2.6.4.19 The "after frameset" insertion mode

void TreeBuilder::after_frameset(const Tok& tok) {
    if (tok.is_whitespace()) return insert_characters(tok.text);
    if (tok.type == TokenType::Comment) return insert_comment(tok.text);
    if (tok.type == TokenType::Doctype) return;
    if (tok.is_start(html)) return in_body(tok);
    if (tok.is_end(html)) {
        mode_ = Mode::AfterAfterFrameset;
        return;
    }
    if (tok.is_start(noframes)) return in_head(tok);  // Anything else, other characters too, is ignored.
}

// 13.2.6.4.20 The "after after body" insertion mode

void TreeBuilder::after_after_body(const Tok& tok) {
    if (tok.type == TokenType::Comment) return insert_comment(tok.text, 0);
    if (tok.is_whitespace() || tok.type == TokenType::Doctype || tok.is_start(html)) return in_body(tok);
    if (tok.type == TokenType::EndOfInput) return;
    mode_ = Mode::InBody;
    reprocess(tok);
}

// 13.2.6.4.21 The "after after frameset" insertion mode

void TreeBuilder::after_after_frameset(const Tok& tok) {
    if (tok.type == TokenType::Comment) return insert_comment(tok.text, 0);
    if (tok.is_whitespace() || tok.type == TokenType::Doctype || tok.is_start(html)) return in_body(tok);
    if (tok.is_start(noframes)) return in_head(tok);  // Anything else, other characters too, is ignored.
}

// 13.2.6.5 The rules for parsing tokens in foreign content

void TreeBuilder::foreign_content(const Tok& tok) {
    switch (tok.type) {
        case TokenType::NullCharacter:
            return insert_characters("\xEF\xBF\xBD");
        case TokenType::Characters:
            if (tok.text.find('\0') != std::string_view::npos) {
                // A CDATA section keeps U+0000 as text; here it becomes U+FFFD.
                std::string replaced;
                for (char c : tok.text) {
                    if (c == '\0')
                        replaced += "\xEF\xBF\xBD";
                    else
                        replaced.push_back(c);
                }
                insert_characters(replaced);
            } else {
                insert_characters(tok.text);
            }
            if (!all_whitespace(tok.text)) frameset_ok_ = false;
            return;
        case TokenType::Comment:
            return insert_comment(tok.text);
        case TokenType::Doctype:
            return;
        default:
            break;
    }
    const bool breakout = (tok.type == TokenType::StartTag &&
                           (tok.one_of(FOREIGN_BREAKOUT) ||
                            (tok.id == tag_id(font) &&
                             (tok.attribute("color") || tok.attribute("face") || tok.attribute("size"))))) ||
                          tok.is_end(br) || tok.is_end(p);
    if (breakout) {
        while (top_ != NO_NODE && node(current_node()).ns != Namespace::Html &&
               !is_mathml_text_integration_point(current_node()) &&
               !is_html_integration_point(current_node()))
            pop();
        return process(mode_, tok);
    }
    if (tok.type == TokenType::StartTag) {
        const Namespace ns = node(adjusted_current_node()).ns;
        insert_foreign_element(tok, ns);
        if (tok.self_closing) {
            pop();
            acknowledge_self_closing();
        }
        return;
    }
    if (tok.type == TokenType::EndTag) {
        const NodeId current = current_node();
        if (tok.is_end(script) && node(current).ns == Namespace::Svg && name_id(current) == tag_id(script)) {
            pop();
            return;
        }
        if (current == bottom_) return;  // fragment case
        // The walk from the current node down the foreign elements stops at the
        // first of the token's name (in any ASCII case) or at the first HTML element.
        const NodeId target = foreign_tops_.top(slots_, tok.id);
        if (target != NO_NODE && !at_or_above(html_elements_.top(slots_), target))
            return pop_until_node(target);
        return process(mode_, tok);
    }
}

}  // namespace vantrel::html::tree_construction
