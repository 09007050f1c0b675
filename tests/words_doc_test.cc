// Keeps docs/words.md in step with the words that wexla ships: the def-files' definitions with
// the stack-effect and meaning comments on their lines, the program's own variables and the
// control words of colon definitions.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dict/dictionary.h"
#include "testing/test_machine.h"

namespace wexla {
namespace {

// A file that can't be opened comes back as an empty string, the same as an empty file, so callers
// have to check the result themselves. Binary mode keeps the bytes as they are on disk.
std::string read_source(const std::string& rel) {
    std::ifstream f(std::string(WEXLA_SOURCE_DIR) + "/" + rel, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

/// One documented word: its name, its stack effect and what it does.
struct WordDoc {
    std::string name, effect, meaning;
    // The comparison is exact in all three strings, so changing a single character in a def-file
    // comment fails the test until the row in the document follows.
    bool operator==(const WordDoc&) const = default;
};

// Builds the table line to paste into the document, so a failure message already holds the cure. A
// | inside the effect or meaning would end the cell early, so a|b is written a\|b, which
// doc_rows() turns back into a|b.
std::string row_text(const WordDoc& w) {
    auto esc = [](std::string s) {
        std::string r;
        for (char c : s) {
            if (c == '|') r += '\\';
            r += c;
        }
        return r;
    };
    return "| `" + w.name + "` | `" + esc(w.effect) + "` | " + esc(w.meaning) + " |";
}

/// Reads a def-file the way the interpreter splits it into tokens, well enough to find its
/// definitions: code ... end-code, : ... ; (with its comments and in-line texts) and the
/// defining words that take a name.
class DefFileReader {
  public:
    explicit DefFileReader(std::string text) : text_(std::move(text)) {}

    /// The definitions in file order; a definition without its two comments is a problem.
    std::vector<WordDoc> words(const std::string& file, std::vector<std::string>* problems) {
        std::vector<WordDoc> out;
        std::string tok;
        while (next(&tok)) {
            std::string name;
            // Comments between definitions are skipped whole; otherwise prose that holds a word
            // such as "variable" or ":" would start a false definition.
            if (tok == "(") {
                skip_to(')');
                continue;
            } else if (tok == "code") {
                // A definer at the very end of the text has no name to read, so the loop stops and
                // returns what it has found so far.
                if (!next(&name)) break;
                while (next(&tok) && tok != "end-code")
                    if (tok == "(") skip_to(')');
            } else if (tok == ":") {
                if (!next(&name)) break;
                skip_colon_body();
            } else if (tok == "variable" || tok == "create" || tok == "constant" ||
                       tok == "buffer" || tok == "pattern") {
                if (!next(&name)) break;
            } else {
                // Anything else at the top level, such as the number in front of "constant", is
                // passed over one token at a time.
                continue;
            }
            WordDoc w{name, "", ""};
            // By now the input stands just after the definition's last token, so the comments must
            // be on the line where it ends, not where it starts. For ": sq dup * ; ( n -- n*n ) (
            // Squares n. )" the effect becomes "n -- n*n" and the meaning "Squares n.".
            std::vector<std::string> comments = comments_on_this_line();
            // The first comment counts as the effect only if it contains "--". A lone meaning
            // comment therefore leaves both fields empty and is reported, as the meaning is taken
            // from the second comment alone.
            if (comments.size() >= 1 && comments[0].find("--") != std::string::npos)
                w.effect = comments[0];
            if (comments.size() >= 2) w.meaning = comments[1];
            if (w.effect.empty() || w.meaning.empty())
                problems->push_back(file + ":" + std::to_string(line_) + ": " + name +
                                    " lacks its ( stack -- effect ) and ( meaning ) comments");
            // An incomplete definition is still returned, so its name takes part in the later
            // comparison with the document.
            out.push_back(w);
        }
        return out;
    }

  private:
    static bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    // The one place where the position moves forward, which keeps line_ in step with pos_. The
    // caller must have checked that pos_ is inside the text.
    void advance() {
        if (text_[pos_] == '\n') ++line_;
        ++pos_;
    }
    // Stops on the blank after the token without consuming it, so line_ is still the token's own
    // line even when a newline follows. comments_on_this_line() and skip_to() both rely on this.
    // At the end of the text it returns false and leaves *tok alone.
    bool next(std::string* tok) {
        while (pos_ < text_.size() && blank(text_[pos_])) advance();
        if (pos_ >= text_.size()) return false;
        size_t start = pos_;
        while (pos_ < text_.size() && !blank(text_[pos_])) advance();
        *tok = text_.substr(start, pos_ - start);
        return true;
    }
    /// The text up to c, without it; the input goes on after c.
    std::string skip_to(char c) {
        if (pos_ < text_.size()) advance();  // the blank that ended the word
        size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != c) advance();
        std::string s = text_.substr(start, pos_ - start);
        if (pos_ < text_.size()) advance();
        return s;
    }
    // Comments and quoted texts are skipped as units because a ";" inside them, standing between
    // blanks, would otherwise end the definition too soon.
    void skip_colon_body() {
        std::string tok;
        while (next(&tok) && tok != ";") {
            if (tok == "(") {
                skip_to(')');
            } else if (tok == "\"" || tok == ".\"" || tok == "c\"") {
                // The token after "case" or "case-re" is consumed whatever it is, so "case ;"
                // doesn't end the body. Only when that token is a quote is there a text to skip as
                // well.
                skip_to('"');
            } else if ((tok == "case" || tok == "case-re") && next(&tok) && tok == "\"") {
                skip_to('"');
            }
        }
    }
    /// The comments that begin on the current line, past the class words put after a word.
    std::vector<std::string> comments_on_this_line() {
        std::vector<std::string> out;
        for (;;) {
            // Remembers where the token starts, line included, so that one which doesn't belong
            // here can be given back for words() to read as the possible start of the next
            // definition.
            size_t pos = pos_;
            int line = line_;
            std::string tok;
            if (!next(&tok) || line_ != line) {
                pos_ = pos;
                line_ = line;
                return out;
            }
            if (tok == "(") {
                std::string c = skip_to(')');
                size_t b = c.find_first_not_of(' '), e = c.find_last_not_of(' ');
                // Only the outer spaces go: "( a -- b )" yields "a -- b". A comment of nothing but
                // spaces still takes its place in the list, as an empty string, and so shows up as
                // a missing text.
                out.push_back(b == std::string::npos ? "" : c.substr(b, e - b + 1));
            } else if (tok != "definition" && tok != "immediate" && tok != "command") {
                pos_ = pos;
                line_ = line;
                return out;
            }
        }
    }

    std::string text_;
    size_t pos_ = 0;
    int line_ = 1;
};

/// The rows of docs/words.md's tables, by the "## " section they stand in.
std::map<std::string, std::vector<WordDoc>> doc_rows(const std::string& text) {
    std::map<std::string, std::vector<WordDoc>> out;
    std::string section, line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) section = line.substr(3);
        // Rows must start with a backquoted name, which leaves out the tables' heading and
        // separator lines.
        if (line.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cells;
        std::string cell;
        // Starts past the opening | and closes a cell at each further unescaped one. Text after
        // the last | is dropped, so a row that lacks its closing | comes out one cell short and is
        // reported below.
        for (size_t i = 1; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
                cell += '|';
                ++i;
            } else if (line[i] == '|') {
                cells.push_back(cell);
                cell.clear();
            } else {
                cell += line[i];
            }
        }
        auto trim = [](std::string s) {
            size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
            s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
            // Takes off the one pair of backquotes that row_text() puts around the name and the
            // effect, so that the cells compare equal to the def-file's plain text.
            if (s.size() >= 2 && s.front() == '`' && s.back() == '`') s = s.substr(1, s.size() - 2);
            return s;
        };
        if (cells.size() != 3) {
            ADD_FAILURE() << "docs/words.md: a row without three cells: " << line;
            continue;
        }
        out[section].push_back({trim(cells[0]), trim(cells[1]), trim(cells[2])});
    }
    return out;
}

// Duplicates collapse in the set; the check for words with two rows compares its size with the
// number of rows.
std::set<std::string> names(const std::vector<WordDoc>& v) {
    std::set<std::string> s;
    for (const WordDoc& w : v) s.insert(w.name);
    return s;
}

class WordsDoc : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string text = read_source("docs/words.md");
        // A fatal failure here keeps the test body from running, so a missing document gives one
        // message instead of one for each word.
        ASSERT_FALSE(text.empty()) << "docs/words.md is missing";
        rows_ = doc_rows(text);
    }
    std::map<std::string, std::vector<WordDoc>> rows_;
};

TEST_F(WordsDoc, ListsEveryDefFileWordWithItsComments) {
    for (const char* file : {"kernel.def", "wexla.def"}) {
        SCOPED_TRACE(file);
        std::vector<std::string> problems;
        std::vector<WordDoc> defs =
            DefFileReader(read_source(std::string("kernel/") + file)).words(file, &problems);
        for (const std::string& p : problems) ADD_FAILURE() << p;
        // Guards against a def-file that wasn't read or split properly: with hardly any
        // definitions found, the comparisons below would mean little.
        ASSERT_GT(defs.size(), 10u);
        // A section absent from the document becomes an empty list here, and each definition is
        // then reported with the row to add.
        const std::vector<WordDoc>& docs = rows_[file];

        std::map<std::string, WordDoc> by_name;
        for (const WordDoc& d : docs) by_name[d.name] = d;
        for (const WordDoc& w : defs) {
            auto it = by_name.find(w.name);
            if (it == by_name.end())
                ADD_FAILURE() << "docs/words.md, section " << file << ", lacks the row\n"
                              << row_text(w);
            else if (!(it->second == w))
                ADD_FAILURE() << "docs/words.md, section " << file << ": the row of " << w.name
                              << " should read\n"
                              << row_text(w);
        }
        std::set<std::string> defined = names(defs);
        for (const WordDoc& d : docs)
            if (!defined.count(d.name))
                ADD_FAILURE() << "docs/words.md, section " << file << ": " << d.name << " is not "
                              << "defined in " << file;
        // The same order as the file, so that its sections read alike.
        if (defined == names(docs)) {
            for (size_t i = 0; i < defs.size() && i < docs.size(); ++i) {
                if (defs[i].name != docs[i].name) {
                    ADD_FAILURE() << "docs/words.md, section " << file << ": row " << i + 1
                                  << " should be " << defs[i].name << ", as in the file";
                    break;
                }
            }
        }
    }
}

TEST_F(WordsDoc, ListsTheProgramsVariablesAndTheControlWords) {
    fake::TestMachine t;
    std::set<std::string> bootstrap;
    // Follows the links from the newest entry back until a link of 0, reading each name as a C
    // string at 5 past the entry's address.
    for (Addr e = t.m.ctx.last; e != 0; e = dict::entry_link(t.m, e))
        bootstrap.insert(t.m.ds.c_string(static_cast<Addr>(e + 5)));
    // Shows that the walk really found words; an empty set would agree with an empty or absent
    // section.
    ASSERT_TRUE(bootstrap.count("prompt"));

    const std::set<std::string> control = {";",       "(",     "[",    "\"",    "c\"",    ".\"",
                                           "if",      "else",  "then", "begin", "end",    "while",
                                           "repeat",  "do",    "loop", "+loop", "switch", "case",
                                           "timeout", "kbhit", "wait", "leave", "exit"};
    // A set silently drops a repeated entry, so the count catches a slip in the list above. It has
    // to change along with the list.
    ASSERT_EQ(control.size(), 23u);

    struct Case {
        const char* section;
        const std::set<std::string>& expected;
    } cases[] = {
        {"Variables of the program", bootstrap},
        {"Control words of colon definitions", control},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        const std::vector<WordDoc>& docs = rows_[c.section];
        // Unlike the def-file words, these have no source comments to compare with, so the names
        // must match in both directions but the effect and meaning need only be filled in.
        EXPECT_EQ(names(docs), c.expected);
        EXPECT_EQ(names(docs).size(), docs.size()) << "a word has two rows";
        for (const WordDoc& d : docs) {
            EXPECT_FALSE(d.effect.empty()) << d.name;
            EXPECT_FALSE(d.meaning.empty()) << d.name;
        }
    }
    // Rows only in the four sections above.
    for (const auto& [section, docs] : rows_)
        if (section != "kernel.def" && section != "wexla.def" &&
            section != "Variables of the program" &&
            section != "Control words of colon definitions")
            ADD_FAILURE() << "docs/words.md: rows in the unknown section " << section;
}

}  // namespace
}  // namespace wexla
