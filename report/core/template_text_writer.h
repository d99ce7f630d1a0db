#pragma once
// Writes the text form of a template: indented JSON whose small objects (an object, its font,
// the margins) stand on one line each, so that two versions of a template diff line by line.
// Strings are UTF-8, escaped only where JSON requires it.
#include <string>
#include <string_view>
#include <vector>

namespace report {

class TemplateTextWriter {
  public:
    // An object or array on lines of its own; with a name as a member of the object around it,
    // without one as an element of the array around it (or the whole text).
    void BeginObject(std::string_view name = {});
    void BeginArray(std::string_view name);
    void EndObject() { End('}'); }
    void EndArray() { End(']'); }
    // An object written on one line.
    void BeginInlineObject(std::string_view name = {});
    void EndInlineObject() { End('}'); }

    void Text(std::string_view name, std::string_view value);
    void Number(std::string_view name, double value);
    void Flag(std::string_view name, bool value);

    // The text, ending with a line break.
    std::string Finish();

  private:
    struct Level {
        bool inline_members;
        int count;
    };
    void Open(std::string_view name, char bracket, bool inline_members);
    void End(char bracket);
    // Writes what goes before a member or element: separator, line break and indentation,
    // then the quoted name and ": " when there is one.
    void Lead(std::string_view name);
    void Quoted(std::string_view text);

    std::string out_;
    std::vector<Level> levels_;
};

}  // namespace report
