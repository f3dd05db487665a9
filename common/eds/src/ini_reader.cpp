#include "ini_reader.h"

#ifndef TAVIKCAN_EDS_WITHOUT_INIH
#include <ini.h>
#endif

#include <cstring>

#include "text.h"

namespace tavikcan::eds {

const IniKey* IniSection::Find(std::string_view lower_name) const {
    auto found = keys.find(std::string(lower_name));
    return found == keys.end() ? nullptr : &found->second;
}

const IniSection* IniDocument::Find(std::string_view lower_name) const {
    auto found = by_name.find(std::string(lower_name));
    return found == by_name.end() ? nullptr : &sections[found->second];
}

#ifndef TAVIKCAN_EDS_WITHOUT_INIH

namespace {

constexpr std::size_t kNoSection = static_cast<std::size_t>(-1);

std::string Quoted(std::string_view text) {
    constexpr std::size_t kShown = 40;
    return "'" + std::string(text.substr(0, kShown)) + (text.size() > kShown ? "...'" : "'");
}

// What inih sees of the text, one line per call of the reader, and what it made of it.
// libinih has no line numbers of its own (the handler gets none in Debian's build), so
// the reader counts lines and the handler reports against the line just read.
class Feeder {
  public:
    Feeder(std::string_view text, IniDocument& document, EdsWarnings& warnings)
        : text_(text), document_(document), warnings_(warnings) {}

    static char* Read(char* buffer, int size, void* self) {
        return static_cast<Feeder*>(self)->NextLine(buffer, static_cast<std::size_t>(size));
    }
    static int Handle(void* self, const char*, const char* name, const char* value) {
        static_cast<Feeder*>(self)->Key(name, value);
        return 1;
    }

    std::size_t Lines() const { return line_number_; }

  private:
    char* NextLine(char* buffer, std::size_t size) {
        FinishLine();
        if (size < 2) {
            return nullptr;  // no room for a line; libinih's buffer is never this small
        }
        if (position_ >= text_.size()) {
            return nullptr;
        }
        // Lines end with LF, CR LF or a lone CR.
        std::size_t end = text_.find_first_of("\r\n", position_);
        if (end == std::string_view::npos) {
            end = text_.size();
        }
        std::string_view raw = text_.substr(position_, end - position_);
        position_ = end;
        if (position_ < text_.size() && text_[position_] == '\r') {
            ++position_;
        }
        if (position_ < text_.size() && text_[position_] == '\n') {
            ++position_;
        }
        ++line_number_;
        // Leading blanks go: libinih would take an indented line for the continuation of
        // the key before it, and EDS files know no continuation lines.
        while (!raw.empty() && IsBlank(raw.front())) {
            raw.remove_prefix(1);
        }
        line_ = raw;
        handled_ = false;
        StartSection();
        // Every line reaches libinih ending in '\n', as from fgets: a full buffer without
        // one means a line too long to libinih from release 56 on, and it then reads on to
        // the next '\n' to drop the rest, which would swallow the lines after it. A line
        // longer than the buffer reaches it cut short (with its '\n'); Key() then takes
        // the value from the whole line.
        const std::size_t length = std::min(line_.size(), size - 2);
        long_line_ = line_.size() > length;
        std::memcpy(buffer, line_.data(), length);
        buffer[length] = '\n';
        buffer[length + 1] = '\0';
        return buffer;
    }

    // A section header starts a section, or continues the one of the same name.
    void StartSection() {
        if (line_.empty() || line_.front() != '[') {
            return;
        }
        const std::size_t close = line_.find(']');
        if (close == std::string_view::npos) {
            return;  // no section: libinih reports it, FinishLine warns
        }
        const std::string name(Trim(line_.substr(1, close - 1)));
        const std::string key = Lower(name);
        auto found = document_.by_name.find(key);
        if (found != document_.by_name.end()) {
            current_ = found->second;
            warnings_.Add(line_number_, "[" + name + "] repeated (first at line " +
                                            std::to_string(document_.sections[current_].line) +
                                            "); its keys join the first");
            return;
        }
        current_ = document_.sections.size();
        document_.by_name.emplace(key, current_);
        document_.sections.push_back(IniSection{name, line_number_, {}});
    }

    void Key(const char* name, const char* value) {
        handled_ = true;
        if (current_ == kNoSection) {
            warnings_.Add(line_number_, "key " + Quoted(name) + " outside any section; ignored");
            return;
        }
        if (*name == '\0') {
            warnings_.Add(line_number_, "key without a name; ignored");
            return;
        }
        std::string text = value;
        if (long_line_) {
            text = WholeValue();
        }
        IniSection& section = document_.sections[current_];
        auto [entry, added] = section.keys.try_emplace(Lower(name));
        if (!added) {
            warnings_.Add(line_number_, std::string(name) + " repeated in [" + section.name +
                                            "] (first at line " +
                                            std::to_string(entry->second.line) +
                                            "); this value is used");
        }
        entry->second = IniKey{name, std::move(text), line_number_};
    }

    // The value of a line too long for libinih, read as it reads values: after the first
    // '=' or ':', up to an inline comment (a ';' after a blank), without blanks around.
    std::string WholeValue() const {
        const std::size_t separator = line_.find_first_of("=:");
        std::string_view value =
            separator == std::string_view::npos ? std::string_view{} : line_.substr(separator + 1);
        for (std::size_t i = 1; i < value.size(); ++i) {
            if (value[i] == ';' && IsBlank(value[i - 1])) {
                value = value.substr(0, i);
                break;
            }
        }
        return std::string(Trim(value));
    }

    // Says what was wrong with the line just read, if libinih made nothing of it.
    void FinishLine() {
        if (line_number_ == 0 || handled_) {
            return;
        }
        const std::string_view line = Trim(line_);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            return;
        }
        if (line.front() == '[') {
            if (line.find(']') == std::string_view::npos) {
                warnings_.Add(line_number_,
                              "section header " + Quoted(line) + " has no ']'; ignored");
            }
            return;
        }
        warnings_.Add(line_number_, "not a key=value line; ignored: " + Quoted(line));
    }

    std::string_view text_;
    IniDocument& document_;
    EdsWarnings& warnings_;
    std::size_t position_ = 0;
    std::size_t line_number_ = 0;
    std::string_view line_;
    bool handled_ = true;
    bool long_line_ = false;
    std::size_t current_ = kNoSection;
};

}  // namespace

IniDocument ReadIni(std::string_view text, EdsWarnings& warnings) {
    IniDocument document;
    Feeder feeder(text, document, warnings);
    // Returns the first bad line (each was reported already) or a negative number when
    // it could not allocate, which a stack-buffer build never does.
    ini_parse_stream(&Feeder::Read, &feeder, &Feeder::Handle, &feeder);
    document.lines = feeder.Lines();
    return document;
}

#else

IniDocument ReadIni(std::string_view, EdsWarnings&) {
    return {};  // never called: ParseEdsText refuses first
}

#endif

}  // namespace tavikcan::eds
