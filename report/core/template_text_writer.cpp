/*
 * Builds the template's text in one string. Each Begin call pushes a level on a stack, and each
 * member or element first goes through Lead, which writes the comma, the line break and two spaces
 * per open level. Each End call pops the level and closes it, so calls must nest like the text
 * they produce, with Finish last.
 */
#include "report/core/template_text_writer.h"

#include "report/core/value_text.h"

namespace report {

void TemplateTextWriter::BeginObject(std::string_view name) {
    Open(name, '{', false);
}

void TemplateTextWriter::BeginArray(std::string_view name) {
    Open(name, '[', false);
}

void TemplateTextWriter::BeginInlineObject(std::string_view name) {
    Open(name, '{', true);
}

void TemplateTextWriter::Text(std::string_view name, std::string_view value) {
    Lead(name);
    Quoted(value);
}

void TemplateTextWriter::Number(std::string_view name, double value) {
    Lead(name);
    out_ += FormatNumber(value);
}

void TemplateTextWriter::Flag(std::string_view name, bool value) {
    Lead(name);
    out_ += value ? "true" : "false";
}

std::string TemplateTextWriter::Finish() {
    out_ += '\n';
    return std::move(out_);
}

void TemplateTextWriter::Open(std::string_view name, char bracket, bool inline_members) {
    Lead(name);
    out_ += bracket;
    // Inside a one-line object everything stays on its line.
    const bool inside_inline = !levels_.empty() && levels_.back().inline_members;
    // A level's count is what Lead uses to choose a comma, and what End uses to choose a closing
    // line break.
    levels_.push_back(Level{inline_members || inside_inline, 0});
}

void TemplateTextWriter::End(char bracket) {
    const Level level = levels_.back();
    levels_.pop_back();
    // An empty object or array closes straight after its bracket as "{}" or "[]". A non-empty one
    // closes on a line of its own, indented for the level around it, e.g. {, then "a": 1 indented
    // two spaces, then } at the left.
    if (!level.inline_members && level.count > 0) {
        out_ += '\n';
        out_.append(levels_.size() * 2, ' ');
    }
    out_ += bracket;
}

void TemplateTextWriter::Lead(std::string_view name) {
    if (!levels_.empty()) {
        Level& level = levels_.back();
        if (level.count > 0) {
            // Members of a one-line object are joined by ", " and stay on its line, e.g. {"a": 1,
            // "b": 2}.
            out_ += level.inline_members ? ", " : ",";
        }
        if (!level.inline_members) {
            out_ += '\n';
            out_.append(levels_.size() * 2, ' ');
        }
        ++level.count;
    }
    if (!name.empty()) {
        Quoted(name);
        out_ += ": ";
    }
}

void TemplateTextWriter::Quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out_ += '\\';
            out_ += c;
        } else if (c == '\n') {
            out_ += "\\n";
        } else if (c == '\t') {
            out_ += "\\t";
        } else if (byte < 0x20) {
            out_ += "\\u00";
            out_ += kHex[byte >> 4];
            out_ += kHex[byte & 0xF];
        } else {
            out_ += c;
        }
    }
    out_ += '"';
}

}  // namespace report
